// The ICE round-trip probe (see qnet_ice_rtt.h).
#include "net/qnet_ice_rtt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"
#include "net/qnet_rtt_probe.h"

static constexpr char kMagic[] = "QNETIR1";
// Larger than the 159 accepted bytes, so an oversized datagram arrives with its excess length
// visible and is dropped, not cut down to one that looks valid.
static constexpr int kReadBytes = 255;
// At one ping every 2 s, a pong can still be matched about 16 s after its ping; the ninth ping
// takes the first one's slot.
static constexpr uint32_t kWaitingPings = 8;

// Zeroed on allocation, which matters for two fields: next_ping_ms at 0 makes the first ping due
// at once, and 0 in waiting marks an empty slot.
struct QNetIceRtt {
    QNetIceAgent* agent;
    QNetIceSignalCallback on_signal;
    void* user;
    int32_t rtt_ms;
    uint64_t next_ping_ms;
    uint64_t started_ms;  // opening, or the relay-only restart
    bool relay_retried;
    char path[QNET_ICE_RTT_PATH_BYTES];
    // Stamps of the pings still waiting for their pong; a pong that echoes anything else (a made-up
    // stamp would read as a 60 s round trip) or echoes one twice is ignored.
    uint64_t waiting[kWaitingPings];
    uint32_t next_waiting;
};

static bool take_waiting(QNetIceRtt* p, uint64_t stamp) {
    for (uint64_t& w : p->waiting)
        if (w != 0 && w == stamp) {
            w = 0;
            return true;
        }
    return false;
}

static void set_path(QNetIceRtt* p, const char* text) { std::snprintf(p->path, sizeof p->path, "%s", text); }

// The agent calls back on the caller's thread (from poll, push and gathering).
static void forward_signal(const QNetIceSignal* signal, void* context) {
    auto* p = static_cast<QNetIceRtt*>(context);
    if (p->on_signal) p->on_signal(signal, p->user);
}

int qnet_ice_rtt_open(QNetIceRtt** out, const QNetIceConfig* config, QNetIceSignalCallback on_signal, void* user) {
    if (!out) return -1;
    *out = nullptr;
    if (!config) return -1;
    auto* p = static_cast<QNetIceRtt*>(std::calloc(1, sizeof(QNetIceRtt)));
    if (!p) return -1;
    p->on_signal = on_signal;
    p->user = user;
    p->rtt_ms = -1;
    p->started_ms = qnet_os_monotonic_ms();
    set_path(p, "pending");
    p->agent = qnet_ice_agent_create(config, forward_signal, p);
    // An offerer's agent emits its description inside this call, so on_signal can run before *out
    // is set. The destroy below accepts a null agent.
    if (!p->agent || qnet_ice_agent_start_gathering(p->agent) != 0) {
        qnet_ice_agent_destroy(p->agent);
        std::free(p);
        return -1;
    }
    *out = p;
    return 0;
}

void qnet_ice_rtt_close(QNetIceRtt** handle) {
    if (!handle || !*handle) return;
    // The agent holds this probe as its callback context, so it goes first.
    qnet_ice_agent_destroy((*handle)->agent);
    std::free(*handle);
    *handle = nullptr;
}

void qnet_ice_rtt_push_signal(QNetIceRtt* probe, const QNetIceSignal* signal) {
    if (probe && probe->agent && signal) qnet_ice_agent_push_signal(probe->agent, signal);
}

int qnet_ice_rtt_state(const QNetIceRtt* probe) { return probe && probe->agent ? qnet_ice_agent_state(probe->agent) : 0; }

int qnet_ice_rtt_ms(const QNetIceRtt* probe) { return probe ? probe->rtt_ms : -1; }

void qnet_ice_rtt_selected_path(const QNetIceRtt* probe, char* out, size_t size) {
    if (!out || size == 0) return;
    const char* text = !probe ? "none" : probe->path[0] ? probe->path : "pending";
    std::snprintf(out, size, "%s", text);
}

static bool path_up(int state) { return state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED; }

// Until a path is up: notes a failure, and makes the one relay-only restart when it is due.
// true when the pump may go on to the datagrams.
static bool wait_for_path(QNetIceRtt* p, int state, uint64_t now) {
    if (path_up(state)) return true;
    const bool may_retry = !p->relay_retried && !qnet_ice_agent_is_force_relay(p->agent) && qnet_ice_agent_has_turn(p->agent);
    if (state == QNET_ICE_FAILED) set_path(p, "failed");
    // The wait runs from started_ms: opened at 10000, the probe still waits at 13499 and may
    // restart at 13500.
    if (!may_retry || state == QNET_ICE_FAILED || now - p->started_ms < QNET_ICE_RTT_RELAY_RETRY_MS) return false;
    // Set before the attempt, so a restart that fails is not tried again.
    p->relay_retried = true;
    if (qnet_ice_agent_restart_force_relay(p->agent) == 0) {
        p->started_ms = now;
        p->rtt_ms = -1;
        set_path(p, "pending");
    }
    qnet_ice_agent_poll(p->agent);
    // A successful restart put the state back to 0 first, so the value passed in is stale.
    state = qnet_ice_agent_state(p->agent);
    if (path_up(state)) return true;
    if (state == QNET_ICE_FAILED) set_path(p, "failed");
    return false;
}

