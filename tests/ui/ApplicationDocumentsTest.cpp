// The windowed application's documents: each document of the command line in its own main
// window, a file that cannot be opened shown without stopping the others, an untitled document
// when nothing opened, and Quit that a Cancel on an edited document stops.
#include "UiTestSupport.h"

#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "document/QRBDocument.h"
#include "document/QRBManager.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "foundation/SortDescriptor.h"
#include "foundation/UndoManager.h"
#include "support/TestSupport.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/main/QRBApplicationDocuments.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// A copy of the example under another name, on a port of its own.
std::string exampleCopy(const testsupport::TempDir& temp, const std::string& name) {
    const std::string path = temp.file(name);
    std::filesystem::copy_file(std::string(QUORBITAL_EXAMPLES) + "/fader.qrb3", path);
    return path;
}

}  // namespace

TEST(ApplicationDocuments, EachDocumentOfTheCommandLineOpensInItsOwnWindow) {
    testsupport::TempDir temp;
    const std::string first = exampleCopy(temp, "first.qrb3");
    const std::string second = exampleCopy(temp, "second.qrb3");
    const std::string broken = temp.file("broken.qrb3");
    std::ofstream(broken) << "not a document";

    std::vector<std::string> alerts;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
            alerts.push_back(box->text().toStdString());
            if (alerts.back().find("documents could not be opened") != std::string::npos) {
                box->show();
                std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
                box->grab().save(
                    QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/documents-not-opened.png"));
            }
        }
    });
    ui::ModalPresenter::install(&presenter);
    {
        QRBApplicationDocuments documents;
        int lastClosed = 0;
        documents.setLastDocumentClosedHandler([&] { ++lastClosed; });
        const auto opened = documents.openPaths({first, broken, second});
        ASSERT_EQ(opened.size(), 2u);
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_NE(alerts[0].find("broken.qrb3"), std::string::npos);
        // Many that cannot be opened: one alert for all of them.
        alerts.clear();
        std::vector<std::string> missing;
        for (int i = 0; i < 300; ++i) missing.push_back(temp.file("missing" + std::to_string(i) + ".qrb3"));
        EXPECT_TRUE(documents.openPaths(missing).empty());
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0], "300 documents could not be opened.");
        std::vector<std::string> titles;
        for (const auto& document : opened) {
            auto controller = QRBApplicationDocuments::mainWindowOf(document);
            ASSERT_TRUE(controller && controller->window());
            EXPECT_TRUE(controller->window()->isVisible());
            titles.push_back(controller->window()->windowTitle().toStdString());
        }
        EXPECT_EQ(titles, (std::vector<std::string>{"first[*]", "second[*]"}));
        EXPECT_NE(QRBApplicationDocuments::mainWindowOf(opened[0])->window(),
                  QRBApplicationDocuments::mainWindowOf(opened[1])->window());

        // The window's state goes into the document and comes back with it.
        const std::string saved = temp.file("saved.qrb3");
        opened[0]->saveToURL(saved, kQRBDocumentType, QRBDocument::SaveOperation::SaveTo);
        QRBDocument reread;
        reread.readFromURL(saved, kQRBDocumentType);
        const foundation::Dictionary main = reread.mainWindowUserInterfaceParameters();
        ASSERT_TRUE(main.count("SortDescriptors"));
        const foundation::Array* sort = main.at("SortDescriptors").arrayValue();
        ASSERT_TRUE(sort && sort->size() == 1);
        auto descriptor = std::dynamic_pointer_cast<foundation::SortDescriptor>(sort->front().objectValue());
        ASSERT_TRUE(descriptor);
        EXPECT_EQ(descriptor->key(), "address");
        EXPECT_TRUE(main.count("ColumnsWidths"));
        EXPECT_EQ(main.at("KeepWindowsOnTop").boolValue(), std::optional<bool>(false));
        reread.close();

        // Quit: a Cancel on an edited document keeps everything open.
        opened[1]->oscManager()->presetManager()->currentPreset()->setName("Edited");
        opened[1]->undoManager()->closeEventGroup();
        ui::ScriptedModalPresenter cancel([](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) box->button(QMessageBox::Cancel)->click();
        });
        ui::ModalPresenter::install(&cancel);
        documents.quit();
        EXPECT_EQ(cancel.presented(), 1);
        EXPECT_EQ(documents.documentController().documents().size(), 1u) << "the unedited one closed";
        EXPECT_EQ(lastClosed, 0);

        ui::ScriptedModalPresenter discard([](QDialog& dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&dialog)) box->button(QMessageBox::Discard)->click();
        });
        ui::ModalPresenter::install(&discard);
        documents.quit();
        EXPECT_TRUE(documents.documentController().documents().empty());
        EXPECT_GE(lastClosed, 1);
        ui::ModalPresenter::install(&presenter);
    }
    {
        // Nothing that opens: an untitled document instead.
        QRBApplicationDocuments documents;
        documents.setLastDocumentClosedHandler({});
        EXPECT_TRUE(documents.openPaths({}).empty());
        ASSERT_EQ(documents.documentController().documents().size(), 1u);
        const auto untitled = documents.documentController().documents().front();
        EXPECT_FALSE(untitled->fileURL());
        EXPECT_TRUE(QRBApplicationDocuments::mainWindowOf(untitled)->window()->isVisible());
    }
    ui::ModalPresenter::install(nullptr);
}

