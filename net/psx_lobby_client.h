// The online lobby client: one process-wide record, g_lc, and a flat API over it.
//
// Connection: psx_lobby_connect takes a "ws://host[:port][/path]" URL and starts a short-lived
// worker thread that resolves the host, connects over TCP (3 s per address) and sends the
// WebSocket upgrade request; the game thread adopts the finished socket on its next pump, waits
// (bounded) for the server's "101" head, and from then on writes queued JSON texts as masked
// frames and cuts the server's frames out of a receive buffer into the message handlers. The
// buffer starts at 4 KiB and grows to hold the frame at its front, so a whole lobby list of 32
// rows is read; a message longer than the longest 16-bit frame is skipped with one line while
// the connection stays. The client follows RFC 6455: the 101 must carry "Upgrade: websocket",
// "Connection: Upgrade" and the accept key of the request's key; fragmented messages are put
// together (control frames may come between their fragments); pings are answered; a masked
// server frame or any other protocol error closes the connection with its close code, and a
// server's close is answered in kind. Every disconnect the server or the network causes says one
// line with its reason. The worker
// and the game thread share only hand-over variables: a generation counter makes the late result
// of an abandoned attempt harmless, so a socket from an outdated or cancelled worker is always
// closed, never adopted. Every way back to idle goes through psx_lobby_disconnect, which keeps
// the user's identity (display name, game name and version, disc fingerprint) and drops the rest.
//
// Over the open connection the client speaks the lobby's JSON messages: operations (create, join,
// ready, start, signals) format one message each, every text escaped, and the server's messages
// update g_lc on the pump (lobby list, membership, match capabilities, the match launch, ICE
// signals, TURN credentials). What the launcher and the netplay front end read back is derived
// there too: the match's local bind and peer endpoint, and the BIOS every peer boots.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum : uint32_t {
    PSX_LOBBY_DEFAULT_PORT = 8765,
    PSX_LOBBY_BUFFER_BYTES = 4096,        // upgrade head; the receive buffer's first size
    PSX_LOBBY_MESSAGE_MAX = 65535,        // longest server message read (the 16-bit frame length)
    PSX_LOBBY_SKIP_MAX = 16777216,        // longest frame skipped; a longer one ends the connection
    PSX_LOBBY_RX_CEILING = 65535 + 10,    // receive buffer: the longest message and a 64-bit header
    PSX_LOBBY_UPGRADE_TIMEOUT_MS = 10000, // from the adopted socket to the end of the 101 head
    PSX_LOBBY_SEND_SLOTS = 8,
    PSX_LOBBY_SEND_TEXT_BYTES = 2048,
    PSX_LOBBY_MAX_LOBBIES = 32,
    PSX_LOBBY_MAX_MEMBERS = 8,
    PSX_LOBBY_SIGNAL_SLOTS = 32,
    PSX_LOBBY_SIGNAL_TEXT_BYTES = 2048,
    PSX_LOBBY_LAN_ENDPOINTS = 4,
    PSX_LOBBY_CONNECT_TIMEOUT_MS = 3000,  // per resolved address
};

struct PsxLobbyListEntry {
    char lobby_id[40];
    char name[64];
    char game_name[64];
    char game_version[32];
    int32_t player_count;
    int32_t max_slots;
    int32_t has_password;
    char host_endpoint[64];
    char lan_endpoints[PSX_LOBBY_LAN_ENDPOINTS][64];
    int32_t lan_count;
    int32_t rtt_ms;  // -1 unknown
};

struct PsxLobbyJoinInfo {
    int32_t active;
    char lobby_id[40];
    uint32_t session_id;
    int32_t local_slot;
    char host_endpoint[64];
    char guest_endpoint[64];
    char session_bind[64];
    char peer_endpoint[64];
    int32_t player_count;
    int32_t max_slots;
    char last_error[64];
};

struct PsxLobbyMember {
    int32_t slot;
    char player_id[40];
    char display_name[64];
    int32_t ready;
    int32_t offer_present;
    int32_t can_openbios;
    int32_t can_scph1001;
    int32_t prefer_openbios;
};

struct PsxLobbyMatchCaps {
    int32_t present;
    int32_t aspect_num, aspect_den;
    int32_t turbo_loads, bios_hle, fast_boot, auto_skip_fmv;
    int32_t input_delay, input_prediction;
    int32_t force_input_relay, force_turn, rollback, multitap_analog;
    char language[16];
    char session_bios[16];
    // The match's secret session id, drawn by the host for its start and read only from the
    // server's "launch"; 0 when none came (the seats then use the lobby's session_id).
    uint32_t match_session_id;
};

