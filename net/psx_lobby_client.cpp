// The online lobby client's connection.
//
// An attempt runs in three places. psx_lobby_connect (game thread) tears down the previous
// connection, splits the URL and starts lobby_connect_worker with a copy of host, port and path
// and the attempt's generation. The worker resolves, connects and sends the upgrade request, then
// publishes socket, result and generation and sets the done flag last. The pump (game thread)
// takes the result when the flag is set, adopts the socket only when the attempt is still the
// current generation, then reads the server's upgrade head until its blank line (giving up after
// the upgrade time-out) and, once its status line says 101, exchanges WebSocket frames. A
// disconnect bumps the generation and never waits for a running worker: the worker closes its own
// socket when it finds itself outdated, and a later pump or connect joins it.
#include "net/psx_lobby_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/env_switch.h"
#include "net/psx_lobby_internal.h"
#include "net/qnet_platform.h"
#include "net/qnet_ws.h"

// At program start: no socket, the default game version, everything else zero.
static constexpr PsxLobbyClient initial_client() {
    PsxLobbyClient c{};
    c.fd = -1;
    const char version[] = "0.3.17";
    for (size_t i = 0; i < sizeof version; ++i) c.game_version[i] = version[i];
    return c;
}

PsxLobbyClient g_lc = initial_client();

/* ---------------------------------------------------------------------------------------------
 * Hand-over between the game thread and the connect worker
 * ------------------------------------------------------------------------------------------- */

// The worker reads the generation while the game thread bumps it, so it is atomic like the two
// flags; the result values are read only after the done flag was seen and the thread joined.
static std::atomic<uint32_t> g_connect_gen{0};
static std::atomic<int> g_connect_cancel{0};
static std::atomic<int> g_connect_worker_done{0};
static int g_connect_worker_rc = -1;
static int g_connect_worker_fd = -1;
static uint32_t g_connect_worker_gen = 0;
static pthread_t g_connect_thread;
static int g_connect_thread_valid = 0;
static int g_lc_tcp_connecting = 0;
// When the socket was adopted: the server has PSX_LOBBY_UPGRADE_TIMEOUT_MS from then to finish
// its 101 head.
static uint64_t s_upgrade_since_ms = 0;

static constexpr char kDefaultLobbyHost[] = "lobby.grendavor.net";
static constexpr char kDefaultUrl[] = "ws://lobby.grendavor.net:8765";
static constexpr char kSchemeWs[] = "ws://";
static constexpr char kSchemeWss[] = "wss://";
static constexpr size_t kAuthorityMax = 191;
static constexpr size_t kUpgradeRequestBytes = 512;
static constexpr size_t kWsKeyRandomBytes = 16;
static constexpr int kReadsPerPump = 64;  // bounds one pump against a server that never pauses

enum WorkerResult { WORKER_OK = 0, WORKER_OUTDATED = -1, WORKER_RESOLVE = -2, WORKER_CONNECT = -3, WORKER_UPGRADE = -4 };

struct ConnectJob {
    uint32_t gen;
    char host[sizeof g_lc.server_host];
    int32_t port;
    char path[sizeof g_lc.server_path];
    char key[sizeof g_lc.ws_key];
};

static uint32_t next_generation() {
    uint32_t next = g_connect_gen.load() + 1;
    if (next == 0) next = 1;
    g_connect_gen.store(next);
    return next;
}

static bool attempt_current(uint32_t gen) {
    return !g_connect_cancel.load(std::memory_order_acquire) && gen == g_connect_gen.load(std::memory_order_acquire);
}

static void copy_text(char* dst, size_t capacity, const char* src, size_t max_chars) {
    size_t n = src ? std::strlen(src) : 0;
    if (n > max_chars) n = max_chars;
    if (n >= capacity) n = capacity - 1;
    if (n) std::memmove(dst, src, n);  // src may be dst itself
    dst[n] = '\0';
}

/* ---------------------------------------------------------------------------------------------
 * Identity and reset
 * ------------------------------------------------------------------------------------------- */

static void lobby_client_reset_keep_identity() {
    char display[sizeof g_lc.display_name], game[sizeof g_lc.game_name], version[sizeof g_lc.game_version],
        fp[sizeof g_lc.disc_fp];
    std::memcpy(display, g_lc.display_name, sizeof display);
    std::memcpy(game, g_lc.game_name, sizeof game);
    std::memcpy(version, g_lc.game_version, sizeof version);
    std::memcpy(fp, g_lc.disc_fp, sizeof fp);
    std::memset(&g_lc, 0, sizeof g_lc);
    g_lc.fd = -1;
    for (int32_t& rtt : g_lc.member_rtt_ms) rtt = -1;
    std::memcpy(g_lc.display_name, display, sizeof display);
    std::memcpy(g_lc.game_name, game, sizeof game);
    std::memcpy(g_lc.game_version, version, sizeof version);
    std::memcpy(g_lc.disc_fp, fp, sizeof fp);
    if (!g_lc.game_version[0]) copy_text(g_lc.game_version, sizeof g_lc.game_version, kLobbyDefaultVersion, 31);
}

