#pragma once
// The tablet driver on Linux. Tablets are the input devices udev marks as tablet pens and pads,
// grouped by the USB device (or the physical path) they belong to and numbered from 1 in a stable
// order; the tablet database (libwacom, which works offline) names each model and counts its
// touch rings, touch strips and buttons. A context is the daemon's hold on one tablet: its pen and
// pad event devices opened, the pen grabbed while the pen must not move the pointer, the output
// mapping, and the controls whose functions the daemon took over.
//
// It answers the same events as any driver: counts of tablets, controls and functions, function
// availability, context creation and removal, and writes of the pointer flag, the mapping and the
// override flags. Its version is this backend's own.
//
// The pen's and pad's events are read through the input library (a context of its own over the
// devices' paths, watched on the run loop) and handed to the event sink as point, proximity and
// control records; the pad's controls only once the daemon took them over.
//
// Main thread only.

#include "../TabletDriver.h"
#include "TabletEventConverter.h"

#include "foundation/RunLoop.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

struct libinput;
struct libinput_device;
struct libinput_event;

namespace penmond {

inline constexpr const char* kNoTabletFoundMessage = "No tablet found.";

// What the tablet database knows of a model.
struct TabletModel {
    std::string name;
    // The modes (functions) of each touch ring and each touch strip; their sizes are the counts.
    std::vector<int> ringModes;
    std::vector<int> stripModes;
    int buttons = 0;
};

// The model of a USB vendor and product number; none for a model the database does not know.
std::optional<TabletModel> lookupTabletModel(uint16_t vendor, uint16_t product);

struct TabletDevice {
    // What groups the pen and pad of one tablet (the USB device's path, or the physical path).
    std::string key;
    uint16_t vendor = 0;
    uint16_t product = 0;
    std::string name;
    std::string penNode;  // /dev/input/eventN; empty when the tablet has none
    std::string padNode;
    std::optional<TabletModel> model;
};

// The tablets udev knows now, in a stable order.
std::vector<TabletDevice> findTablets();

class LinuxTabletDriver final : public TabletDriver {
public:
    // Major 6, minor byte 0: "6.0.0".
    static constexpr uint8_t kVersionMajor = 6;
    static constexpr uint8_t kVersionMinor = 0;

    using Finder = std::function<std::vector<TabletDevice>()>;
    explicit LinuxTabletDriver(Finder finder = findTablets) : finder_(std::move(finder)) {}
    ~LinuxTabletDriver() override;
    LinuxTabletDriver(const LinuxTabletDriver&) = delete;
    LinuxTabletDriver& operator=(const LinuxTabletDriver&) = delete;

    AESendResult sendMessage(const AppleEvent& event, AESendMode mode, long timeoutTicks) override;

    struct Context {
        TabletDevice tablet;
        uint16_t number = 0;  // the tablet's number when the context was made
        int penFd = -1;
        int padFd = -1;
        bool penGrabbed = false;
        int32_t mapping[4] = {0, 0, 0, 0};
        // (control class, control, function) taken over from the desktop.
        std::set<std::tuple<DescType, uint32_t, uint32_t>> overridden;
        // The devices as the input library reads them; null when it cannot.
        struct libinput_device* penDevice = nullptr;
        struct libinput_device* padDevice = nullptr;
    };
    const Context* context(uint32_t id) const;

private:
    AESendResult answer(const AppleEvent& event);
    const std::vector<TabletDevice>& tablets(bool refresh);
    // Functions of each control of a kind; none for a kind or context unknown.
    std::optional<std::vector<int>> functionsOf(uint32_t context, DescType controlClass) const;
    void close(Context& context);
    // The input library's reading of the context's devices.
    void addDevices(Context& context);
    void readEvents();
    void handle(struct libinput_event* event);
    Context* contextOfDevice(struct libinput_device* device);
    bool tookOver(const Context& context, DescType controlClass, uint32_t control) const;

public:
    // The input library's way into the devices the contexts opened: it gets a copy of the
    // descriptor held for a path.
    int openRestricted(const char* path, int flags);

    Finder finder_;
    std::vector<TabletDevice> tablets_;
    bool listed_ = false;
    std::optional<size_t> lastCount_;
    std::map<uint32_t, Context> contexts_;
    uint32_t nextContext_ = 1;
    struct libinput* input_ = nullptr;
    foundation::FdWatch inputWatch_;
    TabletEventConverter converter_;
};

}  // namespace penmond
