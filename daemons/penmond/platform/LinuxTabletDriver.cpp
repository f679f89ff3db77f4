#include "LinuxTabletDriver.h"

#include "../WacomTabletDriver.h"
#include "TabletDriverReplies.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <libinput.h>
#include <libudev.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

// The database's header declares its functions for C only.
extern "C" {
#include <libwacom/libwacom.h>
}

namespace penmond {

using Desc = AppleEventDescriptor;

// ---- the tablet database

namespace {

struct DatabaseDeleter {
    void operator()(WacomDeviceDatabase* db) const { libwacom_database_destroy(db); }
};

// Read once: the database is a folder of model files parsed as a whole.
WacomDeviceDatabase* database() {
    static std::unique_ptr<WacomDeviceDatabase, DatabaseDeleter> db(libwacom_database_new());
    return db.get();
}

}  // namespace

std::optional<TabletModel> lookupTabletModel(uint16_t vendor, uint16_t product) {
    WacomDeviceDatabase* db = database();
    if (!db) {
        static bool told = false;
        if (!told) foundation::log("The tablet database cannot be read; tablets are known by their controls only.");
        told = true;
        return std::nullopt;
    }
    WacomDevice* device = libwacom_new_from_usbid(db, vendor, product, nullptr);
    if (!device) return std::nullopt;
    TabletModel model;
    if (const char* name = libwacom_get_name(device)) model.name = name;
    // A ring or strip without a mode switch still has its one function.
    if (libwacom_has_ring(device)) model.ringModes.push_back(std::max(1, libwacom_get_ring_num_modes(device)));
    if (libwacom_has_ring2(device)) model.ringModes.push_back(std::max(1, libwacom_get_ring2_num_modes(device)));
    model.stripModes.assign(std::max(0, libwacom_get_num_strips(device)),
                            std::max(1, libwacom_get_strips_num_modes(device)));
    model.buttons = std::max(0, libwacom_get_num_buttons(device));
    libwacom_destroy(device);
    return model;
}

// ---- finding tablets

namespace {

struct UdevDeleter {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
};

bool hasProperty(udev_device* device, const char* name) {
    const char* value = udev_device_get_property_value(device, name);
    return value && std::strcmp(value, "1") == 0;
}

uint16_t hexAttribute(udev_device* device, const char* name) {
    const char* text = device ? udev_device_get_sysattr_value(device, name) : nullptr;
    if (!text) return 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    return end != text && value <= 0xFFFF ? static_cast<uint16_t>(value) : 0;
}

}  // namespace

std::vector<TabletDevice> findTablets() {
    std::vector<TabletDevice> tablets;
    std::unique_ptr<udev, UdevDeleter> context(udev_new());
    if (!context) return tablets;
    std::unique_ptr<udev_enumerate, UdevDeleter> enumerate(udev_enumerate_new(context.get()));
    if (!enumerate) return tablets;
    udev_enumerate_add_match_subsystem(enumerate.get(), "input");
    udev_enumerate_scan_devices(enumerate.get());
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate.get())) {
        std::unique_ptr<udev_device, UdevDeleter> device(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!device) continue;
        const char* sysname = udev_device_get_sysname(device.get());
        const char* node = udev_device_get_devnode(device.get());
        if (!sysname || !node || std::strncmp(sysname, "event", 5) != 0) continue;
        const bool pad = hasProperty(device.get(), "ID_INPUT_TABLET_PAD");
        const bool pen = !pad && hasProperty(device.get(), "ID_INPUT_TABLET");
        if (!pad && !pen) continue;

        // Borrowed from the device: not unreferenced here.
        udev_device* input = udev_device_get_parent_with_subsystem_devtype(device.get(), "input", nullptr);
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device.get(), "usb", "usb_device");
        std::string key;
        if (usb) {
            key = udev_device_get_syspath(usb);
        } else if (const char* phys = input ? udev_device_get_sysattr_value(input, "phys") : nullptr; phys && *phys) {
            key = phys;
            key = key.substr(0, key.rfind('/'));
        } else {
            key = udev_device_get_syspath(device.get());
        }
        auto found = std::find_if(tablets.begin(), tablets.end(), [&](const TabletDevice& t) { return t.key == key; });
        if (found == tablets.end()) {
            TabletDevice tablet;
            tablet.key = key;
            tablet.vendor = hexAttribute(input, "id/vendor");
            tablet.product = hexAttribute(input, "id/product");
            if (const char* name = input ? udev_device_get_sysattr_value(input, "name") : nullptr) tablet.name = name;
            tablets.push_back(std::move(tablet));
            found = tablets.end() - 1;
        }
        // The first node of each kind: a tablet's touch surface is a separate device of its own.
        std::string& slot = pad ? found->padNode : found->penNode;
        if (slot.empty()) slot = node;
    }
    std::sort(tablets.begin(), tablets.end(),
              [](const TabletDevice& a, const TabletDevice& b) { return a.key < b.key; });
    for (auto& tablet : tablets) tablet.model = lookupTabletModel(tablet.vendor, tablet.product);
    return tablets;
}

