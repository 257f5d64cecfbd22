// The ICE agent over libnice (see the header for the flow).
//
// Each libnice agent gets its own GLib main context and a thread that runs it; libnice's timers,
// socket reads and signals happen there (some signals also fire synchronously inside a libnice
// call on the emulation thread). Every callback only touches the mutex-guarded part of the agent.
// Replacing the libnice agent (relay-only restart, peer restart) first stops that thread, so no
// callback of the old agent can land in the freshly cleared rings.
#include "net/qnet_ice_state.h"

#include <arpa/inet.h>
#include <nice/agent.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "net/qnet_platform.h"

namespace {

constexpr uint16_t kDefaultServerPort = 3478;
constexpr size_t kHostText = 128;
constexpr size_t kUserText = 192;
constexpr size_t kPasswordText = 128;
constexpr size_t kBindText = 64;
constexpr uint32_t kComponent = 1;
constexpr guint kCloseWaitMs = 250;  // destroy waits at most this for TURN deallocations

int s_fault_block_direct;  // test fault, emulation thread only

}  // namespace

// create_nice fills the first five fields and destroy_nice resets them, while the configuration
// copies stay, so a replacement can be built from them. The later members fall into groups by who
// may touch them: shared ones under the mutex, copies, and those of the emulation thread.
struct QNetIceAgent {
    NiceAgent* nice;  // null after destroy or during a restart
    GMainContext* main_context;
    GMainLoop* loop;
    GThread* thread;
    guint stream;
    pthread_mutex_t mutex;
    int32_t state;

    QNetIceSignalCallback on_signal;
    void* context;

    // Shared with libnice's thread, under the mutex.
    uint8_t recv_data[QNET_ICE_RECV_SLOTS][QNET_ICE_DATAGRAM_MAX];
    uint16_t recv_length[QNET_ICE_RECV_SLOTS];
    // The read index is the oldest entry and the write index the next slot to fill. They are equal
    // both when the ring is empty and when it is full, so the count tells the two apart.
    uint32_t recv_read, recv_write, recv_count;
    char candidates[QNET_ICE_CANDIDATE_SLOTS][QNET_ICE_CANDIDATE_TEXT];
    uint32_t cand_read, cand_write, cand_count;
    uint8_t end_of_candidates;
    uint8_t pair_logged;

    // Configuration copies.
    char stun_host[kHostText];
    uint16_t stun_port;
    char turn_host[kHostText];
    char turn_user[kUserText];
    char turn_password[kPasswordText];
    uint16_t turn_port;
    uint32_t turn_count;  // 0 or 1
    char bind_address[kBindText];
    uint16_t local_port;
    uint8_t offerer;
    uint8_t force_relay;

    // Emulation thread.
    uint8_t remote_description_set;
    uint8_t gathered;
    // An answerer was asked to gather before the peer's description came; push_description or a
    // permission signal picks it up.
    uint8_t gathering_waiting;
    // Survives clear_agent_run, so one agent makes at most one relay-only restart of its own.
    uint8_t relay_fallback_done;
    uint32_t remote_candidates;
    uint32_t remote_public;
};

