#include "controllers/QRBScriptEventSource.h"

#include "controllers/QRBScriptManager.h"
#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBEventSourceMerger.h"
#include "core/mapping/QRBTrigger.h"
#include "document/QRBManager.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Task.h"

#include "foundation/RunLoop.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
#include <utility>

extern char** environ;

QRB_DEFINE_EVENT_SOURCE_CLASS(QRBScriptEventSource)

namespace {

constexpr const char* kScriptSourceKey = "QRBScriptEventSourceScriptSource";
// Enough of the shell's complaint for the log line; the rest is read and dropped.
constexpr size_t kMaxCheckMessage = 2048;

std::string& checkShellPath() {
    static std::string path = QRBScriptEventSource::kShell;
    return path;
}

std::string nameOf(const QRBEventSource& source) { return source.name().value_or(""); }

// The shell's message on one line.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

// Runs `/bin/sh -n -c <text>` without waiting for it: the shell reads the text without running
// any of it, its end is noticed through a process descriptor the main run loop watches, and its
// complaint is read as it comes (the first kMaxCheckMessage bytes are kept). A shell that has not
// ended after kCheckTimeout is killed. The answer (none when the text parses, else the reason)
// comes on the main run loop, once; the child is reaped also when nobody waits for it any more.
class QRBScriptShellCheck : public std::enable_shared_from_this<QRBScriptShellCheck> {
public:
    using Answer = std::function<void(std::optional<std::string> error)>;

    static std::shared_ptr<QRBScriptShellCheck> start(const std::string& text, Answer answer) {
        auto check = std::make_shared<QRBScriptShellCheck>();
        check->answer_ = std::move(answer);
        if (auto error = check->launch(text)) {
            // Answered through the loop all the same, so that a caller never hears back while
            // it is still asking.
            foundation::RunLoop::main().post([check, error] { check->finish(error); });
        }
        return check;
    }

    ~QRBScriptShellCheck() { closeAll(); }

    // Nobody waits for the answer any more; the shell is still reaped.
    void forget() { answer_ = nullptr; }

private:
    std::optional<std::string> launch(const std::string& text) {
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
            return std::string("cannot make a pipe: ") + std::strerror(errno);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        foundation::setCleanSignalState(attr);

        // The text is one argument of its own: nothing of it is read as part of a command line.
        const std::string& shell = checkShellPath();
        const char* argv[] = {QRBScriptEventSource::kShell, "-n", "-c", text.c_str(), nullptr};
        const int err = posix_spawn(&pid_, shell.c_str(), &actions, &attr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        close(pipeFds[1]);
        if (err != 0) {
            close(pipeFds[0]);
            pid_ = 0;
            return std::string("cannot start ") + QRBScriptEventSource::kShell + ": " + std::strerror(err);
        }
        pipe_ = pipeFds[0];

        auto& loop = foundation::RunLoop::main();
        auto self = shared_from_this();
        // The watches hold the check until the shell is reaped; finish() cancels them.
        pipeWatch_ = loop.watchFd(pipe_, foundation::FdEvent::Readable, [self](uint32_t) { self->readMessage(); });
        std::weak_ptr<QRBScriptShellCheck> weak = self;
        timer_ = loop.scheduleTimer(QRBScriptEventSource::kCheckTimeout, false, foundation::RunLoopMode::Common,
                                    [weak](foundation::Timer&) {
                                        if (auto check = weak.lock()) check->expire();
                                    });
        // Not reaped yet, the pid cannot have been reused, so the descriptor is this shell's.
        pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
        if (pidfd_ >= 0) {
            pidWatch_ = loop.watchFd(pidfd_, foundation::FdEvent::Readable, [self](uint32_t) { self->ended(); });
            return std::nullopt;
        }
        // Without a process descriptor (an old kernel, out of descriptors) a thread waits for this
        // one shell and hands its status to the loop.
        std::thread([self, pid = pid_] {
            int status = 0;
            pid_t r;
            do {
                r = waitpid(pid, &status, 0);
            } while (r < 0 && errno == EINTR);
            foundation::RunLoop::main().post([self, status, reaped = r == pid] {
                self->pid_ = 0;
                self->reapedStatus(reaped ? std::optional(status) : std::nullopt);
            });
        }).detach();
        return std::nullopt;
    }

    // Keeps the start of the complaint and drops the rest, so that a long one never fills the pipe.
    void readMessage() {
        for (;;) {
            char buffer[512];
            const ssize_t n = read(pipe_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (n == 0) {
                    pipeWatch_.cancel();
                    close(pipe_);
                    pipe_ = -1;
                }
                return;
            }
            if (message_.size() < kMaxCheckMessage)
                message_.append(buffer, std::min(static_cast<size_t>(n), kMaxCheckMessage - message_.size()));
        }
    }

    void expire() {
        timedOut_ = true;
        if (pidfd_ >= 0)
            syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
        else if (pid_ > 0)
            kill(pid_, SIGKILL);
    }

    // The process descriptor became readable: the shell has ended.
    void ended() {
        int status = 0;
        const pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == 0) return;  // not ended after all; keep watching
        pid_ = 0;
        reapedStatus(r > 0 ? std::optional(status) : std::nullopt);
    }

