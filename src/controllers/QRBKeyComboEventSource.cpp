#include "controllers/QRBKeyComboEventSource.h"

#include "controllers/QRBKeyEventManager.h"
#include "controllers/QRBKeyEventSource.h"
#include "controllers/SRKeyCodeTransformer.h"
#include "controllers/devices/DeviceLayers.h"
#include "core/mapping/QRBAction.h"
#include "core/mapping/QRBEventSourceMerger.h"
#include "core/mapping/QRBTrigger.h"
#include "core/osc/QRBArg.h"
#include "document/QRBManager.h"
#include "foundation/UndoManager.h"

#include <algorithm>
#include <chrono>

QRB_DEFINE_EVENT_SOURCE_CLASS(QRBKeyComboEventSource)

namespace {

constexpr const char* kKeycodeKey = "QRBKeyComboEventSourceKeycode";
constexpr const char* kFlagsKey = "QRBKeyComboEventSourceFlags";
constexpr const char* kReminderKey = "QRBKeyComboEventSourceReminder";
constexpr const char* kTargetAppKey = "QRBKeyComboEventSourceTargetApp";
// U+279B, drawn before the receiving application's name.
constexpr const char* kTargetArrow = "\u279B";

foundation::Value optionalString(const std::optional<std::string>& s) {
    return s ? foundation::Value(*s) : foundation::Value();
}

bool isEmpty(const std::optional<std::string>& s) { return !s || s->empty(); }

QRBKeyComboEventSource::NameWidthFunction& nameWidthFunction() {
    static QRBKeyComboEventSource::NameWidthFunction function;
    return function;
}

// After a release and between the up and the down of a repeat, so that the receiver sees the key
// released. Shorter than a single key's pause: a held shortcut repeats faster. Handed to the
// poster with the last event of the release and kept on the poster's thread, never by routing.
constexpr std::chrono::microseconds kPauseAfterRelease{100};

// The text the list is ordered by for a sort key; none for an unknown key.
std::optional<std::string> sortText(const QRBKeyComboEventSource& combo, const std::string& key) {
    if (key == "keyComboString") return combo.keyComboString();
    if (key == "name") return combo.name();
    if (key == "memo") return combo.memo();
    if (key == "targetApp") return combo.targetApp();
    return std::nullopt;
}

}  // namespace

void QRBKeyComboEventSource::setNameWidthFunction(NameWidthFunction function) {
    nameWidthFunction() = std::move(function);
}

double QRBKeyComboEventSource::nameWidth(const std::string& text) {
    if (const auto& measure = nameWidthFunction()) return measure(text);
    // Characters, not bytes: the modifier symbols take three bytes each.
    const auto characters =
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; });
    return static_cast<double>(characters) * kFixedMetricCharacterWidth;
}

QRBKeyComboEventSource::QRBKeyComboEventSource() { keyCombo_.code = kNoKeyCode; }

foundation::Value QRBKeyComboEventSource::classProposedEventSourcesCollection(const QRBAction* action) {
    std::shared_ptr<QRBKeyEventManager> manager;
    if (action) manager = QRBKeyEventManagerOfAction(*action);
    if (!manager || manager->keyCombos().empty())
        return foundation::Value(foundation::Dictionary{{kNoKeyCombosTitle, foundation::Value(foundation::Array{})}});
    std::vector<QRBKeyComboEventSourcePtr> combos = manager->keyCombos();
    const auto& descriptors = manager->keyCombosSortDescriptors();
    std::stable_sort(combos.begin(), combos.end(), [&](const auto& a, const auto& b) {
        for (const auto& descriptor : descriptors) {
            if (!descriptor) continue;
            const auto x = sortText(*a, descriptor->key());
            const auto y = sortText(*b, descriptor->key());
            if (x == y) continue;
            // None sorts before any text.
            const bool less = !x || (y && *x < *y);
            return descriptor->ascending() ? less : !less;
        }
        return false;
    });
    foundation::Array list;
    for (const auto& combo : combos) list.emplace_back(QRBEventSourcePtr(combo));
    return foundation::Value(std::move(list));
}

QRBKeyComboEventSourcePtr QRBKeyComboEventSource::copy() const {
    auto copy = std::make_shared<QRBKeyComboEventSource>();
    copy->keyCombo_ = keyCombo_;
    copy->memo_ = memo_;
    copy->targetApp_ = targetApp_;
    copy->setName(name());
    return copy;
}

void QRBKeyComboEventSource::registerUndo(std::function<void(QRBKeyComboEventSource&)> restore) {
    auto undo = undoManager();
    if (!undo || !undo->isUndoRegistrationEnabled()) return;
    undo->registerUndo(this, [weak = std::weak_ptr(self()), restore = std::move(restore)] {
        if (auto me = weak.lock()) restore(*me);
    });
}

void QRBKeyComboEventSource::setKeyCombo(detail::KeyCombo combo) {
    if (combo == keyCombo_) return;
    registerUndo([old = keyCombo_](QRBKeyComboEventSource& me) { me.setKeyCombo(old); });
    keyCombo_ = combo;
    setName(makeName());
}

void QRBKeyComboEventSource::setMemo(const std::optional<std::string>& memo) {
    if (memo == memo_) return;
    registerUndo([old = memo_](QRBKeyComboEventSource& me) { me.setMemo(old); });
    memo_ = memo;
    setName(makeName());
}

