// The key recording widgets on a real X server: the shortcut field and the key combination dialog
// record a key press posted through XTest (menu shortcuts and Tab included, but only while the
// field has the focus; Escape and Return too, which never close the dialog), a refused combination
// comes as an alert and leaves no key chosen, and the key viewer shows the code and text of a key
// held down, polled on a clock of the test's own.
//
// GoogleTest before the X headers, whose macros clash with its names.
#include <gtest/gtest.h>

#include "UiTestSupport.h"

#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/ZZKeyComboDialog.h"
#include "controllers/devices/DeviceLayers.h"
#include "controllers/devices/EventPoster.h"
#include "foundation/Clock.h"
#include "foundation/RunLoop.h"
#include "platform/desktop/X11Desktop.h"
#include "ui/kit/ModalPresenter.h"
#include "ui/kit/QRBKeyComboDialogWindow.h"
#include "ui/kit/QRBKeystrokePollerWindow.h"
#include "ui/kit/QRBShortcutField.h"
#include "ui/kit/QRBValidatorMenu.h"
#include "ui/kit/ZZAlert.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kVirtualT = 17;
constexpr uint64_t kControl = devices::kControlKeyFlag;
constexpr uint64_t kShift = devices::kShiftKeyFlag;

// The X session's poster and keyboard for the key texts and the posting.
class XKeys : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = platform::openX11Desktop();
        ASSERT_NE(desktop.keyboard, nullptr) << "no X server";
        devices::DeviceLayers layers;
        layers.events = desktop.events;
        layers.keyboard = desktop.keyboard;
        devices::DeviceLayers::install(layers);
    }
    void TearDown() override { devices::DeviceLayers::reset(); }

    // Until the server has what was posted: the poster posts from a thread of its own.
    void posted() { ASSERT_TRUE(dynamic_cast<platform::XTestEventPoster&>(*desktop.events).waitUntilPosted(5)); }
    // A key typed on the keyboard: down and up, with the modifiers around it.
    void type(uint16_t code, uint64_t flags = 0) {
        desktop.events->postKey({code, flags, true});
        desktop.events->postKey({code, flags, false});
    }
    static bool focusOn(QWidget& window, QWidget& widget) {
        window.show();
        window.raise();
        window.activateWindow();
        widget.setFocus(Qt::OtherFocusReason);
        return uitest::spinUntil([&] { return QApplication::focusWidget() == &widget && window.isActiveWindow(); }, 5);
    }

    platform::X11Desktop desktop;
};

class RecordingDelegate : public ShortcutTextViewDelegate {
public:
    void shortcutTextViewDidChangeKeycode(ShortcutTextView&, uint16_t keyCode, uint64_t flags) override {
        recorded.push_back({flags, keyCode});
    }
    std::vector<detail::KeyCombo> recorded;
};

}  // namespace