    void reapedStatus(std::optional<int> status) {
        // The shell has closed its end by now: what it said is in the pipe.
        if (pipe_ >= 0) readMessage();
        if (timedOut_) return finish(std::string("the shell did not finish reading the text"));
        if (status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return finish(std::nullopt);
        std::string message = oneLine(std::move(message_));
        finish(message.empty() ? std::string("the shell refused the text") : message);
    }

    void finish(std::optional<std::string> error) {
        auto self = shared_from_this();  // the watches may hold the last references
        closeAll();
        if (auto answer = std::move(answer_)) {
            answer_ = nullptr;
            answer(std::move(error));
        }
    }

    void closeAll() {
        pipeWatch_.cancel();
        pidWatch_.cancel();
        if (timer_) timer_->invalidate();
        timer_.reset();
        if (pipe_ >= 0) close(pipe_);
        if (pidfd_ >= 0) close(pidfd_);
        pipe_ = pidfd_ = -1;
    }

    Answer answer_;
    pid_t pid_ = 0;
    int pipe_ = -1;
    int pidfd_ = -1;
    foundation::FdWatch pipeWatch_;
    foundation::FdWatch pidWatch_;
    std::shared_ptr<foundation::Timer> timer_;
    std::string message_;
    bool timedOut_ = false;
};

const std::string& QRBScriptEventSource::checkShell() { return checkShellPath(); }

void QRBScriptEventSource::setCheckShell(std::string path) { checkShellPath() = std::move(path); }

QRBScriptEventSource::QRBScriptEventSource() { setName(std::string(kDefaultName)); }

foundation::Value QRBScriptEventSource::classProposedEventSourcesCollection(const QRBAction* action) {
    std::shared_ptr<QRBManager> manager;
    if (action) manager = std::dynamic_pointer_cast<QRBManager>(action->oscManagerOfContext());
    const auto scriptManager = manager ? manager->scriptManager() : nullptr;
    if (!scriptManager || scriptManager->appleScripts().empty())
        return foundation::Value(foundation::Dictionary{{kNoScriptsTitle, foundation::Value(foundation::Array{})}});
    std::vector<QRBScriptEventSourcePtr> scripts = scriptManager->appleScripts();
    std::stable_sort(scripts.begin(), scripts.end(),
                     [](const auto& a, const auto& b) { return a->compareName(*b) < 0; });
    foundation::Array list;
    for (const auto& script : scripts) list.emplace_back(QRBEventSourcePtr(script));
    return foundation::Value(std::move(list));
}

QRBScriptEventSourcePtr QRBScriptEventSource::copy() const {
    auto copy = std::make_shared<QRBScriptEventSource>();
    copy->scriptSource_ = scriptSource_;
    copy->setName(name());
    return copy;
}

void QRBScriptEventSource::setScriptSource(const std::optional<std::string>& source) {
    if (source == scriptSource_) return;
    scriptSource_ = source;
    appleScript_.reset();
}

bool QRBScriptEventSource::compile(std::function<void(bool)> answered) {
    if (!scriptSource_) return false;
    ++complaintsOwed_;
    if (answered) waitingAnswers_.push_back(std::move(answered));
    startCheck();
    return true;
}

void QRBScriptEventSource::startCheck() {
    if (checking_ && checkingText_ == scriptSource_) return;  // this text's check is under way
    if (checking_) checking_->forget();
    appleScript_.reset();
    checkingText_ = scriptSource_;
    auto weak = std::weak_ptr(std::static_pointer_cast<QRBScriptEventSource>(shared_from_this()));
    checking_ = QRBScriptShellCheck::start(*scriptSource_, [weak](std::optional<std::string> error) {
        if (auto me = weak.lock()) me->checked(std::move(error));
    });
}

void QRBScriptEventSource::checked(std::optional<std::string> error) {
    checking_.reset();
    if (checkingText_ != scriptSource_) {
        // The text changed meanwhile: whoever waits hears about the text as it is now.
        if (scriptSource_) return startCheck();
        error = std::string();  // no text: fails as a firing without text does, without a word
    }
    const int firings = std::exchange(waitingFirings_, 0);
    const int complaints = std::exchange(complaintsOwed_, 0);
    const auto answers = std::exchange(waitingAnswers_, {});
    toldDropped_ = false;
    if (!error) {
        appleScript_ = checkingText_;
        // In the order they came, as if they came now: the first starts the script, the ones
        // that meet its run are skipped as usual.
        for (int i = 0; i < firings; ++i) runOrSkip();
    } else if (!error->empty()) {
        // The shell's message quotes the script, which is the document's text. Said once for
        // each firing and each request that waited, as when every one of them was checked alone.
        for (int i = 0; i < complaints; ++i)
            foundation::logf("Error while compiling applescript: %s", foundation::logEscaped(*error).c_str());
    }
    for (const auto& answer : answers) answer(!error);
}

bool QRBScriptEventSource::runOrSkip() {
    if (isRunning()) {
        if (!toldSkipped_) {
            foundation::logf("Script %s is still running: firings are skipped until it ends",
                             foundation::logQuoted(nameOf(*this)).c_str());
            toldSkipped_ = true;
        }
        return false;
    }
    return execute();
}

bool QRBScriptEventSource::isRunning() const { return running_ && running_->isRunning(); }

bool QRBScriptEventSource::execute() {
    if (!appleScript_) {
        if (!scriptSource_) return false;
        // The run waits for the check, with the few firings that come meanwhile.
        if (waitingFirings_ >= kMaxWaitingFirings) {
            if (!toldDropped_)
                foundation::logf("Script %s: firings beyond %d are dropped while its text is checked",
                                 foundation::logQuoted(nameOf(*this)).c_str(), kMaxWaitingFirings);
            toldDropped_ = true;
            return true;
        }
        ++waitingFirings_;
        ++complaintsOwed_;
        startCheck();
        return true;
    }
    auto task = foundation::Task::create();
    task->setLaunchPath(kShell);
    task->setArguments({"-c", *appleScript_});
    auto weak = std::weak_ptr(std::static_pointer_cast<QRBScriptEventSource>(shared_from_this()));
    // The name is the document's text: quoted, so that no name writes a line of its own.
    task->setTerminationHandler([weak, name = foundation::logQuoted(nameOf(*this))](foundation::Task& ended) {
        std::string failure;
        if (ended.terminationReason() == foundation::Task::TerminationReason::UncaughtSignal) {
            failure = "signal " + std::to_string(ended.terminationStatus());
            foundation::logf("Error occurred while executing script: %s was ended by signal %d", name.c_str(),
                             ended.terminationStatus());
        } else if (ended.terminationStatus() != 0) {
            failure = "exit status " + std::to_string(ended.terminationStatus());
            foundation::logf("Error occurred while executing script: %s ended with exit status %d", name.c_str(),
                             ended.terminationStatus());
        }
        if (auto me = weak.lock(); me && me->running_.get() == &ended) {
            me->running_.reset();
            me->toldSkipped_ = false;
            me->setRunState(failure.empty() ? RunState::Succeeded : RunState::Failed, failure);
        }
    });
    try {
        task->launch();
    } catch (const foundation::Exception& e) {
        foundation::logf("Error occurred while executing script: %s", e.reason().c_str());
        return false;
    }
    running_ = std::move(task);
    setRunState(RunState::Running);
    return true;
}

void QRBScriptEventSource::setRunState(RunState state, std::string failure) {
    willChangeValueForKey(kRunStateKey);
    runState_ = state;
    runFailure_ = std::move(failure);
    didChangeValueForKey(kRunStateKey);
}

void QRBScriptEventSource::attach(QRBAction& action) {
    QRBEventSource::attach(action);
    if (const auto& trigger = action.trigger()) trigger->setMode(QRBTrigger::kUp);
}

QRBAcceptResult QRBScriptEventSource::acceptAction(QRBAction& action) {
    if (!QRBTrigger::isArgValueAboveThreshold(action)) return QRBAcceptResult::Nothing;
    if (isRunning()) {
        runOrSkip();
        return QRBAcceptResult::Nothing;
    }
    return execute() ? QRBAcceptResult::Done : QRBAcceptResult::Failed;
}

bool QRBScriptEventSource::isEqualToEventSource(const QRBEventSource& other) const {
    if (!QRBEventSource::isEqualToEventSource(other)) return false;
    const auto* script = dynamic_cast<const QRBScriptEventSource*>(&other);
    return script && script->scriptSource_ == scriptSource_;
}

std::shared_ptr<QRBEventSourceMerging> QRBScriptEventSource::merger() const {
    auto self =
        std::const_pointer_cast<QRBEventSource>(std::static_pointer_cast<const QRBEventSource>(shared_from_this()));
    return QRBEventSourceMerger::uniquingMergerWithEventSource(self, kCollectionKeyPath);
}

void QRBScriptEventSource::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    QRBEventSource::encodeWithCoder(coder);
    coder.encodeObject(scriptSource_ ? foundation::Value(*scriptSource_) : foundation::Value(), kScriptSourceKey);
}

void QRBScriptEventSource::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBEventSource::initWithCoder(coder);
    scriptSource_ = coder.decodeString(kScriptSourceKey);
}
