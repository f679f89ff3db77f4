// A document's notes: the stored rich text read and written, typing marking the document edited
// and reaching the saved file, and a reopened document showing its notes window where and as it
// was left.
#include "UiTestSupport.h"

#include "document/QRBDocument.h"
#include "document/QRBNotesInfos.h"
#include "support/TestSupport.h"
#include "ui/app/NotesRichText.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace notes {
void PrintTo(const TextRun& run, std::ostream* out) {
    *out << '"' << run.text << '"' << (run.bold ? " bold" : "") << (run.italic ? " italic" : "")
         << (run.underline ? " underlined" : "");
}
}  // namespace notes

namespace {

using notes::TextRun;

// Types as the keyboard would: a key press and release per character.
void typeKeys(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QApplication::sendEvent(widget, &release);
    }
}

void pressKey(QWidget* widget, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

TEST(NotesRichText, WrittenRunsReadBackAsTheyWere) {
    const std::vector<std::vector<TextRun>> cases = {
        {},
        {{"plain text"}},
        {{"braces {} and \\ backslashes, \ttabs\nand a second paragraph\n\nafter a blank one"}},
        {{"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb9 \xe6\x97\xa5\xe6\x9c\xac"}},
        {{"a "}, {"bold", true}, {" and ", false}, {"italic underlined", false, true, true}, {" end"}},
        {{"all bold", true, true, true}},
    };
    for (const auto& runs : cases) {
        const std::string rich = notes::writeRichText(runs);
        SCOPED_TRACE(rich);
        for (char c : rich) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
        EXPECT_EQ(notes::readRichText(rich), runs);
    }
}

TEST(NotesRichText, ReadsRichTextFromOtherWritersAndSurvivesBrokenData) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::vector<TextRun>> runs;
    };
    const Case cases[] = {
        {"tables, ignorable groups, hex and Unicode escapes",
         "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
         "{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n\\pard\\f0\\fs24 \\cf0 "
         "Caf\\'e9 \\uc0\\u8364 5\\\nnext \\b bold\\b0  \\uc1\\u-10180?\\u-8263?}",
         std::vector<TextRun>{{"Caf\xc3\xa9 \xe2\x82\xac"
                               "5\nnext "},
                              {"bold", true},
                              {" \xf0\x9f\x8e\xb9"}}},
        {"inside a flattened package, with an attachment",
         std::string("rtfd\0\0\0\0\3\0\0\0TXT.rtf\0", 20) +
             "{\\rtf1 see {{\\NeXTGraphic pic.tiff \\width20 \\height20}\xac}here}trailing bytes",
         std::vector<TextRun>{{"see \xc2\xachere"}}},
        {"no rich text at all", "just some bytes", std::nullopt},
        {"cut off", "{\\rtf1 unfinished {\\b bold", std::vector<TextRun>{{"unfinished "}, {"bold", true}}},
        {"too many closing braces", "{\\rtf1 a}}}}b", std::vector<TextRun>{{"a"}}},
        {"a backslash at the very end", "{\\rtf1 a\\", std::vector<TextRun>{{"a"}}},
        {"a cut-off hex escape", "{\\rtf1 a\\'", std::vector<TextRun>{{"a"}}},
        {"deep nesting", "{\\rtf1 " + std::string(100000, '{') + "deep" + std::string(100000, '}') + "}",
         std::vector<TextRun>{{"deep"}}},
        // Numbers past any range read as something, without overflow.
        {"huge parameters", "{\\rtf1 \\u99999999999999999999? \\uc99999999999 x}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto runs = notes::readRichText(c.data);
        if (std::string(c.name) == "huge parameters") {
            ASSERT_TRUE(runs);
            EXPECT_EQ(runs->back().text.back(), 'x');
        } else {
            EXPECT_EQ(runs, c.runs);
        }
    }
}

// Makes the document's notes windows for real and shows them.
class NotesFactory : public QRBHeadlessWindowControllerFactory {
public:
    std::shared_ptr<QRBNotesController> makeNotesController(QRBDocument& document) override {
        auto window = std::make_shared<QRBNotesWindow>(document);
        made = window;
        return window;
    }
    void showWindow(QRBNotesController& controller) override { static_cast<QRBNotesWindow&>(controller).show(); }
    std::weak_ptr<QRBNotesWindow> made;
};