struct PsxLobbyBiosOffer {
    int32_t present, can_openbios, can_scph1001, prefer_openbios;
};

struct PsxLobbySignal {
    int32_t type;
    int32_t flag;
    char text[PSX_LOBBY_SIGNAL_TEXT_BYTES];
};

struct PsxLobbyTurnCredentials {
    int32_t ok;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char username[192];
    char password[128];
    int32_t ttl_secs;
};

struct PsxLobbyClient {
    int32_t fd;        // server socket, -1 when none
    int32_t connected; // the worker's socket was adopted (upgrade request sent)
    int32_t ws_open;   // the server accepted the upgrade: frames flow
    char player_id[40];
    char display_name[64];
    char server_host[128];
    int32_t server_port;
    char ws_peer_addr[64];  // numeric address actually connected, empty when unknown
    char server_path[128];
    char resp_head[PSX_LOBBY_BUFFER_BYTES];
    uint64_t resp_head_len;
    uint64_t rx_len;   // bytes in the receive buffer (file-level storage that grows as needed)
    uint64_t rx_skip;  // bytes of an over-long frame still to drop as they arrive
    char ws_key[32];          // the upgrade request's Sec-WebSocket-Key, which the 101 must answer
    int32_t ws_close_sent;    // this client's close frame went out: nothing more is sent
    int32_t rx_msg_opcode;    // a fragmented message being put together: its opcode, 0 none
    int32_t rx_msg_skipping;  // that message outgrew the longest one read: its fragments are dropped
    uint64_t rx_msg_len;      // its bytes so far
    PsxLobbyListEntry lobbies[PSX_LOBBY_MAX_LOBBIES];
    int32_t lobby_count;
    int32_t in_lobby;
    int32_t is_host;
    char host_player_id[40];
    char local_bind[64];
    char game_name[64];
    char game_version[32];
    char disc_fp[65];
    PsxLobbyJoinInfo join;
    PsxLobbyMember members[PSX_LOBBY_MAX_MEMBERS];
    int32_t member_count;
    int32_t local_ready;
    int32_t all_ready;
    int32_t launch_pending;
    PsxLobbyMatchCaps match_caps;
    PsxLobbyBiosOffer bios_offer;
    char send_queue[PSX_LOBBY_SEND_SLOTS][PSX_LOBBY_SEND_TEXT_BYTES];
    int32_t send_count;
    PsxLobbySignal signals[PSX_LOBBY_SIGNAL_SLOTS];
    int32_t signal_head, signal_tail, signal_count;
    int32_t ice_signal_accept;
    int32_t match_started;
    PsxLobbyTurnCredentials turn;
    int64_t turn_received_at;
    int32_t turn_requested;
    int32_t turn_refusals;      // refusals since the last valid credentials
    uint64_t turn_retry_at_ms;  // after a refusal, no request before this monotonic time
    int32_t member_rtt_ms[PSX_LOBBY_MAX_MEMBERS];  // -1 unknown
    uint64_t next_rtt_ping_ms;
};

extern PsxLobbyClient g_lc;

// PSX_NET_LOBBY_URL when set and not empty, else the built-in server's "ws://host:8765".
const char* psx_lobby_default_url(void);
// Starts a connection attempt (a missing URL means the default): 0 when started or already
// connected or connecting, -1 for "wss://" (no TLS), -3 when the worker cannot be started.
int psx_lobby_connect(const char* url);
// 1 from the adoption of the socket on (before the upgrade answer too).
int psx_lobby_connected(void);
// 1 while an attempt is under way or its result waits to be taken.
int psx_lobby_connecting(void);
// Abandons any attempt without waiting for it, closes the connection and resets the client
// except its identity.
void psx_lobby_disconnect(void);
// The runtime's end: abandons any attempt as psx_lobby_disconnect does and waits for its worker
// thread (it gives up within the connect timeout per address), so that no thread outlives it.
void psx_lobby_stop_worker(void);
// The game thread's periodic entry: takes a finished attempt, completes the upgrade, writes out
// the send queue and handles what the server sent.
void psx_lobby_pump(void);

// Identity, kept across connections.
void psx_lobby_set_display_name(const char* name);
const char* psx_lobby_display_name(void);
void psx_lobby_set_game_identity(const char* game_name, const char* game_version);
const char* psx_lobby_game_version(void);
// Stores a fingerprint of exactly 64 hexadecimal digits (lower-cased); anything else clears it.
void psx_lobby_set_disc_fp(const char* fingerprint);
const char* psx_lobby_disc_fp(void);
// Given by the server's "welcome"; empty when unknown.
const char* psx_lobby_player_id(void);