TEST(KeyPressTest, AKeyPressBecomesTheCombinationOfItsKeyAndModifiers) {
    const struct {
        const char* what;
        uint32_t xKeyCode;
        Qt::KeyboardModifiers modifiers;
        std::optional<detail::KeyCombo> combo;
    } cases[] = {
        {"control shift T", 28, Qt::ControlModifier | Qt::ShiftModifier, detail::KeyCombo{kControl | kShift, 17}},
        {"plain A", 38, Qt::NoModifier, detail::KeyCombo{0, 0}},
        {"shift Tab", 23, Qt::ShiftModifier, detail::KeyCombo{kShift, 48}},
        {"option command Escape", 9, Qt::AltModifier | Qt::MetaModifier,
         detail::KeyCombo{devices::kOptionKeyFlag | devices::kCommandKeyFlag, 53}},
        {"keypad 1", 87, Qt::KeypadModifier, detail::KeyCombo{0, 83}},
        {"F5", 71, Qt::NoModifier, detail::KeyCombo{0, 96}},
        {"the Super key alone", 133, Qt::MetaModifier, std::nullopt},
        {"the Shift key alone", 50, Qt::ShiftModifier, std::nullopt},
        {"the Control key alone", 37, Qt::ControlModifier, std::nullopt},
        {"no key code", 0, Qt::NoModifier, std::nullopt},
        {"a key no virtual code names", 250, Qt::NoModifier, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(QRBKeyComboFromKeyPress(c.xKeyCode, c.modifiers), c.combo) << c.what;
}

TEST(ValidatorMenuTest, MenuShortcutsBecomeKeyEquivalentsWithCocoaFlags) {
    QMenu file("&File");
    file.addAction("&Save")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    file.addSeparator();
    file.addAction("Find Next")->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G));
    file.addAction("Full Screen")->setShortcut(QKeySequence(Qt::Key_F11));
    file.addAction("Play")->setShortcut(QKeySequence(Qt::META | Qt::ALT | Qt::Key_Space));
    file.addAction("Open Recent");
    QMenu* exports = file.addMenu("Export");
    exports->addAction("As Text")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    QMenuBar bar;
    bar.addMenu(&file);

    const SRMenu menu = QRBValidatorMenuFromActions(bar.actions());
    ASSERT_EQ(menu.size(), 1u);
    EXPECT_EQ(menu[0].title, "File");
    ASSERT_TRUE(menu[0].submenu.has_value());
    const SRMenu& items = *menu[0].submenu;
    const struct {
        const char* title;
        const char* key;
        uint64_t flags;
    } expected[] = {{"Save", "S", kControl},   {"Find Next", "G", kControl | kShift},
                    {"Full Screen", "F11", 0}, {"Play", "Space", devices::kCommandKeyFlag | devices::kOptionKeyFlag},
                    {"Open Recent", "", 0},    {"Export", "", 0}};
    ASSERT_EQ(items.size(), std::size(expected)) << "separators are left out";
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].title, expected[i].title);
        EXPECT_EQ(items[i].keyEquivalent, expected[i].key) << expected[i].title;
        EXPECT_EQ(items[i].keyEquivalentModifierMask, expected[i].flags) << expected[i].title;
    }
    ASSERT_TRUE(items[5].submenu.has_value());
    ASSERT_EQ(items[5].submenu->size(), 1u);
    EXPECT_EQ((*items[5].submenu)[0].keyEquivalent, "↩");
}

TEST_F(XKeys, TheShortcutFieldRecordsKeysOnlyWhileFocusedAndBeforeMenuShortcuts) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QRBShortcutField(&window);
    auto* other = new QLineEdit(&window);
    column->addWidget(field);
    column->addWidget(other);
    RecordingDelegate delegate;
    field->shortcutTextView().setDelegate(&delegate);
    // A menu shortcut on the same combination.
    int performed = 0;
    auto* shortcut = new QAction(&window);
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    QObject::connect(shortcut, &QAction::triggered, [&] { ++performed; });
    window.addAction(shortcut);
    ASSERT_TRUE(focusOn(window, *field));

    type(kVirtualT, kControl);
    ASSERT_TRUE(uitest::spinUntil([&] { return !delegate.recorded.empty(); }, 5));
    EXPECT_EQ(delegate.recorded.back(), (detail::KeyCombo{kControl, kVirtualT}));
    EXPECT_EQ(field->text().toStdString(), "Ctrl+T");
    EXPECT_EQ(field->selectedText(), field->text()) << "all selected";
    EXPECT_EQ(performed, 0) << "recorded, not performed";

    // Tab is recorded too, and the focus stays.
    type(48, kShift);
    ASSERT_TRUE(uitest::spinUntil([&] { return delegate.recorded.size() == 2; }, 5));
    EXPECT_EQ(delegate.recorded.back(), (detail::KeyCombo{kShift, 48}));
    EXPECT_EQ(field->text().toStdString(), "Shift+Tab");
    EXPECT_EQ(QApplication::focusWidget(), field);

    // A click selects the text and places no caret.
    field->deselect();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(4, 4), field->mapToGlobal(QPointF(4, 4)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(field, &press);
    EXPECT_EQ(field->selectedText(), field->text());

    // Another widget focused: the shortcut is the menu's again, and the field records nothing.
    ASSERT_TRUE(focusOn(window, *other));
    type(kVirtualT, kControl);
    ASSERT_TRUE(uitest::spinUntil([&] { return performed == 1; }, 5));
    EXPECT_EQ(delegate.recorded.size(), 2u);
    EXPECT_EQ(field->text().toStdString(), "Shift+Tab");
}