enum : uint16_t {
    WS_CLOSE_NORMAL = 1000,
    WS_CLOSE_PROTOCOL = 1002,
    WS_CLOSE_BAD_DATA = 1007,
    WS_CLOSE_TOO_BIG = 1009,
};
enum : uint8_t { WS_OP_CONTINUATION = 0, WS_OP_TEXT = 1, WS_OP_BINARY = 2, WS_OP_CLOSE = 8, WS_OP_PING = 9, WS_OP_PONG = 10 };

static void send_close(uint16_t code);

// What a new connection must not inherit from the old one: the match mark, the measurements,
// beacons and advertisement, and the socket (an open one said goodbye to with a close frame).
static void lobby_teardown_connection() {
    g_lc.match_started = 0;
    lobby_latency_teardown();
    g_list_rtt_on_next_list = 0;
    send_close(WS_CLOSE_NORMAL);
    if (g_lc.fd >= 0) close(g_lc.fd);
    g_lc.fd = -1;
}

// The name is cut to 63 bytes, and further back to the start of a character that would be cut in
// two: the server and every member's screen get valid UTF-8.
void psx_lobby_set_display_name(const char* name) {
    if (!name) return;
    size_t n = std::strlen(name);
    if (n > sizeof g_lc.display_name - 1) {
        n = sizeof g_lc.display_name - 1;
        while (n > 0 && (uint8_t(name[n]) & 0xC0) == 0x80) --n;
    }
    copy_text(g_lc.display_name, sizeof g_lc.display_name, name, n);
}

const char* psx_lobby_display_name(void) { return g_lc.display_name; }

void psx_lobby_set_game_identity(const char* game_name, const char* game_version) {
    copy_text(g_lc.game_name, sizeof g_lc.game_name, game_name ? game_name : "", 63);
    const char* v = game_version && *game_version ? game_version : kLobbyDefaultVersion;
    copy_text(g_lc.game_version, sizeof g_lc.game_version, v, 31);
}

const char* psx_lobby_game_version(void) { return g_lc.game_version[0] ? g_lc.game_version : kLobbyDefaultVersion; }

void psx_lobby_set_disc_fp(const char* fingerprint) {
    g_lc.disc_fp[0] = '\0';
    if (!fingerprint || std::strlen(fingerprint) != 64) return;
    for (int i = 0; i < 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(fingerprint[i]))) return;
    for (int i = 0; i < 64; ++i) g_lc.disc_fp[i] = char(std::tolower(static_cast<unsigned char>(fingerprint[i])));
    g_lc.disc_fp[64] = '\0';
}

const char* psx_lobby_disc_fp(void) { return g_lc.disc_fp; }

const char* psx_lobby_player_id(void) { return g_lc.player_id; }

/* ---------------------------------------------------------------------------------------------
 * Send queue
 * ------------------------------------------------------------------------------------------- */

void lobby_queue_message(const char* text) {
    if (g_lc.send_count >= int32_t(PSX_LOBBY_SEND_SLOTS)) return;  // dropped without notice
    if (std::strlen(text) > PSX_LOBBY_SEND_TEXT_BYTES - 1) return;  // never sent cut
    copy_text(g_lc.send_queue[g_lc.send_count++], PSX_LOBBY_SEND_TEXT_BYTES, text, PSX_LOBBY_SEND_TEXT_BYTES - 1);
}

void lobby_flush_send_queue(void) {
    for (int32_t i = 0; i < g_lc.send_count; ++i) (void)qnet_ws_write_text(g_lc.fd, g_lc.send_queue[i], 1);
    g_lc.send_count = 0;
}

void lobby_send_message(const char* text) {
    lobby_queue_message(text);
    if (g_lc.ws_open) lobby_flush_send_queue();
}

/* ---------------------------------------------------------------------------------------------
 * Frames from the server
 * ------------------------------------------------------------------------------------------- */

// The receive buffer lives outside g_lc so that a reset keeps the allocation: it starts at 4 KiB
// and doubles, up to the ceiling, whenever the frame at its front needs more. s_text is the
// terminated copy of a text payload that the handlers read.
static char* s_rx = nullptr;
static char* s_text = nullptr;
static size_t s_rx_cap = 0;

// Room for need bytes; false when the memory cannot be had.
static bool rx_reserve(uint64_t need) {
    if (need <= s_rx_cap) return true;
    size_t cap = s_rx_cap ? s_rx_cap : size_t(PSX_LOBBY_BUFFER_BYTES);
    while (cap < need) cap *= 2;
    if (cap > PSX_LOBBY_RX_CEILING) cap = PSX_LOBBY_RX_CEILING;
    if (need > cap) return false;
    char* rx = static_cast<char*>(std::realloc(s_rx, cap));
    if (!rx) return false;
    s_rx = rx;
    char* text = static_cast<char*>(std::realloc(s_text, cap + 1));
    if (!text) return false;
    s_text = text;
    s_rx_cap = cap;
    return true;
}

static void drop_front(uint64_t n) {
    std::memmove(s_rx, s_rx + n, size_t(g_lc.rx_len - n));
    g_lc.rx_len -= n;
}