namespace {

// Holds the mutex for a scope. The mutex is created with default attributes and must not be locked
// twice by one thread, so code under a Lock must not call a function that takes another.
struct Lock {
    explicit Lock(QNetIceAgent* a) : agent(a) { pthread_mutex_lock(&agent->mutex); }
    ~Lock() { pthread_mutex_unlock(&agent->mutex); }
    QNetIceAgent* agent;
};

// Copies text cut to capacity - 1 characters.
void copy_text(char* out, size_t capacity, const char* text) {
    if (!out || capacity == 0) return;
    const size_t n = text ? strnlen(text, capacity - 1) : 0;
    if (n) std::memcpy(out, text, n);
    out[n] = '\0';
}

// The line is a slice without its own terminator, hence the explicit length and memcmp instead of
// strstr.
bool has_relay_type(const char* line, size_t length) {
    static const char kRelay[] = " typ relay";
    const size_t n = sizeof kRelay - 1;
    for (size_t i = 0; i + n <= length; ++i)
        if (std::memcmp(line + i, kRelay, n) == 0) return true;
    return false;
}

bool is_candidate_line(const char* line, size_t length) {
    size_t i = 0;
    while (i < length && (line[i] == ' ' || line[i] == '\t')) ++i;
    const char* rest = line + i;
    const size_t left = length - i;
    return (left >= 12 && std::memcmp(rest, "a=candidate:", 12) == 0) ||
           (left >= 10 && std::memcmp(rest, "candidate:", 10) == 0);
}

// Copies the description line by line, keeping candidate lines only when keep_relay says so and
// they are relay candidates. -1 when the result does not fit.
int filter_description(const char* description, char* out, size_t capacity, bool keep_relay) {
    size_t used = 0;
    const char* p = description;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t raw = end ? size_t(end - p) : std::strlen(p);
        size_t length = raw;
        // A carriage return is dropped, so the copy ends its lines in a bare line feed, and a last
        // line without one gains it.
        if (length > 0 && p[length - 1] == '\r') --length;
        const bool keep = !is_candidate_line(p, length) || (keep_relay && has_relay_type(p, length));
        if (keep) {
            // The 2 covers the line feed and the final terminator: a first line of 7 characters
            // needs a capacity of 9.
            if (used + length + 2 > capacity) return -1;
            std::memcpy(out + used, p, length);
            used += length;
            out[used++] = '\n';
        }
        p += raw + (end ? 1 : 0);
    }
    if (used + 1 > capacity) return -1;
    out[used] = '\0';
    return 0;
}

const char* candidate_type(const char* candidate) {
    if (!candidate || !*candidate) return "unknown";
    if (std::strstr(candidate, " typ relay")) return "relay";
    if (std::strstr(candidate, " typ srflx")) return "srflx";
    if (std::strstr(candidate, " typ prflx")) return "prflx";
    if (std::strstr(candidate, " typ host")) return "host";
    return "unknown";
}

// The callback gets a pointer to a per-thread buffer that the next signal on this thread
// overwrites, so it must copy what it wants to keep. Call this without holding the mutex, since
// the callback may come back into the agent.
void emit(QNetIceAgent* a, int32_t kind, uint8_t flag, const char* text) {
    if (!a->on_signal) return;
    static thread_local QNetIceSignal signal;  // 2 KiB: kept off the caller's stack
    signal.kind = kind;
    signal.flag = flag;
    copy_text(signal.text, sizeof signal.text, text);
    a->on_signal(&signal, a->context);
}

// Callbacks, on libnice's thread (or inside a libnice call).

void log_selected_pair(QNetIceAgent* a);

void on_state_changed(NiceAgent*, guint, guint, guint state, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    {
        Lock lock(a);
        // Component states are taken over by number; 0 and values beyond 5 become 0, which
        // qnet_ice_state_name calls idle.
        a->state = state >= 1 && state <= 5 ? int32_t(state) : 0;
    }
    // The Lock scope has ended above because log_selected_pair takes the same mutex.
    if (state == QNET_ICE_CONNECTED || state == QNET_ICE_COMPLETED) log_selected_pair(a);
    if (state == QNET_ICE_FAILED) std::printf("qnet_ice: state=FAILED (check STUN/TURN / NAT path)\n");
}

// Queues the candidate as text for qnet_ice_agent_poll, which emits it on the caller's thread. In
// relay-only mode other kinds are dropped here, before they can be signalled.
void on_candidate(NiceAgent* nice, NiceCandidate* candidate, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    gchar* text = nice_agent_generate_local_candidate_sdp(nice, candidate);
    if (!text) return;
    if (*text && (!a->force_relay || std::strstr(text, " typ relay"))) {
        Lock lock(a);
        // A full ring gives up its oldest entry: read equals write then, so moving read on frees
        // the slot about to be written.
        if (a->cand_count == QNET_ICE_CANDIDATE_SLOTS) {
            a->cand_read = (a->cand_read + 1) % QNET_ICE_CANDIDATE_SLOTS;
            --a->cand_count;
        }
        copy_text(a->candidates[a->cand_write], QNET_ICE_CANDIDATE_TEXT, text);
        a->cand_write = (a->cand_write + 1) % QNET_ICE_CANDIDATE_SLOTS;
        ++a->cand_count;
    }
    g_free(text);
}

// Leaves just a flag, so the end mark is emitted by the poll after the candidates queued before
// it.
void on_gathering_done(NiceAgent*, guint, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    Lock lock(a);
    a->end_of_candidates = 1;
}

