#pragma once
// What a MIDI endpoint delivers, recorded for a test to read from any thread.

#include "midi/tarn/TarnMIDIManager.h"

#include <cstdint>
#include <mutex>
#include <vector>

// Records what an endpoint delivers.
class RecordingReceiver : public TarnMIDIReceiver {
public:
    void processMIDIPacketList(const midi::MIDIPacketList& list, TarnMIDIEndpoint& sender) override {
        std::lock_guard lock(mutex);
        for (const auto& packet : list) packets.emplace_back(packet.data, packet.data + packet.length);
        lastSender = &sender;
    }
    std::vector<std::vector<uint8_t>> received() {
        std::lock_guard lock(mutex);
        return packets;
    }

    std::mutex mutex;
    std::vector<std::vector<uint8_t>> packets;
    TarnMIDIEndpoint* lastSender = nullptr;
};