// The frame at the front: header bytes and payload length; false until the header is complete.
static bool frame_at_front(uint64_t* header, uint64_t* length) {
    if (g_lc.rx_len < 2) return false;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(s_rx);
    *length = b[1] & 0x7F;
    *header = *length == 126 ? 4 : *length == 127 ? 10 : 2;
    if (g_lc.rx_len < *header) return false;
    if (*length == 126) {
        *length = uint64_t(b[2]) << 8 | b[3];  // a 16-bit length of 127 is no 64-bit form
    } else if (*length == 127) {
        *length = 0;
        for (int i = 2; i < 10; ++i) *length = *length << 8 | b[i];
    }
    return true;
}

/* ---------------------------------------------------------------------------------------------
 * Ending the connection
 * ------------------------------------------------------------------------------------------- */


// The one way the server or the network ends the connection: one line naming the reason, then
// the disconnect that resets the client.
static void lobby_drop(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void lobby_drop(const char* format, ...) {
    char reason[320];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    std::fprintf(stderr, "psx_lobby: %s \xE2\x80\x94 disconnecting\n", reason);
    psx_lobby_disconnect();
}

// A masked close frame with the code (none when 0), once per open connection; best effort, the
// connection ends anyway.
static void send_close(uint16_t code) {
    if (g_lc.fd < 0 || !g_lc.ws_open || g_lc.ws_close_sent) return;
    g_lc.ws_close_sent = 1;
    const uint8_t payload[2] = {uint8_t(code >> 8), uint8_t(code)};
    (void)qnet_ws_write_frame(g_lc.fd, WS_OP_CLOSE, payload, code ? 2 : 0, 1);
}

// Ends the connection over a fault of the server's framing: close frame with the code, one line.
static void fail_connection(uint16_t code, const char* what) {
    send_close(code);
    lobby_drop("WebSocket protocol error from %s:%d: %s (closing with %u)", g_lc.server_host, g_lc.server_port, what,
               unsigned(code));
}

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
static bool utf8_valid(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n;) {
        const uint8_t c = p[i];
        const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9 || i + more >= n) return false;
        uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; k <= more; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            cp = cp << 6 | (p[i + k] & 0x3F);
        }
        if ((more == 1 && cp < 0x80) || (more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// Close codes a server may send (RFC 6455 7.4): the defined ones it may put on the wire, and the
// ranges for libraries and applications.
static bool close_code_valid(uint32_t code) {
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

static const char* close_code_name(uint32_t code) {
    switch (code) {
    case 1000: return "normal closure";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1007: return "invalid payload";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "extension required";
    case 1011: return "internal error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1014: return "bad gateway";
    default: return "application code";
    }
}

// The server's close: answered with its code, then one line with the code and its reason text.
static void on_server_close(const uint8_t* p, uint64_t n) {
    if (n == 1) return fail_connection(WS_CLOSE_PROTOCOL, "close frame with a one-byte body");
    if (n == 0) {
        send_close(0);
        return lobby_drop("lobby server at %s:%d closed the connection (no close code)", g_lc.server_host,
                          g_lc.server_port);
    }
    const uint32_t code = uint32_t(p[0]) << 8 | p[1];
    if (!close_code_valid(code)) {
        char what[64];
        std::snprintf(what, sizeof what, "close code %u is not one a server may send", unsigned(code));
        return fail_connection(WS_CLOSE_PROTOCOL, what);
    }
    if (!utf8_valid(p + 2, size_t(n - 2))) return fail_connection(WS_CLOSE_BAD_DATA, "close reason is not UTF-8");
    send_close(uint16_t(code));
    char reason[128];
    size_t r = 0;
    for (uint64_t i = 2; i < n && r + 1 < sizeof reason; ++i) reason[r++] = p[i] < 0x20 ? '?' : char(p[i]);
    reason[r] = '\0';
    lobby_drop("lobby server at %s:%d closed the connection with code %u (%s)%s%s%s", g_lc.server_host,
               g_lc.server_port, unsigned(code), close_code_name(code), r ? ": \"" : "", reason, r ? "\"" : "");
}

/* ---------------------------------------------------------------------------------------------
 * Frames from the server
 * ------------------------------------------------------------------------------------------- */

// A message put together from fragments: up to the longest message read, and its terminator.
static char* s_msg = nullptr;

static void message_done(int32_t opcode, const char* payload, uint64_t length) {
    if (opcode != WS_OP_TEXT) return;  // binary messages are no lobby message
    if (!utf8_valid(reinterpret_cast<const uint8_t*>(payload), size_t(length)))
        return fail_connection(WS_CLOSE_BAD_DATA, "text message is not UTF-8");
    lobby_handle_message(payload);
}

// What the frame's first two bytes allow before its payload is read; false after failing the
// connection. RFC 6455 5.2-5.5: a server never masks, no extension was agreed (no reserved bit),
// control frames are final and short, a continuation belongs to a started message and a new one
// waits for the last to end.
static bool frame_header_acceptable(uint8_t b0, uint8_t b1, uint64_t length) {
    const uint8_t opcode = b0 & 0x0F;
    const bool fin = b0 & 0x80;
    if (b1 & 0x80) return fail_connection(WS_CLOSE_PROTOCOL, "masked server frame"), false;
    if (b0 & 0x70) return fail_connection(WS_CLOSE_PROTOCOL, "reserved bits set"), false;
    if (opcode & 0x08) {
        if (opcode > WS_OP_PONG) return fail_connection(WS_CLOSE_PROTOCOL, "unknown control opcode"), false;
        if (!fin) return fail_connection(WS_CLOSE_PROTOCOL, "fragmented control frame"), false;
        if (length > 125) return fail_connection(WS_CLOSE_PROTOCOL, "control frame longer than 125 bytes"), false;
        return true;
    }
    if (opcode > WS_OP_BINARY) return fail_connection(WS_CLOSE_PROTOCOL, "unknown data opcode"), false;
    if (opcode == WS_OP_CONTINUATION && !g_lc.rx_msg_opcode)
        return fail_connection(WS_CLOSE_PROTOCOL, "continuation frame without a message"), false;
    if (opcode != WS_OP_CONTINUATION && g_lc.rx_msg_opcode)
        return fail_connection(WS_CLOSE_PROTOCOL, "new message before the fragmented one ended"), false;
    return true;
}

// Ends the message being put together.
static void message_reset() {
    g_lc.rx_msg_opcode = 0;
    g_lc.rx_msg_len = 0;
    g_lc.rx_msg_skipping = 0;
}

// A data frame (its payload in s_text) in its message: the first fragment names the message's
// kind, the final one ends it. A message that outgrows the longest one read is dropped fragment
// by fragment, with one line.
static void data_frame(uint8_t b0, uint64_t length) {
    const uint8_t opcode = b0 & 0x0F;
    const bool fin = b0 & 0x80;
    if (opcode != WS_OP_CONTINUATION && fin) {
        s_text[length] = '\0';
        return message_done(opcode, s_text, length);
    }
    if (opcode != WS_OP_CONTINUATION) {
        message_reset();
        g_lc.rx_msg_opcode = opcode;
    }
    if (!g_lc.rx_msg_skipping && g_lc.rx_msg_len + length > PSX_LOBBY_MESSAGE_MAX) {
        std::fprintf(stderr, "psx_lobby: server message of more than %u bytes skipped (at most %u are read)\n",
                     unsigned(PSX_LOBBY_MESSAGE_MAX), unsigned(PSX_LOBBY_MESSAGE_MAX));
        g_lc.rx_msg_skipping = 1;
    }
    if (!g_lc.rx_msg_skipping) {
        if (!s_msg) s_msg = static_cast<char*>(std::malloc(PSX_LOBBY_MESSAGE_MAX + 1));
        if (!s_msg) return lobby_drop("no memory to put a fragmented server message together");
        std::memcpy(s_msg + g_lc.rx_msg_len, s_text, size_t(length));
        g_lc.rx_msg_len += length;
    }
    if (!fin) return;
    const int32_t kind = g_lc.rx_msg_opcode;
    const bool whole = !g_lc.rx_msg_skipping;
    const uint64_t total = g_lc.rx_msg_len;
    message_reset();
    if (!whole) return;
    s_msg[total] = '\0';
    message_done(kind, s_msg, total);
}

// A frame too long to hold, skipped as its bytes arrive: its message is lost whole.
static void skip_frame(uint8_t b0, uint64_t header, uint64_t length) {
    std::fprintf(stderr, "psx_lobby: server message of %llu bytes skipped (at most %u are read)\n",
                 (unsigned long long)length, unsigned(PSX_LOBBY_MESSAGE_MAX));
    g_lc.rx_skip = length > UINT64_MAX - header ? UINT64_MAX : header + length;
    if (b0 & 0x80) return message_reset();
    if ((b0 & 0x0F) != WS_OP_CONTINUATION) g_lc.rx_msg_opcode = b0 & 0x0F;
    g_lc.rx_msg_skipping = 1;
}

static void control_frame(uint8_t opcode, const uint8_t* payload, uint64_t length) {
    if (opcode == WS_OP_PING) {
        if (g_lc.fd >= 0) (void)qnet_ws_write_frame(g_lc.fd, WS_OP_PONG, payload, size_t(length), 1);
    } else if (opcode == WS_OP_CLOSE) {
        on_server_close(payload, length);
    }
}

// Cuts every complete frame out of the receive buffer. A frame is taken out of the buffer before
// it is acted on, because a handler may disconnect and so empty the buffer under us. A frame
// longer than any message the client reads is dropped as its bytes arrive, so the frames after it
// are found again and the connection stays; one longer than any server would send ends the
// connection.
static void drain_ws_pending() {
    while (g_lc.connected && g_lc.rx_len > 0) {
        if (g_lc.rx_skip) {
            const uint64_t n = g_lc.rx_skip < g_lc.rx_len ? g_lc.rx_skip : g_lc.rx_len;
            drop_front(n);
            g_lc.rx_skip -= n;
            continue;
        }
        uint64_t header = 0, length = 0;
        if (!frame_at_front(&header, &length)) return;
        const uint8_t b0 = uint8_t(s_rx[0]), b1 = uint8_t(s_rx[1]);
        if (!frame_header_acceptable(b0, b1, length)) return;
        if (length > PSX_LOBBY_SKIP_MAX) {
            // No lobby server sends that much (a length with its top bit set is no length at all):
            // skipping it would leave the client connected but deaf for good. The connection is
            // dropped instead, so that the client shows it is gone and a new one can be made.
            send_close(WS_CLOSE_TOO_BIG);
            lobby_drop("server frame of %llu bytes is not a lobby message", (unsigned long long)length);
            return;
        }
        if (length > PSX_LOBBY_MESSAGE_MAX) {
            skip_frame(b0, header, length);
            continue;
        }
        if (!rx_reserve(header + length)) {
            lobby_drop("no memory for a %llu-byte server frame", (unsigned long long)length);
            return;
        }
        if (g_lc.rx_len < header + length) return;
        // Control frames are at most 125 bytes; data frames go through s_text, as long as the buffer.
        uint8_t control[125];
        if (b0 & 0x08) {
            std::memcpy(control, s_rx + header, size_t(length));
            drop_front(header + length);
            control_frame(b0 & 0x0F, control, length);
            continue;
        }
        std::memcpy(s_text, s_rx + header, size_t(length));
        drop_front(header + length);
        data_frame(b0, length);
    }
}

int lobby_ingest_frame_bytes(const char* data, size_t length) {
    while (length > 0) {
        if (!g_lc.connected || !g_lc.ws_open) return -1;
        if (!rx_reserve(PSX_LOBBY_BUFFER_BYTES)) {
            lobby_drop("no memory for the receive buffer");
            return -1;
        }
        uint64_t room = s_rx_cap - g_lc.rx_len;
        if (room == 0) {  // cannot happen while the front frame fits the reserve; never spin on it
            lobby_drop("receive buffer full without a whole frame");
            return -1;
        }
        size_t take = length < room ? length : size_t(room);
        std::memcpy(s_rx + g_lc.rx_len, data, take);
        g_lc.rx_len += take;
        data += take;
        length -= take;
        drain_ws_pending();
    }
    return g_lc.connected ? 0 : -1;
}

/* ---------------------------------------------------------------------------------------------
 * Upgrade answer
 * ------------------------------------------------------------------------------------------- */

// The head's status line says 101: "HTTP/<version> 101", then a space or the line's end. A "101"
// anywhere else in the head (a header value, another status) is no upgrade.
static bool status_line_is_101(const char* head, size_t length) {
    const char* line_end = static_cast<const char*>(memmem(head, length, "\r\n", 2));
    const size_t line = line_end ? size_t(line_end - head) : length;
    if (line < 5 || std::memcmp(head, "HTTP/", 5) != 0) return false;
    const char* space = static_cast<const char*>(std::memchr(head, ' ', line));
    if (!space) return false;
    const size_t at = size_t(space - head) + 1;
    return line - at >= 3 && std::memcmp(head + at, "101", 3) == 0 && (line - at == 3 || head[at + 3] == ' ');
}

static bool same_text_ignoring_case(const char* a, size_t n, const char* b) {
    return std::strlen(b) == n && strncasecmp(a, b, n) == 0;
}

// The value of the head's header line with this name (case ignored), blanks around it trimmed;
// false when the head has none. Several lines of one name: the first.
static bool header_value(const char* head, size_t length, const char* name, const char** value, size_t* value_len) {
    const size_t name_len = std::strlen(name);
    const char* end = head + length;
    const char* line = static_cast<const char*>(memmem(head, length, "\r\n", 2));
    while (line && line + 2 < end) {
        line += 2;
        const char* eol = static_cast<const char*>(memmem(line, size_t(end - line), "\r\n", 2));
        if (!eol) eol = end;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', size_t(eol - line)));
        if (colon && size_t(colon - line) == name_len && strncasecmp(line, name, name_len) == 0) {
            const char* v = colon + 1;
            const char* v_end = eol;
            while (v < v_end && (*v == ' ' || *v == '\t')) ++v;
            while (v_end > v && (v_end[-1] == ' ' || v_end[-1] == '\t')) --v_end;
            *value = v;
            *value_len = size_t(v_end - v);
            return true;
        }
        line = eol < end ? eol : nullptr;
    }
    return false;
}

// Whether a comma-separated header value holds the token (case ignored).
static bool value_has_token(const char* v, size_t n, const char* token) {
    const char* end = v + n;
    while (v < end) {
        const char* comma = static_cast<const char*>(std::memchr(v, ',', size_t(end - v)));
        const char* item_end = comma ? comma : end;
        const char* a = v;
        const char* b = item_end;
        while (a < b && (*a == ' ' || *a == '\t')) ++a;
        while (b > a && (b[-1] == ' ' || b[-1] == '\t')) --b;
        if (same_text_ignoring_case(a, size_t(b - a), token)) return true;
        v = comma ? comma + 1 : end;
    }
    return false;
}

// What is wrong with a complete answer head (RFC 6455 4.1, the client's checks), or null when it
// accepts the upgrade: status 101, "Upgrade: websocket", "Connection: Upgrade", the accept key of
// the request's key, and no extension or subprotocol the client never asked for.
static const char* upgrade_refusal(const char* head, size_t length, char* why, size_t capacity) {
    if (!status_line_is_101(head, length)) {
        const char* eol = static_cast<const char*>(memmem(head, length, "\r\n", 2));
        size_t n = eol ? size_t(eol - head) : length;
        if (n > 80) n = 80;
        std::snprintf(why, capacity, "answered \"%.*s\" instead of 101", int(n), head);
        for (char* p = why; *p; ++p)
            if (uint8_t(*p) < 0x20) *p = '?';
        return why;
    }
    const char* v = nullptr;
    size_t n = 0;
    if (!header_value(head, length, "Upgrade", &v, &n) || !same_text_ignoring_case(v, n, "websocket"))
        return "answered 101 without \"Upgrade: websocket\"";
    if (!header_value(head, length, "Connection", &v, &n) || !value_has_token(v, n, "Upgrade"))
        return "answered 101 without \"Connection: Upgrade\"";
    char expected[QNET_WS_ACCEPT_KEY_BYTES];
    if (qnet_ws_accept_key(g_lc.ws_key, expected) != 0 || !header_value(head, length, "Sec-WebSocket-Accept", &v, &n) ||
        n != std::strlen(expected) || std::memcmp(v, expected, n) != 0)
        return "answered 101 with a Sec-WebSocket-Accept that is not its key's";
    if (header_value(head, length, "Sec-WebSocket-Extensions", &v, &n) && n)
        return "answered 101 with an extension the client did not ask for";
    if (header_value(head, length, "Sec-WebSocket-Protocol", &v, &n) && n)
        return "answered 101 with a subprotocol the client did not ask for";
    return nullptr;
}

int lobby_ingest_upgrade_bytes(const char* data, size_t length) {
    if (!g_lc.connected || g_lc.ws_open) return -1;
    if (g_lc.resp_head_len + length > PSX_LOBBY_BUFFER_BYTES - 1) {
        lobby_drop("lobby server at %s:%d sent an upgrade answer longer than %u bytes", g_lc.server_host,
                   g_lc.server_port, unsigned(PSX_LOBBY_BUFFER_BYTES - 1));
        return -1;
    }
    std::memcpy(g_lc.resp_head + g_lc.resp_head_len, data, length);
    g_lc.resp_head_len += length;
    g_lc.resp_head[g_lc.resp_head_len] = '\0';
    const char* end = static_cast<const char*>(memmem(g_lc.resp_head, size_t(g_lc.resp_head_len), "\r\n\r\n", 4));
    if (!end) return 0;
    size_t head_len = size_t(end - g_lc.resp_head) + 4;
    char why[160];
    if (const char* refusal = upgrade_refusal(g_lc.resp_head, head_len - 2, why, sizeof why)) {
        lobby_drop("lobby server at %s:%d %s", g_lc.server_host, g_lc.server_port, refusal);
        return -1;
    }
    if (!rx_reserve(PSX_LOBBY_BUFFER_BYTES)) {
        lobby_drop("no memory for the receive buffer");
        return -1;
    }
    g_lc.ws_open = 1;
    g_lc.rx_len = g_lc.resp_head_len - head_len;
    std::memcpy(s_rx, g_lc.resp_head + head_len, size_t(g_lc.rx_len));
    g_lc.resp_head_len = 0;
    lobby_flush_send_queue();
    drain_ws_pending();
    return g_lc.connected ? 0 : -1;
}

/* ---------------------------------------------------------------------------------------------
 * The connect worker
 * ------------------------------------------------------------------------------------------- */

// A fresh Sec-WebSocket-Key: 16 random bytes in base64.
static void draw_ws_key(char* key, size_t capacity) {
    uint8_t raw[kWsKeyRandomBytes];
    if (qnet_os_random_bytes(raw, sizeof raw) != 0) {
        uint64_t t = qnet_os_monotonic_ms() * 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < sizeof raw; ++i) raw[i] = uint8_t(t >> (8 * (i % 8))) ^ uint8_t(i * 131);
    }
    qnet_base64_encode(raw, sizeof raw, key, capacity);
}

// Sends the upgrade request with the attempt's Sec-WebSocket-Key in one send call.
static int lobby_send_ws_upgrade(int fd, const char* host, int32_t port, const char* path, const char* key) {
    char request[kUpgradeRequestBytes];
    int n = std::snprintf(request, sizeof request,
                          "GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                          "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n",
                          path, host, port, key);
    if (n < 0) return WORKER_UPGRADE;
    size_t len = size_t(n) < sizeof request ? size_t(n) : sizeof request - 1;
    return send(fd, request, len, MSG_NOSIGNAL) < 0 ? WORKER_UPGRADE : 0;
}

static int set_blocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
}

// One connect attempt of at most the connect timeout; true when the socket is connected.
static bool connect_with_timeout(int fd, const addrinfo* a) {
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) return true;
    if (errno != EINPROGRESS && errno != EWOULDBLOCK && errno != EAGAIN) return false;
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
        r = poll(&p, 1, int(PSX_LOBBY_CONNECT_TIMEOUT_MS));
    } while (r < 0 && errno == EINTR);
    if (r <= 0) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