void on_receive(NiceAgent*, guint, guint, guint length, gchar* data, gpointer user) {
    auto* a = static_cast<QNetIceAgent*>(user);
    // A datagram that would not fit a slot is dropped whole, as a cut one would be passed on as if
    // complete.
    if (length < 1 || length > QNET_ICE_DATAGRAM_MAX) return;
    Lock lock(a);
    if (a->recv_count == QNET_ICE_RECV_SLOTS) {
        a->recv_read = (a->recv_read + 1) % QNET_ICE_RECV_SLOTS;
        --a->recv_count;
    }
    std::memcpy(a->recv_data[a->recv_write], data, length);
    a->recv_length[a->recv_write] = uint16_t(length);
    a->recv_write = (a->recv_write + 1) % QNET_ICE_RECV_SLOTS;
    ++a->recv_count;
}

// The agent's thread. Its context is made the thread default so that the completion of an
// asynchronous libnice call started here is delivered here too.
gpointer run_loop(gpointer loop) {
    // Runs until quit_loop or closed ends the loop, after which g_thread_join in destroy_nice can
    // return.
    GMainLoop* l = static_cast<GMainLoop*>(loop);
    g_main_context_push_thread_default(g_main_loop_get_context(l));
    g_main_loop_run(l);
    g_main_context_pop_thread_default(g_main_loop_get_context(l));
    return nullptr;
}

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void closed(GObject*, GAsyncResult*, gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); }

// Runs on the agent's thread through g_main_context_invoke. Completion calls closed, which ends
// the loop and with it the thread.
gboolean close_on_loop(gpointer agent) {
    auto* a = static_cast<QNetIceAgent*>(agent);
    nice_agent_close_async(a->nice, closed, a->loop);
    return G_SOURCE_REMOVE;
}

// libnice wants numeric server addresses.
bool resolve_ipv4(const char* host, uint16_t port, char* out, size_t capacity) {
    sockaddr_in address;
    if (qnet_os_resolve_sockaddr(host, port, &address) != 0) return false;
    return inet_ntop(AF_INET, &address.sin_addr, out, socklen_t(capacity)) != nullptr;
}

// Selected candidates as lines and addresses as "ip:port"; false when none is selected.
bool selected_pair(QNetIceAgent* a, char* local_line, char* remote_line, size_t line_capacity, char* local_addr,
                   char* remote_addr, size_t addr_capacity) {
    if (!a->nice) return false;
    NiceCandidate* local = nullptr;
    NiceCandidate* remote = nullptr;
    // The candidates belong to libnice and must not be freed here. A pair without a local side
    // counts as none, while a missing remote side leaves its texts empty.
    if (!nice_agent_get_selected_pair(a->nice, a->stream, kComponent, &local, &remote) || !local) return false;
    gchar* text = nice_agent_generate_local_candidate_sdp(a->nice, local);
    copy_text(local_line, line_capacity, text);
    g_free(text);
    text = remote ? nice_agent_generate_local_candidate_sdp(a->nice, remote) : nullptr;
    copy_text(remote_line, line_capacity, text);
    g_free(text);
    char ip[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&local->addr, ip);
    std::snprintf(local_addr, addr_capacity, "%s:%u", ip, nice_address_get_port(&local->addr));
    remote_addr[0] = '\0';
    if (remote) {
        nice_address_to_string(&remote->addr, ip);
        std::snprintf(remote_addr, addr_capacity, "%s:%u", ip, nice_address_get_port(&remote->addr));
    }
    return true;
}

// Can be reached from more than one thread. The mutex is released during the libnice query, so
// pair_logged is tested again before it is set; that keeps two overlapping calls from both
// printing. When no pair is available yet the flag stays 0 and a later state change tries again.
void log_selected_pair(QNetIceAgent* a) {
    {
        Lock lock(a);
        if (a->pair_logged) return;
    }
    char local[QNET_ICE_CANDIDATE_TEXT], remote[QNET_ICE_CANDIDATE_TEXT], local_addr[96], remote_addr[96];
    if (!selected_pair(a, local, remote, sizeof local, local_addr, remote_addr, sizeof local_addr)) return;
    {
        Lock lock(a);
        if (a->pair_logged) return;
        a->pair_logged = 1;
    }
    std::printf("qnet_ice: selected candidates\n  local:  %s\n  remote: %s\n", *local ? local : "(none)",
                *remote ? remote : "(none)");
    const char* local_type = candidate_type(local);
    const char* remote_type = candidate_type(remote);
    if (a->force_relay && !(std::strcmp(local_type, "relay") == 0 && std::strcmp(remote_type, "relay") == 0))
        std::printf("qnet_ice: force_relay but pair is local=%s remote=%s (libnice still gathers local host; "
                    "non-relay was stripped from signaled SDP/trickle)\n",
                    local_type, remote_type);
    std::printf("qnet_ice: selected addresses local=%s remote=%s\n", local_addr, remote_addr);
}

