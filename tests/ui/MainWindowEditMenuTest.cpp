// The main window's Edit menu: its items act on the focused outline page and follow the
// selection, the page, the document's lock and the clipboard by themselves; a context copied in
// one document's window pastes into another's through the desktop's clipboard; a damaged
// clipboard pastes nothing; another program's clipboard is asked only when the menu opens or
// Paste runs.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "core/osc/QRBServer.h"
#include "support/TestSupport.h"
#include "ui/kit/RunLoopBridge.h"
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

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <lo/lo.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using Command = QRBMainWindowEditing::Command;

class EditMenu : public uitest::MainWindowFixture {
protected:
    QRBContextPtr context(const std::string& address) const { return preset()->contextWithName(address); }
    // Answers read from another program come back through the run loop, as in the program.
    ui::RunLoopBridge bridge{foundation::RunLoop::main()};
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
// the clipboard holds. It refuses each question at once, or never answers (a hung program), or
// serves contexts under the actions' type: in one piece, or in increments of `chunk` bytes (as
// a program sends data larger than one request may carry).
class ForeignClipboardOwner {
public:
    enum class Behaviour { Refuses, Hangs, Serves };
    explicit ForeignClipboardOwner(Behaviour behaviour = Behaviour::Refuses, QByteArray data = {}, size_t chunk = 0)
        : behaviour_(behaviour), data_(std::move(data)), chunk_(chunk), thread_([this] { run(); }) {
        while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~ForeignClipboardOwner() {
        stop_ = true;
        thread_.join();
    }
    bool owns() const { return owns_; }
    int questions() const { return questions_; }
    // Whether all the data was sent in increments to the end.
    bool sentInIncrements() const { return incrDone_; }

private:
    void run() {
        Display* display = XOpenDisplay(nullptr);
        if (!display) {
            ready_ = true;
            return;
        }
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
        const Atom targets = XInternAtom(display, "TARGETS", False);
        const Atom incr = XInternAtom(display, "INCR", False);
        const Atom actions = XInternAtom(display, "QRBActionsPBoardType", False);
        XSetSelectionOwner(display, clipboard, window, CurrentTime);
        XSync(display, False);
        owns_ = XGetSelectionOwner(display, clipboard) == window;
        ready_ = true;
        // The transfer in increments under way: where it writes, and how far it came.
        Window incrWindow = None;
        Atom incrProperty = None;
        size_t sent = 0;
        while (!stop_) {
            while (behaviour_ != Behaviour::Hangs && XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == PropertyNotify && event.xproperty.window == incrWindow &&
                    event.xproperty.atom == incrProperty && event.xproperty.state == PropertyDelete) {
                    // The requestor took the last piece: the next, or the empty end.
                    const size_t size = std::min(chunk_, static_cast<size_t>(data_.size()) - sent);
                    XChangeProperty(display, incrWindow, incrProperty, actions, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(data_.constData()) + sent,
                                    static_cast<int>(size));
                    sent += size;
                    if (size == 0) {
                        XSelectInput(display, incrWindow, NoEventMask);
                        incrWindow = None;
                        incrDone_ = true;
                    }
                    XFlush(display);
                    continue;
                }
                if (event.type != SelectionRequest) continue;
                ++questions_;
                const XSelectionRequestEvent& request = event.xselectionrequest;
                Atom property = None;  // refused: nothing in that form
                if (behaviour_ == Behaviour::Serves && request.property != None) {
                    if (request.target == targets) {
                        const Atom offered[] = {targets, actions};
                        XChangeProperty(display, request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(offered), 2);
                        property = request.property;
                    } else if (request.target == actions && chunk_ == 0) {
                        XChangeProperty(display, request.requestor, request.property, actions, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data_.constData()),
                                        static_cast<int>(data_.size()));
                        property = request.property;
                    } else if (request.target == actions) {
                        incrWindow = request.requestor;
                        incrProperty = request.property;
                        sent = 0;
                        XSelectInput(display, incrWindow, PropertyChangeMask);
                        const long size = data_.size();
                        XChangeProperty(display, request.requestor, request.property, incr, 32, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(&size), 1);
                        property = request.property;
                    }
                }
                XEvent reply{};
                reply.xselection.type = SelectionNotify;
                reply.xselection.display = display;
                reply.xselection.requestor = request.requestor;
                reply.xselection.selection = request.selection;
                reply.xselection.target = request.target;
                reply.xselection.property = property;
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

    const Behaviour behaviour_;
    const QByteArray data_;
    const size_t chunk_;
    std::atomic<bool> ready_ = false;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> owns_ = false;
    std::atomic<int> questions_ = 0;
    std::atomic<bool> incrDone_ = false;
    std::thread thread_;
};

// Messages streamed to a server of the test's own from a thread of its own, each stamped when sent
// and when the main thread's loop handled it.
class MessageStream {
public:
    explicit MessageStream(int perSecond) : interval_(std::chrono::microseconds(1000000 / perSecond)) {
        server_ = QRBServer::create(LO_UDP);
        port_ = testsupport::freePort();
        server_->setPort(port_);
        started_ = server_->start();
        server_->registerRootCallback([this](const QRBServerMessage& message) {
            if (message.argc == 1 && message.types[0] == 'i') {
                const int i = message.argv[0]->i;
                if (i >= 0 && i < kMost) handled_[i] = Clock::now();
            }
            return 0;
        });
    }
    ~MessageStream() {
        stop();
        server_->stop();
    }
    bool start() {
        if (!started_) return false;
        thread_ = std::thread([this] {
            lo_address address = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
            auto next = Clock::now();
            for (int i = 0; i < kMost && !stopping_; ++i) {
                sent_[i] = Clock::now();
                lo_send(address, "/tick", "i", i);
                count_ = i + 1;
                next += interval_;
                std::this_thread::sleep_until(next);
            }
            lo_address_free(address);
        });
        return true;
    }
    // Stops sending and waits (bounded) for what was sent to be handled.
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        uitest::spinUntil([&] { return lost() == 0; }, 5.0);
    }
    int sent() const { return count_; }
    int lost() const {
        int lost = 0;
        for (int i = 0; i < count_; ++i) lost += handled_[i] == Clock::time_point{};
        return lost;
    }
    // The longest time from sending to handling, in seconds.
    double longestWait() const {
        Clock::duration longest{};
        for (int i = 0; i < count_; ++i)
            if (handled_[i] != Clock::time_point{}) longest = std::max(longest, handled_[i] - sent_[i]);
        return std::chrono::duration<double>(longest).count();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kMost = 20000;
    const Clock::duration interval_;
    std::shared_ptr<QRBServer> server_;
    long port_ = 0;
    bool started_ = false;
    std::array<Clock::time_point, kMost> sent_{};
    std::array<Clock::time_point, kMost> handled_{};
    std::atomic<int> count_ = 0;
    std::atomic<bool> stopping_ = false;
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

// The page change loads and selects the rows in pieces, routing input in between: the incoming
// page shows exactly the other's selection.
TEST_F(EditMenu, APageChangeRoutesInputBetweenItsSlicesAndKeepsTheSelection) {
    for (int i = 0; i < 30; ++i) receive("/r" + std::to_string(10 + i), 0.5f);
    receive("/keep", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QRBContextsOutlineView* routings = c->window()->outlineView();
    QRBContextsOutlineView* scalings = c->window()->scalingsView();
    int slices = 0;
    foundation::RunLoop::setSliceInterval(0);
    foundation::RunLoop::setBetweenSlicesHandler([&] {
        ++slices;
        receive("/keep", 0.25f);
    });
    struct Restore {
        ~Restore() {
            foundation::RunLoop::setBetweenSlicesHandler({});
            foundation::RunLoop::setSliceInterval(foundation::RunLoop::kSliceInterval);
        }
    } restore;
    struct Case {
        const char* name;
        std::vector<std::string> selected;
    };
    const Case cases[] = {
        {"scattered rows", {"/r12", "/r20", "/r21", "/r39"}},
        {"one row", {"/keep"}},
        {"none", {}},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        c->window()->tabView()->setCurrentIndex(0);
        std::vector<QRBActionPtr> chosen;
        for (const std::string& address : step.selected) chosen.push_back(context(address));
        routings->selectActions(chosen);
        const std::vector<QRBActionPtr> expected = routings->selectedActions();
        ASSERT_EQ(expected.size(), chosen.size());
        const int slicesBefore = slices;
        const auto dateBefore = context("/keep")->lastReceivedDate();
        c->window()->tabView()->setCurrentIndex(1);
        EXPECT_GT(slices, slicesBefore) << "the page change routed nothing between its slices";
        EXPECT_NE(context("/keep")->lastReceivedDate(), dateBefore);
        EXPECT_EQ(scalings->selectedActions(), expected);
        c->window()->tabView()->setCurrentIndex(0);
        EXPECT_EQ(routings->selectedActions(), expected);
    }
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
    // The answer comes back through the run loop.
    ASSERT_TRUE(uitest::spinUntil([&] { return !paste->isEnabled(); }, 5.0));
    uitest::saveScreenshot(menu->grab(), "edit-menu-another-programs-clipboard");
    menu->close();
    EXPECT_GT(owner->questions(), 0);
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
    EXPECT_TRUE(uitest::spinUntil([&] { return next->questions() > 0; }, 5.0));
    uitest::spinFor(0.1);
    EXPECT_EQ(preset()->countOfObjects(), 2u);
    EXPECT_FALSE(undo().canUndo());
}

// A program that owns the clipboard and never answers holds nothing up: the menu opens and Paste
// runs (by the keys a person uses) while messages stream in, and each is routed at once; Paste
// gives up on the owner without pasting.
TEST_F(EditMenu, AHungClipboardOwnerHoldsNoMessageWhileTheMenuOpensAndPasteRuns) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QRBContextsOutlineView* routings = c->window()->outlineView();
    c->window()->activateWindow();
    routings->setFocus();
    ASSERT_TRUE(uitest::spinUntil([&] { return routings->hasFocus(); }, 5.0));

    ForeignClipboardOwner owner(ForeignClipboardOwner::Behaviour::Hangs);
    ASSERT_TRUE(owner.owns());
    MessageStream stream(200);
    ASSERT_TRUE(stream.start());
    uitest::spinFor(0.2);

    QMenu* menu = c->window()->editMenu();
    QTest::keyClick(c->window(), Qt::Key_E, Qt::AltModifier);
    ASSERT_TRUE(uitest::spinUntil([&] { return menu->isVisible(); }, 5.0));
    uitest::spinFor(1.0);
    uitest::saveScreenshot(menu->grab(), "edit-menu-hung-clipboard-owner");
    QTest::keyClick(menu, Qt::Key_Escape);
    ASSERT_TRUE(uitest::spinUntil([&] { return !menu->isVisible(); }, 5.0));
    routings->setFocus();
    QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
    uitest::spinFor(2.0);
    stream.stop();

    EXPECT_GT(stream.sent(), 300);
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the clipboard's owner";
    EXPECT_EQ(preset()->countOfObjects(), 1u);
    EXPECT_FALSE(undo().canUndo());
}

// Another program's contexts paste by the Paste keys whether it sends them in one piece or in
// increments.
TEST_F(EditMenu, AnotherProgramsContextsPasteWhetherSentInOnePieceOrInIncrements) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    QRBContextsOutlineView* routings = c->window()->outlineView();
    c->window()->activateWindow();

    OtherDocument other;
    std::vector<QRBContextPtr> copied;
    for (int i = 0; i < 200; ++i)
        copied.push_back(QRBContext::create("/copied/" + std::to_string(i), other.document.oscManager()));
    const foundation::Data archive = QRBMainWindowEditing::archiveContexts(copied);
    const QByteArray data(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size()));
    ASSERT_GT(data.size(), 3000);

    const struct {
        const char* name;
        size_t chunk;
    } cases[] = {{"in one piece", 0}, {"in increments", 1000}};
    for (const auto& c2 : cases) {
        SCOPED_TRACE(c2.name);
        const std::vector<QRBContextPtr> before = preset()->objects();
        for (const QRBContextPtr& pasted : before)
            if (pasted->address() != "/a") pasted->invalidate();
        ASSERT_EQ(preset()->countOfObjects(), 1u);
        ForeignClipboardOwner owner(ForeignClipboardOwner::Behaviour::Serves, data, c2.chunk);
        ASSERT_TRUE(owner.owns());
        routings->setFocus();
        ASSERT_TRUE(uitest::spinUntil([&] { return routings->hasFocus(); }, 5.0));
        QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(uitest::spinUntil([&] { return preset()->countOfObjects() == 201u; }, 5.0));
        EXPECT_TRUE(context("/copied/199"));
        EXPECT_EQ(context("/copied/0")->oscManager(), manager());
        EXPECT_EQ(undo().undoActionName(), "Paste");
        EXPECT_EQ(owner.sentInIncrements(), c2.chunk != 0);
    }
}