// A connected blocking socket, or WORKER_RESOLVE / WORKER_CONNECT.
static int lobby_tcp_connect(const ConnectJob& job) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    char service[16];
    std::snprintf(service, sizeof service, "%d", job.port);
    addrinfo* results = nullptr;
    if (getaddrinfo(job.host, service, &hints, &results) != 0 || !results) return WORKER_RESOLVE;
    int fd = WORKER_CONNECT;
    for (addrinfo* a = results; a; a = a->ai_next) {
        if (g_connect_cancel.load(std::memory_order_acquire)) break;
        int s = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) continue;
        if (set_blocking(s, false) == 0 && connect_with_timeout(s, a) && set_blocking(s, true) == 0) {
            fd = s;
            break;
        }
        close(s);
    }
    freeaddrinfo(results);
    return fd;
}

static void publish(int fd, int rc, uint32_t gen) {
    g_connect_worker_fd = fd;
    g_connect_worker_rc = rc;
    g_connect_worker_gen = gen;
    g_connect_worker_done.store(1, std::memory_order_release);
}

static void* lobby_connect_worker(void* arg) {
    ConnectJob* job = static_cast<ConnectJob*>(arg);
    int fd = lobby_tcp_connect(*job);
    if (fd < 0) {
        publish(-1, attempt_current(job->gen) ? fd : WORKER_OUTDATED, job->gen);
    } else if (!attempt_current(job->gen)) {
        close(fd);
        publish(-1, WORKER_OUTDATED, job->gen);
    } else {
        int rc = lobby_send_ws_upgrade(fd, job->host, job->port, job->path, job->key);
        if (!attempt_current(job->gen) || rc != 0) {
            close(fd);
            publish(-1, attempt_current(job->gen) ? rc : WORKER_OUTDATED, job->gen);
        } else {
            publish(fd, WORKER_OK, job->gen);
        }
    }
    std::free(job);
    return nullptr;
}