class NotesWindow : public ::testing::Test {
public:
    void SetUp() override {
        factory = std::make_shared<NotesFactory>();
        QRBDocument::setWindowControllerFactory(factory);
    }
    void TearDown() override {
        QRBDocument::setWindowControllerFactory(std::make_shared<QRBHeadlessWindowControllerFactory>());
    }

    // A saved document read back into a new one, whose windows are then made.
    std::unique_ptr<QRBDocument> reopen(const QRBDocument& document, const std::string& path) {
        auto copy = std::make_unique<QRBDocument>();
        copy->setFileURL(path);
        copy->readFromData(document.dataOfType(kQRBDocumentType), kQRBDocumentType);
        copy->makeWindowControllers();
        return copy;
    }

    testsupport::TempDir dir;
    std::shared_ptr<NotesFactory> factory;
};

std::string textOf(const QRBNotesInfos& infos) {
    if (!infos.rtfData()) return "";
    auto runs = notes::readRichText(std::string(infos.rtfData()->begin(), infos.rtfData()->end()));
    std::string text;
    for (const auto& run : runs.value_or(std::vector<TextRun>{})) text += run.text;
    return text;
}

TEST_F(NotesWindow, TypingMarksTheDocumentEditedAndEachKeystrokeIsSaved) {
    QRBDocument document;
    document.setFileURL(dir.file("Live Set.qrb3"));
    document.makeWindowControllers();
    document.showNotes();
    auto window = factory->made.lock();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), "Live Set (Notepad)");
    EXPECT_FALSE(document.isDocumentEdited());

    typeKeys(window->textView(), "Pad 3");
    EXPECT_TRUE(document.isDocumentEdited());
    EXPECT_EQ(textOf(*document.notesInfos()), "Pad 3");
    pressKey(window->textView(), Qt::Key_Backspace);
    auto saved = reopen(document, dir.file("copy.qrb3"));
    EXPECT_EQ(textOf(*saved->notesInfos()), "Pad ");
}

TEST_F(NotesWindow, TheDocumentsSaveKeyWorksWhileItsNotesAreTheActiveWindow) {
    // The writer's word that the save is done comes back through the run loop, as in the program.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
    QRBDocument::setWindowControllerFactory(std::make_shared<QRBQtWindowControllerFactory>());
    QRBDocument document;
    const std::string path = dir.file("Live Set.qrb3");
    document.setFileURL(path);
    document.makeWindowControllers();
    auto main = std::dynamic_pointer_cast<MainWindowController>(document.mainController());
    ASSERT_TRUE(main);
    main->showWindow();
    document.showNotes();
    QRBNotesWindow* notes = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<QRBNotesWindow*>(widget); window && window->isVisible()) notes = window;
    ASSERT_TRUE(notes);
    notes->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(notes));

    typeKeys(notes->textView(), "Pad 3");
    ASSERT_TRUE(document.isDocumentEdited());
    QTest::keyClick(notes->textView(), Qt::Key_S, Qt::ControlModifier);
    // The writer writes while the windows go on: saved once the bytes are on the disk.
    EXPECT_TRUE(uitest::spinUntil([&] { return !document.isDocumentEdited(); }, 10.0));
    EXPECT_TRUE(std::filesystem::exists(path));
    document.close();
}

