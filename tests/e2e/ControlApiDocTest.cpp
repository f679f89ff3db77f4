// The control API's reference against the program: every example of docs/control-api.md is sent,
// as written there, to a headless run of the example document, and what the reference says follows
// it (a log line, no log line, or a message at the document's first target) is what the program
// does. A reference that drifts from the program fails here.

#include "ChildProcess.h"
#include "LoopbackOSC.h"
#include "ProgramFolder.h"

#include "core/osc/QRBTarget.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "document/QuorbitalCore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <lo/lo.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// How the reference introduces what oscdump shows of a message the program sends.
const std::string kOscdumpPrints = "oscdump 9000 prints, after the time tag: ";

// What the test's receiver shows of a message oscdump shows as `printed`: oscdump writes a value
// for the arguments whose type is their value (#T, #F, Nil, Inf), the receiver only their types.
std::string receivedAs(const std::string& printed) {
    std::string shown;
    size_t start = 0;
    for (;;) {
        const size_t end = printed.find(' ', start);
        const std::string word = printed.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (word != "#T" && word != "#F" && word != "Nil" && word != "Inf") shown += (shown.empty() ? "" : " ") + word;
        if (end == std::string::npos) return shown;
        start = end + 1;
    }
}

constexpr double kStartTimeout = 30.0;  // a sanitizer build starts slowly
constexpr double kReplyTimeout = 10.0;
// A refusal of a kind logged within the last second is written with the count at the second's end.
constexpr double kLogTimeout = 4.0;

// One example: the command as the reference writes it, and what it says follows.
struct Example {
    std::string command;
    std::vector<std::string> words;  // the OSC part: address, types, values
    std::string expectation;         // the comment line after the command, without "# "
};

// Splits a shell line at spaces; double quotes keep spaces and make "" an empty word.
std::vector<std::string> shellWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
        } else if (c == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

// The examples of the reference: in its shell blocks, each line that sends to the document's port,
// with the comment line that follows it.
std::vector<Example> referenceExamples(const std::string& path) {
    static const std::vector<std::string> senders = {"oscsend localhost 8000 ", "python3 send_osc.py localhost 8000 "};
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    std::vector<Example> examples;
    bool inShell = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind("```", 0) == 0) {
            inShell = !inShell && line == "```sh";
            continue;
        }
        if (!inShell) continue;
        for (const std::string& sender : senders) {
            if (line.rfind(sender, 0) != 0) continue;
            Example example;
            example.command = line;
            example.words = shellWords(line.substr(sender.size()));
            if (i + 1 < lines.size() && lines[i + 1].rfind("# ", 0) == 0) example.expectation = lines[i + 1].substr(2);
            examples.push_back(example);
        }
    }
    return examples;
}

// Adds the values of a command's words to `message`, as oscsend (and the reference's script for
// blobs) read them: `b` is bytes in hexadecimal joined by colons. Throws when a word does not fit
// its type or the words do not fit the types.
void addValues(lo_message message, const std::vector<std::string>& words) {
    const std::string& types = words[1];
    size_t next = 2;
    for (char type : types) {
        const bool needsValue = type != 'T' && type != 'F' && type != 'N';
        if (needsValue && next >= words.size()) throw std::invalid_argument("a value missing");
        const std::string value = needsValue ? words[next++] : std::string();
        // A number must be all of its word: "1.5" is no int32.
        size_t used = 0;
        auto whole = [&](auto number) {
            if (used != value.size()) throw std::invalid_argument(value);
            return number;
        };
        switch (type) {
        case 'i': lo_message_add_int32(message, whole(std::stoi(value, &used))); break;
        case 'h': lo_message_add_int64(message, whole(std::stoll(value, &used))); break;
        case 'f': lo_message_add_float(message, whole(std::stof(value, &used))); break;
        case 'd': lo_message_add_double(message, whole(std::stod(value, &used))); break;
        case 's': lo_message_add_string(message, value.c_str()); break;
        case 'T': lo_message_add_true(message); break;
        case 'F': lo_message_add_false(message); break;
        case 'N': lo_message_add_nil(message); break;
        case 'b': {
            std::vector<uint8_t> bytes;
            std::stringstream hex(value);
            for (std::string byte; std::getline(hex, byte, ':');)
                bytes.push_back(static_cast<uint8_t>(std::stoul(byte, nullptr, 16)));
            lo_blob blob = lo_blob_new(static_cast<int32_t>(bytes.size()), bytes.data());
            lo_message_add_blob(message, blob);
            lo_blob_free(blob);
            break;
        }
        default: throw std::invalid_argument(std::string("no such type: ") + type);
        }
    }
    if (next != words.size()) throw std::invalid_argument("more values than types");
}

