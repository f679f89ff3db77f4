// The main window's Edit menu: its items act on the focused outline page and follow the
// selection, the page, the document's lock and the clipboard by themselves; a context copied in
// one document's window pastes into another's through the desktop's clipboard; a damaged
// clipboard pastes nothing; another program's clipboard is asked only when the menu opens or
// Paste runs.
#include "ContextsFixture.h"
#include "DocumentWindowTestSupport.h"
#include "EverySlice.h"
#include "MainWindowFixture.h"
#include "UiTestSupport.h"

#include "core/osc/QRBServer.h"
#include "support/TestSupport.h"
#include "ui/kit/Clipboard.h"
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

// Last: the X headers it holds define names that Qt's headers use.
#include "ForeignClipboard.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

using uitest::ForeignClipboardOwner;
using uitest::MessageStream;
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
    const uitest::EverySlice everySlice([&] {
        ++slices;
        receive("/keep", 0.25f);
    });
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

// An owner whose list of formats is huge, with long names: only the list's first entries are
// looked at, as atoms, so the answer comes at once and routing goes on; our type among them is
// found and pastes.
TEST_F(EditMenu, AnOwnerListingHundredsOfThousandsOfLongNamedFormatsIsAnsweredAtOnce) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    QRBContextsOutlineView* routings = c->window()->outlineView();
    QAction* paste = c->editMenuAction(Command::Paste);
    QMenu* menu = c->window()->editMenu();

    OtherDocument other;
    const foundation::Data archive =
        QRBMainWindowEditing::archiveContexts({QRBContext::create("/offered", other.document.oscManager())});
    ForeignClipboardOwner::Offer offer;
    offer.extraTargets = 200000;
    for (int i = 0; i < 300; ++i) offer.extraTargetNames.push_back(std::to_string(i) + std::string(1000, 'x'));

    for (const bool ours : {false, true}) {
        SCOPED_TRACE(ours ? "our type listed first" : "none of ours");
        offer.data.clear();
        if (ours)
            offer.data["QRBActionsPBoardType"] =
                QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size()));
        int changes = 0;
        QObject counting;
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, &counting, [&] { ++changes; });
        ForeignClipboardOwner owner(ForeignClipboardOwner::Behaviour::Serves, offer);
        ASSERT_TRUE(owner.owns());
        ASSERT_TRUE(uitest::spinUntil([&] { return changes > 0 && paste->isEnabled(); }, 5.0))
            << "a new owner: not known yet";
        MessageStream stream(200);
        ASSERT_TRUE(stream.start());
        routings->setFocus();
        QTest::keyClick(c->window(), Qt::Key_E, Qt::AltModifier);
        ASSERT_TRUE(uitest::spinUntil([&] { return menu->isVisible(); }, 5.0));
        EXPECT_TRUE(uitest::spinUntil([&] { return owner.questions() > 0; }, 5.0));
        uitest::spinFor(0.5);
        EXPECT_EQ(paste->isEnabled(), ours) << "the answer came";
        QTest::keyClick(menu, Qt::Key_Escape);
        ASSERT_TRUE(uitest::spinUntil([&] { return !menu->isVisible(); }, 5.0));
        stream.stop();
        EXPECT_EQ(stream.lost(), 0);
        EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the clipboard's owner";
        if (!ours) continue;
        routings->setFocus();
        QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(uitest::spinUntil([&] { return context("/offered") != nullptr; }, 5.0));
    }
}

