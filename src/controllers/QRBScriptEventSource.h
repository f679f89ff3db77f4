#pragma once
// A script output: runs a user-written POSIX shell script each time its action's value rises
// above the press threshold. Scripts are written per document and kept in its script manager's
// list, which the output menus offer.
//
// The text is checked with `/bin/sh -n` at its first firing (a text that fails is checked again
// at every firing, so mending it is enough) and the checked text is kept until the text changes.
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
// adds this one to it. Main thread only; the check blocks the main thread for as long as the
// shell takes to read the text (milliseconds), at most kCheckTimeout.

#include "core/outputs/QRBEventSource.h"
#include "foundation/Observation.h"

#include <memory>
#include <optional>
#include <string>

namespace foundation {
class Task;
}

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

    // Checks the text with the shell: NO without text, and NO (logging the shell's complaint)
    // for a text that does not parse; YES keeps the text as the checked script.
    bool compile();
    // Starts the checked script (checking it first when needed) and answers whether it started.
    bool execute();
    // Whether a run of this output has not ended yet.
    bool isRunning() const;
    // How the last run went; for a failed one, how it ended ("exit status 3", "signal 9").
    RunState runState() const { return runState_; }
    const std::string& runFailure() const { return runFailure_; }

    // Fires on an upward crossing of the press threshold only.
    void attach(QRBAction& action) override;
    // Nothing below the threshold or while the previous run goes on; Done when the script
    // started; Failed without text, for a text that fails the check, or when the shell cannot be
    // started.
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

    std::shared_ptr<foundation::Task> running_;
    bool toldSkipped_ = false;
    RunState runState_ = RunState::NotRun;
    std::string runFailure_;
};