static void note_peer_address() {
    g_lc.ws_peer_addr[0] = '\0';
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (getpeername(g_lc.fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return;
    const void* addr = peer.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr)
                       : peer.ss_family == AF_INET ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&peer)->sin_addr)
                                                   : nullptr;
    if (!addr || !inet_ntop(peer.ss_family, addr, g_lc.ws_peer_addr, sizeof g_lc.ws_peer_addr)) {
        g_lc.ws_peer_addr[0] = '\0';
        return;
    }
    if (std::strcmp(g_lc.ws_peer_addr, g_lc.server_host) != 0)
        std::fprintf(stderr, "psx_lobby: WS connected peer %s (url host %s)\n", g_lc.ws_peer_addr, g_lc.server_host);
}

static void lobby_finish_connect_worker() {
    if (g_connect_thread_valid) {
        pthread_join(g_connect_thread, nullptr);
        g_connect_thread_valid = 0;
    }
    g_lc_tcp_connecting = 0;
    g_connect_worker_done.store(0, std::memory_order_release);
    int fd = g_connect_worker_fd;
    g_connect_worker_fd = -1;
    if (g_connect_worker_gen != g_connect_gen.load() || g_connect_worker_rc != WORKER_OK) {
        if (fd >= 0) close(fd);
        return;
    }
    g_lc.fd = fd;
    set_blocking(fd, false);
    note_peer_address();
    g_lc.connected = 1;
    g_lc.ws_open = 0;
    g_lc.resp_head_len = 0;
    s_upgrade_since_ms = qnet_os_monotonic_ms();
}