// ---- the driver

namespace {

int openNode(const std::string& node) {
    if (node.empty()) return -1;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) foundation::logf("Cannot open the tablet device %s: %s", node.c_str(), std::strerror(errno));
    return fd;
}

}  // namespace

LinuxTabletDriver::~LinuxTabletDriver() {
    for (auto& [id, context] : contexts_) close(context);
    inputWatch_.cancel();
    if (input_) libinput_unref(input_);
}

// ---- reading the devices

namespace {

int openRestrictedCallback(const char* path, int flags, void* user) {
    return static_cast<LinuxTabletDriver*>(user)->openRestricted(path, flags);
}

void closeRestrictedCallback(int fd, void*) { ::close(fd); }

const libinput_interface kInputInterface = {openRestrictedCallback, closeRestrictedCallback};

ToolKind toolKind(libinput_tablet_tool* tool) {
    switch (libinput_tablet_tool_get_type(tool)) {
    case LIBINPUT_TABLET_TOOL_TYPE_PEN: return ToolKind::Pen;
    case LIBINPUT_TABLET_TOOL_TYPE_ERASER: return ToolKind::Eraser;
    case LIBINPUT_TABLET_TOOL_TYPE_BRUSH: return ToolKind::Brush;
    case LIBINPUT_TABLET_TOOL_TYPE_PENCIL: return ToolKind::Pencil;
    case LIBINPUT_TABLET_TOOL_TYPE_AIRBRUSH: return ToolKind::Airbrush;
    case LIBINPUT_TABLET_TOOL_TYPE_MOUSE: return ToolKind::Mouse;
    case LIBINPUT_TABLET_TOOL_TYPE_LENS: return ToolKind::Lens;
    default: return ToolKind::Other;
    }
}

ToolSample sampleOf(libinput_event_tablet_tool* event) {
    ToolSample sample;
    sample.x = libinput_event_tablet_tool_get_x_transformed(event, 100000);
    sample.y = libinput_event_tablet_tool_get_y_transformed(event, 100000);
    sample.pressure = libinput_event_tablet_tool_get_pressure(event);
    sample.tiltX = libinput_event_tablet_tool_get_tilt_x(event);
    sample.tiltY = libinput_event_tablet_tool_get_tilt_y(event);
    return sample;
}

}  // namespace

