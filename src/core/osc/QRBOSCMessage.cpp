#include "core/osc/QRBOSCMessage.h"

#include "foundation/BlockPool.h"
#include "foundation/Exception.h"
#include "foundation/Format.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {

constexpr const char* kPathKey = "path";
constexpr const char* kArgumentsKey = "arguments";
constexpr const char* kInvalidParameter = "Invalid parameter not satisfying: ";

// Addresses of the device managers that send through the loopback input.
constexpr const char* kUnmonitoredPrefixes[] = {"/midi", "/wacom", "/wii"};

struct FloatPrecisionState {
    std::mutex mutex;
    std::function<long()> source;
    std::atomic<bool> hasSource{false};  // so that every message made without one takes no lock
    std::atomic<bool> applied{false};
};

FloatPrecisionState& floatPrecisionState() {
    static FloatPrecisionState state;
    return state;
}

}  // namespace

void QRBOSCMessage::setPrettyPrinterFloatPrecisionSource(std::function<long()> source) {
    FloatPrecisionState& state = floatPrecisionState();
    std::lock_guard lock(state.mutex);
    state.source = std::move(source);
    // A new source is read again at the next use, so that a fresh start of the program takes
    // the preference as it stands then.
    state.applied.store(false, std::memory_order_release);
    state.hasSource.store(static_cast<bool>(state.source), std::memory_order_release);
}

void QRBOSCMessage::applyPrettyPrinterFloatPrecisionOnce() {
    FloatPrecisionState& state = floatPrecisionState();
    if (state.applied.load(std::memory_order_acquire) || !state.hasSource.load(std::memory_order_acquire)) return;
    std::lock_guard lock(state.mutex);
    if (state.applied.load(std::memory_order_relaxed) || !state.source) return;
    QRBArg::setPrettyPrinterFloatPrecision(state.source());
    state.applied.store(true, std::memory_order_release);
}

QRBOSCMessage::QRBOSCMessage() { applyPrettyPrinterFloatPrecisionOnce(); }

QRBOSCMessage::QRBOSCMessage(std::string path, std::vector<QRBArgPtr> arguments, foundation::Dictionary userInfo)
    : QRBMessage(std::move(userInfo)), path_(std::move(path)), arguments_(std::move(arguments)) {
    applyPrettyPrinterFloatPrecisionOnce();
}

QRBOSCMessagePtr QRBOSCMessage::OSCMessageWithPath(const std::string& path, lo_message message) {
    FND_PARAMETER_ASSERT(message != nullptr);
    const int count = lo_message_get_argc(message);
    const char* types = lo_message_get_types(message);
    lo_arg** values = lo_message_get_argv(message);
    std::vector<QRBArgPtr> arguments;
    arguments.reserve(count > 0 ? size_t(count) : 0);
    for (int i = 0; i < count; ++i) arguments.push_back(QRBArg::argOfType(types[i], values[i]));
    return std::make_shared<QRBOSCMessage>(path, std::move(arguments));
}

QRBOSCMessagePtr QRBOSCMessage::OSCMessageWithPath(std::string path, std::vector<QRBArgPtr> arguments,
                                                   foundation::Dictionary userInfo) {
    for (const QRBArgPtr& argument : arguments) FND_PARAMETER_ASSERT(argument != nullptr);
    // Every received message is made here, and the monitor keeps the last ones: see BlockPool.
    return std::allocate_shared<QRBOSCMessage>(foundation::PoolAllocator<QRBOSCMessage>(), std::move(path),
                                               std::move(arguments), std::move(userInfo));
}

QRBOSCMessagePtr QRBOSCMessage::OSCMessageWithPathKeepArgumentsAfterIndex(const std::string& path, size_t index) const {
    // The reasons name the conditions as the rest of the system states them.
    if (arguments_.empty())
        foundation::raiseAssertion(kInvalidParameter + std::string("self.arguments.count > 0"), __FILE__, __LINE__);
    if (index > arguments_.size())
        foundation::raiseAssertion(kInvalidParameter + std::string("index <= self.arguments.count"), __FILE__,
                                   __LINE__);
    std::vector<QRBArgPtr> kept(arguments_.begin() + static_cast<std::ptrdiff_t>(index), arguments_.end());
    return std::make_shared<QRBOSCMessage>(path, std::move(kept));
}

std::string QRBOSCMessage::OSCTypesSignature() const {
    std::string signature;
    signature.reserve(arguments_.size());
    for (const QRBArgPtr& argument : arguments_) signature += static_cast<char>(argument->libloType());
    return signature;
}