// Creates the libnice agent, its context and thread from the configuration copies.
int create_nice(QNetIceAgent* a) {
    a->main_context = g_main_context_new();
    a->loop = g_main_loop_new(a->main_context, FALSE);
    a->nice = nice_agent_new_full(a->main_context, NICE_COMPATIBILITY_RFC5245, NICE_AGENT_OPTION_ICE_TRICKLE);
    // From here ok gates the steps. A failure returns -1 with the parts built so far still in
    // place, and the caller releases them through destroy_nice.
    bool ok = a->nice != nullptr;
    if (ok) {
        // UDP only, and no UPnP discovery: nothing but the configured servers and the peer.
        g_object_set(a->nice, "controlling-mode", a->offerer ? TRUE : FALSE, "ice-tcp", FALSE, "upnp", FALSE,
                     nullptr);
        // Relay-only must hold for what this side sends too, not only for what it signals: without
        // it libnice would pair its host candidates with the peer's relay address.
        if (a->force_relay) g_object_set(a->nice, "force-relay", TRUE, nullptr);
        // A STUN name that does not resolve is passed over and creation goes on without it, unlike
        // a TURN name, which makes creation fail.
        if (a->stun_host[0] && !a->force_relay) {
            char ip[INET_ADDRSTRLEN];
            const uint16_t port = a->stun_port ? a->stun_port : kDefaultServerPort;
            if (resolve_ipv4(a->stun_host, port, ip, sizeof ip))
                g_object_set(a->nice, "stun-server", ip, "stun-server-port", guint(port), nullptr);
        }
        // One stream with a single component; libnice answers 0 on failure, which also marks no
        // stream in the struct.
        a->stream = nice_agent_add_stream(a->nice, kComponent);
        ok = a->stream != 0;
    }
    if (ok && a->bind_address[0]) {
        NiceAddress address;
        nice_address_init(&address);
        ok = nice_address_set_from_string(&address, a->bind_address) && nice_agent_add_local_address(a->nice, &address);
    }
    // The same port as minimum and maximum pins libnice to it; 0 leaves the choice open.
    if (ok && a->local_port) nice_agent_set_port_range(a->nice, a->stream, kComponent, a->local_port, a->local_port);
    if (ok && a->turn_count) {
        char ip[INET_ADDRSTRLEN];
        const uint16_t port = a->turn_port ? a->turn_port : kDefaultServerPort;
        ok = resolve_ipv4(a->turn_host, port, ip, sizeof ip) &&
             nice_agent_set_relay_info(a->nice, a->stream, kComponent, ip, port, a->turn_user, a->turn_password,
                                       NICE_RELAY_TYPE_TURN_UDP);
    }
    if (ok) {
        // Handlers and the receive callback are attached before the thread starts and before
        // gathering, so no early event is lost.
        g_signal_connect(a->nice, "component-state-changed", G_CALLBACK(on_state_changed), a);
        g_signal_connect(a->nice, "new-candidate-full", G_CALLBACK(on_candidate), a);
        g_signal_connect(a->nice, "candidate-gathering-done", G_CALLBACK(on_gathering_done), a);
        ok = nice_agent_attach_recv(a->nice, a->stream, kComponent, a->main_context, on_receive, a);
    }
    if (ok) a->thread = g_thread_try_new("qnet-ice", run_loop, a->loop, nullptr);
    return ok && a->thread ? 0 : -1;
}

