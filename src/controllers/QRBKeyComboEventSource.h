#pragma once
// A key combination output: a key pressed together with modifier keys, sent system-wide, to the
// application that has the keyboard focus, or to one application chosen by name. Combinations are
// defined per document and kept in its key event manager's list, which the output menus offer.
//
// A press posts the combination down; while the value stays pressed the action's trigger repeats
// it (first after twice the desktop's key-repeat delay, so that a held pad does not start
// repeating a shortcut as soon as a held letter would, then at the key-repeat interval), each
// repeat an up, 100 µs, and a down; the release posts it up. Whether a combination is down
// belongs to the action (its trigger state), as for the single keys.
//
// Carrying an action into another document reuses an equal combination of that document's list
// or adds this one to it. Main thread only.

#include "core/KeyCombo.h"
#include "core/outputs/QRBEventSource.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QRBKeyComboEventSource;
using QRBKeyComboEventSourcePtr = std::shared_ptr<QRBKeyComboEventSource>;

class QRBKeyComboEventSource : public QRBEventSource {
    QRB_EVENT_SOURCE_CLASS("QRBKeyComboEventSource", QRBEventSource)

public:
    static constexpr uint16_t kNoKeyCode = detail::KeyCombo::kNoKeyCode;
    static constexpr const char* kCollectionKeyPath = "keyEventManager.keyCombos";
    // The title of the menu entry that stands for an empty list.
    static constexpr const char* kNoKeyCombosTitle = "No User Defined Key Combo";
    // Names whose combination text is narrower than this get a second tab before the memo, so
    // that memos line up in the menus.
    static constexpr double kMemoColumnWidth = 56.0;
    // The Tab key, and the left Command key: the window switcher that Super-Tab opens stays open
    // until the modifier goes up on its own.
    static constexpr uint16_t kTabKeyCode = 48;
    static constexpr uint16_t kCommandKeyCode = 55;

    // The width in points of a name's text in the menus' small font. The interface installs the
    // measure of the font it draws with; without one (a headless run, tests) a fixed metric of
    // kFixedMetricCharacterWidth points per character stands in, which only decides where memos
    // line up in menus nobody sees.
    using NameWidthFunction = std::function<double(const std::string&)>;
    static constexpr double kFixedMetricCharacterWidth = 7.0;
    // An empty function puts the fixed metric back.
    static void setNameWidthFunction(NameWidthFunction function);
    static double nameWidth(const std::string& text);

    // No key chosen (code 1024), no modifiers, no name.
    QRBKeyComboEventSource();

    // The document's key combinations, ordered as its list is shown; an empty list is the
    // one-entry dictionary {"No User Defined Key Combo": []}.
    static foundation::Value classProposedEventSourcesCollection(const QRBAction* action);

    // A new output with the same combination, memo, target application and name (no undo
    // manager).
    QRBKeyComboEventSourcePtr copy() const;

    // Each setter does nothing for an equal value; otherwise it registers the old value as its
    // undo (no action name: the page that edits names the step), stores the new one and renames
    // the output with makeName.
    detail::KeyCombo keyCombo() const { return keyCombo_; }
    void setKeyCombo(detail::KeyCombo combo);
    const std::optional<std::string>& memo() const { return memo_; }
    void setMemo(const std::optional<std::string>& memo);
    // The receiving application; none or empty: the document's default.
    const std::optional<std::string>& targetApp() const { return targetApp_; }
    void setTargetApp(const std::optional<std::string>& app);

    // The modifier symbols and the key's text; empty while no key is chosen.
    std::string keyComboString() const;
    // "<symbols><key> \t", a second tab when that is narrower than the memo column, the memo,
    // then " ➛ <application>" when one is named.
    std::string makeName() const;

    // Either direction fires; the first repeat after twice the key-repeat delay, then at the
    // key-repeat interval (read again at every acceptance).
    void configureAction(QRBAction& action) const;
    void attach(QRBAction& action) override;
    // A held combination is released through the ordinary path (the input minimum is fired),
    // then the repeat stops.
    void reset(QRBAction& action) override;
    // Posts the combination down or up; on the release of Super-Tab (the action no longer
    // pressed) also a Super key-up of its own at the session, which the window switcher waits for
    // even when the combination went to a named application. Answers what the posting answered.
    // The modifiers go down before the key's press and up after its release; `repeat` posts the
    // key alone, its modifiers staying down. The poster keeps `pauseAfter` after the last event.
    bool sendKeyState(bool state, QRBAction& action, bool repeat = false,
                      std::chrono::microseconds pauseAfter = std::chrono::microseconds(0));
    // Press: modifiers and key down, Done. Every acceptance while held: the key alone up, 100 µs,
    // down (a repeat), Done, so that a held Super+Tab keeps Super down and a window switcher
    // steps on instead of committing. Release: key and modifiers up, 100 µs, Nothing. The pauses
    // are the poster's to keep: the output hands them over with the events and waits for nothing.
    QRBAcceptResult acceptAction(QRBAction& action) override;
    // Same class, the same target application (none and empty differ) and the same combination.
    bool isEqualToEventSource(const QRBEventSource& other) const override;
    // Uniquing into the destination's "keyEventManager.keyCombos".
    std::shared_ptr<QRBEventSourceMerging> merger() const override;

    // After the base keys: "QRBKeyComboEventSourceKeycode", "QRBKeyComboEventSourceFlags",
    // "QRBKeyComboEventSourceReminder", "QRBKeyComboEventSourceTargetApp". An output saved
    // without a name gets its generated one.
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

private:
    std::shared_ptr<QRBKeyComboEventSource> self() {
        return std::static_pointer_cast<QRBKeyComboEventSource>(shared_from_this());
    }
    // Registers `restore` (run on this output, if it still exists) as the undo of an edit.
    void registerUndo(std::function<void(QRBKeyComboEventSource&)> restore);

    detail::KeyCombo keyCombo_;
    std::optional<std::string> memo_;
    std::optional<std::string> targetApp_;
};