// The third line of a probe datagram: what follows the second line feed, up to the next one.
static void third_line(const char* datagram, char* out, size_t size) {
    const char* first = std::strchr(datagram, '\n');
    const char* start = first ? std::strchr(first + 1, '\n') : nullptr;
    // Without a second line feed the start is the terminator, which yields an empty text. For
    // "QNETIR1\nPONG\n5000\n" the result is "5000".
    start = start ? start + 1 : datagram + std::strlen(datagram);
    size_t n = std::strcspn(start, "\n");
    if (n >= size) n = size - 1;
    std::memcpy(out, start, n);
    out[n] = '\0';
}

static void read_datagrams(QNetIceRtt* p) {
    for (;;) {
        char datagram[kReadBytes + 1];
        int length = 0;
        if (qnet_ice_agent_recv(p->agent, datagram, kReadBytes, &length) != 0 || length <= 0) return;
        if (length > int(QNET_ICE_RTT_DATAGRAM_MAX)) continue;
        datagram[length] = '\0';
        const size_t magic = sizeof kMagic - 1;
        if (std::strncmp(datagram, kMagic, magic) != 0 || datagram[magic] != '\n') continue;
        const char* second = datagram + magic + 1;
        const char* second_end = std::strchr(second, '\n');
        if (!second_end) continue;  // fewer than two line feeds
        char stamp[QNET_ICE_RTT_DATAGRAM_MAX + 1];
        third_line(datagram, stamp, sizeof stamp);
        // The length is compared as well as the letters, so "PINGS" is not taken for a ping.
        const size_t verb = size_t(second_end - second);
        if (verb == 4 && std::strncmp(second, "PING", 4) == 0) {
            char reply[QNET_ICE_RTT_DATAGRAM_MAX + 32];
            const int n = std::snprintf(reply, sizeof reply, "%s\nPONG\n%s\n", kMagic, stamp);
            // The stamp is echoed as text without being parsed. The fixed part is 14 characters,
            // so stamps of up to 81 get an answer and longer ones get none.
            if (n >= 1 && n <= int(QNET_ICE_RTT_REPLY_MAX)) (void)qnet_ice_agent_send(p->agent, reply, n);
        } else if (verb == 4 && std::strncmp(second, "PONG", 4) == 0) {
            uint64_t sent = 0;
            if (!qnet_rtt_parse_stamp(stamp, &sent)) continue;
            const int rtt = qnet_rtt_from_echo(sent, qnet_os_monotonic_ms());
            // The range is tested first, so a rejected time leaves the stamp waiting; take_waiting
            // then clears the slot.
            if (rtt >= 0 && take_waiting(p, sent)) p->rtt_ms = rtt;
        }
    }
}

// Must be called repeatedly, as the probe has no timer of its own. It polls the agent, checks the
// path, reads what arrived and finally pings when due; without a path it neither reads nor sends.
void qnet_ice_rtt_pump(QNetIceRtt* probe) {
    if (!probe || !probe->agent) return;
    qnet_ice_agent_poll(probe->agent);
    const uint64_t now = qnet_os_monotonic_ms();
    if (!wait_for_path(probe, qnet_ice_agent_state(probe->agent), now)) return;
    char kind[QNET_ICE_RTT_PATH_BYTES];
    qnet_ice_agent_selected_info(probe->agent, kind, sizeof kind, nullptr, 0, nullptr, 0);
    if (kind[0]) set_path(probe, kind);
    read_datagrams(probe);
    // Read again because a restart and the datagrams may have taken time, and the stamp should
    // hold the moment of sending.
    const uint64_t clock = qnet_os_monotonic_ms();
    if (clock < probe->next_ping_ms) return;
    char ping[64];
    const int n = std::snprintf(ping, sizeof ping, "%s\nPING\n%llu\n", kMagic, static_cast<unsigned long long>(clock));
    // The schedule advances only when the send succeeds; otherwise the next pump tries again with
    // a new stamp.
    if (qnet_ice_agent_send(probe->agent, ping, n) >= 0) {
        probe->next_ping_ms = clock + QNET_ICE_RTT_PING_PERIOD_MS;
        probe->waiting[probe->next_waiting] = clock ? clock : 1;
        probe->next_waiting = (probe->next_waiting + 1) % kWaitingPings;
    }
}