// Stops the thread, then releases the libnice agent and drains what it left in the context.
void destroy_nice(QNetIceAgent* a) {
    // Each part is tested before it is released and nulled after, so this also works for a
    // half-built agent, and a second call does nothing.
    if (a->thread) {
        // Give the TURN allocations back to the server, but never wait long for it.
        g_main_context_invoke(a->main_context, close_on_loop, a);
        // Whichever comes first, the finished close or this timer, quits the loop and lets the
        // join return.
        GSource* give_up = g_timeout_source_new(kCloseWaitMs);
        g_source_set_callback(give_up, quit_loop, a->loop, nullptr);
        g_source_attach(give_up, a->main_context);
        g_source_unref(give_up);
        g_thread_join(a->thread);
        a->thread = nullptr;
    }
    if (a->nice) {
        // The object may outlive this unref if something else still holds it, so the handlers that
        // point at the agent are cut off first.
        g_signal_handlers_disconnect_by_data(a->nice, a);
        g_object_unref(a->nice);
        a->nice = nullptr;
    }
    if (a->main_context) {
        // A late close completion may still quit the (stopped) loop here, so the loop goes last.
        while (g_main_context_iteration(a->main_context, FALSE)) {
        }
        g_main_context_unref(a->main_context);
    }
    a->main_context = nullptr;
    if (a->loop) g_main_loop_unref(a->loop);
    a->loop = nullptr;
    a->stream = 0;
}

// Everything a replaced libnice agent leaves behind: rings, flags, remote counters, state.
void clear_agent_run(QNetIceAgent* a) {
    {
        Lock lock(a);
        a->end_of_candidates = 0;
        a->recv_read = a->recv_write = a->recv_count = 0;
        a->cand_read = a->cand_write = a->cand_count = 0;
        a->pair_logged = 0;
        a->state = 0;
    }
    // With this at 0 the peer's next description counts as a first one, not as another restart.
    a->remote_description_set = 0;
    a->gathered = 0;
    a->gathering_waiting = 0;
    a->remote_candidates = 0;
    a->remote_public = 0;
}

// A fresh libnice agent; relay_only switches to relay-only mode while no libnice thread runs
// (the candidate callback reads the mode).
int replace_nice(QNetIceAgent* a, bool relay_only) {
    destroy_nice(a);
    if (relay_only) {
        a->force_relay = 1;
        a->relay_fallback_done = 1;
    }
    clear_agent_run(a);
    if (create_nice(a) == 0) return 0;
    // After this nice is null: sending and gathering answer -1, and pushed descriptions and
    // candidates are ignored.
    destroy_nice(a);
    return -1;
}

int gather_now(QNetIceAgent* a) {
    if (a->gathered) return 0;
    if (!nice_agent_gather_candidates(a->nice, a->stream)) return -1;
    a->gathered = 1;
    a->gathering_waiting = 0;
    // Candidates wait in the ring until a poll, so the description emitted below goes out ahead of
    // them.
    gchar* description = nice_agent_generate_local_sdp(a->nice);
    if (!description) return -1;
    static thread_local char relay_only[QNET_ICE_DESCRIPTION_MAX];
    const char* text = description;
    if (a->force_relay && qnet_ice_relay_only_description(description, relay_only, sizeof relay_only) == 0)
        text = relay_only;
    emit(a, QNET_ICE_SIGNAL_LOCAL_DESCRIPTION, 0, text);
    g_free(description);
    return 0;
}

// The fifth blank-separated field of a candidate line, after an optional "a=" and "candidate:".
bool candidate_address(const char* candidate, char* out, size_t capacity) {
    const char* p = candidate;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, "a=", 2) == 0) p += 2;
    if (std::strncmp(p, "candidate:", 10) == 0) p += 10;
    for (int field = 0; field < 5; ++field) {
        while (*p == ' ') ++p;
        const char* start = p;
        while (*p && *p != ' ' && *p != '\r' && *p != '\n') ++p;
        if (p == start) return false;
        if (field == 4) {
            const size_t n = size_t(p - start);
            if (n + 1 > capacity) return false;
            std::memcpy(out, start, n);
            out[n] = '\0';
            return true;
        }
    }
    return false;
}