// The message a command sends; null when its words do not make one.
lo_message messageOf(const std::vector<std::string>& words) {
    if (words.size() < 2) return nullptr;
    lo_message message = lo_message_new();
    try {
        addValues(message, words);
        return message;
    } catch (const std::exception&) {
        lo_message_free(message);
        return nullptr;
    }
}

}  // namespace

TEST(ControlApiReferenceTest, EveryExampleDoesWhatTheReferenceSays) {
    const std::vector<Example> examples = referenceExamples(std::string(QUORBITAL_DOCS) + "/control-api.md");
    ASSERT_FALSE(examples.empty()) << "no examples read from the reference";

    e2e::ProgramFolder dir;
    // The document's first target.
    Receiver target;
    const long port = testsupport::freePort();
    ASSERT_NE(port, 0);
    // The example document, moved to the test's ports: requests on `port`, its first target ours.
    const std::string path = dir.file("api.qrb3");
    {
        QRBDocument example;
        example.readFromURL(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", kQRBDocumentType);
        example.makeWindowControllers();
        example.oscManager()->setServerPort(port);
        example.oscManager()->oscTargets()[0]->setTargetSpec("127.0.0.1:" + std::to_string(target.port()));
        example.saveToURL(path, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        example.close();
    }
    e2e::ChildProcess program(QUORBITAL_PROGRAM, {"-headless", path}, dir.environment());
    ASSERT_TRUE(program.waitForOutput(QuorbitalCore::kStartingRouting, kStartTimeout)) << program.output();

    // After each example, a question whose answer comes back whatever mapping is current: once it
    // has, everything sent before it has been handled.
    const std::string marker = "/quorbital/wii/8 sF \"connected\"";
    auto handled = [&](std::vector<std::string>& arrived) {
        lo_message question = lo_message_new();
        lo_message_add_string(question, "connected?");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kReplyTimeout);
        for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
            // The server may still be starting: the first question is asked again until answered.
            if (attempt == 0 || arrived.empty()) sendOSC(port, "/quorbital/wii/8", question);
            std::optional<std::string> message = target.receive(0.25, true);
            if (!message) continue;
            if (*message == marker) {
                lo_message_free(question);
                return true;
            }
            arrived.push_back(*message);
        }
        lo_message_free(question);
        return false;
    };
    std::vector<std::string> before;
    ASSERT_TRUE(handled(before)) << program.output();

    size_t seen = program.output().size();
    for (const Example& example : examples) {
        SCOPED_TRACE(example.command);
        lo_message message = nullptr;
        try {
            message = messageOf(example.words);
        } catch (const std::exception&) {}
        ASSERT_NE(message, nullptr) << "the example's values do not fit its types";
        sendOSC(port, example.words[0], message);
        lo_message_free(message);
        std::vector<std::string> arrived;
        ASSERT_TRUE(handled(arrived)) << program.output();

        const std::string& expected = example.expectation;
        if (expected.rfind("log: ", 0) == 0) {
            const std::string line = expected.substr(5);
            EXPECT_TRUE(program.waitForOutput(line, kLogTimeout)) << program.output().substr(seen);
        } else if (expected == "no log line") {
            EXPECT_EQ(program.output().find("API:", seen), std::string::npos) << program.output().substr(seen);
        } else if (expected.rfind(kOscdumpPrints, 0) == 0) {
            EXPECT_EQ(arrived, std::vector<std::string>{receivedAs(expected.substr(kOscdumpPrints.size()))});
        } else {
            ADD_FAILURE() << "an example without what follows it: " << expected;
        }
        seen = program.output().size();
    }
    EXPECT_TRUE(program.isRunning());
}
