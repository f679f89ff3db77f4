#pragma once
// A script output: runs a user-written POSIX shell script each time its action's value rises
// above the press threshold. Scripts are written per document and kept in its script manager's
// list, which the output menus offer.
//
// The text is checked with `/bin/sh -n` at its first firing (a text that fails is checked again
// at every firing, so mending it is enough) and the checked text is kept until the text changes.
// The check never holds the routing: the shell is spawned and its end comes through the run loop
// (at most kCheckTimeout later). The firings of that moment wait for it, the first
// kMaxWaitingFirings of them in order: once the text reads they run as if they came then; a text
// that does not read runs none of them, and its complaint is logged once for each.
// Running spawns `/bin/sh -c` with the text as one argument of its own, never pasted into a
// command line, and does not wait: the run loop goes on routing while the script runs, and the
// child's exit status is looked at when it ends (anything but 0 is logged). A script runs with
// the user's rights; a document's scripts are as trusted as the document.
//
// The firing answers Done as soon as the script has started: its run-time failure comes later,
// when the routing has long gone on. It is made visible where a user looks instead: the log line
// with the exit status (or signal), and the output's run state, which the scripts pane shows.
//
// One run at a time per output: a firing while the previous run of the same output has not
// ended starts nothing (a pad hit twice must not pile up processes behind a slow script) and is
// logged once per run.
//
// Carrying an action into another document reuses an equal script of that document's list or
// adds this one to it. Main thread only.

#include "core/outputs/QRBEventSource.h"
#include "foundation/Observation.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace foundation {
class Task;
}
class QRBScriptShellCheck;

class QRBScriptEventSource;
using QRBScriptEventSourcePtr = std::shared_ptr<QRBScriptEventSource>;

class QRBScriptEventSource : public QRBEventSource, public foundation::Observable {
    QRB_EVENT_SOURCE_CLASS("QRBScriptEventSource", QRBEventSource)

public:
    // Observable key: the run state, announced when a run starts and when it ends.
    static constexpr const char* kRunStateKey = "runState";
    enum class RunState { NotRun, Running, Succeeded, Failed };
    static constexpr const char* kDefaultName = "New Script";
    static constexpr const char* kCollectionKeyPath = "scriptManager.appleScripts";
    // The title of the menu entry that stands for an empty list.
    static constexpr const char* kNoScriptsTitle = "No User Defined AppleScript";
    static constexpr const char* kShell = "/bin/sh";
    // A shell that has not read the text by then is stopped and the check fails.
    static constexpr double kCheckTimeout = 5.0;
    // Firings kept while the text is checked; later ones are dropped (and said once).
    static constexpr int kMaxWaitingFirings = 8;
    // The program that checks the text (kShell unless a test puts a slow stand-in there).
    static const std::string& checkShell();
    static void setCheckShell(std::string path);

    // Named "New Script", without text.
    QRBScriptEventSource();

    // The document's scripts ordered by name; an empty list is the one-entry dictionary
    // {"No User Defined AppleScript": []}.
    static foundation::Value classProposedEventSourcesCollection(const QRBAction* action);

    // A new output with the same text and name; not checked, no undo manager.
    QRBScriptEventSourcePtr copy() const;

    const std::optional<std::string>& scriptSource() const { return scriptSource_; }
    // Nothing for an equal text; otherwise stores it and drops the checked script. No undo.
    void setScriptSource(const std::optional<std::string>& source);

    // The text that passed the check and will run; none until checked and after every change of
    // the text.
    const std::optional<std::string>& appleScript() const { return appleScript_; }
    void setAppleScript(const std::optional<std::string>& script) { appleScript_ = script; }

    // Has the shell check the text: false without text; else true, and `answered` hears on the
    // run loop whether the text reads (a text that does not is logged with the shell's
    // complaint; one that does is kept as the checked script). A check of the same text under
    // way is joined; an answer about a text changed meanwhile is about the text as it is then.
    bool compile(std::function<void(bool reads)> answered = {});
    // Whether the shell reads the text now.
    bool isChecking() const { return checking_ != nullptr; }
    // Starts the checked script and answers whether it started; a text not checked yet is
    // checked first and the run waits for the answer (true: it may still not run).
    bool execute();
    // Whether a run of this output has not ended yet.
    bool isRunning() const;
    // How the last run went; for a failed one, how it ended ("exit status 3", "signal 9").
    RunState runState() const { return runState_; }
    const std::string& runFailure() const { return runFailure_; }

    // Fires on an upward crossing of the press threshold only.
    void attach(QRBAction& action) override;
    // Nothing below the threshold or while the previous run goes on; Done when the script
    // started or waits for its check; Failed without text or when the shell cannot be started.
    QRBAcceptResult acceptAction(QRBAction& action) override;
    // Same class and the same text.
    bool isEqualToEventSource(const QRBEventSource& other) const override;
    // Uniquing into the destination's "scriptManager.appleScripts".
    std::shared_ptr<QRBEventSourceMerging> merger() const override;

    // After the base keys: "QRBScriptEventSourceScriptSource".
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

private:
    std::optional<std::string> scriptSource_;
    std::optional<std::string> appleScript_;
    void setRunState(RunState state, std::string failure = {});
    void startCheck();
    void checked(std::optional<std::string> error);
    // Runs the checked script unless a run goes on (said once per run); whether it started.
    bool runOrSkip();

    // The check under way, of checkingText_, and who waits for it.
    std::shared_ptr<QRBScriptShellCheck> checking_;
    std::optional<std::string> checkingText_;
    int waitingFirings_ = 0;
    int complaintsOwed_ = 0;
    bool toldDropped_ = false;
    std::vector<std::function<void(bool)>> waitingAnswers_;

    std::shared_ptr<foundation::Task> running_;
    bool toldSkipped_ = false;
    RunState runState_ = RunState::NotRun;
    std::string runFailure_;
};