void push_description(QNetIceAgent* a, const char* text) {
    // A second description means the peer started over, so the libnice agent is replaced before
    // the new text is read. With a TURN server configured the replacement is relay-only.
    if (a->remote_description_set) {
        const bool adopt_relay = a->turn_count && !a->force_relay;
        if (adopt_relay) std::printf("qnet_ice: peer ICE restart — adopting force_relay\n");
        if (replace_nice(a, adopt_relay) != 0) return;
    }
    if (!a->nice) return;
    static thread_local char filtered[QNET_ICE_DESCRIPTION_MAX];
    // The test fault removes every candidate line, relay ones included, as long as this agent is
    // not relay-only.
    if (s_fault_block_direct && !a->force_relay) {
        if (filter_description(text, filtered, sizeof filtered, false) == 0) text = filtered;
    } else if (a->force_relay && qnet_ice_relay_only_description(text, filtered, sizeof filtered) == 0) {
        text = filtered;
    }
    // On a parse error remote_description_set stays 0, so the next description is again treated as
    // the first.
    if (nice_agent_parse_remote_sdp(a->nice, text) < 0) return;
    a->remote_description_set = 1;
    // An answerer starts gathering here, once it knows the peer's description; gather_now ignores
    // a repeat.
    if (a->gathering_waiting || !a->offerer) gather_now(a);
}

void push_candidate(QNetIceAgent* a, const char* text) {
    if (!a->nice) return;
    if (a->force_relay && !std::strstr(text, " typ relay")) return;
    if (s_fault_block_direct && !a->force_relay) return;
    ++a->remote_candidates;
    if (qnet_ice_candidate_is_public(text)) ++a->remote_public;
    // libnice reads only the attribute form.
    char line[QNET_ICE_SIGNAL_TEXT + 2];
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    // "candidate:1 ..." becomes "a=candidate:1 ...", and a text that has the prefix keeps it; the
    // 2 extra bytes in the buffer make room for it.
    std::snprintf(line, sizeof line, "%s%s", std::strncmp(p, "a=", 2) == 0 ? "" : "a=", p);
    const size_t n = std::strcspn(line, "\r\n");
    line[n] = '\0';
    NiceCandidate* candidate = nice_agent_parse_remote_candidate_sdp(a->nice, a->stream, line);
    if (!candidate) return;
    // A one-element list on the stack is enough, because libnice copies the candidate; that is
    // also why it is freed right after.
    GSList list = {candidate, nullptr};
    nice_agent_set_remote_candidates(a->nice, a->stream, kComponent, &list);
    nice_candidate_free(candidate);
}

}  // namespace

