#pragma once
// Another program on a JACK server that plays numbered notes in bursts: note on, channel 1, the
// number's upper and lower seven bits as key and velocity, `perCycle` a cycle until `total`
// have gone. Until play(), each cycle carries one warm-up message instead, so that a test can
// wait until a connection carries data before the sequence starts. Late cycles the server
// reports are counted.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace jacktest {

class BurstPlayer {
public:
    BurstPlayer(uint32_t perCycle, uint32_t total, std::array<jack_midi_data_t, 3> warmUp)
        : perCycle_(perCycle), total_(total), warmUp_(warmUp) {}

    // Registers the port "out" on `client`, sets the callbacks and activates it.
    bool attach(jack_client_t* client) {
        port_ = jack_port_register(client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port_) return false;
        jack_set_process_callback(client, &BurstPlayer::process, this);
        jack_set_xrun_callback(
            client,
            [](void* arg) -> int {
                static_cast<BurstPlayer*>(arg)->xruns_.fetch_add(1);
                return 0;
            },
            this);
        return jack_activate(client) == 0;
    }
    // Ends the warm-up and starts the sequence.
    void play() {
        warmingUp_ = false;
        playing_ = true;
    }
    uint32_t sent() const { return sent_.load(); }
    uint32_t xruns() const { return xruns_.load(); }

private:
    static int process(jack_nframes_t frames, void* arg) {
        auto* p = static_cast<BurstPlayer*>(arg);
        void* buffer = jack_port_get_buffer(p->port_, frames);
        jack_midi_clear_buffer(buffer);
        if (p->warmingUp_.load()) jack_midi_event_write(buffer, 0, p->warmUp_.data(), p->warmUp_.size());
        uint32_t sent = p->sent_.load();
        for (uint32_t i = 0; p->playing_.load() && i < p->perCycle_ && sent < p->total_; ++i, ++sent) {
            const jack_midi_data_t note[3] = {0x90, static_cast<jack_midi_data_t>(sent >> 7),
                                              static_cast<jack_midi_data_t>(sent & 0x7F)};
            if (jack_midi_event_write(buffer, i * frames / p->perCycle_, note, 3) != 0) break;
        }
        p->sent_.store(sent);
        return 0;
    }

    const uint32_t perCycle_;
    const uint32_t total_;
    const std::array<jack_midi_data_t, 3> warmUp_;
    jack_port_t* port_ = nullptr;
    std::atomic<bool> warmingUp_{true};
    std::atomic<bool> playing_{false};
    std::atomic<uint32_t> sent_{0};  // written by the process thread alone
    std::atomic<uint32_t> xruns_{0};
};

}  // namespace jacktest
