// The control API's handlers. Every entry takes any type tags: each handler reads its arguments
// only as the types it has checked, and refuses what it cannot complete with a logged line, in
// which the client's own texts (addresses, names, type tags) appear quoted and escaped.

#include "features/QRBInterpretationManager.h"

#include "core/mapping/QRBContext.h"
#include "core/mapping/QRBPreset.h"
#include "core/mapping/QRBPresetManager.h"
#include "core/osc/QRBArg.h"
#include "core/osc/QRBServer.h"
#include "document/LibloCallbacks.h"
#include "document/QRBManager.h"
#include "foundation/Format.h"
#include "foundation/Log.h"
#include "midi/templates/QRBMIDISubstitution.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

namespace {

constexpr const char* kMIDIMappingTypes = "snnnsbs";  // the seven leading arguments of map to MIDI
constexpr int kMIDIMappingLeadingCount = 7;
constexpr long kMaxMIDIMessageSize = 65535;

// liblo's argument pointers are only 4-byte aligned: they are read as bytes, never through lo_arg.
std::string stringAt(const QRBServerMessage& message, int index) {
    return std::string(reinterpret_cast<const char*>(message.argv[index]));
}

int32_t int32At(const QRBServerMessage& message, int index) {
    int32_t value;
    std::memcpy(&value, message.argv[index], sizeof value);
    return value;
}

double numberAt(const QRBServerMessage& message, int index) {
    QRBArgPtr arg = QRBArg::argOfType(message.types[index], message.argv[index]);
    return arg ? arg->doubleValue() : NAN;
}

// A client's number type is not its meaning: osc.js and Pd send every number as a float, sclang
// mixes integers and floats. Where a request takes a number it takes any of these.
bool isNumberType(char type) { return type == 'i' || type == 'f' || type == 'h' || type == 'd'; }

// Whether the message's type tags from `first` on begin with `expected`, in which 'n' stands for
// any number type.
bool typesFitAt(const QRBServerMessage& message, int first, const char* expected) {
    const size_t count = std::strlen(expected);
    if (message.argc < 0 || first < 0 || size_t(message.argc) < size_t(first) + count) return false;
    for (size_t i = 0; i < count; ++i) {
        const char type = message.types[size_t(first) + i];
        if (expected[i] == 'n' ? !isNumberType(type) : type != expected[i]) return false;
    }
    return true;
}

// Whether the message's type tags are `expected` exactly, 'n' standing for any number type.
bool typesFit(const QRBServerMessage& message, const char* expected) {
    return message.argc >= 0 && size_t(message.argc) == std::strlen(expected) && typesFitAt(message, 0, expected);
}

// The signature as a client reads it in a refusal: 'n' shown as i.
std::string shownTypes(const char* expected) {
    std::string shown(expected);
    std::replace(shown.begin(), shown.end(), 'n', 'i');
    return shown;
}

// A number that stands for a whole one (an index, a channel): any number type holding an
// integral value in the int32 range.
std::optional<int32_t> integerAt(const QRBServerMessage& message, int index) {
    if (message.types[index] == 'i') return int32At(message, index);
    const double value = numberAt(message, index);
    if (!std::isfinite(value) || value != std::floor(value) || value < double(INT32_MIN) || value > double(INT32_MAX))
        return std::nullopt;
    return int32_t(value);
}

std::string quoted(const std::string& text) { return foundation::logQuoted(text); }

// A number as a client wrote it: a whole one in full (an index of 4294967295, not 4.29497e+09).
std::string numberText(double value) {
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e18)
        return foundation::format("%.0f", value);
    return foundation::format("%g", value);
}

// The expected signatures as a client reads them in a refusal.
constexpr const char* kAnyNumberNote = " (each number any of i, f, h, d)";

// Undo registration off for the life of the object, on every way out of a handler.
class APIUpdates {
public:
    explicit APIUpdates(QRBInterpretationManager& manager) : manager_(manager) { manager_.beginAPIUpdates(); }
    ~APIUpdates() { manager_.endAPIUpdates(); }
    APIUpdates(const APIUpdates&) = delete;
    APIUpdates& operator=(const APIUpdates&) = delete;

private:
    QRBInterpretationManager& manager_;
};

