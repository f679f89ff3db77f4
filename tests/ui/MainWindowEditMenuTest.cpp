// The main window's Edit menu: its items act on the focused outline page and follow the
// selection, the page, the document's lock and the clipboard by themselves; a context copied in
// one document's window pastes into another's through the desktop's clipboard; a damaged
// clipboard pastes nothing; another program's clipboard is asked only when the menu opens or
// Paste runs.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "support/TestSupport.h"
#include "ui/main/MainWindowController.h"
#include "ui/main/QRBContextsOutlineView.h"
#include "ui/main/QRBDocumentWindow.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <poll.h>

#include <atomic>
#include <thread>

namespace {

using Command = QRBMainWindowEditing::Command;

class EditMenu : public uitest::MainWindowFixture {
protected:
    QRBContextPtr context(const std::string& address) const { return preset()->contextWithName(address); }
};

// A second document with its window, beside the fixture's.
struct OtherDocument {
    QRBDocument document;
    std::shared_ptr<MainWindowController> controller;
    OtherDocument() {
        document.makeWindowControllers();
        document.oscManager()->setServerPort(testsupport::freePort());
    }
    ~OtherDocument() {
        if (controller) controller->close();
        document.undoManager()->closeEventGroup();
        document.undoManager()->disableUndoRegistration();
        document.close();
    }
    QRBPresetPtr preset() const { return document.oscManager()->presetManager()->currentPreset(); }
};

// Another program on the display that takes the clipboard and counts how often it is asked what
// the clipboard holds; it answers each question with nothing at once.
class ForeignClipboardOwner {
public:
    ForeignClipboardOwner() : thread_([this] { run(); }) {
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ForeignClipboardOwner() {
        stop_ = true;
        thread_.join();
    }
    bool owns() const { return owns_; }
    int questions() const { return questions_; }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ready_ = true;
            return;
        }
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        owns_ = XGetSelectionOwner(display, clipboard) == window;
        ready_ = true;
        while (!stop_) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type != SelectionRequest) continue;
                ++questions_;
                const XSelectionRequestEvent& request = event.xselectionrequest;
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = display;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.property = None;  // refused: nothing in that form
                reply.xselection.time = request.time;
                XSendEvent(display, request.requestor, False, 0, &reply);
                XFlush(display);
            }
            pollfd connection{ConnectionNumber(display), POLLIN, 0};
            poll(&connection, 1, 10);
        }
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    std::atomic<bool> ready_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> owns_ = false;
    std::atomic<int> questions_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(EditMenu, ItemsFollowTheSelectionThePageAndTheLockByThemselves) {
    receive("/a", 0.5f);
    receive("/b", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QAction* copy = c->editMenuAction(Command::Copy);
    QAction* remove = c->editMenuAction(Command::Delete);
    QAction* solo = c->editMenuAction(Command::Solo);
    ASSERT_TRUE(copy && remove && solo);
    EXPECT_FALSE(copy->isEnabled());

    QRBContextsOutlineView* routings = c->window()->outlineView();
    routings->selectActions({context("/a")});
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_TRUE(remove->isEnabled());

    // The lock disables all but Copy; unlocking gives them back.
    document().toggleLocked();
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(solo->isEnabled());
    document().toggleLocked();
    EXPECT_TRUE(remove->isEnabled());

    // The scalings page with nothing selected: the items follow the page that has the focus.
    c->window()->tabView()->setCurrentIndex(1);
    QRBContextsOutlineView* scalings = c->window()->scalingsView();
    scalings->clearSelection();
    scalings->setFocus();
    EXPECT_FALSE(copy->isEnabled());
    scalings->selectActions({context("/b")});
    EXPECT_TRUE(copy->isEnabled());

    // A command goes to the focused page's selection, even with the focus in the port field.
    c->window()->portField()->setFocus();
    remove->trigger();
    EXPECT_FALSE(context("/b"));
    EXPECT_TRUE(context("/a"));
    EXPECT_EQ(undo().undoActionName(), "Delete");
    EXPECT_FALSE(copy->isEnabled()) << "the deleted row's selection is gone";
}

TEST_F(EditMenu, AContextCopiedInOneDocumentPastesIntoAnotherThroughTheClipboard) {
    receive("/fader", 0.5f);
    undo().closeEventGroup();
    context("/fader")->setOutputMax(100.0);
    undo().closeEventGroup();
    auto source = showController();

    OtherDocument other;
    other.document.undoManager()->disableUndoRegistration();
    for (const char* address : {"/fader", "/other"}) {
        auto ctx = QRBContext::create(address, other.document.oscManager());
        other.preset()->addObject(ctx);
    }
    other.document.undoManager()->enableUndoRegistration();
    const QRBContextPtr replaced = other.preset()->contextWithName("/fader");
    other.controller = std::make_shared<MainWindowController>(other.document);
    other.controller->showWindow();

    // Nothing of ours on the clipboard yet.
    QGuiApplication::clipboard()->setText(QStringLiteral("plain text"));
    QAction* paste = other.controller->editMenuAction(Command::Paste);
    ASSERT_TRUE(paste);
    ASSERT_TRUE(uitest::spinUntil([&] { return !paste->isEnabled(); }, 5.0));

    source->window()->outlineView()->selectActions({context("/fader")});
    source->editMenuAction(Command::Copy)->trigger();
    ASSERT_TRUE(uitest::spinUntil(
        [] {
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            return data && data->hasFormat(QStringLiteral("QRBActionsPBoardType"));
        },
        5.0));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "/fader") << "the address as plain text";
    ASSERT_TRUE(uitest::spinUntil([&] { return paste->isEnabled(); }, 5.0)) << "the other window saw the clipboard";

    paste->trigger();
    EXPECT_EQ(other.preset()->countOfObjects(), 2u);
    const QRBContextPtr pasted = other.preset()->contextWithName("/fader");
    ASSERT_TRUE(pasted);
    EXPECT_NE(pasted, replaced);
    EXPECT_DOUBLE_EQ(pasted->outputMax(), 100.0);
    EXPECT_EQ(pasted->oscManager(), other.document.oscManager());
    EXPECT_TRUE(other.preset()->contextWithName("/other"));
    EXPECT_EQ(other.document.undoManager()->undoActionName(), "Paste");
    EXPECT_EQ(preset()->countOfObjects(), 1u) << "the source is untouched";
    EXPECT_EQ(context("/fader")->oscManager(), manager());
}

