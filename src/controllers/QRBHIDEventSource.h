#pragma once
// The virtual joystick output: an action's value presses one of the 16 buttons, sets one of the
// four analog buttons or moves one of the four axes of the joystick its channel chooses (1 to 4).

#include "core/outputs/QRBEventSource.h"

#include <cstdint>
#include <memory>
#include <string>

class QRBHIDEventSource : public QRBEventSource {
    QRB_EVENT_SOURCE_CLASS("QRBHIDEventSource", QRBEventSource)

public:
    // Token types: 0 to 15 the buttons, 16 to 19 the analog buttons, 100 to 103 the axes
    // (Joystick-1 X and Y, Joystick-2 X and Y).
    static constexpr int32_t kFirstAnalogButton = 16;
    static constexpr int32_t kLastAnalogButton = 19;
    static constexpr int32_t kFirstAxis = 100;
    static constexpr int32_t kLastAxis = 103;

    QRBHIDEventSource() = default;

    static unsigned classChannelCount() { return 4; }
    // The shared joystick manager's list; none without joysticks.
    static foundation::Value classProposedEventSourcesCollection(const QRBAction* action);

    int32_t hidTokenType() const { return hidTokenType_; }
    void setHidTokenType(int32_t type) { hidTokenType_ = type; }

    // Buttons fire on presses and releases, analog buttons and axes on every value.
    void attach(QRBAction& action) override;
    // Always done: a joystick that is missing is the manager's to report.
    QRBAcceptResult acceptAction(QRBAction& action) override;
    bool isEqualToEventSource(const QRBEventSource& other) const override;

    // After the base keys: "QRBHIDType".
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    void initWithCoder(foundation::KeyedUnarchiver& coder) override;

private:
    int32_t hidTokenType_ = 0;
};
