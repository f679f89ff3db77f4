// Alerts with their "don't warn again" box and the file choosers, answered through the scripted
// modal presenter; one smoke test per kind answers a real modal loop.
#include "UiTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/ZZAlert.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Installs a scripted presenter for the life of the object.
class Scripted {
public:
    explicit Scripted(std::function<void(QDialog&)> script) : presenter_(std::move(script)) {
        ui::ModalPresenter::install(&presenter_);
    }
    ~Scripted() { ui::ModalPresenter::install(nullptr); }
    int presented() const { return presenter_.presented(); }

private:
    ui::ScriptedModalPresenter presenter_;
};

// The deletion warning as the panes ask it: "Yes", then "No" on Escape, with the box.
std::unique_ptr<ZZAlert> deletionWarning() {
    auto alert = std::make_unique<ZZAlert>();
    alert->setMessageText("Delete the output?");
    alert->setInformativeText("It is used by 3 actions.");
    alert->setDontWarnMessage("Don't show this warning again");
    alert->addButtonWithTitle("Yes");
    alert->setEscapeButton(alert->addButtonWithTitle("No"));
    return alert;
}

class Defaults : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    foundation::UserDefaults defaults{(fs::path(dir.path()) / "defaults.plist").string()};
};

void pressKey(QWidget& widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&widget, &press);
}

TEST_F(Defaults, AnAlertAnswersItsButtonAndRemembersATickedBox) {
    const struct {
        const char* name;
        std::function<void(ZZAlert&)> answer;
        int response;
        bool remembered;
    } rows[] = {
        {"first button", [](ZZAlert& a) { a.buttons()[0]->click(); }, 1000, false},
        {"second button", [](ZZAlert& a) { a.buttons()[1]->click(); }, 1001, false},
        {"Return presses the first", [](ZZAlert& a) { pressKey(*a.buttons()[0], Qt::Key_Return); }, 1000, false},
        {"Escape presses the escape button", [](ZZAlert& a) { pressKey(a, Qt::Key_Escape); }, 1001, false},
        {"the close box presses it too", [](ZZAlert& a) { a.close(); }, 1001, false},
        {"ticked, then No: remembered all the same",
         [](ZZAlert& a) {
             a.suppressionButton()->setChecked(true);
             a.buttons()[1]->click();
         },
         1001, true},
        {"ticked, then Yes",
         [](ZZAlert& a) {
             a.suppressionButton()->click();
             a.buttons()[0]->click();
         },
         1000, true},
    };
    const std::string key = "DontWarnOnEventSourceUsageBeforeDeletion";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        defaults.removeObjectForKey(key);
        auto alert = deletionWarning();
        Scripted scripted([&](QDialog& dialog) { row.answer(static_cast<ZZAlert&>(dialog)); });
        EXPECT_EQ(runAlertUnlessSuppressed(*alert, key, defaults), row.response);
        EXPECT_EQ(defaults.boolForKey(key), row.remembered);
        EXPECT_EQ(scripted.presented(), 1);
    }
}

TEST_F(Defaults, ARememberedWarningIsNotShownAgain) {
    const std::string key = "DontWarnOnMIDITemplateEditionDelete";
    defaults.setBool(true, key);
    auto alert = deletionWarning();
    Scripted scripted([](QDialog& dialog) { static_cast<ZZAlert&>(dialog).buttons()[0]->click(); });
    EXPECT_EQ(runAlertUnlessSuppressed(*alert, key, defaults), std::nullopt);
    EXPECT_EQ(scripted.presented(), 0);

    // A key outside the warnings' prefix would survive the reset of the warnings.
    EXPECT_THROW(runAlertUnlessSuppressed(*alert, "ShowDeletionWarning", defaults), foundation::Exception);
}

TEST(Alert, WithoutAnEscapeButtonOnlyAButtonEndsIt) {
    ZZAlert alert;
    alert.setMessageText("Routing stopped.");
    alert.addButtonWithTitle("OK");
    EXPECT_FALSE(alert.dontWarnAgain()) << "no box, nothing ticked";
    Scripted scripted([](QDialog& dialog) {
        auto& a = static_cast<ZZAlert&>(dialog);
        pressKey(a, Qt::Key_Escape);
        a.close();
        EXPECT_TRUE(a.isVisible());
        a.buttons()[0]->click();
    });
    EXPECT_EQ(alert.runModal(), ZZAlert::kFirstButtonReturn);

    // A button titled "Cancel" is the escape button by itself.
    ZZAlert cancelling;
    cancelling.addButtonWithTitle("Save");
    QPushButton* cancel = cancelling.addButtonWithTitle("Cancel");
    EXPECT_EQ(cancelling.escapeButton(), cancel);
}

TEST(Alert, RunsInARealModalLoop) {
    auto alert = deletionWarning();
    int polls = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() == alert.get()) {
            alert->suppressionButton()->setChecked(true);
            alert->buttons()[1]->click();
        } else if (++polls > 500) {
            alert->buttons()[0]->click();  // bounded: the test fails on the answer rather than hanging
        }
    });
    answer.start(10);
    EXPECT_EQ(alert->runModal(), 1001);
    EXPECT_TRUE(alert->dontWarnAgain());
}

// The panel's own OK (QFileDialog hides its accept(), which checks what was typed).
void confirm(QFileDialog& panel) { static_cast<QDialog&>(panel).accept(); }

