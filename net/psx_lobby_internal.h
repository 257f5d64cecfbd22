// What the lobby client's own files share and nothing else includes: the send path, the message
// handler, and the state changes that both the server's messages and the client's operations make.
#pragma once

#include <cstddef>
#include <cstdint>

#include "net/psx_lobby_client.h"

// Seat limit sent with "create" (2..8).
extern int32_t g_lobby_max_slots;
// The next "lobby_list" is measured afresh (set by a list request, taken by the list handler).
extern int32_t g_list_rtt_on_next_list;

enum : uint32_t {
    LOBBY_DEFAULT_INPUT_DELAY = 2,
    LOBBY_DEFAULT_INPUT_PREDICTION = 4,
    LOBBY_SIGNAL_LATENCY = 102,  // a signal carrying a measured latency in ms
};
static constexpr char kLobbyDefaultVersion[] = "0.3.17";

// Appends a text to the send queue; dropped without notice when the queue is full or the text
// does not fit a slot (a cut message would no longer be JSON).
void lobby_queue_message(const char* text);
// Writes every queued text as a masked frame and empties the queue.
void lobby_flush_send_queue(void);
// Queues the text and writes the queue out at once while the connection is open.
void lobby_send_message(const char* text);
// One server text message.
void lobby_handle_message(const char* msg);
// Queues "list" in the form the stored game identity asks for.
void lobby_queue_list_request(void);
// The ",\"match_caps\":{...}" fragment of a present record (empty otherwise) into out.
void lobby_format_match_caps(const PsxLobbyMatchCaps* caps, char* out, size_t capacity);

// Absent, 4:3, delay 2, prediction 4, everything else 0 or empty.
void lobby_match_caps_reset(PsxLobbyMatchCaps* caps);
// The match's local bind and remote endpoint, derived from the join record and the relay test.
void lobby_fill_peer_bind_from_join(void);
// The lobby server relays the match's input (forced by the capabilities, or both endpoints name
// the same relay).
bool lobby_using_server_input_relay(void);
// Stops the waiting-room measurements; ICE signals stay accepted only around a match start.
void lobby_stop_waiting_room_probes(void);
// Leaves the lobby locally: members, ready flags, launch, host mark, capabilities, latencies.
void lobby_leave_locally(void);
void lobby_signal_push(int32_t type, int32_t flag, const char* text);
void lobby_signals_clear(void);
// Records a latency for the member with this player id: the larger of its stored value and rtt.
void lobby_record_member_latency(const char* player_id, int32_t rtt_ms);
int64_t lobby_wall_seconds(void);
// Queues "get_turn_credentials" and marks it outstanding, unless a refusal's back-off is still
// running; true when queued.
bool lobby_queue_turn_request(void);
// The server refused credentials (or sent incomplete ones): the next request waits 1 s after the
// first refusal, doubling up to a minute. True for the first refusal of a run, which alone is
// worth a line.
bool lobby_turn_refused(void);

// "host:port" with something after the last colon that reads as a non-zero decimal number.
bool lobby_endpoint_has_nonzero_port(const char* endpoint);
// Splits at the last colon (not the first character, something after it); the host cut to
// capacity - 1; true when the port is 1..65535.
bool lobby_endpoint_host_port(const char* endpoint, char* host, size_t capacity, int* port);
// Exactly four dotted decimal numbers 0..255.
bool lobby_parse_ipv4_dotted(const char* text, uint8_t octets[4]);
bool lobby_host_is_loopback_name(const char* host);
bool lobby_host_is_private_ipv4(const char* host);
// A dotted IPv4 "host:port" (port 1..65535) outside 0/8, 10/8, 127/8, 169.254/16, 172.16/12,
// 192.168/16 and 224/4 and above.
bool lobby_endpoint_is_public_ipv4(const char* endpoint);

// Latency measurement, LAN publishing and the host-endpoint advertisement (psx_lobby_latency):
// the pump's steps after the server's messages, and what the handlers start or stop.
struct QNetIceSignal;
void lobby_latency_pump(void);
// Closes every probe and beacon and forgets the measurements' state (disconnect).
void lobby_latency_teardown(void);
// Starts a lobby-list measurement, of every row (force) or of rows without an RTT.
void lobby_list_rtt_start(int force);
// What a new "lobby_list" starts on the same pump: every row when the measurement was asked for,
// else rows still unmeasured (array_closed: the array ended with its "]").
void lobby_list_rtt_after_list(bool measure_afresh, bool array_closed);
// Opens, aims or closes the waiting-room UDP probe.
void lobby_rtt_ensure(void);
void lobby_lan_beacon_publish_update(void);
void lobby_lan_beacon_close_publisher(void);
// "created" arms the advertisement (due 500 ms later); leaving, launching and resets clear it.
void lobby_host_adv_arm(void);
void lobby_host_adv_reset(void);
// The ICE probe's outgoing signals, sent through the server.
void lobby_ice_rtt_emit(const QNetIceSignal* signal, void* user);
// Queues "path_report" for a selected ICE path when its class changed or the last report is
// more than 9,999 ms old (two-member lobbies only).
void lobby_ice_path_report(const char* path, uint64_t now_ms);

// The measurements' state, read by the tests.
extern int32_t g_list_rtt_active;
extern int32_t g_list_rtt_pend_count;
extern int32_t g_list_rtt_lobby_idx[];
extern int32_t g_host_adv_state;
extern char g_ice_path_reported[16];