TEST_F(XKeys, TheDialogRecordsAPressedCombinationAndRefusesAPlainKeyWhenModifiersAreRequired) {
    class Delegate : public ZZKeyComboDialogDelegate {
    public:
        void keyComboDialogDidFinishEditing(ZZKeyComboDialog&) override { ++finished; }
        void keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) override {
            received.push_back(dialog.keyCombo());
        }
        int finished = 0;
        std::vector<detail::KeyCombo> received;
    } delegate;
    ZZKeyComboDialog dialog;
    dialog.setRequiresModifiers(true);
    dialog.setDelegate(&delegate);
    dialog.setKeyCombo({devices::kOptionKeyFlag, 0});

    std::vector<std::pair<std::string, std::string>> alerts;
    std::string shownAtOpening;
    std::optional<detail::KeyCombo> afterRefusal;
    ui::ScriptedModalPresenter presenter([&](QDialog& shown) {
        if (auto* alert = dynamic_cast<ZZAlert*>(&shown)) {
            alerts.emplace_back(alert->messageLabel()->text().toStdString(),
                                alert->informativeLabel()->text().toStdString());
            alert->buttons().front()->click();
            return;
        }
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&shown);
        ASSERT_NE(window, nullptr);
        QRBShortcutField* field = window->keyComboText();
        shownAtOpening = field->text().toStdString();
        ASSERT_TRUE(focusOn(*window, *field));
        // A plain T: refused with an alert, no key chosen, the dialog still open.
        type(kVirtualT);
        ASSERT_TRUE(uitest::spinUntil([&] { return !alerts.empty(); }, 5));
        afterRefusal = dialog.keyCombo();
        EXPECT_TRUE(window->isVisible());
        // Control-Shift-T: taken.
        type(kVirtualT, kControl | kShift);
        ASSERT_TRUE(uitest::spinUntil([&] { return !delegate.received.empty(); }, 5));
        EXPECT_EQ(field->text().toStdString(), "Ctrl+Shift+T");
        EXPECT_EQ(delegate.finished, 0);
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    const detail::KeyCombo result = runKeyComboDialog(dialog);
    ui::ModalPresenter::install(nullptr);

    EXPECT_EQ(shownAtOpening, "Alt+A") << "the field opens on the dialog's combination";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "This key combo needs at least one modifier");
    EXPECT_EQ(alerts[0].second,
              "You need at least one key modifier (Command, Control or Option) to define a key combination.");
    EXPECT_EQ(afterRefusal, (detail::KeyCombo{0, ZZKeyComboDialog::kNoKeyCode}));
    EXPECT_EQ(result, (detail::KeyCombo{kControl | kShift, kVirtualT}));
    ASSERT_EQ(delegate.received.size(), 1u);
    EXPECT_EQ(delegate.finished, 1);
}

TEST_F(XKeys, EscapeReturnAndTabAreRecordedAndNoKeyClosesTheDialog) {
    class Delegate : public ZZKeyComboDialogDelegate {
    public:
        void keyComboDialogDidFinishEditing(ZZKeyComboDialog&) override {}
        void keyComboDialogDidReceiveKeyCombo(ZZKeyComboDialog& dialog) override {
            received.push_back(dialog.keyCombo());
        }
        std::vector<detail::KeyCombo> received;
    } delegate;
    ZZKeyComboDialog dialog;
    dialog.setUsesValidator(false);
    dialog.setDelegate(&delegate);
    const struct {
        const char* what;
        uint16_t code;
        uint64_t flags;
        std::optional<detail::KeyCombo> recorded;
    } cases[] = {
        {"Escape", 53, 0, detail::KeyCombo{0, 53}},
        {"Return", 36, 0, detail::KeyCombo{0, 36}},
        {"Command-Tab", 48, devices::kCommandKeyFlag, detail::KeyCombo{devices::kCommandKeyFlag, 48}},
        {"the Control key alone", 59, 0, std::nullopt},
    };
    ui::ScriptedModalPresenter presenter([&](QDialog& shown) {
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&shown);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(focusOn(*window, *window->keyComboText()));
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            delegate.received.clear();
            type(c.code, c.flags);
            if (c.recorded) {
                ASSERT_TRUE(uitest::spinUntil([&] { return !delegate.received.empty(); }, 5));
                EXPECT_EQ(delegate.received, std::vector<detail::KeyCombo>{*c.recorded});
                EXPECT_EQ(window->keyComboText()->text().toStdString(),
                          cocoaKeyComboString(c.recorded->flags, c.recorded->code));
            } else {
                // A key that is recorded after it shows that the one before it was taken in.
                type(kVirtualT, kControl);
                ASSERT_TRUE(uitest::spinUntil([&] { return !delegate.received.empty(); }, 5));
                EXPECT_EQ(delegate.received, (std::vector<detail::KeyCombo>{{kControl, kVirtualT}}));
            }
            EXPECT_TRUE(window->isVisible()) << "no key closes the dialog";
        }
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    runKeyComboDialog(dialog);
    ui::ModalPresenter::install(nullptr);
    EXPECT_EQ(presenter.presented(), 1);
}