void QRBKeyComboEventSource::setTargetApp(const std::optional<std::string>& app) {
    if (app == targetApp_) return;
    registerUndo([old = targetApp_](QRBKeyComboEventSource& me) { me.setTargetApp(old); });
    targetApp_ = app;
    setName(makeName());
}

std::string QRBKeyComboEventSource::keyComboString() const {
    if (keyCombo_.code == kNoKeyCode) return {};
    return cocoaKeyComboString(keyCombo_.flags, keyCombo_.code);
}

std::string QRBKeyComboEventSource::makeName() const {
    std::string name =
        cocoaModifierSymbols(keyCombo_.flags) + keyCodeDisplayString(keyCombo_.code).value_or("") + " \t";
    if (!isEmpty(memo_)) {
        if (nameWidth(name) < kMemoColumnWidth) name += '\t';
        name += *memo_;
    }
    if (!isEmpty(targetApp_)) name += std::string(" ") + kTargetArrow + " " + *targetApp_;
    return name;
}

void QRBKeyComboEventSource::configureAction(QRBAction& action) const {
    const auto& trigger = action.trigger();
    if (!trigger) return;
    trigger->setMode(QRBTrigger::kEither);
    trigger->setRetriggerThreshold(2 * QRBKeyEventManager::keyRepeatThreshold());
    trigger->setRetriggerInterval(QRBKeyEventManager::keyRepeatInterval());
}

void QRBKeyComboEventSource::attach(QRBAction& action) {
    QRBEventSource::attach(action);
    configureAction(action);
}

void QRBKeyComboEventSource::reset(QRBAction& action) {
    // Only a number can say "released": an action that never received one holds nothing.
    if (QRBArgTypeIsNumeric(action.internalArgType()) && QRBTrigger::isArgValueAboveThreshold(action))
        action.fire(QRBArg::argOfTypeWithDoubleValue(action.internalArgType(), action.inputMin()).get());
    QRBEventSource::reset(action);
}

bool QRBKeyComboEventSource::sendKeyState(bool state, QRBAction& action, bool repeat,
                                          std::chrono::microseconds pauseAfter) {
    const auto manager = QRBKeyEventManagerOfAction(action);
    if (!manager) return false;
    const bool superRelease = !repeat && !QRBTrigger::isArgValueAboveThreshold(action) &&
                              keyCombo_.code == kTabKeyCode && (keyCombo_.flags & devices::kCommandKeyFlag) != 0;
    // The pause follows the last event posted.
    const bool posted = manager->postEventToApplicationName(targetApp_, keyCombo_.code, keyCombo_.flags, state, repeat,
                                                            superRelease ? std::chrono::microseconds(0) : pauseAfter);
    if (superRelease)
        devices::DeviceLayers::current().events->postKey(
            {.keyCode = kCommandKeyCode, .flags = 0, .down = false, .pauseAfter = pauseAfter});
    return posted;
}

QRBAcceptResult QRBKeyComboEventSource::acceptAction(QRBAction& action) {
    configureAction(action);
    if (!QRBKeyEventManagerOfAction(action)) return QRBAcceptResult::Failed;
    if (action.userInfo_triggerState() && QRBTrigger::isArgValueAboveThreshold(action)) {
        // Still held: a repeat of the key alone.
        sendKeyState(false, action, true, kPauseAfterRelease);
        return sendKeyState(true, action, true) ? QRBAcceptResult::Done : QRBAcceptResult::Failed;
    }
    if (action.userInfo_triggerState()) {
        sendKeyState(false, action, false, kPauseAfterRelease);
        action.setUserInfo_triggerState(false);
    }
    const bool pressed = QRBTrigger::isArgValueAboveThreshold(action);
    if (pressed == action.userInfo_triggerState()) return QRBAcceptResult::Nothing;
    if (!sendKeyState(pressed, action)) return QRBAcceptResult::Failed;
    action.setUserInfo_triggerState(pressed);
    return QRBAcceptResult::Done;
}

bool QRBKeyComboEventSource::isEqualToEventSource(const QRBEventSource& other) const {
    if (!QRBEventSource::isEqualToEventSource(other)) return false;
    const auto* combo = dynamic_cast<const QRBKeyComboEventSource*>(&other);
    return combo && combo->targetApp_ == targetApp_ && combo->keyCombo_ == keyCombo_;
}

std::shared_ptr<QRBEventSourceMerging> QRBKeyComboEventSource::merger() const {
    auto self =
        std::const_pointer_cast<QRBEventSource>(std::static_pointer_cast<const QRBEventSource>(shared_from_this()));
    return QRBEventSourceMerger::uniquingMergerWithEventSource(self, kCollectionKeyPath);
}

void QRBKeyComboEventSource::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    QRBEventSource::encodeWithCoder(coder);
    coder.encodeInteger(keyCombo_.code, kKeycodeKey);
    coder.encodeInt64(static_cast<int64_t>(keyCombo_.flags), kFlagsKey);
    coder.encodeObject(optionalString(memo_), kReminderKey);
    coder.encodeObject(optionalString(targetApp_), kTargetAppKey);
}

void QRBKeyComboEventSource::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBEventSource::initWithCoder(coder);
    // The code is 16 bits wide; the flags keep their 64 bits.
    keyCombo_.code = static_cast<uint16_t>(coder.decodeInteger(kKeycodeKey));
    keyCombo_.flags = static_cast<uint64_t>(coder.decodeInt64(kFlagsKey));
    memo_ = coder.decodeString(kReminderKey);
    targetApp_ = coder.decodeString(kTargetAppKey);
    if (!name()) setName(makeName());
}