extern "C" {

QNetIceAgent* qnet_ice_agent_create(const QNetIceConfig* config, QNetIceSignalCallback on_signal, void* context) {
    if (!config) return nullptr;
    // Zeroed memory gives empty rings, state 0 and null pointers, which lets destroy run after a
    // create_nice that stopped early.
    auto* a = static_cast<QNetIceAgent*>(std::calloc(1, sizeof(QNetIceAgent)));
    if (!a) return nullptr;
    pthread_mutex_init(&a->mutex, nullptr);
    a->on_signal = on_signal;
    a->context = context;
    copy_text(a->stun_host, sizeof a->stun_host, config->stun_host);
    a->stun_port = config->stun_port;
    copy_text(a->turn_host, sizeof a->turn_host, config->turn_host);
    copy_text(a->turn_user, sizeof a->turn_user, config->turn_user);
    copy_text(a->turn_password, sizeof a->turn_password, config->turn_password);
    a->turn_port = config->turn_port;
    // TURN counts as configured when the host is not empty and both credentials are given; an
    // empty user or password text is accepted.
    a->turn_count = a->turn_host[0] && config->turn_user && config->turn_password ? 1 : 0;
    copy_text(a->bind_address, sizeof a->bind_address, config->bind_address);
    a->local_port = config->local_port;
    a->offerer = config->offerer ? 1 : 0;
    a->force_relay = config->force_relay ? 1 : 0;
    if (a->force_relay) {
        if (a->turn_count)
            std::printf("qnet_ice: force_relay — strip non-relay from SDP/trickle (no STUN/srflx; libnice may still "
                        "gather local host)\n");
        else
            std::printf("qnet_ice: force_relay set but no TURN server in QNetIceConfig — agent created without relay\n");
    }
    // Comes last because it reads the copies above and starts the thread that uses the mutex.
    if (create_nice(a) != 0) {
        qnet_ice_agent_destroy(a);
        return nullptr;
    }
    return a;
}

void qnet_ice_agent_destroy(QNetIceAgent* a) {
    if (!a) return;
    // The thread must have ended before the mutex and the memory it uses go away.
    destroy_nice(a);
    pthread_mutex_destroy(&a->mutex);
    std::free(a);
}

int qnet_ice_agent_start_gathering(QNetIceAgent* a) {
    if (!a || !a->nice) return -1;
    // An answerer is told 0 here although nothing has started; gathering follows when the
    // description or a permission arrives.
    if (!a->offerer && !a->remote_description_set) {
        a->gathering_waiting = 1;
        return 0;
    }
    return gather_now(a);
}

void qnet_ice_agent_poll(QNetIceAgent* a) {
    if (!a) return;
    char line[QNET_ICE_CANDIDATE_TEXT];
    // The slot count bounds the loop, so a thread that keeps adding candidates cannot hold the
    // caller here.
    for (uint32_t i = 0; i < QNET_ICE_CANDIDATE_SLOTS; ++i) {
        {
            Lock lock(a);
            if (a->cand_count == 0) break;
            std::memcpy(line, a->candidates[a->cand_read], sizeof line);
            a->cand_read = (a->cand_read + 1) % QNET_ICE_CANDIDATE_SLOTS;
            --a->cand_count;
        }
        emit(a, QNET_ICE_SIGNAL_LOCAL_CANDIDATE, 0, line);
    }
    bool done;
    {
        Lock lock(a);
        // Read and cleared under one lock, so the end mark goes out once, and after the candidates
        // taken above.
        done = a->end_of_candidates != 0;
        a->end_of_candidates = 0;
    }
    if (done) emit(a, QNET_ICE_SIGNAL_END_OF_CANDIDATES, 0, "");
}

void qnet_ice_agent_push_signal(QNetIceAgent* a, const QNetIceSignal* signal) {
    if (!a || !signal) return;
    switch (signal->kind) {
    case QNET_ICE_SIGNAL_REMOTE_DESCRIPTION:
        if (signal->text[0]) push_description(a, signal->text);
        break;
    case QNET_ICE_SIGNAL_REMOTE_CANDIDATE:
        if (signal->text[0]) push_candidate(a, signal->text);
        break;
    case QNET_ICE_SIGNAL_END_OF_CANDIDATES:
        if (a->nice) nice_agent_peer_candidate_gathering_done(a->nice, a->stream);
        break;
    case QNET_ICE_SIGNAL_GATHER_PERMISSION:
        // The flag sets the role: 1 makes this side the offerer, which needs no remote description
        // and so can start a gathering that was waiting.
        a->offerer = signal->flag ? 1 : 0;
        if (a->nice) g_object_set(a->nice, "controlling-mode", a->offerer ? TRUE : FALSE, nullptr);
        if (a->offerer && a->gathering_waiting && a->nice) gather_now(a);
        break;
    default:
        break;
    }
}

int qnet_ice_agent_state(const QNetIceAgent* a) {
    if (!a) return 0;
    auto* agent = const_cast<QNetIceAgent*>(a);
    Lock lock(agent);
    return agent->state;
}

const char* qnet_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state <= 5 ? kNames[state] : "unknown";
}

int qnet_ice_agent_send(QNetIceAgent* a, const void* data, int length) {
    if (!a || !a->nice || !data || length <= 0) return -1;
    const int state = qnet_ice_agent_state(a);
    if (state != QNET_ICE_CONNECTED && state != QNET_ICE_COMPLETED) return -1;
    const gint sent = nice_agent_send(a->nice, a->stream, kComponent, guint(length), static_cast<const gchar*>(data));
    return sent == length ? length : -1;
}

int qnet_ice_agent_recv(QNetIceAgent* a, void* buffer, int capacity, int* length) {
    if (length) *length = 0;
    if (!a || !buffer || capacity <= 0 || !length) return -1;
    Lock lock(a);
    if (a->recv_count == 0) return -1;
    // A datagram longer than capacity is cut and its rest is lost, since the slot is released
    // below.
    const int n = a->recv_length[a->recv_read] > capacity ? capacity : a->recv_length[a->recv_read];
    std::memcpy(buffer, a->recv_data[a->recv_read], size_t(n));
    a->recv_read = (a->recv_read + 1) % QNET_ICE_RECV_SLOTS;
    --a->recv_count;
    *length = n;
    return 0;
}