TEST_F(NotesWindow, SaveAsFromTheMainWindowOrTheNotesOpensInTheDocumentsOwnFolder) {
    QRBDocument::setWindowControllerFactory(std::make_shared<QRBQtWindowControllerFactory>());
    // The document lives in a folder that is not the program's working folder.
    const std::filesystem::path folder = std::filesystem::path(dir.path()) / "sets";
    std::filesystem::create_directories(folder);
    ASSERT_NE(std::filesystem::current_path(), folder);
    QRBDocument document;
    document.setFileURL((folder / "Live Set.qrb3").string());
    document.makeWindowControllers();
    auto main = std::dynamic_pointer_cast<MainWindowController>(document.mainController());
    ASSERT_TRUE(main);
    main->showWindow();
    document.showNotes();
    QRBNotesWindow* notes = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* window = dynamic_cast<QRBNotesWindow*>(widget); window && window->isVisible()) notes = window;
    ASSERT_TRUE(notes);

    struct Case {
        const char* from;
        std::function<void()> saveAs;
    };
    const Case cases[] = {
        {"the main window's menu", [&] { main->window()->saveAsAction()->trigger(); }},
        {"the notes' key",
         [&] {
             notes->activateWindow();
             ASSERT_TRUE(QTest::qWaitForWindowActive(notes));
             QTest::keyClick(notes->textView(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        QString shownFolder;
        std::string proposed;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            if (auto* chooser = qobject_cast<QFileDialog*>(&dialog)) {
                shownFolder = chooser->directory().absolutePath();
                proposed = chooser->selectedFiles().value(0).toStdString();
            }
            dialog.reject();
        });
        ui::ModalPresenter::install(&presenter);
        c.saveAs();
        ui::ModalPresenter::install(nullptr);
        EXPECT_EQ(presenter.presented(), 1);
        EXPECT_EQ(shownFolder.toStdString(), folder.string());
        EXPECT_EQ(proposed, (folder / "Live Set.qrb3").string());
    }
    document.close();
}

TEST_F(NotesWindow, AReopenedDocumentShowsItsNotesWhereTheyWereLeft) {
    QRBDocument document;
    document.makeWindowControllers();
    document.showNotes();
    auto window = factory->made.lock();
    ASSERT_TRUE(window);
    ASSERT_TRUE(uitest::spinUntil([&] { return window->isVisible(); }, 5));
    window->textView()->setPlainText("Fader 1 drives the filter");
    window->move(140, 90);
    ASSERT_TRUE(uitest::spinUntil([&] { return document.notesInfos()->windowFrame().has_value(); }, 5));
    const QRect frame = window->geometry();

    auto reopened = reopen(document, dir.file("Set.qrb3"));
    auto again = factory->made.lock();
    ASSERT_TRUE(again);
    ASSERT_NE(again, window);
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->geometry().size(), frame.size());
    EXPECT_EQ(QRBNotesWindow::frameFromString(*reopened->notesInfos()->windowFrame()), frame);
    EXPECT_EQ(again->textView()->toPlainText(), "Fader 1 drives the filter");
    // Showing the saved notes is no edit.
    EXPECT_FALSE(reopened->isDocumentEdited());

    // Closed and saved: not shown the next time, the text kept.
    again->close();
    factory->made.reset();
    auto closed = reopen(*reopened, dir.file("Closed.qrb3"));
    EXPECT_FALSE(closed->notesInfos()->isWindowDisplayed());
    EXPECT_TRUE(factory->made.expired());
    EXPECT_EQ(textOf(*closed->notesInfos()), "Fader 1 drives the filter");

    // Showing the notes of the document whose window was closed opens that window again.
    reopened->showNotes();
    EXPECT_TRUE(again->isVisible());
    EXPECT_TRUE(reopened->notesInfos()->isWindowDisplayed());
    EXPECT_TRUE(factory->made.expired());
}

TEST(NotesFrame, OnlyAFrameOfFourNumbersGivingAnAreaIsUsed) {
    const std::pair<std::string, std::optional<QRect>> cases[] = {
        {QRBNotesWindow::frameString(QRect(10, 20, 300, 200), QRect(0, 0, 1280, 1024)), QRect(10, 20, 300, 200)},
        {"10 20 300 200", QRect(10, 20, 300, 200)},
        {"", std::nullopt},
        {"10 20 300", std::nullopt},
        {"a b c d", std::nullopt},
        {"10 20 0 200", std::nullopt},
        {"10 20 -5 200", std::nullopt},
        {"nan 0 100 100", std::nullopt},
        {"1e300 0 100 100", std::nullopt},
    };
    for (const auto& [text, frame] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(QRBNotesWindow::frameFromString(text), frame);
    }
}

}  // namespace
