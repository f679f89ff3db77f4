// Text dragged in from another program is read without holding routing: a drag whose source never
// answers passes over the notes and drops on a field while messages stream in, and each is routed
// at once (the document window's status line says the source did not answer); a source
// that serves its text sees it land where it was dropped, and one that refuses sees the field
// unchanged. Each source is told the drop is finished, and whether it was taken.
// A drag of files that only passes over the open and save panels asks the source nothing either.
// Files dragged onto the parameters window's tables are read the same way: the file is imported
// when the source serves its list, nothing when it refuses or never answers, and a source that
// never answers is said in the document window's status line.
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "document/QRBManager.h"
#include "document/QRBRouteEventSource.h"
#include "foundation/Value.h"
#include "support/TestSupport.h"
#include "ui/app/QRBNotesWindow.h"
#include "ui/kit/Clipboard.h"
#include "ui/kit/FileChooser.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/RunLoopBridge.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBDocumentWindow.h"
#include "ui/main/QRBFilterBarController.h"
#include "ui/parameters/QRBParametersController.h"
#include "ui/parameters/QRBParametersTableView.h"
#include "ui/parameters/QRBRoutesExchange.h"
#include "ui/parameters/QRBRoutesViewController.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <QUrl>

#include <gtest/gtest.h>

// Last: the X headers they hold define names that Qt's headers use.
#include "ForeignClipboard.h"
#include "ForeignDragSource.h"

#include <functional>

namespace {

using uitest::ForeignDragSource;
using uitest::MessageStream;

class TextFieldDrop : public uitest::MainWindowFixture {
protected:
    // The data read from another program comes back through the run loop, as in the program.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};

    // Moves the drag over `widget`'s point `at` and waits for the window's status.
    static bool dragOver(ForeignDragSource& source, QWidget* widget, QPoint at) {
        const int before = source.statuses();
        source.moveTo(widget->window()->winId(), widget->mapToGlobal(at));
        return uitest::spinUntil([&] { return source.statuses() > before; }, 5.0);
    }
};

}  // namespace

// The drag's source: one that never answers, one that refuses, and one that serves its data.
const struct {
    ForeignDragSource::Behaviour behaviour;
    const char* name;
    bool serves;
} kSources[] = {
    {ForeignDragSource::Behaviour::Hangs, "a source that never answers", false},
    {ForeignDragSource::Behaviour::Refuses, "a source that refuses", false},
    {ForeignDragSource::Behaviour::Serves, "a source that serves its data", true},
};

