#pragma once
// The pane of the document's scripts: a table of named shell scripts beside the text of the one
// selected, with commands to check the text (the shell reads it without running it, as the
// output does before its first run) and to run it. A new script's name cell opens for typing at
// once, with undo registration suspended, so that creating it and naming it are one undo step.
// Copy, paste, cut, duplicate and delete are the list panes' own; deleting a script that
// actions use asks first.
//
// Main thread only.

#include "foundation/Observation.h"
#include "ui/parameters/ParametersViewController.h"
#include "ui/parameters/QRBArrayController.h"
#include "ui/parameters/QRBListPaneSupport.h"

#include <memory>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRBParametersTableView;
class QRBScriptEventSource;
class QRBScriptManager;

class AppleScriptViewController : public ParametersArrayViewController {
public:
    static constexpr const char* kIdentifier = "AppleScriptViewController";
    static constexpr const char* kTitle = "Scripts";
    static constexpr const char* kNameColumn = "name";
    static constexpr const char* kCreateScript = "Create AppleScript";
    static constexpr const char* kRenameScript = "Rename AppleScript";
    static constexpr const char* kCheckPassed = "The script reads correctly.";
    static constexpr const char* kCheckFailed = "The shell cannot read this script (see the log).";
    static constexpr const char* kRunStarted = "The script is running.";
    static constexpr const char* kRunFailed = "The script could not be started (see the log).";
    static constexpr const char* kRunEnded = "The script has ended.";
    // With how it ended: "exit status 3", "signal 9".
    static constexpr const char* kRunEndedWithFailure = "The script failed: %1.";

    explicit AppleScriptViewController(QRBParametersController& parameters, QWidget* parent = nullptr);
    ~AppleScriptViewController() override;

    std::shared_ptr<foundation::UndoManager> undoManager() const override;
    void insertEventSource(const foundation::ObjectPtr& object) override;
    void newEventSource() override;

    // The last selected script has its text checked; false with nothing selected or without
    // text. The result line tells the answer when the shell gives it (through the run loop).
    bool compileAppleScript();
    // The last selected script runs, once its text is checked; false with nothing selected or
    // when it cannot start.
    bool runAppleScript();

    QRBArrayController& scriptsController() { return scripts_; }
    QRBParametersTableView* tableView() const { return tableView_; }
    QRBListTableModel* tableModel() const { return model_; }
    QPlainTextEdit* appleScriptField() const { return appleScriptField_; }
    QLabel* resultLabel() const { return resultLabel_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    std::shared_ptr<QRBScriptManager> scriptManager() const { return scriptManager_.lock(); }
    std::shared_ptr<QRBScriptEventSource> lastSelectedScript() const;
    void selectionChanged();

    std::weak_ptr<QRBScriptManager> scriptManager_;
    QRBListContent content_;
    QRBArrayController scripts_;
    QRBListTableModel* model_ = nullptr;
    QRBParametersTableView* tableView_ = nullptr;
    QRBListTableBinding* binding_ = nullptr;
    QPlainTextEdit* appleScriptField_ = nullptr;
    QPushButton* compileButton_ = nullptr;
    QPushButton* runButton_ = nullptr;
    QLabel* resultLabel_ = nullptr;
    // The script the text view shows (its edits go there).
    std::weak_ptr<QRBScriptEventSource> shown_;
    // The shown script's runs: the result line follows a run to its end.
    foundation::ObservationToken runObservation_;
    void showRunState();
    bool showing_ = false;
    std::vector<foundation::ObservationToken> observations_;
};