TEST_F(EditMenu, ADamagedClipboardPastesNothing) {
    receive("/keep", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    const QRBContextPtr keep = context("/keep");
    for (const QByteArray& bytes : {QByteArray("bplist00 but nothing else"), QByteArray(), QByteArray(4096, '\xff')}) {
        auto* data = new QMimeData();
        data->setData(QStringLiteral("QRBActionsPBoardType"), bytes);
        QGuiApplication::clipboard()->setMimeData(data);
        QAction* paste = c->editMenuAction(Command::Paste);
        ASSERT_TRUE(uitest::spinUntil([&] { return paste->isEnabled(); }, 5.0));
        paste->trigger();
        EXPECT_EQ(preset()->countOfObjects(), 1u);
        EXPECT_EQ(context("/keep"), keep);
        EXPECT_FALSE(undo().canUndo());
    }
}

// A program that owns the clipboard may be slow to answer, and every question waits for it on
// the thread that routes: the changes of owner, selection, focus and page answer from what was
// last learned; the menu's opening and Paste ask.
TEST_F(EditMenu, AnotherProgramsClipboardIsAskedOnlyWhenTheMenuOpensOrPasteRuns) {
    receive("/a", 0.5f);
    receive("/b", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QAction* paste = c->editMenuAction(Command::Paste);
    ASSERT_TRUE(paste);
    QGuiApplication::clipboard()->setText(QStringLiteral("ours"));
    ASSERT_TRUE(uitest::spinUntil([&] { return !paste->isEnabled(); }, 5.0)) << "our own text is known";

    int changes = 0;
    // Counted while the test runs only: the clipboard outlives it.
    QObject counting;
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &counting, [&] { ++changes; });
    auto owner = std::make_unique<ForeignClipboardOwner>();
    ASSERT_TRUE(owner->owns());
    ASSERT_TRUE(uitest::spinUntil([&] { return changes > 0; }, 5.0)) << "the owner's change was seen";

    QRBContextsOutlineView* routings = c->window()->outlineView();
    routings->setFocus();
    routings->selectActions({context("/a")});
    c->window()->portField()->setFocus();
    c->window()->tabView()->setCurrentIndex(1);
    c->window()->tabView()->setCurrentIndex(0);
    routings->setFocus();
    routings->selectActions({context("/b")});
    uitest::spinFor(0.05);
    EXPECT_EQ(owner->questions(), 0);
    EXPECT_TRUE(paste->isEnabled()) << "data not known yet keeps Paste (and its shortcut) usable";

    // Opening the menu asks; the answer (nothing of ours) disables Paste until the next change.
    QMenu* menu = c->window()->editMenu();
    menu->popup(c->window()->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(uitest::spinUntil([&] { return menu->isVisible(); }, 5.0));
    uitest::spinFor(0.1);
    uitest::saveScreenshot(menu->grab(), "edit-menu-another-programs-clipboard");
    menu->close();
    EXPECT_GT(owner->questions(), 0);
    EXPECT_FALSE(paste->isEnabled());
    const int afterMenu = owner->questions();
    routings->selectActions({context("/a")});
    EXPECT_EQ(owner->questions(), afterMenu) << "what was learned is kept";
    EXPECT_FALSE(paste->isEnabled());

    // A new owner: Paste is usable again, asks when it runs, and pastes nothing.
    changes = 0;
    auto next = std::make_unique<ForeignClipboardOwner>();
    ASSERT_TRUE(next->owns());
    ASSERT_TRUE(uitest::spinUntil([&] { return changes > 0 && paste->isEnabled(); }, 5.0));
    EXPECT_EQ(next->questions(), 0);
    paste->trigger();
    EXPECT_GT(next->questions(), 0);
    EXPECT_EQ(preset()->countOfObjects(), 2u);
    EXPECT_FALSE(undo().canUndo());
}
