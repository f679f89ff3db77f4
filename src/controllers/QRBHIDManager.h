#pragma once
// The virtual joysticks of the process, shared by every document's joystick outputs. Created at
// the first use of the output; it finds the joysticks through the joystick driver of the device
// layers in use, starting the driver once when none is found. Without joysticks the shared
// manager is none for the rest of the process, so the failure is logged once and outputs do
// nothing.
//
// A driver that asks another process is opened off the routing thread: until its joysticks are
// found, the latest value of each control of each joystick waits here and goes out once they
// are (nothing goes when none is found). A driver that is there but does not answer in time is
// late, not missing: no other is started in its place, it is said once, and it is asked again
// every kLookupRetryInterval, one question at a time, until it answers or is gone.
//
// Main thread only.

#include "controllers/QRBHIDElement.h"
#include "foundation/Value.h"

#include <memory>
#include <vector>

class QRBHIDEventSource;

class QRBHIDManager : public std::enable_shared_from_this<QRBHIDManager> {
    struct Key {};

public:
    // How long starting the driver may take before the joysticks must be there.
    static constexpr double kDriverStartTimeout = 5.0;
    // How long quitting waits for the driver to take the commands that release the joysticks.
    static constexpr double kDriverFlushTimeout = 1.0;
    // The pause between two lookups of a driver that did not answer.
    static constexpr double kLookupRetryInterval = 1.0;
    static constexpr const char* kSilentDriverLine =
        "The joystick service does not answer: the latest value of each joystick control waits, and the "
        "joysticks are looked for again until it answers";

    // The manager, opened or still opening; none when its joysticks could not be found, then and
    // ever after.
    static std::shared_ptr<QRBHIDManager> sharedInstance();
    // Forgets the shared manager (closing it) so the next use starts afresh; tests call it
    // between cases.
    static void releaseSharedInstance();
    // At quit: resets the joysticks of the shared manager, if there is one, and closes it.
    static void terminateSharedInstance();

    explicit QRBHIDManager(Key);
    ~QRBHIDManager();
    QRBHIDManager(const QRBHIDManager&) = delete;
    QRBHIDManager& operator=(const QRBHIDManager&) = delete;

    static std::shared_ptr<QRBHIDEventSource> hidEventSourceWithType(int32_t type, const std::string& name);

    void open();
    void close();
    // The element at position `driverID`; none (logged) beyond the joysticks found.
    std::shared_ptr<QRBHIDElement> elementWithID(uint8_t driverID);
    // Nothing unless opened.
    void setButton(int32_t index, bool pressed, uint8_t driverID);
    void setAnalogButton(int32_t index, double pression, uint8_t driverID);
    void setJoystick(int32_t type, double value, uint8_t driverID);
    // Releases every button, sets every analog button to 0 and centres every axis, on all four
    // joysticks, so that nothing stays held after quitting; then closes.
    void applicationWillTerminate();

    bool isOpened() const { return opened_; }
    // Its joysticks are being looked for.
    bool isOpening() const { return opening_; }
    void setOpened(bool opened) { opened_ = opened; }
    // The proposal list: "Axes", "Buttons" and "Analog Buttons" between separators.
    const foundation::Value& eventSources() const { return eventSources_; }
    const std::vector<std::shared_ptr<QRBHIDElement>>& hidElements() const { return hidElements_; }

private:
    // Controls of a joystick: buttons 0 to 15, analog buttons 16 to 19, axes 100 to 103.
    struct Waiting {
        uint8_t driverID;
        int32_t type;
        double value;
    };
    // Looks for the joysticks, off the routing thread when the driver asks another process.
    void lookUp();
    void finishOpening(devices::JoystickDriver::Discovery discovery);
    void remember(uint8_t driverID, int32_t type, double value);

    bool opened_ = false;
    bool opening_ = false;
    // No joysticks were found: the manager is none for the rest of the process.
    bool failed_ = false;
    std::vector<Waiting> waiting_;
    bool driverStartAttempted_ = false;
    // The driver's silence was said (once per run).
    bool silenceSaid_ = false;
    foundation::Value eventSources_;
    std::vector<std::shared_ptr<QRBHIDElement>> hidElements_;
    std::shared_ptr<devices::JoystickDriver> driver_;
};
