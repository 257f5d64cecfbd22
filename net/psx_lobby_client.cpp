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

// What a new connection must not inherit from the old one: the match mark, the measurements,
// beacons and advertisement, and the socket.
static void lobby_teardown_connection() {
    g_lc.match_started = 0;
    lobby_latency_teardown();
    g_list_rtt_on_next_list = 0;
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

// Cuts every complete frame out of the receive buffer. A text frame is taken out of the buffer
// before its handler runs, because a handler may disconnect and so empty the buffer under us. A
// frame longer than any message the client reads is dropped as its bytes arrive, so the frames
// after it are found again and the connection stays; one longer than any server would send ends
// the connection.
static void drain_ws_pending() {
    while (g_lc.connected && g_lc.rx_len > 0) {
        if (g_lc.rx_skip) {
            const uint64_t n = g_lc.rx_skip < g_lc.rx_len ? g_lc.rx_skip : g_lc.rx_len;
            drop_front(n);
            g_lc.rx_skip -= n;
            continue;
        }
        if (g_lc.rx_len >= 2 && (uint8_t(s_rx[1]) & 0x80)) {  // servers never mask
            g_lc.rx_len = 0;
            return;
        }
        uint64_t header = 0, length = 0;
        if (!frame_at_front(&header, &length)) return;
        if (length > PSX_LOBBY_SKIP_MAX) {
            // No lobby server sends that much (a length with its top bit set is no length at all):
            // skipping it would leave the client connected but deaf for good. The connection is
            // dropped instead, so that the client shows it is gone and a new one can be made.
            std::fprintf(stderr, "psx_lobby: server frame of %llu bytes is not a lobby message \xE2\x80\x94 "
                                 "disconnecting\n",
                         (unsigned long long)length);
            psx_lobby_disconnect();
            return;
        }
        if (length > PSX_LOBBY_MESSAGE_MAX) {
            std::fprintf(stderr, "psx_lobby: server message of %llu bytes skipped (at most %u are read)\n",
                         (unsigned long long)length, unsigned(PSX_LOBBY_MESSAGE_MAX));
            g_lc.rx_skip = length > UINT64_MAX - header ? UINT64_MAX : header + length;
            continue;
        }
        if (!rx_reserve(header + length)) {
            psx_lobby_disconnect();
            return;
        }
        if (g_lc.rx_len < header + length) return;
        uint8_t opcode = uint8_t(s_rx[0]) & 0x0F;
        if (opcode == 1) {
            std::memcpy(s_text, s_rx + header, size_t(length));
            s_text[length] = '\0';
            drop_front(header + length);
            lobby_handle_message(s_text);
            continue;
        }
        drop_front(header + length);
        if (opcode == 8) {
            psx_lobby_disconnect();
            return;
        }
    }
}

int lobby_ingest_frame_bytes(const char* data, size_t length) {
    while (length > 0) {
        if (!g_lc.connected || !g_lc.ws_open) return -1;
        if (!rx_reserve(PSX_LOBBY_BUFFER_BYTES)) {
            psx_lobby_disconnect();
            return -1;
        }
        uint64_t room = s_rx_cap - g_lc.rx_len;
        if (room == 0) {  // cannot happen while the front frame fits the reserve; never spin on it
            psx_lobby_disconnect();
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

int lobby_ingest_upgrade_bytes(const char* data, size_t length) {
    if (!g_lc.connected || g_lc.ws_open) return -1;
    if (g_lc.resp_head_len + length > PSX_LOBBY_BUFFER_BYTES - 1) {
        psx_lobby_disconnect();
        return -1;
    }
    std::memcpy(g_lc.resp_head + g_lc.resp_head_len, data, length);
    g_lc.resp_head_len += length;
    g_lc.resp_head[g_lc.resp_head_len] = '\0';
    const char* end = static_cast<const char*>(memmem(g_lc.resp_head, size_t(g_lc.resp_head_len), "\r\n\r\n", 4));
    if (!end) return 0;
    size_t head_len = size_t(end - g_lc.resp_head) + 4;
    if (!status_line_is_101(g_lc.resp_head, head_len)) {
        psx_lobby_disconnect();
        return -1;
    }
    if (!rx_reserve(PSX_LOBBY_BUFFER_BYTES)) {
        psx_lobby_disconnect();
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

// Sends the upgrade request with a fresh Sec-WebSocket-Key in one send call.
static int lobby_send_ws_upgrade(int fd, const char* host, int32_t port, const char* path) {
    uint8_t raw[kWsKeyRandomBytes];
    if (qnet_os_random_bytes(raw, sizeof raw) != 0) {
        uint64_t t = qnet_os_monotonic_ms() * 0x9E3779B97F4A7C15ull;
        for (size_t i = 0; i < sizeof raw; ++i) raw[i] = uint8_t(t >> (8 * (i % 8))) ^ uint8_t(i * 131);
    }
    char key[32];
    qnet_base64_encode(raw, sizeof raw, key, sizeof key);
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
        int rc = lobby_send_ws_upgrade(fd, job->host, job->port, job->path);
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

// Reads once without waiting: bytes read, 0 when nothing is pending, -1 for end of stream or error.
static ssize_t receive_now(char* buf, size_t size) {
    ssize_t n;
    do {
        n = recv(g_lc.fd, buf, size, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    return n == 0 ? -1 : n;
}

// A server that accepted the TCP connection but never finishes its upgrade answer would leave
// the client "connected" for ever; after the time-out the attempt ends with a line.
static void end_overdue_upgrade() {
    const uint32_t limit = env_time_limit_ms(PSX_LOBBY_UPGRADE_TIMEOUT_MS);
    if (qnet_os_monotonic_ms() - s_upgrade_since_ms < limit) return;
    std::fprintf(stderr, "psx_lobby: no WebSocket upgrade answer from %s:%d within %u ms — disconnecting\n",
                 g_lc.server_host, g_lc.server_port, unsigned(limit));
    psx_lobby_disconnect();
}

void psx_lobby_pump(void) {
    if (g_connect_worker_done.load(std::memory_order_acquire)) lobby_finish_connect_worker();
    if (!g_lc.connected || g_lc.fd < 0) return;
    char buf[PSX_LOBBY_BUFFER_BYTES];
    if (!g_lc.ws_open) {
        ssize_t n = receive_now(buf, sizeof buf);
        if (n < 0) psx_lobby_disconnect();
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
            psx_lobby_disconnect();
            return;
        }
        if (lobby_ingest_frame_bytes(buf, size_t(n)) != 0) return;
    }
    if (g_lc.connected) lobby_latency_pump();
}
