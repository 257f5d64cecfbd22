// Netplay front end as seen by the machine core.
#pragma once

#include <cstdint>

#include "audio_input/psx_net_pad.h"
#include "base/guest_cpu_context.h"

extern "C" {

// What a netplay session is asked to be: filled with defaults, then PSX_NET_ variables, then the
// command line and the launcher.
struct PsxNetplayConfig {
    int32_t enabled;
    int32_t slot;
    int32_t players;
    int32_t lobby_player_count;
    uint32_t occupied_mask;  // 0 = all seats
    int32_t input_player;    // -1 = choose at start
    int32_t delay;
    int32_t prediction;
    int32_t force_input_relay;
    int32_t force_turn;
    int32_t transport;  // 0 automatic, 1 ICE, 2 LAN
    int32_t rollback;   // 1 rollback, 0 delay-sync
    uint32_t session_id;
    char bind[64];
    char peer[64];
};

// Zeroes the record and sets the defaults; null is ignored.
void psx_netplay_config_defaults(PsxNetplayConfig* config);
// Applies the PSX_NET_ configuration variables (and PSX_NETPLAY); unset or empty ones leave the
// field. Null is ignored.
void psx_netplay_apply_env(PsxNetplayConfig* config);

// 1 when netplay is enabled and a session exists.
int psx_netplay_active(void);
// Services the netplay transport (receive and send) once.
void psx_netplay_pump(void);
// Takes netplay snapshots at safe points.
void psx_netplay_poll_snap(GuestCpuContext* context, uint32_t check_pc);

// Session life: start (0, else a negative code), per-session reset, teardown.
int psx_netplay_start(const PsxNetplayConfig* config);
void psx_netplay_cold_reset(void);
void psx_netplay_shutdown(void);
// Session bindings made before the guest runs.
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(GuestCpuContext* context);
// End-of-frame netplay work (input reconcile, rollback pump, digests, session advance).
void psx_netplay_finish_frame(void);
// 1 while rollback replays ticks.
int psx_netplay_is_resimulating(void);

// The local seat: 1 for the host (seat 0); the seat, -1 without a session.
int psx_netplay_is_host(void);
int psx_netplay_local_slot(void);
// Host-coordinated save or load of a slot on every peer; 1 when requested.
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
// Front-end bookkeeping after a rollback snapshot was loaded.
int psx_netplay_on_rb_snap_loaded(void);
// Sets valid, snaps stick bytes within 105..151 to the centre and centres every axis of a
// digital pad; null is ignored.
void psx_netplay_normalize_pad(PsxNetPad* pad);

}  // extern "C"