// The alert names the file's path in full: a path with spaces breaks only after a slash, never at
// a space inside it, so that a reader sees where it ends.
TEST(ApplicationDocuments, AnAlertBreaksALongPathOnlyAfterASlash) {
    testsupport::TempDir temp;
    const std::string folder = temp.file("My Show Documents/Friday night at the hall");
    std::filesystem::create_directories(folder);
    // Not there: the alert says it cannot open it, by its path.
    const std::string path = folder + "/the long show file with spaces in its name.qrb3";

    QString shown;
    QLabel* label = nullptr;
    ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
        auto* box = qobject_cast<QMessageBox*>(&dialog);
        if (!box) return;
        box->show();
        QCoreApplication::processEvents();
        label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        if (!label) return;
        // Where the label breaks its lines, at its width, in its font.
        QTextDocument laid;
        laid.setDefaultFont(label->font());
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WordWrap);
        laid.setDefaultTextOption(wrap);
        if (Qt::mightBeRichText(label->text()))
            laid.setHtml(label->text());
        else
            laid.setPlainText(label->text());
        laid.setDocumentMargin(0);
        laid.setTextWidth(label->contentsRect().width());
        (void)laid.size();
        for (QTextBlock block = laid.begin(); block.isValid(); block = block.next())
            for (int i = 0; i < block.layout()->lineCount(); ++i) {
                const QTextLine line = block.layout()->lineAt(i);
                shown += block.text().mid(line.textStart(), line.textLength()) + QLatin1Char('|');
            }
        std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
        box->grab().save(QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/alert-long-path.png"));
    });
    ui::ModalPresenter::install(&presenter);
    {
        QRBApplicationDocuments documents;
        documents.setLastDocumentClosedHandler({});
        EXPECT_FALSE(documents.openPath(path));
    }
    ui::ModalPresenter::install(nullptr);
    ASSERT_TRUE(label) << "no alert with an informative text";

    // The lines joined again, each break marked: the path is there whole, broken only after a slash.
    const QString whole = QString::fromStdString(path);
    // The label keeps a span whole with no-break spaces, which a copy gives back as spaces.
    shown.replace(QChar::Nbsp, QLatin1Char(' '));
    QString joined = shown;
    joined.remove(QLatin1Char('|'));
    ASSERT_TRUE(joined.contains(whole)) << shown.toStdString();
    int breaks = 0;
    const qsizetype begins = joined.indexOf(whole);
    for (qsizetype at = 0, character = 0; at < shown.size() && character < begins + whole.size(); ++at) {
        if (shown[at] != QLatin1Char('|')) {
            ++character;
            continue;
        }
        if (character <= begins) continue;
        ++breaks;
        const QString before = whole.left(character - begins);
        EXPECT_TRUE(before.endsWith(QLatin1Char('/')))
            << "the path breaks after \"" << before.toStdString() << "\": " << shown.toStdString();
    }
    EXPECT_GT(breaks, 0) << "the path fitted on one line, which shows nothing: " << shown.toStdString();
}