void qnet_ice_agent_selected_info(QNetIceAgent* a, char* kind, size_t kind_capacity, char* local,
                                  size_t local_capacity, char* remote, size_t remote_capacity) {
    // copy_text ignores a null target, so callers may pass null and 0 for what they do not want,
    // as the round-trip probe does.
    copy_text(kind, kind_capacity, "");
    copy_text(local, local_capacity, "");
    copy_text(remote, remote_capacity, "");
    if (!a) return;
    char local_line[QNET_ICE_CANDIDATE_TEXT], remote_line[QNET_ICE_CANDIDATE_TEXT], local_addr[96], remote_addr[96];
    if (!selected_pair(a, local_line, remote_line, sizeof local_line, local_addr, remote_addr, sizeof local_addr)) {
        copy_text(kind, kind_capacity, "unknown");
        return;
    }
    copy_text(kind, kind_capacity, qnet_ice_pair_kind(local_line, remote_line));
    copy_text(local, local_capacity, local_addr);
    copy_text(remote, remote_capacity, remote_addr);
}

int qnet_ice_agent_has_turn(const QNetIceAgent* a) { return a && a->turn_count ? 1 : 0; }
int qnet_ice_agent_is_force_relay(const QNetIceAgent* a) { return a && a->force_relay ? 1 : 0; }
int qnet_ice_agent_relay_fallback_done(const QNetIceAgent* a) { return a && a->relay_fallback_done ? 1 : 0; }

int qnet_ice_agent_remote_only_private(const QNetIceAgent* a) {
    // With no candidate counted yet the answer is 0. Candidates pushed one by one are counted, not
    // those inside a description.
    return a && a->remote_candidates > 0 && a->remote_public == 0 ? 1 : 0;
}

void qnet_ice_agent_mark_relay_fallback_done(QNetIceAgent* a) {
    if (a) a->relay_fallback_done = 1;
}

int qnet_ice_agent_restart_force_relay(QNetIceAgent* a) {
    // Refusals come before anything is torn down, so the running agent is left as it was.
    if (!a || !a->turn_count || a->relay_fallback_done) return -1;
    std::printf("qnet_ice: auto TURN fallback — restarting ICE with force_relay (STUN/host path failed or stalled)\n");
    if (replace_nice(a, true) != 0) return -1;
    // The offerer emits a new description at once, and the peer takes that second description as a
    // restart; an answerer waits for the peer's.
    return qnet_ice_agent_start_gathering(a);
}

int qnet_ice_relay_only_description(const char* description, char* out, size_t capacity) {
    if (!description || !out) return -1;
    static thread_local char work[QNET_ICE_DESCRIPTION_MAX];
    // Filtering into a work buffer first leaves out untouched on failure and lets it be the same
    // buffer as description.
    if (filter_description(description, work, sizeof work, true) != 0 || std::strlen(work) + 1 > capacity) return -1;
    std::memcpy(out, work, std::strlen(work) + 1);
    return 0;
}

const char* qnet_ice_pair_kind(const char* local_candidate, const char* remote_candidate) {
    const char* local = candidate_type(local_candidate);
    if (!remote_candidate || !*remote_candidate) return local;
    const char* remote = candidate_type(remote_candidate);
    // One relayed side is enough to call the pair relayed. Otherwise a known remote type wins:
    // local host with remote srflx gives "srflx", and local srflx with remote host gives "host".
    if (std::strcmp(local, "relay") == 0 || std::strcmp(remote, "relay") == 0) return "relay";
    if (std::strcmp(remote, "unknown") != 0) return remote;
    return local;
}

int qnet_ice_candidate_is_public(const char* candidate) {
    char address[64];
    in_addr ip;
    // Needs a dotted IPv4 address; an IPv6 address or a host name answers 0.
    if (!candidate || !candidate_address(candidate, address, sizeof address) || inet_pton(AF_INET, address, &ip) != 1)
        return 0;
    const uint32_t v = ntohl(ip.s_addr);
    const bool private_range = (v >> 24) == 10 || (v >> 24) == 127 || (v >> 16) == 0xA9FE ||
                               (v >> 20) == 0xAC1 || (v >> 16) == 0xC0A8;
    return private_range ? 0 : 1;
}

void qnet_ice_fault_block_direct(int on) { s_fault_block_direct = on ? 1 : 0; }

}  // extern "C"