/* ---------------------------------------------------------------------------------------------
 * Entry points
 * ------------------------------------------------------------------------------------------- */

const char* psx_lobby_default_url(void) {
    const char* env = std::getenv("PSX_NET_LOBBY_URL");
    return env && *env ? env : kDefaultUrl;
}

// Splits "host[:port][/path]" into the client's server fields.
static void split_url(const char* rest) {
    const char* slash = std::strchr(rest, '/');
    size_t authority_len = slash ? size_t(slash - rest) : std::strlen(rest);
    if (authority_len > kAuthorityMax) authority_len = kAuthorityMax;
    char authority[kAuthorityMax + 1];
    std::memcpy(authority, rest, authority_len);
    authority[authority_len] = '\0';
    copy_text(g_lc.server_path, sizeof g_lc.server_path, slash ? slash : "/", 127);
    const char* colon = std::strrchr(authority, ':');
    if (colon && !std::strchr(authority, ']')) {
        g_lc.server_port = int32_t(std::atoi(colon + 1));
        authority[colon - authority] = '\0';
    } else {
        g_lc.server_port = PSX_LOBBY_DEFAULT_PORT;
    }
    copy_text(g_lc.server_host, sizeof g_lc.server_host, authority, 127);
}

int psx_lobby_connect(const char* url) {
    if ((g_lc.connected && g_lc.fd >= 0) || g_lc_tcp_connecting) return 0;
    if (g_connect_thread_valid) {
        g_connect_cancel.store(1, std::memory_order_release);
        if (!g_connect_worker_done.load(std::memory_order_acquire)) {
            pthread_join(g_connect_thread, nullptr);
            g_connect_thread_valid = 0;
        }
        lobby_finish_connect_worker();
    }
    lobby_teardown_connection();
    lobby_client_reset_keep_identity();

    const char* chosen = url;
    if (!chosen) {
        const char* env = std::getenv("PSX_NET_LOBBY_URL");
        chosen = env && *env ? env : kDefaultLobbyHost;
    }
    if (std::strncmp(chosen, kSchemeWss, sizeof kSchemeWss - 1) == 0) return -1;
    if (std::strncmp(chosen, kSchemeWs, sizeof kSchemeWs - 1) == 0) chosen += sizeof kSchemeWs - 1;
    split_url(chosen);

    ConnectJob* job = static_cast<ConnectJob*>(std::malloc(sizeof(ConnectJob)));
    if (!job) return -3;
    job->gen = next_generation();
    std::memcpy(job->host, g_lc.server_host, sizeof job->host);
    job->port = g_lc.server_port;
    std::memcpy(job->path, g_lc.server_path, sizeof job->path);
    draw_ws_key(g_lc.ws_key, sizeof g_lc.ws_key);
    std::memcpy(job->key, g_lc.ws_key, sizeof job->key);
    g_connect_cancel.store(0, std::memory_order_release);
    g_connect_worker_done.store(0, std::memory_order_release);
    g_connect_worker_rc = -1;
    g_connect_worker_fd = -1;
    g_lc_tcp_connecting = 1;
    if (pthread_create(&g_connect_thread, nullptr, lobby_connect_worker, job) != 0) {
        std::free(job);
        g_lc_tcp_connecting = 0;
        return -3;
    }
    g_connect_thread_valid = 1;
    return 0;
}