// "[Collection] Template": the collection's name is not empty, and the template's is what follows
// the bracket (at least two characters) without surrounding spaces and tabs.
bool parseTemplateDisplayName(const std::string& text, std::string& collection, std::string& name) {
    if (text.empty() || text[0] != '[') return false;
    const size_t close = text.find(']');
    if (close == std::string::npos || close < 2 || text.size() - close - 1 < 2) return false;
    collection = text.substr(1, close - 1);
    const std::string rest = text.substr(close + 1);
    const size_t first = rest.find_first_not_of(" \t");
    const size_t last = rest.find_last_not_of(" \t");
    name = first == std::string::npos ? std::string() : rest.substr(first, last - first + 1);
    return true;
}

}  // namespace

bool QRBInterpretationManager::refusesChannelRange(const char* address, const std::string& path, int32_t minimum,
                                                   int32_t maximum) {
    // A channel outside 1 to 16 would be clamped to the nearest one without a word.
    if (minimum >= 1 && minimum <= 16 && maximum >= 1 && maximum <= 16) return false;
    refuse("API: %s, invalid channel range for message %s: %i to %i, channels are 1 to 16", address,
           quoted(path).c_str(), minimum, maximum);
    return true;
}

int QRBInterpretationManager::refuseTypes(const QRBServerMessage& message, const char* expected) {
    // 'n' in the signature is any number: shown as i, with the note.
    const bool numbers = std::strchr(expected, 'n') != nullptr;
    return refuse("API: %s, invalid argument types: %s, expected %s%s", message.path,
                  quoted(std::string(message.types, message.argc > 0 ? size_t(message.argc) : 0)).c_str(),
                  shownTypes(expected).c_str(), numbers ? kAnyNumberNote : "");
}

bool QRBInterpretationManager::readWholeNumbers(const QRBServerMessage& message, int first,
                                                std::initializer_list<int32_t*> values) {
    int index = first;
    for (int32_t* value : values) {
        const std::optional<int32_t> whole = integerAt(message, index);
        if (!whole) {
            refuse("API: %s, argument %i must be a whole number within 32 bits, not %s", message.path, index,
                   numberText(numberAt(message, index)).c_str());
            return false;
        }
        *value = *whole;
        ++index;
    }
    return true;
}

int QRBInterpretationManager::create(const QRBServerMessage& message) {
    if (!typesFit(message, "ss")) return refuseTypes(message, "ss");
    const std::string path = stringAt(message, 0);
    const std::string types = stringAt(message, 1);
    if (refusesMessageAddress(message.path, path)) return -1;
    if (types.empty())
        return refuse("API: %s, cannot create message %s because the given type string is empty", message.path,
                      quoted(path).c_str());
    if (types.size() > QRBContext::kMaxArgumentActionsPerMessage)
        return refuse("API: %s, cannot create message %s with %zu arguments: a message has at most %zu", message.path,
                      quoted(path).c_str(), types.size(), QRBContext::kMaxArgumentActionsPerMessage);
    for (char type : types)
        if (!isDeclarableType(type))
            return refuse("API: %s, invalid type string for message %s: %s", message.path, quoted(path).c_str(),
                          quoted(types).c_str());
    auto manager = oscManager();
    if (manager && manager->isInputLocked())
        return refuse("API: %s, cannot change message %s while input is locked", message.path, quoted(path).c_str());
    if (refusesGrowth(message.path, path, types.size() < 2 ? 0 : types.size())) return -1;

    APIUpdates updates(*this);
    if (!APIMessageCreateWithSignature(path, types))
        return refuse("API: %s, cannot create message %s", message.path, quoted(path).c_str());
    return 0;
}

int QRBInterpretationManager::range(const QRBServerMessage& message) {
    if (!typesFit(message, "snnn")) return refuseTypes(message, "snnn");
    const std::string path = stringAt(message, 0);
    const std::optional<int32_t> index = integerAt(message, 1);
    const double minimum = numberAt(message, 2);
    const double maximum = numberAt(message, 3);
    if (!index)
        return refuse("API: %s, invalid argument index %s for message %s", message.path,
                      numberText(numberAt(message, 1)).c_str(), quoted(path).c_str());
    if (!std::isfinite(minimum) || !std::isfinite(maximum))
        return refuse(
            "API: %s, invalid range for argument index %i of message %s: the bounds must be finite "
            "numbers, not %s to %s",
            message.path, *index, quoted(path).c_str(), numberText(minimum).c_str(), numberText(maximum).c_str());
    // An empty range scales every value onto the output's minimum.
    if (minimum == maximum)
        return refuse("API: %s, invalid range for argument index %i of message %s: minimum and maximum are both %s",
                      message.path, *index, quoted(path).c_str(), numberText(minimum).c_str());
    APIUpdates updates(*this);
    QRBActionPtr action = requestedArgument(message.path, path, *index);
    if (!action) return -1;
    action->setUserInputMin(minimum);
    action->setUserInputMax(maximum);
    return 0;
}