TEST_F(TextFieldDrop, TextDroppedFromAnotherProgramArrivesWithoutHoldingRouting) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->setFilterBarVisible(true);
    ASSERT_TRUE(c->filterBarController());
    // The notes of a document whose window is `c`, as the program makes them.
    document().setMainController(c);
    struct Forget {
        QRBDocument& document;
        ~Forget() { document.setMainController(nullptr); }
    } forget{document()};
    QRBNotesWindow notes(document());
    notes.move(c->window()->frameGeometry().topRight() + QPoint(10, 0));
    notes.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notes));
    QTextEdit* notesText = notes.textView();
    // A field of plain text as the scripts pane's, in a window of its own.
    QPlainTextEdit script;
    script.resize(200, 80);
    script.move(notes.frameGeometry().bottomLeft() + QPoint(0, 10));
    script.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&script));

    const struct {
        const char* name;
        QWidget* target;  // the widget the drag's events go to
        std::function<QString()> text;
        std::function<void()> reset;  // to "ab", the cursor before it: a drop goes where it is dropped
        // A field of the document's (its window, its notes): the document window's status line
        // says that the source did not answer.
        bool document;
    } fields[] = {
        {"a line edit (the filter field)", c->filterBarController()->searchField(),
         [&] { return c->filterBarController()->searchField()->text(); },
         [&] {
             c->filterBarController()->searchField()->setText(QStringLiteral("ab"));
             c->filterBarController()->searchField()->setCursorPosition(0);
         },
         true},
        {"a text edit (the notes)", notesText->viewport(), [&] { return notesText->toPlainText(); },
         [&] { notesText->setPlainText(QStringLiteral("ab")); }, true},
        {"a plain text edit (a script)", script.viewport(), [&] { return script.toPlainText(); },
         [&] { script.setPlainText(QStringLiteral("ab")); }, false},
    };
    QRBStatusBarController& status = c->window()->statusBarController();
    for (const auto& field : fields) {
        for (const auto& each : kSources) {
            SCOPED_TRACE(std::string(field.name) + ", " + each.name);
            ASSERT_TRUE(field.target);
            field.reset();
            status.displayInfo(std::string("resting"));
            const QString before = field.text();
            ForeignDragSource source(each.behaviour, ForeignDragSource::text("42"));
            ASSERT_TRUE(source.owns());
            MessageStream stream(200);
            ASSERT_TRUE(stream.start());
            uitest::spinFor(0.2);

            // Over the notes on the way, then onto the field, after its text.
            ASSERT_TRUE(dragOver(source, notesText->viewport(), QPoint(40, 20)));
            ASSERT_TRUE(dragOver(source, notesText->viewport(), QPoint(60, 30)));
            const QPoint at(field.target->width() - 4, 8);
            ASSERT_TRUE(dragOver(source, field.target, at));
            EXPECT_TRUE(source.accepts()) << "the field takes text";
            EXPECT_EQ(source.questions(), 0) << "the source was asked for its data before the drop";
            source.drop();
            EXPECT_TRUE(uitest::spinUntil([&] { return source.finished(); }, 5.0)) << "the drop was said finished";
            EXPECT_GE(source.questions(), 1);
            EXPECT_EQ(source.finishedAccepted(), each.serves);
            if (each.serves)
                EXPECT_TRUE(uitest::spinUntil([&] { return field.text() == QStringLiteral("ab42"); }, 5.0))
                    << field.text().toStdString();
            else
                EXPECT_EQ(field.text(), before);
            if (field.document && each.behaviour == ForeignDragSource::Behaviour::Hangs)
                EXPECT_EQ(status.shownText(), ui::Clipboard::kDropNoAnswerText);
            // Messages came in before, during and after the drop.
            EXPECT_TRUE(uitest::spinUntil([&] { return stream.sent() > 100; }, 5.0));
            stream.stop();
            EXPECT_EQ(stream.lost(), 0);
            EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the drag's source";
        }
    }
}

// An older program offers Latin-1 text alone: the UTF-8 forms it refuses are passed over, and its
// text arrives as the text it is.
TEST_F(TextFieldDrop, LatinOneTextArrivesAsItIs) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->setFilterBarVisible(true);
    ASSERT_TRUE(c->filterBarController());
    QLineEdit* field = c->filterBarController()->searchField();
    ASSERT_TRUE(uitest::spinUntil([&] { return field->isVisible(); }, 5.0));
    uitest::spinFor(0.3);
    field->clear();
    ForeignDragSource source(ForeignDragSource::Behaviour::Serves, {{"STRING", QByteArray("caf\xe9")}});
    ASSERT_TRUE(source.owns());
    ASSERT_TRUE(dragOver(source, field, QPoint(4, 8)));
    EXPECT_TRUE(source.accepts());
    source.drop();
    EXPECT_TRUE(uitest::spinUntil([&] { return field->text() == QStringLiteral("caf\u00e9"); }, 5.0))
        << field->text().toStdString();
    // The source is told after the text is in: its answer may come a little later.
    EXPECT_TRUE(uitest::spinUntil([&] { return source.finished(); }, 5.0)) << "the drop was said finished";
    EXPECT_TRUE(source.finishedAccepted());
}