// Seat limit sent with "create", clamped to 2..8 (initially 2).
void psx_lobby_set_max_slots(int n);
const char* psx_lobby_host_player_id(void);

// Lobby list. Sends "list"; the answer replaces the rows on a later pump.
void psx_lobby_request_list(void);
int psx_lobby_list_count(void);
// 1 and a copy of row index; 0 for a missing output or an index outside the list.
int psx_lobby_list_get(int index, PsxLobbyListEntry* out);

// Lobby membership. Each sending operation answers -1 (sending nothing) when its preconditions
// fail or its message would not fit, else 0 once the message is queued; the queue is written out
// at once while the connection is open. Every argument but the lobby id may be null.
int psx_lobby_create(const char* lobby_name, const char* game_name, const char* game_version, const char* password,
                     const char* host_bind, const PsxLobbyMatchCaps* caps);
int psx_lobby_join(const char* lobby_id, const char* password, const char* guest_bind);
// Sends "leave" and leaves locally at once; the join record stays until the server's "left".
int psx_lobby_leave(void);
int psx_lobby_kick(int slot);
int psx_lobby_move_member(int from_slot, int to_slot);
int psx_lobby_in_lobby(void);
int psx_lobby_is_host(void);
const PsxLobbyJoinInfo* psx_lobby_join_info(void);
// Empties the join record's last error (the launcher has shown it).
void psx_lobby_clear_last_error(void);
const PsxLobbyMatchCaps* psx_lobby_match_caps(void);
int psx_lobby_set_match_caps(const PsxLobbyMatchCaps* caps);
int psx_lobby_member_count(void);
int psx_lobby_member_get(int index, PsxLobbyMember* out);
// -1 for a slot outside 0..7, for this client's own seat, and until something was measured.
int psx_lobby_member_latency_ms(int slot);
int psx_lobby_member_is_host(const PsxLobbyMember* member);
int psx_lobby_local_ready(void);
// 1 when the server says all are ready and the lobby holds more than one player.
int psx_lobby_all_ready(void);

// Which BIOS the match boots: this client's offer, the members' offers, and the settled token
// ("openbios" or "scph1001") written into out (capacity at least 9, else -1).
void psx_lobby_set_bios_offer(const PsxLobbyBiosOffer* offer);
const PsxLobbyBiosOffer* psx_lobby_bios_offer(void);
int psx_lobby_settle_session_bios(char* out, size_t capacity);
int psx_lobby_set_ready(int ready);
// Sends "start" with the capabilities and a freshly drawn match session id (-1 when none can be
// drawn, or when not the host in a lobby).
int psx_lobby_request_start(const PsxLobbyMatchCaps* caps);
// An unpredictable session id for one match (the kernel's random source, never 0); 0 when the
// source fails. A lobby or room launch takes it so that only the seats told it can greet.
uint32_t psx_lobby_draw_session_id(void);

// The match start: an accepted "launch" sets launch_pending until the launcher takes it.
int psx_lobby_launch_pending(void);
void psx_lobby_clear_launch_pending(void);
void psx_lobby_resume_waiting_room_rtt(void);

// ICE signals through the lobby server. Sending writes at once (bypassing the queue) while the
// connection is open and answers that write's result. Received signals wait in a ring of 32
// (the oldest is dropped when full) while accepting is on.
int psx_lobby_send_signal(int type, int flag, const char* text);
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity);
void psx_lobby_clear_signals(void);
void psx_lobby_set_ice_signal_accept(int accept);

// TURN credentials: a request is sent only when the stored ones run out within 60 seconds (or
// there are none), and after the server refused them only once the back-off has passed (1 s,
// doubling to a minute); reading them first drops credentials whose lifetime has ended.
int psx_lobby_request_turn_credentials(void);
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials(void);
// Replaces the wall clock (seconds) the credentials' lifetime is measured with; null restores it.
void psx_lobby_set_wall_clock_for_test(int64_t (*wall_seconds)(void));

// The pump's two receive steps over bytes already read from the socket (also what the fuzzer
// feeds). Upgrade: appends to the response head; once it is complete and holds "101" the
// connection opens and any bytes after the head become the first frame bytes; an over-long head
// or one without "101" disconnects. Frames: appends to the receive buffer and handles every
// complete frame. Each answers -1 when the client disconnected, else 0.
int lobby_ingest_upgrade_bytes(const char* data, size_t length);
int lobby_ingest_frame_bytes(const char* data, size_t length);

}  // extern "C"