int QRBInterpretationManager::mappingChannel(const QRBServerMessage& message) {
    if (!typesFit(message, "snnn")) return refuseTypes(message, "snnn");
    const std::string path = stringAt(message, 0);
    const std::optional<int32_t> index = integerAt(message, 1);
    const std::optional<int32_t> minimum = integerAt(message, 2);
    const std::optional<int32_t> maximum = integerAt(message, 3);
    if (!index || !minimum || !maximum)
        return refuse("API: %s, invalid argument index or channel range for message %s: %s, %s to %s", message.path,
                      quoted(path).c_str(), numberText(numberAt(message, 1)).c_str(),
                      numberText(numberAt(message, 2)).c_str(), numberText(numberAt(message, 3)).c_str());
    if (refusesChannelRange(message.path, path, *minimum, *maximum)) return -1;
    QRBActionPtr action = requestedArgument(message.path, path, *index);
    if (!action) return -1;
    return mapToAllChannels(message.path, *action, *minimum, *maximum);
}

int QRBInterpretationManager::argumentChannel(const QRBServerMessage& message) {
    if (!typesFit(message, "snnnsn")) return refuseTypes(message, "snnnsn");
    const std::string path = stringAt(message, 0);
    const std::string targetPath = stringAt(message, 4);
    const std::optional<int32_t> index = integerAt(message, 1);
    const std::optional<int32_t> minimum = integerAt(message, 2);
    const std::optional<int32_t> maximum = integerAt(message, 3);
    const std::optional<int32_t> targetIndex = integerAt(message, 5);
    if (!index || !minimum || !maximum || !targetIndex)
        return refuse("API: %s, invalid argument index or channel range for message %s: %s, %s to %s, target index %s",
                      message.path, quoted(path).c_str(), numberText(numberAt(message, 1)).c_str(),
                      numberText(numberAt(message, 2)).c_str(), numberText(numberAt(message, 3)).c_str(),
                      numberText(numberAt(message, 5)).c_str());
    if (refusesChannelRange(message.path, path, *minimum, *maximum)) return -1;
    // The target is resolved (and made if need be) first.
    QRBActionPtr target = requestedArgument(message.path, targetPath, *targetIndex);
    if (!target) return -1;
    QRBActionPtr action = requestedArgument(message.path, path, *index);
    if (!action) return -1;
    return mapToArgumentChannel(message.path, *action, *target, *minimum, *maximum);
}

int QRBInterpretationManager::restoreMapping(const QRBServerMessage& message) {
    if (!typesFit(message, "s")) return refuseTypes(message, "s");
    const std::string name = stringAt(message, 0);
    if (name.empty()) return refuse("API: %s, cannot restore mapping because the given name is empty", message.path);
    auto manager = oscManager();
    auto presets = manager ? manager->presetManager() : nullptr;
    if (!presets) return refuse("API: %s, cannot restore mapping %s", message.path, quoted(name).c_str());
    QRBPresetPtr preset = presets->presetWithName(name);
    if (!preset) {
        if (presets->countOfPresets() >= kMaxDocumentMappings)
            return refuse("API: %s, cannot make mapping %s: the document holds %zu mappings, the most the API adds to",
                          message.path, quoted(name).c_str(), presets->countOfPresets());
        if (name.size() > kMaxMappingNameBytes)
            return refuse("API: %s, cannot make mapping %s: a mapping's name has at most %zu bytes", message.path,
                          quoted(name).c_str(), kMaxMappingNameBytes);
        if (holdsControlCharacters(name))
            return refuse("API: %s, cannot make mapping %s: a mapping's name holds no control characters", message.path,
                          quoted(name).c_str());
        preset = std::make_shared<QRBPreset>();
        preset->setName(name);
        presets->addPresetsObject(preset);
    }
    presets->setCurrentPreset(preset);
    return 0;
}

