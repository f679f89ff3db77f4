#include "ui/app/NotesRichText.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace notes {
namespace {

void appendEscaped(std::string& out, const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            switch (byte) {
            case '\\': out += "\\\\"; break;
            case '{': out += "\\{"; break;
            case '}': out += "\\}"; break;
            case '\t': out += "\\tab "; break;
            case '\n': out += "\\par\n"; break;
            case '\r': break;
            default: out += static_cast<char>(byte);
            }
            continue;
        }
        // One UTF-8 sequence; a malformed byte becomes the replacement character.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if ((byte & 0xE0) == 0xC0)
            length = 2;
        else if ((byte & 0xF0) == 0xE0)
            length = 3;
        else if ((byte & 0xF8) == 0xF0)
            length = 4;
        if (length > 1 && i + length <= text.size()) {
            uint32_t value = byte & (0x7F >> length);
            bool valid = true;
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) valid = false;
                value = (value << 6) | (next & 0x3F);
            }
            if (valid)
                code = value;
            else
                length = 1;
        } else {
            length = 1;
        }
        i += length;
        // \uN takes a signed 16-bit number; characters past the first plane go as a surrogate
        // pair. The "?" after each is what readers without Unicode show.
        auto unit = [&](uint32_t u) {
            out += "\\u" + std::to_string(static_cast<int16_t>(static_cast<uint16_t>(u))) + "?";
        };
        if (code >= 0x10000) {
            code -= 0x10000;
            unit(0xD800 + (code >> 10));
            unit(0xDC00 + (code & 0x3FF));
        } else {
            unit(code);
        }
    }
}

void appendUtf8(std::string& out, uint32_t code) {
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// The groups whose content is not text of the notes.
bool isSkippedDestination(const std::string& word) {
    static const char* const skipped[] = {
        "fonttbl", "colortbl",    "expandedcolortbl", "stylesheet",        "info",   "pict",    "header",
        "footer",  "NeXTGraphic", "listtable",        "listoverridetable", "object", "fldinst", "themedata"};
    for (const char* name : skipped)
        if (word == name) return true;
    return false;
}

}  // namespace

std::string writeRichText(const std::vector<TextRun>& runs) {
    std::string out = "{\\rtf1\\ansi\\ansicpg1252\\uc1\\deff0{\\fonttbl\\f0\\fswiss Helvetica;}\n\\f0\\fs24 ";
    TextRun style;
    for (const TextRun& run : runs) {
        std::string controls;
        if (run.bold != style.bold) controls += run.bold ? "\\b" : "\\b0";
        if (run.italic != style.italic) controls += run.italic ? "\\i" : "\\i0";
        if (run.underline != style.underline) controls += run.underline ? "\\ul" : "\\ulnone";
        if (!controls.empty()) out += controls + " ";
        style = run;
        appendEscaped(out, run.text);
    }
    out += "}";
    return out;
}