// The windowed application's notes are the notes window: View ▸ Show Notes opens it over the
// document's notes, and a document saved with its notes open shows them again when opened.
TEST(ApplicationDocuments, TheViewMenuOpensTheNotesWindowAndASavedOpenOneComesBack) {
    testsupport::TempDir temp;
    const std::string path = exampleCopy(temp, "notes.qrb3");
    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler([] {});
    QRBDocumentPtr document = documents.openPath(path);
    ASSERT_TRUE(document);
    auto controller = QRBApplicationDocuments::mainWindowOf(document);
    ASSERT_TRUE(controller && controller->window());
    QAction* showNotes = controller->window()->findChild<QAction*>("showNotes");
    ASSERT_NE(showNotes, nullptr);
    EXPECT_EQ(showNotes->text().toStdString(), MainWindowController::kShowNotesTitle);
    EXPECT_TRUE(controller->window()->viewMenu()->actions().contains(showNotes));
    showNotes->trigger();
    auto notes = std::dynamic_pointer_cast<QRBNotesWindow>(document->notesController());
    ASSERT_TRUE(notes) << "the windowed program shows no notes window";
    ASSERT_TRUE(uitest::spinUntil([&] { return notes->isVisible(); }, 5));
    EXPECT_EQ(notes->windowTitle().toStdString(), "notes (Notepad)");
    notes->textView()->setPlainText("Fader 1 drives the filter");
    document->saveToURL(path, kQRBDocumentType, foundation::Document::SaveOperation::Save);
    std::filesystem::create_directories(QUORBITAL_SCREENSHOTS);
    notes->grab().save(QString::fromStdString(std::string(QUORBITAL_SCREENSHOTS) + "/notes-window.png"));
    document->close();
    notes.reset();

    QRBDocumentPtr reopened = documents.openPath(path);
    ASSERT_TRUE(reopened);
    auto again = std::dynamic_pointer_cast<QRBNotesWindow>(reopened->notesController());
    ASSERT_TRUE(again) << "the notes saved open did not come back";
    EXPECT_TRUE(uitest::spinUntil([&] { return again->isVisible(); }, 5));
    EXPECT_EQ(again->textView()->toPlainText().toStdString(), "Fader 1 drives the filter");
}

// A quit that asks nothing leaves edited documents as they are on disk and says which they are.
TEST(ApplicationDocuments, AQuitWithoutQuestionsLogsTheDocumentsLeftUnsaved) {
    testsupport::TempDir temp;
    const std::string edited = exampleCopy(temp, "edited.qrb3");
    const std::string untouched = exampleCopy(temp, "untouched.qrb3");
    QRBApplicationDocuments documents;
    documents.setLastDocumentClosedHandler([] {});
    const auto opened = documents.openPaths({edited, untouched});
    ASSERT_EQ(opened.size(), 2u);
    opened[0]->updateChangeCount(foundation::Document::ChangeType::Done);
    foundation::LogCapture log;
    documents.logDocumentsLeftUnsaved();
    EXPECT_TRUE(log.contains(foundation::format(QRBApplicationDocuments::kLeftUnsavedFormat, edited.c_str())));
    EXPECT_FALSE(log.contains(untouched));
}
