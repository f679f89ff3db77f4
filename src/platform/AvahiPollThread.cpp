#include "platform/AvahiPollThread.h"

#include <avahi-common/simple-watch.h>
#include <avahi-common/watch.h>

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

namespace platform {

struct AvahiPollThread::State {
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> queue;  // under mutex
    bool done = false;                        // under mutex: the thread has let go of the poll
    int wakeFd = -1;
    AvahiSimplePoll* simplePoll = nullptr;
    AvahiWatch* wakeWatch = nullptr;
    std::thread::id id;
    std::function<void()> finish;

    ~State() {
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void perform(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex);
            if (done) return;
            queue.push_back(std::move(fn));
        }
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    static void woken(AvahiWatch*, int, AvahiWatchEvent, void* userdata) { static_cast<State*>(userdata)->drain(); }

    void drain() {
        uint64_t count;
        [[maybe_unused]] ssize_t read = ::read(wakeFd, &count, sizeof count);
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(queue);
        }
        for (auto& fn : work) fn();
    }

    void run() {
        // The process's signals are the main thread's to handle; this one is only ever woken by
        // its descriptors.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        for (;;) {
            const int result = avahi_simple_poll_iterate(simplePoll, -1);
            if (result == 0 || (result < 0 && errno == EINTR)) continue;
            break;  // quit, or a poll that cannot go on
        }
        avahi_simple_poll_get(simplePoll)->watch_free(wakeWatch);
        avahi_simple_poll_free(simplePoll);
        simplePoll = nullptr;
        std::deque<std::function<void()>> left;
        {
            std::lock_guard lock(mutex);
            left.swap(queue);
            done = true;
        }
        ended.notify_all();
    }
};

AvahiPollThread::AvahiPollThread(std::function<void()> finish) : state_(std::make_shared<State>()) {
    state_->finish = std::move(finish);
    state_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    state_->simplePoll = avahi_simple_poll_new();
    const AvahiPoll* api = avahi_simple_poll_get(state_->simplePoll);
    state_->wakeWatch = api->watch_new(api, state_->wakeFd, AVAHI_WATCH_IN, State::woken, state_.get());
    thread_ = std::thread([state = state_] { state->run(); });
    state_->id = thread_.get_id();
}

AvahiPollThread::~AvahiPollThread() {
    std::shared_ptr<State> state = state_;
    perform([state] {
        if (auto finish = std::exchange(state->finish, nullptr)) finish();
        avahi_simple_poll_quit(state->simplePoll);
    });
    if (isCurrent()) {
        thread_.detach();
        return;
    }
    std::unique_lock lock(state->mutex);
    const bool inTime =
        state->ended.wait_for(lock, std::chrono::duration<double>(kEndDeadline), [&] { return state->done; });
    lock.unlock();
    // A thread still waiting on the daemon keeps what it uses and ends when its call does.
    if (inTime)
        thread_.join();
    else
        thread_.detach();
}

void AvahiPollThread::perform(std::function<void()> fn) { state_->perform(std::move(fn)); }

std::function<void(std::function<void()>)> AvahiPollThread::performer() const {
    return [weak = std::weak_ptr<State>(state_)](std::function<void()> fn) {
        if (auto state = weak.lock()) state->perform(std::move(fn));
    };
}

const AvahiPoll* AvahiPollThread::poll() const { return avahi_simple_poll_get(state_->simplePoll); }

bool AvahiPollThread::isCurrent() const { return std::this_thread::get_id() == state_->id; }

}  // namespace platform
