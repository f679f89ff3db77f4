#include "controllers/QRBScriptEventSource.h"

#include "controllers/QRBScriptManager.h"
#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBEventSourceMerger.h"
#include "core/mapping/QRBTrigger.h"
#include "document/QRBManager.h"
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/Task.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

extern char** environ;

QRB_DEFINE_EVENT_SOURCE_CLASS(QRBScriptEventSource)

namespace {

constexpr const char* kScriptSourceKey = "QRBScriptEventSourceScriptSource";
// Enough of the shell's complaint for the log line; the rest is read and dropped.
constexpr size_t kMaxCheckMessage = 2048;

std::string nameOf(const QRBEventSource& source) { return source.name().value_or(""); }

// The shell's message on one line.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

// Runs `/bin/sh -n -c <text>`: the shell reads the text without running any of it. Answers none
// when the text parses, else the reason. Bounded by kCheckTimeout.
std::optional<std::string> checkShellSyntax(const std::string& text) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);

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
    const char* argv[] = {QRBScriptEventSource::kShell, "-n", "-c", text.c_str(), nullptr};
    pid_t pid = 0;
    const int err = posix_spawn(&pid, QRBScriptEventSource::kShell, &actions, &attr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(pipeFds[1]);
    if (err != 0) {
        close(pipeFds[0]);
        return std::string("cannot start ") + QRBScriptEventSource::kShell + ": " + std::strerror(err);
    }

    std::string message;
    bool timedOut = false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(QRBScriptEventSource::kCheckTimeout);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timedOut = ready == 0;
            break;
        }
        char buffer[512];
        const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the shell closed its end: it is done
        if (message.size() < kMaxCheckMessage)
            message.append(buffer, std::min(static_cast<size_t>(n), kMaxCheckMessage - message.size()));
    }
    close(pipeFds[0]);
    if (timedOut) kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (timedOut) return std::string("the shell did not finish reading the text");
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
    message = oneLine(std::move(message));
    return message.empty() ? std::string("the shell refused the text") : message;
}

}  // namespace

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

bool QRBScriptEventSource::compile() {
    if (!scriptSource_) return false;
    appleScript_.reset();
    if (auto error = checkShellSyntax(*scriptSource_)) {
        // The shell's message quotes the script, which is the document's text.
        foundation::logf("Error while compiling applescript: %s", foundation::logEscaped(*error).c_str());
        return false;
    }
    appleScript_ = scriptSource_;
    return true;
}

bool QRBScriptEventSource::isRunning() const { return running_ && running_->isRunning(); }

bool QRBScriptEventSource::execute() {
    if (!appleScript_ && !compile()) return false;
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
        if (!toldSkipped_) {
            foundation::logf("Script %s is still running: firings are skipped until it ends",
                             foundation::logQuoted(nameOf(*this)).c_str());
            toldSkipped_ = true;
        }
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