int psx_lobby_connected(void) { return g_lc.connected && g_lc.fd >= 0 ? 1 : 0; }

int psx_lobby_connecting(void) {
    return g_lc_tcp_connecting || g_connect_thread_valid || g_connect_worker_done.load(std::memory_order_acquire) ? 1 : 0;
}

void psx_lobby_disconnect(void) {
    next_generation();
    g_connect_cancel.store(1, std::memory_order_release);
    g_lc_tcp_connecting = 0;
    if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
    lobby_teardown_connection();
    lobby_client_reset_keep_identity();
}

void psx_lobby_stop_worker(void) {
    psx_lobby_disconnect();
    if (!g_connect_thread_valid) return;
    pthread_join(g_connect_thread, nullptr);
    g_connect_thread_valid = 0;
    if (g_connect_worker_fd >= 0) close(g_connect_worker_fd);
    g_connect_worker_fd = -1;
    g_connect_worker_done.store(0, std::memory_order_release);
}

// Reads once without waiting: bytes read, 0 when nothing is pending, -1 for end of stream (errno
// then 0) or error.
static ssize_t receive_now(char* buf, size_t size) {
    ssize_t n;
    do {
        n = recv(g_lc.fd, buf, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    if (n == 0) errno = 0;
    return n == 0 ? -1 : n;
}

// A server that accepted the TCP connection but never finishes its upgrade answer would leave
// the client "connected" for ever; after the time-out the attempt ends with a line.
static void end_overdue_upgrade() {
    const uint32_t limit = env_time_limit_ms(PSX_LOBBY_UPGRADE_TIMEOUT_MS);
    if (qnet_os_monotonic_ms() - s_upgrade_since_ms < limit) return;
    lobby_drop("no WebSocket upgrade answer from %s:%d within %u ms", g_lc.server_host, g_lc.server_port,
               unsigned(limit));
}

// End of stream or a failed receive: said with its cause.
static void drop_on_receive() {
    if (errno == 0)
        lobby_drop("lobby server at %s:%d ended the connection", g_lc.server_host, g_lc.server_port);
    else
        lobby_drop("receiving from %s:%d failed: %s", g_lc.server_host, g_lc.server_port, std::strerror(errno));
}

void psx_lobby_pump(void) {
    if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
    if (!g_lc.connected || g_lc.fd < 0) return;
    char buf[PSX_LOBBY_BUFFER_BYTES];
    if (!g_lc.ws_open) {
        ssize_t n = receive_now(buf, sizeof buf);
        if (n < 0) drop_on_receive();
        else if (n > 0) lobby_ingest_upgrade_bytes(buf, size_t(n));
        if (g_lc.connected && !g_lc.ws_open) end_overdue_upgrade();
        return;
    }
    lobby_flush_send_queue();
    drain_ws_pending();
    for (int reads = 0; reads < kReadsPerPump && g_lc.connected; ++reads) {
        ssize_t n = receive_now(buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            drop_on_receive();
            return;
        }
        if (lobby_ingest_frame_bytes(buf, size_t(n)) != 0) return;
    }
    if (g_lc.connected) lobby_latency_pump();
}
