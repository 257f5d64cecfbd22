// The ICE agent: connects two peers across NATs for an online match.
//
// One agent wraps one libnice agent (ICE, STUN and TURN over UDP) that runs on a thread of its
// own. That thread only fills two rings under the agent's mutex (received datagrams, gathered
// candidate lines) and stores the ICE state; the emulation thread drains them, so the signal
// callback (the session, which relays records to the peer through the lobby) is only ever called
// on the emulation thread: from poll, from push_signal and from gathering.
//
// Signalling: the offerer gathers at once and emits its description (kind 1), then its candidates
// one by one (kind 3) and the end of candidates (kind 5). The other side gathers only once the
// peer's description (kind 2) arrived, or when a kind 6 record makes it the offerer.
//
// Relay-only mode strips every non-relay candidate from what is signalled and uses no STUN server
// (libnice still gathers local host candidates). An agent enters it at creation (force relay),
// through the session's automatic TURN fallback (restart_force_relay), or when the peer restarts
// ICE (a second description); at most one restart per agent. Rings never block: when full, the
// oldest entry gives way. No allocation after creation apart from libnice's own.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    QNET_ICE_SIGNAL_TEXT = 2048,     // text bytes of a signal, terminator included
    QNET_ICE_RECV_SLOTS = 64,        // received datagrams waiting for the session
    QNET_ICE_DATAGRAM_MAX = 2048,    // longer datagrams are dropped
    QNET_ICE_CANDIDATE_SLOTS = 32,   // gathered candidate lines waiting for poll
    QNET_ICE_CANDIDATE_TEXT = 280,   // a candidate line, terminator included
    QNET_ICE_DESCRIPTION_MAX = 4096, // a local description and its relay-only form
};

// Signal kinds: 1, 3 emitted; 2, 4, 6 pushed; 5 both ways. The receiver turns a peer's 1 and 3
// into 2 and 4 before pushing.
enum QNetIceSignalKind : int32_t {
    QNET_ICE_SIGNAL_LOCAL_DESCRIPTION = 1,
    QNET_ICE_SIGNAL_REMOTE_DESCRIPTION = 2,
    QNET_ICE_SIGNAL_LOCAL_CANDIDATE = 3,
    QNET_ICE_SIGNAL_REMOTE_CANDIDATE = 4,
    QNET_ICE_SIGNAL_END_OF_CANDIDATES = 5,
    QNET_ICE_SIGNAL_GATHER_PERMISSION = 6,  // flag: this side becomes the offerer
};

// ICE states: 0 idle, 1 gathering, 2 connecting, 3 connected, 4 completed, 5 failed.
enum QNetIceState : int32_t {
    QNET_ICE_IDLE = 0,
    QNET_ICE_GATHERING = 1,
    QNET_ICE_CONNECTING = 2,
    QNET_ICE_CONNECTED = 3,
    QNET_ICE_COMPLETED = 4,
    QNET_ICE_FAILED = 5,
};

struct QNetIceConfig {
    const char* stun_host;  // empty or null: no STUN server
    uint16_t stun_port;     // 0: 3478
    const char* turn_host;  // TURN only with a host, a user and a password
    uint16_t turn_port;     // 0: 3478
    const char* turn_user;
    const char* turn_password;
    const char* bind_address;  // empty or null: every interface
    uint16_t local_port;       // 0: any; else the one port used
    uint8_t offerer;           // 1 gathers at once; 0 waits for the peer's description
    uint8_t force_relay;       // signal relay candidates only, no STUN
};

struct QNetIceSignal {
    int32_t kind;
    uint8_t flag;
    char text[QNET_ICE_SIGNAL_TEXT];
};

struct QNetIceAgent;
typedef void (*QNetIceSignalCallback)(const QNetIceSignal* signal, void* context);

// Copies the configuration and creates the libnice agent; null for a missing config, no memory or
// a libnice failure.
QNetIceAgent* qnet_ice_agent_create(const QNetIceConfig* config, QNetIceSignalCallback on_signal, void* context);
void qnet_ice_agent_destroy(QNetIceAgent* agent);
// Gathers now (emitting the description), or for a non-offerer without the peer's description
// only marks the gathering as waiting. 0, or -1 without an agent or when libnice refuses.
int qnet_ice_agent_start_gathering(QNetIceAgent* agent);
// Emits waiting candidates (kind 3, oldest first, up to 32) and then a pending end of gathering.
void qnet_ice_agent_poll(QNetIceAgent* agent);
// Applies one of the peer's signals (kinds 2, 4, 5, 6; 1 and 3 are ignored).
void qnet_ice_agent_push_signal(QNetIceAgent* agent, const QNetIceSignal* signal);
int qnet_ice_agent_state(const QNetIceAgent* agent);
const char* qnet_ice_state_name(int state);
// length when the datagram was handed over; -1 outside states 3 and 4 or on failure.
int qnet_ice_agent_send(QNetIceAgent* agent, const void* data, int length);
// 0 and the oldest received datagram (cut to capacity), or -1 when none waits; *length is 0 first.
int qnet_ice_agent_recv(QNetIceAgent* agent, void* buffer, int capacity, int* length);
// The selected pair's kind ("relay", "srflx", "prflx", "host", "unknown") and addresses; every
// output is optional and emptied first.
void qnet_ice_agent_selected_info(QNetIceAgent* agent, char* kind, size_t kind_capacity, char* local,
                                  size_t local_capacity, char* remote, size_t remote_capacity);
int qnet_ice_agent_has_turn(const QNetIceAgent* agent);
int qnet_ice_agent_is_force_relay(const QNetIceAgent* agent);
int qnet_ice_agent_relay_fallback_done(const QNetIceAgent* agent);
// 1 when at least one peer candidate arrived and none had a public IPv4 address.
int qnet_ice_agent_remote_only_private(const QNetIceAgent* agent);
void qnet_ice_agent_mark_relay_fallback_done(QNetIceAgent* agent);
// Restarts into relay-only mode: a fresh libnice agent, rings and flags cleared, gathering started
// as start_gathering does. -1 without TURN, after a fallback already happened, or on failure.
int qnet_ice_agent_restart_force_relay(QNetIceAgent* agent);

// The relay-only form of a description: every candidate line without " typ relay" removed, lines
// ended by a line feed. -1 (out untouched) when it does not fit in capacity.
int qnet_ice_relay_only_description(const char* description, char* out, size_t capacity);
// The kind word of a pair from the two candidate lines (the remote one may be empty).
const char* qnet_ice_pair_kind(const char* local_candidate, const char* remote_candidate);
// 1 when the candidate line's address is a dotted IPv4 address outside the private, loopback and
// link-local ranges; 0 otherwise (host names included).
int qnet_ice_candidate_is_public(const char* candidate);

// Test fault: while on, an agent that is not in relay-only mode ignores every peer candidate (in
// descriptions and trickle), so no direct path can form and only a relay-only restart connects.
void qnet_ice_fault_block_direct(int on);

}  // extern "C"
