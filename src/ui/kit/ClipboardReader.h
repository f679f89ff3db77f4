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

class ClipboardReader {
public:
    // The formats the clipboard offers; none when the owner did not answer in time (or no
    // display could be reached). An owner that refuses the question offers nothing.
    using FormatsHandler = std::function<void(std::optional<std::vector<std::string>>)>;
    // The data under the format asked for; none when the owner refused, sent nothing or did not
    // answer in time.
    using DataHandler = std::function<void(std::optional<foundation::Data>)>;

    // `display` names the X display (the DISPLAY variable's when empty).
    explicit ClipboardReader(std::string display = {},
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(1000));
    ~ClipboardReader();
    ClipboardReader(const ClipboardReader&) = delete;
    ClipboardReader& operator=(const ClipboardReader&) = delete;

    void readFormats(FormatsHandler done);
    void readData(const std::string& format, DataHandler done);

private:
    struct Request {
        std::optional<std::string> format;  // none: the list of formats
        FormatsHandler formatsDone;
        DataHandler dataDone;
    };
    struct Connection;

    void enqueue(Request request);
    void run();
    // What the owner answers to `target`: the bytes of the property it wrote and its type, or
    // that it refused; none when it did not answer in time.
    struct Reply {
        bool refused = false;
        std::string type;
        int format = 0;
        foundation::Data bytes;
    };
    std::optional<Reply> convert(Connection& connection, const std::string& target);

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