int QRBInterpretationManager::mapToMIDI(const QRBServerMessage& message) {
    const char* address = message.path;
    const int count = message.argc;
    if (count < kMIDIMappingLeadingCount) return refuse("API: %s, invalid argument count: %i", address, count);
    // Any type tags reach this entry: nothing is read before its type is known. Its numbers may
    // come as any number type, as the other requests' do.
    if (!typesFitAt(message, 0, kMIDIMappingTypes))
        return refuse("API: %s, invalid argument types: %s, expected %s%s", address,
                      quoted(std::string(message.types, size_t(count))).c_str(), shownTypes(kMIDIMappingTypes).c_str(),
                      kAnyNumberNote);

    MIDIMappingRequest request;
    request.path = stringAt(message, 0);
    int32_t index = 0, dataMin = 0, dataMax = 0;
    if (!readWholeNumbers(message, 1, {&index, &dataMin, &dataMax})) return -1;
    request.index = index;
    request.dataMin = dataMin;
    request.dataMax = dataMax;
    const std::string displayName = stringAt(message, 4);
    const std::string triggerName = stringAt(message, 6);

    APIUpdates updates(*this);
    // A blob is its 32-bit count, then the bytes.
    const auto* blob = reinterpret_cast<const uint8_t*>(message.argv[5]);
    int32_t size;
    std::memcpy(&size, blob, sizeof size);
    if (size < 1 || size > kMaxMIDIMessageSize)
        return refuse("API: %s, invalid MIDI message blob size (must be positive and lower than 65535): %i", address,
                      size);
    request.bytes.assign(blob + sizeof size, blob + sizeof size + size);

    const std::optional<int> triggerMode = triggerModeForName(triggerName);
    if (!triggerMode)
        return refuse("API: %s, invalid trigger type '%s' for argument index %li of message %s", address,
                      quoted(triggerName).c_str(), long(request.index), quoted(request.path).c_str());
    request.triggerMode = *triggerMode;

    // Made even when a later step refuses.
    QRBActionPtr action = requestedArgument(address, request.path, request.index);
    if (!action) return -1;

    if (displayName == kAutomaticMIDIName) {
        if (count != kMIDIMappingLeadingCount)
            return refuse(
                "API: %s, invalid argument count: %i provided, %i expected (an automatic mapping takes no "
                "substitutions)",
                address, count, kMIDIMappingLeadingCount);
        const uint8_t status = request.bytes[0] & 0xF0;
        // A status this mode knows with a length it does not is named as such: the client's
        // message is cut short or too long, not of a kind the mode cannot map.
        const long expectedSize = status == 0xC0 ? 2 : status == 0xB0 ? 3 : 0;
        if (expectedSize == 0)
            return refuse(
                "API: %s, unable to map MIDI message template to OSC message %s[%li]: unsupported status "
                "byte ($%02X)",
                address, quoted(request.path).c_str(), long(request.index), status);
        if (size != expectedSize)
            return refuse(
                "API: %s, unable to map MIDI message template to OSC message %s[%li]: a %s ($%02X) is %li bytes, "
                "not %i",
                address, quoted(request.path).c_str(), long(request.index),
                status == 0xC0 ? "program change" : "control change", status, expectedSize, size);
        // Refused as a template's is: every value would go out as that one number.
        if (request.dataMin == request.dataMax)
            return refuse("API: %s, invalid data range for an automatic MIDI mapping: minimum and maximum are both %i",
                          address, request.dataMin);
        return mapToAutomaticMIDI(address, *action, request);
    }

    // Template mode: every substitution group is read and checked before anything is made.
    for (int position = kMIDIMappingLeadingCount; position < count;) {
        if (message.types[position] != 's')
            return refuse("API: %s, invalid argument types: %s, expected a substitution type at %i", address,
                          quoted(std::string(message.types, size_t(count))).c_str(), position);
        const std::string kind = stringAt(message, position);
        const char* groupTypes;
        MIDISubstitutionRequest substitution;
        if (kind == "value") {
            groupTypes = "nnnn";
            substitution.kind = MIDISubstitutionRequest::Kind::Value;
        } else if (kind == "output-channel") {
            groupTypes = "nn";
            substitution.kind = MIDISubstitutionRequest::Kind::OutputChannel;
        } else if (kind == "checksum") {
            groupTypes = "snnn";
            substitution.kind = MIDISubstitutionRequest::Kind::Checksum;
        } else {
            return refuse("API: %s, invalid substitution type: %s", address, quoted(kind).c_str());
        }
        const long length = 1 + long(std::strlen(groupTypes));
        if (position + length > count)
            return refuse("API: %s, invalid argument count: %i, requires at least %li arguments", address, count,
                          position + length);
        const int first = position + 1;
        if (!typesFitAt(message, first, groupTypes))
            return refuse("API: %s, invalid argument types: %s, expected %s after %s at %i%s", address,
                          quoted(std::string(message.types, size_t(count))).c_str(), shownTypes(groupTypes).c_str(),
                          kind.c_str(), position, kAnyNumberNote);

        int32_t a = 0, b = 0, c = 0, d = 0;
        switch (substitution.kind) {
        case MIDISubstitutionRequest::Kind::Value:
            if (!readWholeNumbers(message, first, {&a, &b, &c, &d})) return -1;
            substitution.sliceLocation = a;
            substitution.sliceLength = b;
            substitution.templateByteIndex = c;
            substitution.bitOffset = d;
            break;
        case MIDISubstitutionRequest::Kind::OutputChannel:
            if (!readWholeNumbers(message, first, {&a, &b})) return -1;
            substitution.sliceLocation = 0;
            substitution.sliceLength = 4;
            substitution.templateByteIndex = a;
            substitution.bitOffset = b;
            break;
        case MIDISubstitutionRequest::Kind::Checksum: {
            const std::string algorithm = stringAt(message, first);
            if (algorithm == "sum")
                substitution.checksumType = 100;
            else if (algorithm == "twos-complement")
                substitution.checksumType = 200;
            else if (algorithm == "xor")
                substitution.checksumType = 300;
            else
                return refuse("API: %s, invalid checksum type: %s", address, quoted(algorithm).c_str());
            if (!readWholeNumbers(message, first + 1, {&a, &b, &c})) return -1;
            substitution.checkFromIndex = a;
            substitution.checkToIndex = b;
            substitution.templateByteIndex = c;
            // The checked range must leave a byte after it: a range that ends on the last byte is
            // one the template would refuse on every message.
            const long from = substitution.checkFromIndex;
            const long to = substitution.checkToIndex;
            if (from < 0 || from > to || to + 1 >= long(size))
                return refuse("API: %s, invalid checksum range: from=%li, to=%li, message length=%li", address, from,
                              to, long(size));
            break;
        }
        }
        // A substitution takes its bit field and byte position as given: a slice that does not fit
        // in its byte, or a position before the message's first byte, is refused here.
        if (substitution.kind != MIDISubstitutionRequest::Kind::Checksum &&
            !QRBMIDIByteSubstitution::isValidBitField({substitution.sliceLocation, substitution.sliceLength},
                                                      substitution.bitOffset))
            return refuse("API: %s, invalid bit field for %s at %i: slice location=%li, length=%li, bit offset=%li",
                          address, kind.c_str(), position, long(substitution.sliceLocation),
                          long(substitution.sliceLength), long(substitution.bitOffset));
        // A byte the template does not have would make every message of the argument fail.
        if (substitution.templateByteIndex < 0 || substitution.templateByteIndex >= size)
            return refuse("API: %s, invalid template byte index for %s at %i: %li, the template has %i bytes", address,
                          kind.c_str(), position, long(substitution.templateByteIndex), size);
        request.substitutions.push_back(substitution);
        position += int(length);
    }

    // A template scales onto its data range: one without values between its bounds cannot be made.
    if (request.dataMin == request.dataMax)
        return refuse("API: %s, invalid data range for a MIDI template: minimum and maximum are both %i", address,
                      request.dataMin);
    if (!parseTemplateDisplayName(displayName, request.collectionName, request.templateName))
        return refuse(
            "API: %s, invalid MIDI template display name, expected format was \"[Collection_Name] "
            "Template_Name\", provided string is %s",
            address, quoted(displayName).c_str());
    return mapToMIDITemplate(address, *action, request);
}
