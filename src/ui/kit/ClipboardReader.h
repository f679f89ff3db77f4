#pragma once
// Asks the program that owns the desktop's clipboard what it holds, without making the thread
// that routes wait for its answer.
//
// Reading another program's clipboard is a conversation with that program through the X server:
// the question goes out, and the answer comes whenever the owner gets round to it; a busy or hung
// owner never answers, and Qt's own clipboard waits seconds for it on the calling thread. The
// reader has an X connection of its own on a thread of its own: it asks (the list of formats, or
// the data of one format, received in increments when the owner sends it that way), waits at
// most `timeout` for each step of the answer, and hands the result to the main run loop, where
// the handler runs.
//
// What the owner sends is input from another program, kept no longer than it is bounded: of the
// list of formats, only the first kMostFormats entries are looked at, and only as atoms compared
// with those of the formats the caller understands (no name is fetched); data larger than
// kMostBytes, or whose transfer takes longer than kMostTransferTime in all (however often the
// owner sends a piece), is dropped.
//
// The data of a drop from another program is read the same way, from the selection the drag's
// source holds (XdndSelection) as of the drop's time.
//
// Requests are answered in the order they were made. The object is made and destroyed on the
// main thread; destroying it abandons what is under way (its handlers are not called).

#include "foundation/Value.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ui {

// What the clipboard's owner answered to a question for data.
struct ClipboardData {
    enum class Outcome {
        Data,      // `bytes` hold the data (possibly none)
        Refused,   // the owner has nothing in that format
        NoAnswer,  // the owner did not answer in time (or no display could be reached)
        TooLarge,  // more than the reader keeps, or sent too slowly: dropped
    };
    Outcome outcome = Outcome::NoAnswer;
    foundation::Data bytes;
    bool ok() const { return outcome == Outcome::Data; }
};

class ClipboardReader {
public:
    // The entries of the owner's list of formats that are looked at.
    static constexpr size_t kMostFormats = 1024;
    // The most data one answer may bring.
    static constexpr size_t kMostBytes = 16u << 20;
    // The longest one answer may take, from the question to its last piece.
    static constexpr std::chrono::milliseconds kMostTransferTime{5000};

    // Those of the formats asked about that the clipboard offers; none when the owner did not
    // answer in time (or no display could be reached). An owner that refuses the question offers
    // nothing.
    using FormatsHandler = std::function<void(std::optional<std::vector<std::string>>)>;
    using DataHandler = std::function<void(ClipboardData)>;
    // The answer, and the format (one of those asked for) that it is in.
    using DropHandler = std::function<void(ClipboardData, std::string format)>;

    // `display` names the X display (the DISPLAY variable's when empty).
    explicit ClipboardReader(std::string display = {},
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~ClipboardReader();
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;

    // Which of `understood` (a few names the caller knows what to do with) the clipboard offers.
    void readFormats(std::vector<std::string> understood, FormatsHandler done);
    // `primary`: the selection's (PRIMARY) data instead of the clipboard's.
    void readData(const std::string& format, DataHandler done, bool primary = false);
    // What a drag from another program brings to the drop made at `time` (the drop's time stamp):
    // the data of the first of `formats` that the drag's source has. The next format is asked for
    // only when the source refuses one; a source that does not answer is asked nothing more.
    void readDropData(std::vector<std::string> formats, unsigned long time, DropHandler done);

private:
    struct Request {
        std::optional<std::string> format;  // none: the list of formats, or a drop's data
        bool primary = false;
        std::vector<std::string> understood;  // a drop's: the formats asked for, in order
        FormatsHandler formatsDone;
        DataHandler dataDone;
        DropHandler dropDone;  // set for a drop's data
        unsigned long time = 0;
    };
    struct Connection;

    void enqueue(Request request);
    void run();
    // What the owner answers to `target`, with at most `most` bytes kept.
    struct Reply {
        ClipboardData::Outcome outcome = ClipboardData::Outcome::NoAnswer;
        unsigned long type = 0;
        int format = 0;
        foundation::Data bytes;
    };
    Reply convert(Connection& connection, unsigned long selection, unsigned long target, size_t most,
                  unsigned long time = 0);

    const std::string display_;
    const std::chrono::milliseconds timeout_;
    // Wakes the reader's waits when the object goes.
    int wake_ = -1;
    // Set when the object goes: posted answers are dropped.
    std::shared_ptr<bool> alive_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Request> requests_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace ui