std::optional<std::vector<TextRun>> readRichText(const std::string& data) {
    const size_t start = data.find("{\\rtf");
    if (start == std::string::npos) return std::nullopt;

    struct State {
        bool bold = false, italic = false, underline = false;
        bool skip = false;
        int unicodeSkip = 1;
    };
    // Deeper groups than this are read as part of the deepest one kept, so that hostile nesting
    // costs nothing.
    constexpr size_t kMaxDepth = 256;
    std::vector<State> stack{State{}};
    size_t extraDepth = 0;
    std::vector<TextRun> runs;
    int pendingSkip = 0;  // fallback characters still to drop after a \u
    bool groupStart = false;
    uint16_t highSurrogate = 0;

    auto addText = [&](const std::string& text) {
        const State& s = stack.back();
        if (s.skip || text.empty()) return;
        if (!runs.empty() && runs.back().bold == s.bold && runs.back().italic == s.italic &&
            runs.back().underline == s.underline) {
            runs.back().text += text;
        } else {
            runs.push_back({text, s.bold, s.italic, s.underline});
        }
    };
    auto emitCode = [&](uint32_t code) {
        if (code >= 0xD800 && code <= 0xDBFF) {
            highSurrogate = static_cast<uint16_t>(code);
            return;
        }
        std::string text;
        if (code >= 0xDC00 && code <= 0xDFFF && highSurrogate)
            appendUtf8(text, 0x10000 + ((highSurrogate - 0xD800) << 10) + (code - 0xDC00));
        else
            appendUtf8(text, code);
        highSurrogate = 0;
        addText(text);
    };

    size_t i = start;
    while (i < data.size()) {
        const char c = data[i];
        if (c == '{') {
            ++i;
            if (stack.size() < kMaxDepth)
                stack.push_back(stack.back());
            else
                ++extraDepth;
            groupStart = true;
            pendingSkip = 0;
            continue;
        }
        if (c == '}') {
            ++i;
            if (extraDepth) {
                --extraDepth;
            } else {
                stack.pop_back();
                if (stack.size() <= 1) break;  // the end of the rich text
            }
            pendingSkip = 0;
            continue;
        }
        const bool atGroupStart = groupStart;
        groupStart = false;
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c != '\\') {
            ++i;
            if (pendingSkip > 0) {
                --pendingSkip;
                continue;
            }
            // Bytes past ASCII in the text are taken as Latin-1.
            emitCode(static_cast<unsigned char>(c));
            continue;
        }
        // A control word or symbol.
        ++i;
        if (i >= data.size()) break;
        const char next = data[i];
        if (!std::isalpha(static_cast<unsigned char>(next))) {
            ++i;
            if (pendingSkip > 0 && next != '*') {
                --pendingSkip;
                if (next == '\'') i = std::min(data.size(), i + 2);
                continue;
            }
            switch (next) {
            case '\\':
            case '{':
            case '}': addText(std::string(1, next)); break;
            case '\n':
            case '\r': addText("\n"); break;
            case '~': emitCode(0xA0); break;
            case '*':
                if (atGroupStart) stack.back().skip = true;
                break;
            case '\'': {
                if (i + 2 <= data.size()) {
                    const std::string hex = data.substr(i, 2);
                    char* end = nullptr;
                    const long value = std::strtol(hex.c_str(), &end, 16);
                    if (end == hex.c_str() + 2) emitCode(static_cast<uint32_t>(value));
                    i += 2;
                }
                break;
            }
            default: break;  // \- \_ \| and the like show nothing here
            }
            continue;
        }
        std::string word;
        while (i < data.size() && std::isalpha(static_cast<unsigned char>(data[i])) && word.size() < 32)
            word += data[i++];
        while (i < data.size() && std::isalpha(static_cast<unsigned char>(data[i]))) ++i;
        bool hasParameter = false;
        long parameter = 0;
        {
            const size_t numberStart = i;
            if (i < data.size() && data[i] == '-') ++i;
            while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i])) && i - numberStart < 11) ++i;
            while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i]))) ++i;
            const std::string digits = data.substr(numberStart, std::min<size_t>(i - numberStart, 11));
            if (!digits.empty() && digits != "-") {
                hasParameter = true;
                parameter = std::strtol(digits.c_str(), nullptr, 10);
            }
        }
        if (i < data.size() && data[i] == ' ') ++i;

        State& s = stack.back();
        if (atGroupStart && isSkippedDestination(word)) {
            s.skip = true;
            continue;
        }
        if (word == "par" || word == "line") {
            addText("\n");
        } else if (word == "tab") {
            addText("\t");
        } else if (word == "b") {
            s.bold = !hasParameter || parameter != 0;
        } else if (word == "i") {
            s.italic = !hasParameter || parameter != 0;
        } else if (word == "ul") {
            s.underline = !hasParameter || parameter != 0;
        } else if (word == "ulnone") {
            s.underline = false;
        } else if (word == "plain") {
            s.bold = s.italic = s.underline = false;
        } else if (word == "uc") {
            s.unicodeSkip = hasParameter && parameter >= 0 && parameter < 16 ? static_cast<int>(parameter) : 1;
        } else if (word == "u" && hasParameter) {
            emitCode(static_cast<uint16_t>(static_cast<int16_t>(parameter)));
            pendingSkip = s.unicodeSkip;
            continue;
        }
        pendingSkip = 0;
    }
    return runs;
}

}  // namespace notes
