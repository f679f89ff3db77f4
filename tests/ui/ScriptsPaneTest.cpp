// The scripts pane: a new script is selected with its name cell open and an empty text, and one
// undo takes it away with its typed name; the text typed goes to the selected script as typed
// (straight quotes), the shell's check tells a good text from a broken one; deleting a script
// that actions use asks first and lets the actions go only when confirmed.
#include "DocumentWindowTestSupport.h"
#include "ParametersTestSupport.h"

#include "controllers/QRBScriptEventSource.h"
#include "controllers/QRBScriptManager.h"
#include "foundation/RunLoop.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/parameters/AppleScriptViewController.h"
#include "ui/parameters/QRBParametersTableView.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

#include <fstream>

using paramtest::ParametersFixture;
using paramtest::press;

namespace {

class ScriptsPane : public ParametersFixture {
protected:
    void SetUp() override {
        ParametersFixture::SetUp();
        parameters->setDisplayedControllerIdentifier(std::string(AppleScriptViewController::kIdentifier));
        ASSERT_NE(pane(), nullptr);
    }
    AppleScriptViewController* pane() const {
        return dynamic_cast<AppleScriptViewController*>(parameters->displayedController());
    }
    QRBScriptManager& scripts() const { return *manager->scriptManager(); }
    QRBScriptEventSourcePtr addScript(const std::string& name, const std::string& text) {
        auto script = std::make_shared<QRBScriptEventSource>();
        undo->disableUndoRegistration();
        script->setName(name);
        script->setScriptSource(text);
        scripts().insertObject(script, scripts().countOfAppleScripts());
        undo->enableUndoRegistration();
        return script;
    }
};

}  // namespace

TEST_F(ScriptsPane, ANewScriptIsNamedInTheSameUndoStep) {
    auto other = addScript("lights", "echo on");
    pane()->scriptsController().setSelectedObjects({other});
    ASSERT_EQ(pane()->appleScriptField()->toPlainText().toStdString(), "echo on");
    pane()->newEventSource();
    ASSERT_EQ(scripts().countOfAppleScripts(), 2u);
    auto made = scripts().appleScripts()[1];
    EXPECT_EQ(pane()->scriptsController().selectedObjects(), std::vector<foundation::ObjectPtr>{made});
    EXPECT_TRUE(pane()->appleScriptField()->toPlainText().isEmpty());
    QRBParametersTableView* table = pane()->tableView();
    ASSERT_TRUE(table->isEditing());
    EXPECT_FALSE(undo->isUndoRegistrationEnabled());
    auto* editor = table->viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "fog");
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(uitest::spinUntil([&] { return !table->isEditing(); }, 5.0));
    EXPECT_EQ(made->name(), "fog");
    EXPECT_TRUE(undo->isUndoRegistrationEnabled());
    EXPECT_EQ(undo->undoActionName(), AppleScriptViewController::kCreateScript);
    undo->undo();
    EXPECT_EQ(scripts().appleScripts(), std::vector<QRBScriptEventSourcePtr>{other});
    EXPECT_FALSE(undo->canUndo());
}

TEST_F(ScriptsPane, TheTextGoesToTheSelectedScriptAsTypedAndIsCheckedByTheShell) {
    auto script = addScript("fog", "");
    pane()->scriptsController().setSelectedObjects({script});
    QPlainTextEdit* field = pane()->appleScriptField();
    ASSERT_TRUE(field->isEnabled());
    field->setFocus();
    QTest::keyClicks(field, "echo \"it's on\"");
    EXPECT_EQ(script->scriptSource(), "echo \"it's on\"") << "straight quotes, as typed";

    struct Case {
        const char* text;
        bool reads;
    };
    for (const Case& c : {Case{"for i in 1 2; do echo $i; done", true}, Case{"if then fi (", false},
                          Case{"printf '%s\\n' \"a b\"", true}}) {
        SCOPED_TRACE(c.text);
        field->setPlainText(QString::fromUtf8(c.text));
        EXPECT_EQ(script->scriptSource(), c.text);
        // The shell's answer comes through the program's run loop.
        ASSERT_TRUE(pane()->compileAppleScript());
        const std::string said =
            c.reads ? AppleScriptViewController::kCheckPassed : AppleScriptViewController::kCheckFailed;
        EXPECT_TRUE(foundation::RunLoop::main().runUntil(
            [&] { return pane()->resultLabel()->text().toStdString() == said; }, 10.0))
            << pane()->resultLabel()->text().toStdString();
        EXPECT_EQ(script->appleScript().has_value(), c.reads);
    }
    // With nothing selected there is nothing to check or run, and the text cannot be typed.
    pane()->scriptsController().setSelectedObjects({});
    EXPECT_FALSE(pane()->compileAppleScript());
    EXPECT_FALSE(pane()->runAppleScript());
    EXPECT_FALSE(field->isEnabled());
    EXPECT_TRUE(field->toPlainText().isEmpty());
}

