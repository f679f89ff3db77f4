#include "LinuxTabletDriver.h"

#include "../WacomTabletDriver.h"

#include "foundation/Log.h"

#include <fcntl.h>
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

AESendResult replyWith(Desc direct) {
    Desc reply = Desc::recordDescriptor(ae::typeAppleEvent);
    reply.setParamDescriptor(ae::keyDirectObject, std::move(direct));
    return {ae::noErr, std::move(reply)};
}

AESendResult failure(OSStatus status) { return {status, std::nullopt}; }

uint32_t keyOf(const Desc* specifier, DescType objectClass) {
    if (!specifier) return 0;
    auto parts = objectSpecifierParts(*specifier);
    if (!parts || parts->objectClass != objectClass) return 0;
    return parts->key.uint32Value().value_or(0);
}

int openNode(const std::string& node) {
    if (node.empty()) return -1;
    const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) foundation::logf("Cannot open the tablet device %s: %s", node.c_str(), std::strerror(errno));
    return fd;
}

}  // namespace

LinuxTabletDriver::~LinuxTabletDriver() {
    for (auto& [id, context] : contexts_) close(context);
}

const LinuxTabletDriver::Context* LinuxTabletDriver::context(uint32_t id) const {
    auto found = contexts_.find(id);
    return found == contexts_.end() ? nullptr : &found->second;
}

void LinuxTabletDriver::close(Context& context) {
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
        context.penFd = openNode(context.tablet.penNode);
        context.padFd = openNode(context.tablet.padNode);
        if (context.penFd < 0 && context.padFd < 0) return failure(ae::errAENoSuchObject);
        const uint32_t id = nextContext_++;
        contexts_.emplace(id, std::move(context));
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