// A folder of files of a few types.
class FileChoosers : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.qroutes", "b.txt", "C.QROUTES"}) std::ofstream(file(name)) << "x";
    }
    std::string file(const std::string& name) const { return (fs::path(dir.path()) / name).string(); }
    ui::FileChooserOptions options(bool multiple = false) const {
        ui::FileChooserOptions o;
        o.title = "Import OSC Routings...";
        o.prompt = "Import";
        o.allowedFileTypes = {"qroutes", "touchosc"};
        o.allowsMultipleSelection = multiple;
        o.directory = dir.path();
        return o;
    }
    testsupport::TempDir dir;
};

TEST(FileTypes, AllowedTypesAndTheSavedName) {
    const std::vector<std::string> types = {"qroutes", "touchosc"};
    const struct {
        const char* path;
        bool allowed;
        const char* saved;
    } rows[] = {
        {"/d/set.qroutes", true, "/d/set.qroutes"},
        {"/d/SET.QRoutes", true, "/d/SET.QRoutes"},
        {"/d/layout.touchosc", true, "/d/layout.touchosc"},
        {"/d/set", false, "/d/set.qroutes"},
        {"/d/set.txt", false, "/d/set.txt.qroutes"},
        {"/d/qroutes", false, "/d/qroutes.qroutes"},
        {"/d/set.qroutes.bak", false, "/d/set.qroutes.bak.qroutes"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(ui::hasAllowedFileType(row.path, types), row.allowed) << row.path;
        EXPECT_EQ(ui::pathWithAllowedFileType(row.path, types), row.saved) << row.path;
    }
    EXPECT_TRUE(ui::hasAllowedFileType("/d/anything", {}));
}

TEST_F(FileChoosers, AnOpenPanelAnswersExistingFilesOfTheAllowedTypes) {
    const struct {
        const char* name;
        bool multiple;
        std::function<void(QFileDialog&)> answer;
        std::optional<std::vector<std::string>> chosen;
    } rows[] = {
        {"one file", false,
         [&](QFileDialog& d) {
             d.selectFile(QString::fromStdString(file("a.qroutes")));
             confirm(d);
         },
         std::vector<std::string>{file("a.qroutes")}},
        {"type in other case", false,
         [&](QFileDialog& d) {
             d.selectFile(QString::fromStdString(file("C.QROUTES")));
             confirm(d);
         },
         std::vector<std::string>{file("C.QROUTES")}},
        {"cancelled", false, [](QFileDialog& d) { d.reject(); }, std::nullopt},
        {"a typed name of another type", false,
         [&](QFileDialog& d) {
             d.selectFile(QString::fromStdString(file("b.txt")));
             confirm(d);
         },
         std::nullopt},
        {"several", true,
         [&](QFileDialog& d) {
             d.selectFile("\"a.qroutes\" \"C.QROUTES\"");
             confirm(d);
         },
         std::vector<std::string>{file("a.qroutes"), file("C.QROUTES")}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Scripted scripted([&](QDialog& dialog) {
            auto& panel = dynamic_cast<QFileDialog&>(dialog);
            EXPECT_EQ(panel.objectName(), ui::kOpenPanelName);
            EXPECT_EQ(panel.windowTitle(), "Import OSC Routings...");
            EXPECT_EQ(panel.labelText(QFileDialog::Accept), "Import");
            row.answer(panel);
        });
        EXPECT_EQ(ui::runOpenPanel(options(row.multiple)), row.chosen);
        EXPECT_EQ(scripted.presented(), 1);
    }
}

TEST_F(FileChoosers, ASavePanelAnswersThePathWithAnAllowedExtension) {
    const struct {
        const char* typed;
        std::optional<std::string> path;
    } rows[] = {
        {"routes", file("routes.qroutes")},
        {"routes.qroutes", file("routes.qroutes")},
        {"routes.txt", file("routes.txt.qroutes")},
        {nullptr, std::nullopt},  // cancelled
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed ? row.typed : "cancelled");
        Scripted scripted([&](QDialog& dialog) {
            auto& panel = dynamic_cast<QFileDialog&>(dialog);
            EXPECT_EQ(panel.objectName(), ui::kSavePanelName);
            if (!row.typed) return;  // left open: the presenter cancels it
            panel.selectFile(QString::fromStdString(file(row.typed)));
            confirm(panel);
        });
        EXPECT_EQ(ui::runSavePanel(options()), row.path);
    }
}

// Answers the active modal file dialog with `name` once it shows (bounded).
void answerFileDialogWith(QTimer& timer, const std::string& name, int& polls) {
    QObject::connect(&timer, &QTimer::timeout, [&timer, name, &polls] {
        if (auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            panel->selectFile(QString::fromStdString(name));
            confirm(*panel);
        } else if (++polls > 500) {
            timer.stop();
            if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
        }
    });
    timer.start(10);
}

TEST_F(FileChoosers, AnOpenPanelRunsInARealModalLoop) {
    QTimer timer;
    int polls = 0;
    answerFileDialogWith(timer, file("a.qroutes"), polls);
    EXPECT_EQ(ui::runOpenPanel(options()), std::vector<std::string>{file("a.qroutes")});
}

TEST_F(FileChoosers, ASavePanelRunsInARealModalLoop) {
    QTimer timer;
    int polls = 0;
    answerFileDialogWith(timer, file("export"), polls);
    EXPECT_EQ(ui::runSavePanel(options()), file("export.qroutes"));
}

}  // namespace