TEST_F(ScriptsPane, RunningIsSaidWhileTheScriptRunsAndNoLonger) {
    // The run's end reaches the output through the program's run loop.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    // The script ends when the test says so: it waits for a file to appear.
    const std::string go = dir.file("go");
    auto script = addScript("wait", "while [ ! -e '" + go + "' ]; do sleep 0.05; done");
    pane()->scriptsController().setSelectedObjects({script});
    ASSERT_TRUE(pane()->runAppleScript());
    // It starts once the shell has read it.
    EXPECT_TRUE(uitest::spinUntil(
        [&] { return pane()->resultLabel()->text().toStdString() == AppleScriptViewController::kRunStarted; }, 10.0))
        << pane()->resultLabel()->text().toStdString();
    uitest::spinFor(0.3);
    EXPECT_EQ(pane()->resultLabel()->text().toStdString(), AppleScriptViewController::kRunStarted) << "still running";
    std::ofstream(go) << "";
    EXPECT_TRUE(uitest::spinUntil(
        [&] { return pane()->resultLabel()->text().toStdString() == AppleScriptViewController::kRunEnded; }, 10.0))
        << pane()->resultLabel()->text().toStdString();
    EXPECT_FALSE(script->isRunning());
}

// A run follows to its end in the pane: a script that fails says how (its exit status), one that
// succeeds says it has ended; the run never blocks the window.
TEST_F(ScriptsPane, ARunShowsHowItEnded) {
    struct Case {
        const char* text;
        std::string shown;
    };
    const Case cases[] = {
        {"exit 4", QString(AppleScriptViewController::kRunEndedWithFailure).arg("exit status 4").toStdString()},
        {"true", AppleScriptViewController::kRunEnded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto script = addScript(c.text, c.text);
        pane()->scriptsController().setSelectedObjects({script});
        ASSERT_TRUE(pane()->runAppleScript());
        EXPECT_TRUE(foundation::RunLoop::main().runUntil(
            [&] { return pane()->resultLabel()->text().toStdString() == c.shown; }, 10.0))
            << pane()->resultLabel()->text().toStdString();
        if (script->runState() == QRBScriptEventSource::RunState::Failed)
            uitest::saveScreenshot(parameters->window()->grab(), "scripts-pane-run-failed");
    }
}

TEST_F(ScriptsPane, DeletingAScriptInUseAsksAndDetachesOnlyWhenConfirmed) {
    auto used = addScript("fog", "echo fog");
    auto spare = addScript("rain", "echo rain");
    auto user = contextUsing("/fog", used);
    struct Case {
        const char* answer;
        bool deleted;
    };
    for (const Case& c : {Case{"No", false}, Case{"Yes", true}}) {
        SCOPED_TRACE(c.answer);
        alerts.clear();
        answerAlerts([&](ZZAlert& alert) { press(alert, c.answer); });
        pane()->scriptsController().setSelectedObjects({used});
        ASSERT_TRUE(pane()->validateCommand(ParametersViewController::kDelete));
        pane()->deleteSelection();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], ParametersViewController::usageWarningText(1, 1));
        EXPECT_EQ(scripts().countOfAppleScripts(), c.deleted ? 1u : 2u);
        EXPECT_EQ(user->eventSource(), c.deleted ? nullptr : used);
    }
    EXPECT_EQ(scripts().appleScripts(), std::vector<QRBScriptEventSourcePtr>{spare});
    // One undo brings the script back with its user.
    EXPECT_EQ(undo->undoActionName(), "Delete");
    undo->undo();
    EXPECT_EQ(scripts().countOfAppleScripts(), 2u);
    EXPECT_EQ(user->eventSource(), used);
    // A script nobody uses goes without a question.
    alerts.clear();
    pane()->scriptsController().setSelectedObjects({spare});
    pane()->deleteSelection();
    EXPECT_TRUE(alerts.empty());
    EXPECT_EQ(scripts().appleScripts(), std::vector<QRBScriptEventSourcePtr>{used});
}