std::string QRBOSCMessage::presentation() const {
    std::string text = path_ + " ," + OSCTypesSignature();
    for (const QRBArgPtr& argument : arguments_) {
        text += " ";
        // A type the printer does not know shows as its letter in brackets rather than vanishing.
        if (auto printed = argument->prettyPrintToString())
            text += *printed;
        else
            text += foundation::format("<%c>", static_cast<char>(argument->libloType()));
    }
    return text;
}

QRBLibloMessagePtr QRBOSCMessage::createLibloMessage(const std::vector<QRBArgPtr>& arguments) {
    QRBLibloMessagePtr message(lo_message_new());
    if (!message) return nullptr;
    for (const QRBArgPtr& argument : arguments)
        if (argument->addToMessage(message.get()) != 0) return nullptr;  // frees the partial message
    return message;
}

bool QRBOSCMessage::serialisePlain(const std::string& path, const std::vector<QRBArgPtr>& arguments,
                                   std::vector<uint8_t>& out) {
    // Sized first and written once: every routed message that leaves is written here.
    // A text takes its NUL and zeros to a multiple of 4, as every OSC string is written.
    const auto padded = [](size_t length) { return length / 4 * 4 + 4; };
    const size_t pathLength = std::strlen(path.c_str());  // as liblo takes it: up to a NUL
    const size_t tagsAt = padded(pathLength);
    const size_t argumentsAt = tagsAt + padded(arguments.size() + 1);
    size_t total = argumentsAt;
    for (const QRBArgPtr& argument : arguments) {
        const size_t size = argument->plainOSCSize();
        if (size == 0) return false;
        total += size;
    }
    out.assign(argumentsAt, 0);  // the zeros of the paddings
    out.resize(total);
    uint8_t* bytes = out.data();
    std::memcpy(bytes, path.data(), pathLength);
    bytes[tagsAt] = ',';
    for (size_t i = 0; i < arguments.size(); ++i)
        bytes[tagsAt + 1 + i] = static_cast<uint8_t>(arguments[i]->libloType());
    uint8_t* at = bytes + argumentsAt;
    for (const QRBArgPtr& argument : arguments) at = argument->writePlainOSCBytes(at);
    return true;
}

size_t QRBOSCMessage::heldBytes() const {
    size_t bytes = kObjectOverhead + path_.capacity() + arguments_.capacity() * sizeof(QRBArgPtr);
    for (const QRBArgPtr& argument : arguments_)
        if (argument) bytes += argument->heldBytes();
    return bytes;
}

bool QRBOSCMessage::isMonitorablePath(const std::string& path) {
    for (const char* prefix : kUnmonitoredPrefixes)
        if (path.starts_with(prefix)) return false;
    return true;
}

bool QRBOSCMessage::isEqualToOSCMessage(const QRBOSCMessage& other) const {
    if (this == &other) return true;
    if (path_ != other.path_ || arguments_.size() != other.arguments_.size()) return false;
    for (size_t i = 0; i < arguments_.size(); ++i)
        if (!arguments_[i]->isEqualToArg(*other.arguments_[i])) return false;
    return true;
}

void QRBOSCMessage::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    QRBMessage::encodeWithCoder(coder);
    coder.encodeString(path_, kPathKey);
    foundation::Array arguments;
    arguments.reserve(arguments_.size());
    for (const QRBArgPtr& argument : arguments_) arguments.emplace_back(argument);
    coder.encodeObject(foundation::Value(std::move(arguments)), kArgumentsKey);
}

void QRBOSCMessage::initWithCoder(foundation::KeyedUnarchiver& coder) {
    QRBMessage::initWithCoder(coder);
    std::optional<std::string> path = coder.decodeString(kPathKey);
    if (!path) throw foundation::ArchiveError("OSC message without a path");
    std::vector<QRBArgPtr> arguments;
    foundation::Value archived = coder.decodeObject(kArgumentsKey);
    if (!archived.isNull()) {
        const foundation::Array* list = archived.arrayValue();
        if (!list) throw foundation::ArchiveError("OSC message arguments are not a list");
        arguments.reserve(list->size());
        for (const foundation::Value& item : *list) {
            auto argument = item.object<QRBArg>();
            if (!argument) throw foundation::ArchiveError("OSC message argument is not an argument value");
            arguments.push_back(std::move(argument));
        }
    }
    path_ = std::move(*path);
    arguments_ = std::move(arguments);
}