TEST_F(XKeys, TheDialogRefusesACombinationOfTheMenusOfItsWindow) {
    QMainWindow main;
    QMenu* file = main.menuBar()->addMenu("&File");
    file->addAction("&Save")->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    ZZKeyComboDialog dialog;
    std::vector<std::string> suggestions;
    ui::ScriptedModalPresenter presenter([&](QDialog& shown) {
        if (auto* alert = dynamic_cast<ZZAlert*>(&shown)) {
            suggestions.push_back(alert->informativeLabel()->text().toStdString());
            alert->buttons().front()->click();
            return;
        }
        auto* window = dynamic_cast<QRBKeyComboDialogWindow*>(&shown);
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(focusOn(*window, *window->keyComboText()));
        type(1, kControl);  // S
        ASSERT_TRUE(uitest::spinUntil([&] { return !suggestions.empty(); }, 5));
        window->doneButton()->click();
    });
    ui::ModalPresenter::install(&presenter);
    const detail::KeyCombo result = runKeyComboDialog(dialog, &main);
    ui::ModalPresenter::install(nullptr);
    ASSERT_EQ(suggestions.size(), 1u);
    EXPECT_EQ(suggestions[0],
              "The key combo \"Ctrl+S\" can't be used because it's already used by the menu item \"Save\".");
    EXPECT_EQ(result.code, ZZKeyComboDialog::kNoKeyCode);
}

TEST_F(XKeys, TheKeyViewerShowsTheCodeAndTextOfAKeyHeldDownAtTheNextPoll) {
    auto clock = std::make_shared<foundation::ManualClock>();
    auto loop = foundation::RunLoop::create(clock);
    QRBKeystrokePollerWindow window(loop.get());
    window.show();
    ASSERT_TRUE(window.poller().isPolling());
    EXPECT_EQ(window.keyCodeField()->text(), "");

    // Held down (on the X server, not in any window of ours): nothing until the next poll.
    desktop.events->postKey({kVirtualT, 0, true});
    posted();
    EXPECT_EQ(window.keyCodeField()->text(), "");
    clock->advance(KeystrokePoller::kPollInterval);
    loop->dispatchReady();
    EXPECT_EQ(window.keyCodeField()->text().toStdString(), "17");
    EXPECT_EQ(window.keyCharField()->text().toStdString(), "T");

    // Let go, then Space: the last key that went down shows.
    desktop.events->postKey({kVirtualT, 0, false});
    posted();
    clock->advance(KeystrokePoller::kPollInterval);
    loop->dispatchReady();
    EXPECT_EQ(window.keyCodeField()->text().toStdString(), "17");
    desktop.events->postKey({49, 0, true});
    desktop.events->postKey({49, 0, false});
    posted();
    // Down and up between two polls: not seen (the keyboard is looked at, not listened to).
    clock->advance(KeystrokePoller::kPollInterval);
    loop->dispatchReady();
    EXPECT_EQ(window.keyCodeField()->text().toStdString(), "17");
    desktop.events->postKey({49, 0, true});
    posted();
    clock->advance(KeystrokePoller::kPollInterval);
    loop->dispatchReady();
    desktop.events->postKey({49, 0, false});
    EXPECT_EQ(window.keyCodeField()->text().toStdString(), "49");
    EXPECT_EQ(window.keyCharField()->text().toStdString(), "Space");

    window.close();
    EXPECT_FALSE(window.poller().isPolling()) << "polls only while open";
}