int LinuxTabletDriver::openRestricted(const char* path, int flags) {
    for (const auto& [id, context] : contexts_) {
        for (auto [node, fd] :
             {std::pair{&context.tablet.penNode, context.penFd}, {&context.tablet.padNode, context.padFd}}) {
            if (fd >= 0 && *node == path) {
                const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
                return copy >= 0 ? copy : -errno;
            }
        }
    }
    const int fd = ::open(path, flags | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

void LinuxTabletDriver::addDevices(Context& context) {
    if (!input_) {
        input_ = libinput_path_create_context(&kInputInterface, this);
        if (!input_) {
            foundation::log("Cannot read tablet events: the input library made no context.");
            return;
        }
        inputWatch_ = foundation::RunLoop::current().watchFd(libinput_get_fd(input_), foundation::FdEvent::Readable,
                                                             [this](uint32_t) { readEvents(); });
    }
    for (auto [node, fd, device] : {std::tuple{&context.tablet.penNode, context.penFd, &context.penDevice},
                                    std::tuple{&context.tablet.padNode, context.padFd, &context.padDevice}}) {
        if (fd < 0) continue;
        *device = libinput_path_add_device(input_, node->c_str());
        if (!*device) {
            foundation::logf("Cannot read the tablet device %s: the input library refused it.", node->c_str());
        } else {
            libinput_device_ref(*device);
        }
    }
}

LinuxTabletDriver::Context* LinuxTabletDriver::contextOfDevice(libinput_device* device) {
    for (auto& [id, context] : contexts_)
        if (device && (context.penDevice == device || context.padDevice == device)) return &context;
    return nullptr;
}

bool LinuxTabletDriver::tookOver(const Context& context, DescType controlClass, uint32_t control) const {
    auto from = context.overridden.lower_bound({controlClass, control, 0});
    return from != context.overridden.end() && std::get<0>(*from) == controlClass && std::get<1>(*from) == control;
}

void LinuxTabletDriver::readEvents() {
    if (!input_) return;
    libinput_dispatch(input_);
    while (libinput_event* event = libinput_get_event(input_)) {
        try {
            handle(event);
        } catch (const std::exception& e) {
            foundation::logf("Error while handling a tablet event: %s", e.what());
        }
        libinput_event_destroy(event);
    }
}

void LinuxTabletDriver::handle(libinput_event* event) {
    Context* context = contextOfDevice(libinput_event_get_device(event));
    if (!context || !eventSink_) return;
    const uint16_t tablet = context->number;
    const auto type = libinput_event_get_type(event);
    if (auto* tool = libinput_event_get_tablet_tool_event(event)) {
        libinput_tablet_tool* which = libinput_event_tablet_tool_get_tool(tool);
        const auto key = reinterpret_cast<uintptr_t>(which);
        std::optional<TabletPointRec> point;
        if (type == LIBINPUT_EVENT_TABLET_TOOL_PROXIMITY) {
            const bool entering =
                libinput_event_tablet_tool_get_proximity_state(tool) == LIBINPUT_TABLET_TOOL_PROXIMITY_STATE_IN;
            eventSink_->processProximityRecord(
                converter_.proximity(tablet, key, toolKind(which), libinput_tablet_tool_get_serial(which), entering));
            if (entering) point = converter_.point(key, sampleOf(tool));
        } else if (type == LIBINPUT_EVENT_TABLET_TOOL_AXIS) {
            point = converter_.point(key, sampleOf(tool));
        } else if (type == LIBINPUT_EVENT_TABLET_TOOL_TIP) {
            converter_.point(key, sampleOf(tool));
            point =
                converter_.tip(key, libinput_event_tablet_tool_get_tip_state(tool) == LIBINPUT_TABLET_TOOL_TIP_DOWN);
        } else if (type == LIBINPUT_EVENT_TABLET_TOOL_BUTTON) {
            point =
                converter_.button(key, libinput_event_tablet_tool_get_button(tool),
                                  libinput_event_tablet_tool_get_button_state(tool) == LIBINPUT_BUTTON_STATE_PRESSED);
        }
        if (point) eventSink_->processTabletPoint(*point);
        return;
    }
    if (auto* pad = libinput_event_get_tablet_pad_event(event)) {
        std::optional<ControlData> data;
        DescType controlClass = 0;
        if (type == LIBINPUT_EVENT_TABLET_PAD_RING) {
            controlClass = wacom::cWTDTouchRing;
            data = TabletEventConverter::ring(tablet, libinput_event_tablet_pad_get_ring_number(pad),
                                              libinput_event_tablet_pad_get_ring_position(pad));
        } else if (type == LIBINPUT_EVENT_TABLET_PAD_STRIP) {
            controlClass = wacom::cWTDTouchStrip;
            data = TabletEventConverter::strip(tablet, libinput_event_tablet_pad_get_strip_number(pad),
                                               libinput_event_tablet_pad_get_strip_position(pad));
        } else if (type == LIBINPUT_EVENT_TABLET_PAD_BUTTON) {
            controlClass = wacom::cWTDExpressKeys;
            data = TabletEventConverter::padButton(
                tablet, libinput_event_tablet_pad_get_button_number(pad),
                libinput_event_tablet_pad_get_button_state(pad) == LIBINPUT_BUTTON_STATE_PRESSED);
        }
        if (data && tookOver(*context, controlClass, static_cast<uint32_t>(data->control)))
            eventSink_->tabletControlData(data->controlType, data->tablet, data->control, data->value);
    }
}

const LinuxTabletDriver::Context* LinuxTabletDriver::context(uint32_t id) const {
    auto found = contexts_.find(id);
    return found == contexts_.end() ? nullptr : &found->second;
}

void LinuxTabletDriver::close(Context& context) {
    for (libinput_device** device : {&context.penDevice, &context.padDevice}) {
        if (!*device) continue;
        libinput_path_remove_device(*device);
        libinput_device_unref(*device);
        *device = nullptr;
    }
    if (context.penFd >= 0) {
        if (context.penGrabbed) ::ioctl(context.penFd, EVIOCGRAB, 0);
        ::close(context.penFd);
    }
    if (context.padFd >= 0) ::close(context.padFd);
    context.penFd = context.padFd = -1;
    context.penGrabbed = false;
}

const std::vector<TabletDevice>& LinuxTabletDriver::tablets(bool refresh) {
    if (refresh || !listed_) {
        tablets_ = finder_();
        listed_ = true;
        if (tablets_.empty() && lastCount_ != 0) foundation::log(kNoTabletFoundMessage);
        lastCount_ = tablets_.size();
    }
    return tablets_;
}

std::optional<std::vector<int>> LinuxTabletDriver::functionsOf(uint32_t id, DescType controlClass) const {
    auto found = contexts_.find(id);
    if (found == contexts_.end()) return std::nullopt;
    const auto& model = found->second.tablet.model;
    if (controlClass == wacom::cWTDTouchRing) return model ? model->ringModes : std::vector<int>{};
    if (controlClass == wacom::cWTDTouchStrip) return model ? model->stripModes : std::vector<int>{};
    // Each express key is a control of one function.
    if (controlClass == wacom::cWTDExpressKeys) return std::vector<int>(model ? model->buttons : 0, 1);
    return std::nullopt;
}

AESendResult LinuxTabletDriver::sendMessage(const AppleEvent& event, AESendMode mode, long) {
    AESendResult result = answer(event);
    if (mode == AESendMode::NoReply) result.reply.reset();
    return result;
}

AESendResult LinuxTabletDriver::answer(const AppleEvent& event) {
    if (event.eventClass == wacom::kAEWacomSuite && event.eventID == wacom::eSendTabletEvent) return {ae::noErr, {}};
    if (event.eventClass != ae::kAECoreSuite) return failure(ae::errAEEventNotHandled);
    const Desc* direct = event.paramDescriptorForKeyword(ae::keyDirectObject);

    // The functions of the control a specifier names (control class and number within a context).
    auto controlFunctions = [&](const Desc& specifier) -> std::optional<int> {
        auto parts = objectSpecifierParts(specifier);
        if (!parts) return std::nullopt;
        auto functions = functionsOf(keyOf(&parts->container, wacom::cWTDContext), parts->objectClass);
        const uint32_t number = parts->key.uint32Value().value_or(0);
        if (!functions || number < 1 || number > functions->size()) return std::nullopt;
        return (*functions)[number - 1];
    };

    if (event.eventID == ae::kAECountElements) {
        const Desc* kocl = event.paramDescriptorForKeyword(ae::keyAEObjectClass);
        const DescType objectClass = kocl ? kocl->typeCodeValue().value_or(0) : 0;
        if (!direct) return failure(ae::errAENoSuchObject);
        // Each count of the tablets looks again, so a tablet plugged in since is found.
        if (objectClass == wacom::cWTDTablet && keyOf(direct, wacom::cWTDDriver) == 1)
            return replyWith(Desc::descriptorWithInt32(int32_t(tablets(true).size())));
        if (objectClass == wacom::cWTDTransducer) {
            const uint32_t tablet = keyOf(direct, wacom::cWTDTablet);
            const auto& list = tablets(false);
            if (tablet < 1 || tablet > list.size()) return failure(ae::errAENoSuchObject);
            return replyWith(Desc::descriptorWithInt32(list[tablet - 1].penNode.empty() ? 0 : 1));
        }
        if (objectClass == wacom::cWTDControlFunction) {
            auto functions = controlFunctions(*direct);
            if (!functions) return failure(ae::errAENoSuchObject);
            return replyWith(Desc::descriptorWithInt32(*functions));
        }
        if (auto functions = functionsOf(keyOf(direct, wacom::cWTDContext), objectClass))
            return replyWith(Desc::descriptorWithInt32(int32_t(functions->size())));
        return failure(ae::errAENoSuchObject);
    }

    if (event.eventID == ae::kAECreateElement) {
        const uint32_t number = keyOf(event.paramDescriptorForKeyword(ae::keyAEInsertHere), wacom::cWTDTablet);
        const auto& list = tablets(false);
        if (number < 1 || number > list.size()) return failure(ae::errAENoSuchObject);
        Context context;
        context.tablet = list[number - 1];
        context.number = static_cast<uint16_t>(number);
        context.penFd = openNode(context.tablet.penNode);
        context.padFd = openNode(context.tablet.padNode);
        if (context.penFd < 0 && context.padFd < 0) return failure(ae::errAENoSuchObject);
        const uint32_t id = nextContext_++;
        addDevices(contexts_.emplace(id, std::move(context)).first->second);
        return replyWith(Desc::descriptorWithInt32(int32_t(id)));
    }

    if (event.eventID == ae::kAEDelete) {
        auto found = contexts_.find(keyOf(direct, wacom::cWTDContext));
        if (found == contexts_.end()) return failure(ae::errAENoSuchObject);
        close(found->second);
        contexts_.erase(found);
        return {ae::noErr, {}};
    }

    if (event.eventID != ae::kAEGetData && event.eventID != ae::kAESetData) return failure(ae::errAEEventNotHandled);
    auto property = direct ? objectSpecifierParts(*direct) : std::nullopt;
    if (!property || property->form != ae::formPropertyID) return failure(ae::errAENoSuchObject);
    const DescType attribute = property->key.typeCodeValue().value_or(0);
    const Desc& owner = property->container;
    const Desc* data = event.paramDescriptorForKeyword(ae::keyAEData);

    if (event.eventID == ae::kAEGetData) {
        if (attribute == wacom::pVersion && keyOf(&owner, wacom::cWTDDriver) == 1)
            return replyWith(Desc(ae::typeVersion, {kVersionMajor, kVersionMinor, 0, 0}));
        if (attribute == wacom::pFunctionAvailable) {
            auto function = objectSpecifierParts(owner);
            if (!function || function->objectClass != wacom::cWTDControlFunction) return failure(ae::errAENoSuchObject);
            auto functions = controlFunctions(function->container);
            const uint32_t number = function->key.uint32Value().value_or(0);
            return replyWith(Desc::descriptorWithBoolean(functions && number >= 1 && int64_t(number) <= *functions));
        }
        return failure(ae::errAENoSuchObject);
    }

    if (!data) return failure(ae::errAEEventNotHandled);
    if (attribute == wacom::pOverrideFlag) {
        auto function = objectSpecifierParts(owner);
        auto control = function ? objectSpecifierParts(function->container) : std::nullopt;
        if (!control) return failure(ae::errAENoSuchObject);
        auto found = contexts_.find(keyOf(&control->container, wacom::cWTDContext));
        auto functions = controlFunctions(function->container);
        const uint32_t number = function->key.uint32Value().value_or(0);
        if (found == contexts_.end() || !functions || number < 1 || int64_t(number) > *functions)
            return failure(ae::errAENoSuchObject);
        const auto entry = std::make_tuple(control->objectClass, control->key.uint32Value().value_or(0), number);
        if (data->booleanValue())
            found->second.overridden.insert(entry);
        else
            found->second.overridden.erase(entry);
        return {ae::noErr, {}};
    }
    auto found = contexts_.find(keyOf(&owner, wacom::cWTDContext));
    if (found == contexts_.end()) return failure(ae::errAENoSuchObject);
    Context& context = found->second;
    if (attribute == wacom::pContextMovesSystemCursor) {
        // While the pen must not move the pointer, its events reach the daemon only.
        const bool grab = !data->booleanValue();
        if (context.penFd < 0 || grab == context.penGrabbed) return {ae::noErr, {}};
        if (::ioctl(context.penFd, EVIOCGRAB, grab ? 1 : 0) != 0) {
            foundation::logf("Cannot %s the tablet pen %s: %s", grab ? "grab" : "release",
                             context.tablet.penNode.c_str(), std::strerror(errno));
            return failure(ae::errAEEventNotHandled);
        }
        context.penGrabbed = grab;
        return {ae::noErr, {}};
    }
    if (attribute == wacom::pContextTabletOutputMapping) {
        if (data->data().size() != sizeof context.mapping) return failure(ae::errAEEventNotHandled);
        std::memcpy(context.mapping, data->data().data(), sizeof context.mapping);
        return {ae::noErr, {}};
    }
    return failure(ae::errAENoSuchObject);
}

}  // namespace penmond
