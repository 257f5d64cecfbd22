// The other seat of a netplay match, for tests that run the front end (or its barrier) in this
// process: a bare qnet session on loopback UDP that samples the pads the test chooses per tick,
// admits and advances its ticks, records the rows it admitted, and leaves the answers to state
// probes and the handling of transfers to the test (an optional callback per pass).
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "net/psx_netplay.h"
#include "net/qnet_session.h"

// This process's own seat of a LAN match on loopback, bound to any free port, towards peer_port.
inline PsxNetplayConfig loopback_seat_config(int peer_port) {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.transport = 2;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", peer_port);
    return c;
}

struct NetplayBareSeat {
    QNetSession* session = nullptr;
    uint8_t seat = 1;
    // The pad word the seat samples for a tick (default: one button per tick, active low).
    uint16_t (*buttons_for)(uint32_t tick) = default_buttons;
    // Called every pass after the pump; null: every probe is answered "match".
    void (*on_pass)(NetplayBareSeat* self, void* user) = nullptr;
    void* user = nullptr;
    // Every admitted row: the buttons and the full 8-byte payload of each seat, by admitted tick.
    std::vector<std::vector<uint16_t>> rows;
    std::vector<std::vector<uint8_t>> payloads;

    static uint16_t default_buttons(uint32_t tick) { return uint16_t(0xFFFF ^ (1u << (tick % 16))); }
    // Binds 127.0.0.1:port and starts a two-seat LAN session as `seat` (delay 2, session 1); false
    // when it could not. peer may be empty (the seat learns its peer from the first hello).
    bool start(int port, uint8_t seat_index = 1, const char* peer = nullptr);
    // One pass: pump, the test's callback (or answer any probe "match"), then admit and advance
    // its tick when admit is set and it can.
    void step(bool admit = true);
    ~NetplayBareSeat();
};

// The session every test seat speaks: two seats, input delay 2, three resends, session 1.
QNetSessionConfig netplay_test_session_config(uint8_t seat);

// A session of that shape for `seat` that samples and publishes nothing, installed as the front
// end's (g_np reset, then enabled with two players, the seat and input delay 2), for tests that
// drive the front end's bookkeeping by hand. Null when it could not be created; the caller
// destroys it after resetting g_np.
QNetSession* netplay_install_quiet_session(uint8_t seat);

// One pass of the netplay front end under test as a headless peer drives it: the local pad for the
// session's tick (pad_for, or a neutral pad) staged when one is asked for, then the admission
// polled. True when a tick was admitted (the caller finishes the frame); every 64th pass without
// one yields a moment.
bool netplay_frontend_admit(int pass, PsxNetPad (*pad_for)(uint32_t tick));
bool netplay_frontend_admit_neutral(int pass);