TEST_F(TextFieldDrop, AFileDroppedOnARoutesTableFromAnotherProgramIsImportedWithoutHoldingRouting) {
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    auto* pane = showRoutesPane();
    ASSERT_TRUE(pane);
    QWidget* table = pane->oscRoutesTableView()->viewport();

    // A file of one route, as an export writes it.
    testsupport::TempDir dir;
    const std::string file = dir.file("fader.qroutes");
    auto route = std::make_shared<QRBRouteEventSource>();
    route->setRewriteAddress("/stage/fader");
    foundation::writeFileAtomically(file, QRBRoutesExchange::routesFileData({route}));
    const QByteArray list = QUrl::fromLocalFile(QString::fromStdString(file)).toEncoded() + "\r\n";
    const size_t routesBefore = manager()->countOfOscRoutes();
    QRBStatusBarController& status = c->window()->statusBarController();

    for (const auto& each : kSources) {
        SCOPED_TRACE(each.name);
        status.displayInfo(std::string("resting"));
        ForeignDragSource source(each.behaviour, {{"text/uri-list", list}});
        ASSERT_TRUE(source.owns());
        MessageStream stream(200);
        ASSERT_TRUE(stream.start());
        uitest::spinFor(0.2);

        ASSERT_TRUE(dragOver(source, table, QPoint(40, 20)));
        ASSERT_TRUE(dragOver(source, table, QPoint(60, 30)));
        EXPECT_TRUE(source.accepts()) << "the table takes a list of files";
        EXPECT_EQ(source.questions(), 0) << "the source was asked for its data before the drop";
        source.drop();
        EXPECT_TRUE(uitest::spinUntil([&] { return source.finished(); }, 5.0)) << "the drop was said finished";
        EXPECT_GE(source.questions(), 1);
        EXPECT_EQ(source.finishedAccepted(), each.serves);
        EXPECT_EQ(manager()->countOfOscRoutes(), routesBefore + (each.serves ? 1 : 0));
        if (each.behaviour == ForeignDragSource::Behaviour::Hangs) {
            EXPECT_EQ(status.shownText(), ui::Clipboard::kDropNoAnswerText);
        }
        EXPECT_TRUE(uitest::spinUntil([&] { return stream.sent() > 100; }, 5.0));
        stream.stop();
        EXPECT_EQ(stream.lost(), 0);
        EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the drag's source";
    }
    ASSERT_FALSE(manager()->oscRoutes().empty());
    const auto imported = std::dynamic_pointer_cast<QRBRouteEventSource>(manager()->oscRoutes().back());
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->rewriteAddress(), std::optional<std::string>("/stage/fader"));
}

// Qt's file dialogs ask a drag's source for its files while the drag moves over their side bar, and
// wait seconds for one that does not answer: the panels refuse another program's drags without
// asking it anything, and routing goes on.
TEST_F(TextFieldDrop, ADragOfFilesOverTheOpenAndSavePanelsAsksTheSourceNothing) {
    testsupport::TempDir dir;
    const QByteArray list = QUrl::fromLocalFile(QString::fromStdString(dir.path())).toEncoded() + "\r\n";
    const struct {
        const char* name;
        std::function<void()> run;
    } panels[] = {
        {"the open panel", [] { ui::runOpenPanel({}); }},
        {"the save panel", [] { ui::runSavePanel({}); }},
    };
    for (const auto& panel : panels) {
        SCOPED_TRACE(panel.name);
        int seen = 0;
        ui::ScriptedModalPresenter presenter([&](QDialog& dialog) {
            ++seen;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
            ForeignDragSource source(ForeignDragSource::Behaviour::Hangs, {{"text/uri-list", list}});
            ASSERT_TRUE(source.owns());
            MessageStream stream(200);
            ASSERT_TRUE(stream.start());
            uitest::spinFor(0.2);
            // Over the side bar (where Qt asks) and the files, shown as a list or in detail.
            int views = 0;
            for (const char* part : {"sidebar", "listView", "treeView"}) {
                auto* view = dialog.findChild<QAbstractItemView*>(QString::fromLatin1(part));
                if (!view || !view->isVisible()) continue;
                ++views;
                ASSERT_TRUE(dragOver(source, view->viewport(), QPoint(20, 10))) << part;
                ASSERT_TRUE(dragOver(source, view->viewport(), QPoint(30, 20))) << part;
                EXPECT_FALSE(source.accepts()) << part;
            }
            EXPECT_EQ(views, 2) << "the side bar and the files";
            EXPECT_EQ(source.questions(), 0) << "the source was asked for its data";
            stream.stop();
            EXPECT_EQ(stream.lost(), 0);
            EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the drag's source";
            dialog.reject();
        });
        ui::ModalPresenter::install(&presenter);
        panel.run();
        ui::ModalPresenter::install(nullptr);
        EXPECT_EQ(seen, 1);
    }
}
