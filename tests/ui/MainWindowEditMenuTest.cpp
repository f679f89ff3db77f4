// The main window's Edit menu: its items act on the focused outline page and follow the
// selection, the page, the document's lock and the clipboard by themselves; a context copied in
// one document's window pastes into another's through the desktop's clipboard; a damaged
// clipboard pastes nothing.
#include "ContextsFixture.h"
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
#include <QMimeData>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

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