// Paste says once, in the status line, why nothing came when the owner did not answer in time or
// sent more, or for longer, than is kept; nothing is pasted, and the next Paste is asked afresh.
TEST_F(EditMenu, PasteSaysWhyNothingCameWhenTheOwnerIsSlowOrSendsWithoutEnd) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    QRBContextsOutlineView* routings = c->window()->outlineView();
    QRBStatusBarController& status = c->window()->statusBarController();

    OtherDocument other;
    const foundation::Data archive =
        QRBMainWindowEditing::archiveContexts({QRBContext::create("/late", other.document.oscManager())});
    const QByteArray data(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size()));
    const std::string noAnswer = ui::Clipboard::kNoAnswerText;
    const std::string tooLarge = ui::Clipboard::problemText({ui::ClipboardData::Outcome::TooLarge, {}});

    using Behaviour = ForeignClipboardOwner::Behaviour;
    ForeignClipboardOwner::Offer late = ForeignClipboardOwner::actionsOffer(data);
    late.delay = std::chrono::milliseconds(1500);
    ForeignClipboardOwner::Offer endless = ForeignClipboardOwner::actionsOffer(QByteArray(1 << 16, 'x'), 1 << 16);
    endless.endless = true;
    ForeignClipboardOwner::Offer trickle = ForeignClipboardOwner::actionsOffer(data, 1);
    trickle.pace = std::chrono::milliseconds(400);
    const struct {
        const char* name;
        Behaviour behaviour;
        ForeignClipboardOwner::Offer offer;
        std::string said;
    } cases[] = {
        {"never answers", Behaviour::Hangs, {}, noAnswer},
        {"answers after a second and a half", Behaviour::Serves, late, noAnswer},
        {"sends pieces without end", Behaviour::Serves, endless, tooLarge},
        {"sends a byte every 0.4 s", Behaviour::Serves, trickle, tooLarge},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        status.displayInfo(std::string("resting"));
        ForeignClipboardOwner owner(each.behaviour, each.offer);
        ASSERT_TRUE(owner.owns());
        routings->setFocus();
        ASSERT_TRUE(uitest::spinUntil([&] { return routings->hasFocus(); }, 5.0));
        QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
        EXPECT_TRUE(uitest::spinUntil([&] { return status.shownText() == each.said; }, 10.0)) << status.shownText();
        EXPECT_EQ(preset()->countOfObjects(), 1u);
        EXPECT_FALSE(undo().canUndo());
    }

    // What was given up on leaves nothing behind for the next owner.
    ForeignClipboardOwner next(Behaviour::Serves, data, 100);
    ASSERT_TRUE(next.owns());
    routings->setFocus();
    QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(uitest::spinUntil([&] { return context("/late") != nullptr; }, 5.0));
}

// Thousands of contexts offered by another program go in as one Paste step while messages go on
// being routed between slices of the work; more data than anyone copies is refused with a
// sentence.
TEST_F(EditMenu, ThousandsOfContextsPasteWhileRoutingGoesOnAndTooMuchIsRefused) {
    receive("/a", 0.5f);
    undo().closeEventGroup();
    auto c = showController();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window()));
    c->window()->activateWindow();
    QRBContextsOutlineView* routings = c->window()->outlineView();

    OtherDocument other;
    std::vector<QRBContextPtr> copied;
    for (int i = 0; i < 4000; ++i)
        copied.push_back(QRBContext::create("/many/" + std::to_string(i), other.document.oscManager()));
    const foundation::Data archive = QRBMainWindowEditing::archiveContexts(copied);
    ForeignClipboardOwner owner(
        ForeignClipboardOwner::Behaviour::Serves,
        QByteArray(reinterpret_cast<const char*>(archive.data()), static_cast<qsizetype>(archive.size())), 1 << 16);
    ASSERT_TRUE(owner.owns());
    MessageStream stream(200);
    ASSERT_TRUE(stream.start());
    uitest::spinFor(0.2);
    routings->setFocus();
    ASSERT_TRUE(uitest::spinUntil([&] { return routings->hasFocus(); }, 5.0));
    QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(uitest::spinUntil([&] { return preset()->countOfObjects() == 4001u; }, 60.0));
    stream.stop();
    EXPECT_EQ(stream.lost(), 0);
    EXPECT_LT(stream.longestWait(), 1.0) << "a message waited for the paste";
    EXPECT_EQ(undo().undoActionName(), "Paste");
    undo().undo();
    EXPECT_EQ(preset()->countOfObjects(), 1u) << "one step";

    // This process's own clipboard is not bounded by the reader: the paste refuses it.
    auto* mime = new QMimeData();
    mime->setData(QStringLiteral("QRBActionsPBoardType"), QByteArray(int(ui::ClipboardReader::kMostBytes) + 1, 'x'));
    QGuiApplication::clipboard()->setMimeData(mime);
    QTest::keyClick(routings, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(c->window()->statusBarController().shownText(),
              ui::Clipboard::problemText({ui::ClipboardData::Outcome::TooLarge, {}}));
    EXPECT_EQ(preset()->countOfObjects(), 1u);
}
