#include "platform/midi/MidiBackendChoice.h"

#include "foundation/Log.h"
#include "foundation/UserDefaults.h"
#include "midi/tarn/TarnMIDIManager.h"
#include "platform/midi/AlsaMidiBackend.h"
#include "platform/midi/JackMidiBackend.h"

#include <strings.h>

namespace platform {

namespace {

// One log line, and the reason kept for the windows; then the backend that waits for a JACK
// server, when there is one to make.
std::shared_ptr<midi::MidiBackend> off(const std::string& reason, const MidiBackendOpener& lookForJack = {}) {
    foundation::log("MIDI is off: " + reason);
    midi::MidiBackend::setOffReason(reason);
    return lookForJack ? lookForJack() : nullptr;
}

}  // namespace

std::shared_ptr<midi::MidiBackend> chooseMidiBackend(const std::optional<std::string>& setting,
                                                     const MidiBackendOpener& openJack,
                                                     const MidiBackendOpener& openAlsa,
                                                     const MidiBackendOpener& lookForJack) {
    if (setting && !setting->empty()) {
        const char* value = setting->c_str();
        if (strcasecmp(value, "JACK") == 0) {
            if (auto backend = openJack()) return backend;
            return off("no JACK server (the setting MIDIBackend asks for JACK)", lookForJack);
        }
        if (strcasecmp(value, "ALSA") == 0) {
            if (auto backend = openAlsa()) return backend;
            return off("no ALSA sequencer (the setting MIDIBackend asks for ALSA)");
        }
        if (strcasecmp(value, "none") == 0) {
            return off("the setting MIDIBackend is none");
        }
        foundation::logf("Unknown MIDIBackend setting \"%s\" (JACK, ALSA or none): choosing by what runs", value);
    }
    if (auto backend = openJack()) return backend;
    if (auto backend = openAlsa()) return backend;
    return off(kMidiOffReason, lookForJack);
}

std::shared_ptr<midi::MidiBackend> chooseSystemMidiBackend() {
    return chooseMidiBackend(
        foundation::UserDefaults::standard().stringForKey(kMidiBackendDefaultsKey),
        [] { return JackMidiBackend::open(TarnMIDIManager::kClientName); },
        [] { return AlsaMidiBackend::open(TarnMIDIManager::kClientName); },
        [] { return JackMidiBackend::lookFor(TarnMIDIManager::kClientName); });
}

}  // namespace platform
