// Netplay front end: the layer between the runtime and the qnet session.
//
// One process-wide record (g_np) holds the running match. psx_netplay_start turns a
// PsxNetplayConfig into a QNetSession over LAN UDP, a LAN hub or ICE, binds the admit scheduler
// and, in rollback mode, the console rollback layer, and puts the pads into their session state;
// psx_netplay_shutdown undoes all of it and gives the guest's saves and memory cards back. The
// per-tick work lives beside this file: admission and pad delivery (psx_netplay_admit.cpp), the
// pump, the memory-card agreement and the frame end (psx_netplay_pump.cpp), and the session
// operations the rollback layer and the scheduler see (psx_netplay_ops.cpp). Main thread only.
#include <errno.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/memcard.h"
#include "audio_input/sio.h"
#include "base/env_switch.h"
#include "base/user_file.h"
#include "net/psx_lobby_client.h"
#include "net/psx_netplay_diag.h"
#include "net/psx_netplay_seat_digests.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_address.h"
#include "net/qnet_ice_state.h"
#include "net/qnet_platform.h"
#include "net/qnet_session.h"
#include "state/netplay_state_digest.h"
#include "state/np_sched.h"
#include "state/psx_netplay_rb.h"
#include "state/savestate.h"
#include "state/state_frontend_hooks.h"

PsxNetplayState g_np;
NpStarvation g_starv;
int32_t g_np_slot_count = 2;

static char g_np_diag_arch[24] = "off";
static int32_t g_np_diag_player_count;
static int32_t g_np_diag_configured;

static const char kDefaultStunHost[] = "stun.l.google.com";

enum : uint32_t {
    NP_STUN_PORT_DEFAULT = 19302,
    NP_TURN_PORT_DEFAULT = 3478,
    NP_RESEND_DEPTH = 3,
    NP_TURN_WAIT_PASSES = 200,
    NP_TURN_WAIT_MS = 10,
    NP_LIVENESS_GRACE_TICKS = 48,
    NP_IPV4_ENTRIES = 8,
    NP_CPU_SET_CAP = 1024,
    NP_MODE_CONFIRM_WAIT_MS = 1500,
    NP_MODE_EVIDENCE_MESSAGES = 16,  // of one kind, kept up for NP_MODE_CONFIRM_WAIT_MS
};

static int s_leave = PSX_NETPLAY_LEAVE_NORMAL;
static const char* s_mismatch;  // the end reason, once its line was printed

static void no_force_sw_gpu(void) {}
static void no_clear_resume_latches(void) {}
static const PsxNetplayFrontendHooks kNoFrontend = {no_force_sw_gpu, no_clear_resume_latches};
static const PsxNetplayFrontendHooks* s_frontend = &kNoFrontend;

void psx_netplay_frontend_hooks_install(const PsxNetplayFrontendHooks* hooks) {
    s_frontend = hooks ? hooks : &kNoFrontend;
}

/* ------------------------------------------------------------------------ shared helpers */

int np_active(void) { return g_np.enabled && g_np.session; }
int np_running(void) { return np_active() && qnet_session_is_running(g_np.session); }
uint32_t np_tick(void) { return g_np.session ? qnet_session_sim_tick(g_np.session) : 0; }
void np_clear_starvation(void) { g_starv = NpStarvation{}; }

static int clamp_seats(int n) { return n < 2 ? 2 : n > 5 ? 5 : n; }
void np_canonicalize_pads(void) { sio_netplay_canonicalize_session_pads(clamp_seats(g_np_slot_count)); }

static void copy_text(char* dst, size_t cap, const char* src) {
    std::snprintf(dst, cap, "%s", src ? src : "");
}

/* ------------------------------------------------------------------------ queries */

int psx_netplay_active(void) { return np_active(); }
int psx_netplay_is_running(void) { return np_running(); }
const char* psx_netplay_transport_name(void) { return !np_active() ? "none" : g_np.ice ? "ice" : "lan"; }
int psx_netplay_ice_failed(void) { return np_active() && g_np.ice && qnet_session_ice_state(g_np.session) == 5; }
int psx_netplay_local_slot(void) { return np_active() ? g_np.local_slot : -1; }
int psx_netplay_input_player(void) { return np_active() ? g_np.input_player : 0; }
int psx_netplay_is_host(void) { return np_active() && g_np.local_slot == 0; }
uint32_t psx_netplay_sim_tick(void) { return np_active() ? np_tick() : 0; }
int psx_netplay_rollback_mode(void) { return np_active() && g_np.rollback; }
int psx_netplay_is_resimulating(void) {
    return np_active() && g_np.rollback && psx_netplay_rb_is_resimulating();
}
uint32_t psx_netplay_resolved_through(void) { return np_active() ? rbe_hc_resolved_through(&g_np.hash_confirm) : 0; }
int psx_netplay_hash_confirm_through(uint32_t tick) {
    return np_active() && rbe_hc_confirm_through(&g_np.hash_confirm, tick);
}

int psx_netplay_input_delay(void) {
    if (!np_active()) return 2;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    return stats.delay ? stats.delay : 2;
}

int psx_netplay_remote_lead(void) {
    if (!np_active()) return 0;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    return stats.remote_lead;
}

int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote) {
    return np_active() ? qnet_session_input_desync(g_np.session, tick, local, remote) : 0;
}
int psx_netplay_peer_disconnected(uint32_t timeout_ms) {
    return np_active() ? qnet_session_peer_disconnected(g_np.session, timeout_ms) : 0;
}
void psx_netplay_touch_peer_liveness(void) {
    if (np_active()) qnet_session_touch_peer_liveness(g_np.session);
}

// The boot waits may keep a live peer quiet; the prediction cap's freeze may not: a peer that
// vanishes mid-match is exactly what leaves this seat frozen there, and it must be told apart
// from a slow one by the disconnect time, not by the 20 s admit stall.
uint32_t psx_netplay_running_liveness_timeout_ms(void) {
    if (!np_active()) return env_time_limit_ms(NP_LIVENESS_MS);
    const char* tag = np_sched_admit_stall_tag();
    if (tag && (!std::strcmp(tag, "boot_tip_wait") || !std::strcmp(tag, "boot_dig0_wait"))) return 0;
    return np_tick() < NP_LIVENESS_GRACE_TICKS ? 0u : env_time_limit_ms(NP_LIVENESS_MS);
}

void psx_netplay_set_leave(int how) { s_leave = how; }

static const char* mode_word(bool rollback) { return rollback ? "rollback" : "delay-sync"; }

// Whether a running seat that told no mode in its greeting (a peer of before the greetings told
// it) shows the other one, from evidence kept up, never from one datagram: a rollback peer sends
// rollback messages and never confirms input rows, a delay-sync peer the opposite. Only messages
// the session accepted count (in its window, from the seat's bound address). A delay-sync seat
// also sees it (a rollback peer may stop at its boot before it sends any) from waiting on the
// confirmation of a tick whose inputs that seat sent, from a seat that never confirmed anything,
// for longer than any peer takes to confirm.
static bool untold_seat_plays_other_mode(int seat) {
    if (qnet_session_seat_told_mode(g_np.session, seat) != QNET_MODE_UNTOLD) return false;
    QNetSeatEvidence e{};
    qnet_session_seat_evidence(g_np.session, seat, &e);
    const uint64_t now = qnet_os_monotonic_ms();
    const uint32_t kept = env_time_limit_ms(NP_MODE_CONFIRM_WAIT_MS);
    auto kept_up = [&](uint32_t count, uint64_t first_ms) {
        return count >= NP_MODE_EVIDENCE_MESSAGES && first_ms && now >= first_ms && now - first_ms >= kept;
    };
    if (g_np.rollback) return e.rb_messages == 0 && kept_up(e.confirms, e.first_confirm_ms);
    if (e.confirms) return false;
    if (kept_up(e.rb_messages, e.first_rb_ms)) return true;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    // An arrival time exists only for inputs that came (an empty seat's neutral ones never do).
    return stats.stall == QNET_STALL_WAIT_CONFIRM && stats.wait_ms >= kept &&
           qnet_session_remote_arrival_age_ms(g_np.session, seat, np_tick()) >= 0;
}

// The one line naming a mismatch the session decided at the start, and its end reason.
static const char* name_start_mismatch(int kind, int seat, uint32_t told) {
    switch (kind) {
    case QNET_MISMATCH_MODE:
        std::printf("krovaneth: netplay seat %d plays %s, this seat %s (PSX_NET_MODE differs) \xE2\x80\x94 the match "
                    "cannot run\n",
                    seat, mode_word(told == QNET_MODE_ROLLBACK), mode_word(g_np.rollback));
        return "netplay_mode_mismatch";
    case QNET_MISMATCH_SEATS:
        std::printf("krovaneth: netplay seat %d greets for %u seats, this seat for %d (PSX_NET_SLOTS differs) "
                    "\xE2\x80\x94 the match cannot run\n",
                    seat, unsigned(told), g_np.players);
        return "netplay_seat_count_mismatch";
    case QNET_MISMATCH_SESSION_ID:
        std::printf("krovaneth: netplay a peer greets as seat %d with session id %u, not this match's "
                    "(--net-session-id / PSX_NET_SESSION_ID differs) \xE2\x80\x94 the match cannot run\n",
                    seat, unsigned(told));
        return "netplay_session_id_mismatch";
    default:
        std::printf("krovaneth: netplay two peers greet as seat %d%s (--net-slot / PSX_NET_SLOT) \xE2\x80\x94 the "
                    "match cannot run\n",
                    seat, seat == g_np.local_slot ? ", this seat's own" : "");
        return "netplay_seat_taken";
    }
}

const char* psx_netplay_peer_mismatch(void) {
    if (!np_active()) return nullptr;
    if (s_mismatch) return s_mismatch;
    int seat = 0;
    uint32_t told = 0;
    if (int kind = qnet_session_start_mismatch(g_np.session, &seat, &told)) {
        s_mismatch = name_start_mismatch(kind, seat, told);
    } else if (qnet_session_is_running(g_np.session)) {
        for (seat = 0; seat < g_np.players && !s_mismatch; seat++)
            if (seat != g_np.local_slot && untold_seat_plays_other_mode(seat))
                s_mismatch = name_start_mismatch(QNET_MISMATCH_MODE, seat,
                                                 g_np.rollback ? QNET_MODE_DELAY_SYNC : QNET_MODE_ROLLBACK);
    }
    if (s_mismatch) std::fflush(stdout);
    return s_mismatch;
}

int psx_netplay_played_a_tick(void) {
    if (!np_active()) return 0;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    if (!g_np.rollback) return stats.admitted > 0;
    // A rollback seat plays predicted ticks on its own: a tick counts once every seat's own
    // inputs came.
    return g_np.frames_finished > 0 && qnet_session_inputs_from_every_seat(g_np.session);
}

int psx_netplay_peer_said_bye(void) {
    if (!np_active()) return 0;
    QNetSessionStats stats;
    qnet_session_get_stats(g_np.session, &stats);
    return stats.peer_bye ? 1 : 0;
}

const char* psx_netplay_peer_gone_reason(void) {
    if (!psx_netplay_peer_said_bye()) return "netplay_peer_lost";
    // A match that never played a tick did not end normally, whoever left it (a BYE right after
    // the START as much as one before it).
    if (!np_running() || !psx_netplay_played_a_tick()) return "netplay_peer_left_before_start";
    if (psx_netplay_rb_active()) return "netplay_peer_left_mid_episode";
    int seat = 0;
    uint32_t peer_end = 0, tick = 0;
    if (!psx_netplay_peer_ended_ahead(&seat, &peer_end, &tick)) return "netplay_peer_disconnect";
    std::fprintf(stderr,
                 "krovaneth: netplay seat %d reached the match's end at sim=%u and left; this seat is at sim=%u\n",
                 seat, peer_end, tick);
    return "netplay_peer_left_ahead";
}

// How the last match ended: kept from its shutdown until the next start.
static struct {
    int32_t forked;
    uint32_t tick, local, peer;
    int32_t apart;  // the peers' digests ran past this seat's confirmed ones by more than the ring
    uint32_t final_tick, confirmed, peer_tick;
} s_last_end;

int psx_netplay_ended_apart(uint32_t* tick, uint32_t* confirmed, uint32_t* peer_tick) {
    if (!s_last_end.apart) return 0;
    if (tick) *tick = s_last_end.final_tick;
    if (confirmed) *confirmed = s_last_end.confirmed;
    if (peer_tick) *peer_tick = s_last_end.peer_tick;
    return 1;
}

// A seat that stopped while the peers went on: their newest digest lies further past the last tick
// both sides confirmed than the digest ring reaches, so nothing shows this seat's machine is theirs.
static void note_end_apart(uint32_t final_tick) {
    const RbeHashConfirm& hc = g_np.hash_confirm;
    uint32_t peer_tick = 0;
    bool peer_seen = false;
    for (uint32_t pos = 0; pos < RBE_HC_TICKS; ++pos)
        if (hc.peer_valid[pos] && (!peer_seen || hc.peer_tick[pos] > peer_tick)) {
            peer_tick = hc.peer_tick[pos];
            peer_seen = true;
        }
    const uint64_t confirmed_end = rbe_hc_confirm_through(&hc, 0) ? uint64_t(rbe_hc_resolved_through(&hc)) + 1 : 0;
    s_last_end.final_tick = final_tick;
    s_last_end.confirmed = confirmed_end ? uint32_t(confirmed_end - 1) : 0;
    s_last_end.peer_tick = peer_tick;
    s_last_end.apart = peer_seen && uint64_t(peer_tick) >= confirmed_end + RBE_HC_TICKS ? 1 : 0;
}

// A seat whose newest commit of a tick this seat computed before its final tick differs from this
// seat's digest there ended on another machine; the first differing tick after their last
// agreement is where it forked. Around a hub the hash confirmation's one peer digest per tick is
// whichever peer committed it last, so it can show a seat that forked from this one as agreeing, or
// name a tick past the fork: there each seat's own commits decide too.
static void note_end_forked_from_a_seat(uint32_t final_tick) {
    NpSeatFork fork{};
    if (!np_seat_digests_fork(&g_np.hash_confirm, final_tick, &fork)) return;
    s_last_end.forked = 1;
    s_last_end.tick = fork.tick;
    s_last_end.local = fork.local;
    s_last_end.peer = fork.peer;
    if (fork.agreed) s_last_end.confirmed = fork.agreed;
}

void psx_netplay_forget_last_end(void) { s_last_end = {}; }

int psx_netplay_ended_forked(uint32_t* tick, uint32_t* local, uint32_t* peer, uint32_t* confirmed) {
    if (!s_last_end.forked) return 0;
    if (tick) *tick = s_last_end.tick;
    if (local) *local = s_last_end.local;
    if (peer) *peer = s_last_end.peer;
    if (confirmed) *confirmed = s_last_end.confirmed;
    return 1;
}

int psx_netplay_in_load_barrier(void) { return np_active() && g_np.barrier_state != 0; }

int psx_netplay_consume_load_apply_failed(void) {
    const int failed = g_np.load_apply_failed;
    g_np.load_apply_failed = 0;
    return failed;
}

int psx_netplay_wait_recv(int timeout_ms) {
    return np_active() ? qnet_session_wait_recv(g_np.session, timeout_ms) : 0;
}

void psx_netplay_bind_cpu(GuestCpuContext* context) { g_np.cpu = context; }

void psx_netplay_normalize_pad(PsxNetPad* pad) { psx_net_pad_normalize(pad); }

/* ------------------------------------------------------------------------ start */

static void on_session_signal(const QNetIceSignal* signal, void*) {
    if (signal) psx_lobby_send_signal(signal->kind, signal->flag, signal->text);
}

static void destroy_session(void) {
    qnet_session_destroy(g_np.session);
    g_np.session = nullptr;
    g_np.enabled = 0;
}

static const char* env_value(EnvSwitchId id) {
    const char* v = env_text(id);
    return v && v[0] ? v : nullptr;
}

// The relay-only decision at start: a set PSX_NET_FORCE_TURN decides on its own.
static int force_relay_wanted(const PsxNetplayConfig* config) {
    if (const char* v = env_value(EnvSwitchId::PSX_NET_FORCE_TURN)) return v[0] != '0';
    return config->force_turn != 0;
}

// The scheduler's relay-only flag: '1' forces on, '0' off, anything else takes force_turn.
static uint32_t sched_relay_only(const PsxNetplayConfig* config) {
    if (const char* v = env_value(EnvSwitchId::PSX_NET_FORCE_TURN)) {
        if (v[0] == '1') return 1;
        if (v[0] == '0') return 0;
    }
    return config->force_turn ? 1 : 0;
}

static int start_ice(const PsxNetplayConfig* config, int local_slot) {
    g_np.turn_configured = 0;
    g_np.stun_host[0] = g_np.turn_host[0] = g_np.turn_user[0] = g_np.turn_pass[0] = g_np.local_ipv4[0] = 0;
    const char* stun_host = kDefaultStunHost;
    uint32_t stun_port = NP_STUN_PORT_DEFAULT, turn_port = 0;

    QNetIpv4Entry addrs[NP_IPV4_ENTRIES];
    const int n = qnet_ipv4_enumerate(addrs, NP_IPV4_ENTRIES);
    for (int i = 0; i < n && i < int(NP_IPV4_ENTRIES); i++)
        if (addrs[i].address[0]) {
            copy_text(g_np.local_ipv4, sizeof g_np.local_ipv4, addrs[i].address);
            break;
        }

    if (psx_lobby_connected() && !psx_lobby_turn_credentials()->ok) {
        psx_lobby_request_turn_credentials();
        for (uint32_t i = 0; i < NP_TURN_WAIT_PASSES && !psx_lobby_turn_credentials()->ok; i++) {
            psx_lobby_pump();
            usleep(NP_TURN_WAIT_MS * 1000);
        }
    }
    const PsxLobbyTurnCredentials* cred = psx_lobby_turn_credentials();
    if (cred->ok) {
        if (cred->stun_host[0]) {
            copy_text(g_np.stun_host, sizeof g_np.stun_host, cred->stun_host);
            stun_host = g_np.stun_host;
            stun_port = cred->stun_port > 0 ? uint32_t(cred->stun_port) : NP_TURN_PORT_DEFAULT;
        }
        copy_text(g_np.turn_host, sizeof g_np.turn_host, cred->turn_host);
        copy_text(g_np.turn_user, sizeof g_np.turn_user, cred->username);
        copy_text(g_np.turn_pass, sizeof g_np.turn_pass, cred->password);
        turn_port = cred->turn_port > 0 ? uint32_t(cred->turn_port) : NP_TURN_PORT_DEFAULT;
        g_np.turn_configured = 1;
    }
    if (const char* host = env_value(EnvSwitchId::PSX_NET_STUN_HOST)) {
        copy_text(g_np.stun_host, sizeof g_np.stun_host, host);
        stun_host = g_np.stun_host;
        if (const char* port = env_value(EnvSwitchId::PSX_NET_STUN_PORT)) stun_port = uint32_t(std::strtoul(port, nullptr, 10));
    }
    const char* th = env_value(EnvSwitchId::PSX_NET_TURN_HOST);
    const char* tu = env_value(EnvSwitchId::PSX_NET_TURN_USER);
    const char* tp = env_value(EnvSwitchId::PSX_NET_TURN_PASS);
    if (th && tu && tp) {
        copy_text(g_np.turn_host, sizeof g_np.turn_host, th);
        copy_text(g_np.turn_user, sizeof g_np.turn_user, tu);
        copy_text(g_np.turn_pass, sizeof g_np.turn_pass, tp);
        const char* port = env_value(EnvSwitchId::PSX_NET_TURN_PORT);
        turn_port = port ? uint32_t(std::strtoul(port, nullptr, 10)) : NP_TURN_PORT_DEFAULT;
        g_np.turn_configured = 1;
    }
    if (!g_np.stun_host[0]) copy_text(g_np.stun_host, sizeof g_np.stun_host, stun_host);
    g_np.stun_port = stun_port ? stun_port : NP_STUN_PORT_DEFAULT;
    g_np.turn_port = turn_port;

    const char* bind = g_np.local_ipv4[0] ? g_np.local_ipv4 : "(any)";
    if (g_np.turn_configured) {
        std::fprintf(stderr, "psx_netplay: ICE stun=%s:%u turn=%s:%u user=%s bind=%s\n", g_np.stun_host, g_np.stun_port,
                     g_np.turn_host, g_np.turn_port, g_np.turn_user, bind);
    } else {
        std::fprintf(stderr,
                     "psx_netplay: ICE STUN-only (no TURN) stun=%s:%u bind=%s \xE2\x80\x94 online ZelK requires Coturn "
                     "(lobby get_turn_credentials or PSX_NET_TURN_*); set PSX_NET_ALLOW_STUN_ONLY=1 to override\n",
                     g_np.stun_host, g_np.stun_port, bind);
        if (!env_switch_on(EnvSwitchId::PSX_NET_ALLOW_STUN_ONLY)) return PSX_NETPLAY_START_REFUSED;
    }
    const int relay = force_relay_wanted(config);
    if (relay && !g_np.turn_configured) {
        std::fprintf(stderr, "psx_netplay: FORCE_TURN requires Coturn credentials (lobby get_turn_credentials or "
                             "PSX_NET_TURN_*)\n");
        return PSX_NETPLAY_START_REFUSED;
    }
    if (relay)
        std::fprintf(stderr, "psx_netplay: FORCE_TURN \xE2\x80\x94 ICE will use relay-only candidates (host match_caps "
                             "/ all peers)\n");
    // Outside an online lobby nothing would carry the agent's signals: the peer is never found.
    if (!(psx_lobby_connected() && psx_lobby_in_lobby())) {
        std::fprintf(stderr, "krovaneth: netplay refused \xE2\x80\x94 ICE outside an online lobby: nothing carries its "
                             "signals, the peer cannot be found (join an online lobby, or PSX_NET_TRANSPORT=lan)\n");
        return PSX_NETPLAY_START_REFUSED;
    }
    QNetIceConfig ice{};
    ice.stun_host = g_np.stun_host;
    ice.stun_port = uint16_t(g_np.stun_port);
    ice.turn_host = g_np.turn_configured ? g_np.turn_host : nullptr;
    ice.turn_port = uint16_t(g_np.turn_port);
    ice.turn_user = g_np.turn_configured ? g_np.turn_user : nullptr;
    ice.turn_password = g_np.turn_configured ? g_np.turn_pass : nullptr;
    ice.bind_address = g_np.local_ipv4[0] ? g_np.local_ipv4 : nullptr;
    ice.offerer = local_slot == 0;
    ice.force_relay = uint8_t(relay);
    if (qnet_session_start_ice(g_np.session, &ice) != 0) {
        std::fprintf(stderr, "psx_netplay: start_ice failed; refusing unsafe LAN fallback for an online lobby\n");
        return PSX_NETPLAY_START_REFUSED;
    }
    return PSX_NETPLAY_START_OK;
}

// Pins within the processors the process was started with (taskset, a container's cpuset): a
// peer that widened its set would compete with whatever the rest of the machine was kept for.
static void pin_loopback_peer(int seat) {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    int allowed[NP_CPU_SET_CAP], count = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && count < NP_CPU_SET_CAP; cpu++)
        if (CPU_ISSET(cpu, &set)) allowed[count++] = cpu;
    int cpus[NP_CPU_SET_CAP];
    const int n = psx_netplay_pin_cpus(allowed, count, seat, cpus, NP_CPU_SET_CAP);
    if (n <= 0) return;
    CPU_ZERO(&set);
    for (int i = 0; i < n; i++) CPU_SET(cpus[i], &set);
    if (sched_setaffinity(0, sizeof set, &set) == 0)
        std::printf("psx_netplay: loopback peer seat %d pinned to processors %d..%d\n", seat, cpus[0], cpus[n - 1]);
}

static void print_rb_binary(void) {
    char path[512];
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    long long size = -1;
    if (len > 0) {
        path[len] = 0;
        if (FILE* f = user_file_fopen(path)) {
            if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
            std::fclose(f);
        }
    } else {
        copy_text(path, sizeof path, "(unknown)");
    }
    std::fprintf(stderr, "krovaneth: rb binary path=%s size=%lld (same game version + digests; per-peer PGO OK)\n", path,
                 size);
}

// The one line that says why the LAN socket could not be had; a port someone else holds (another
// runtime started by mistake, or any program) is named, since sharing it is refused.
static void report_lan_failure(const PsxNetplayConfig* config, int error) {
    uint16_t port = 0;
    const bool parsed = qnet_os_parse_hostport(config->bind, nullptr, 0, &port) == 0;
    if (error == EADDRINUSE && parsed)
        std::fprintf(stderr,
                     "psx_netplay: UDP port %u is already in use (bind=%s) \xE2\x80\x94 another runtime or program "
                     "holds it; netplay does not share its port\n",
                     unsigned(port), config->bind);
    else
        std::fprintf(stderr, "psx_netplay: LAN transport failed to start (bind=%s peer=%s): %s\n", config->bind,
                     config->peer[0] ? config->peer : "(learn)", error ? std::strerror(error) : "bad endpoint");
}

int psx_netplay_start(const PsxNetplayConfig* config) {
    if (!config || !config->enabled) return PSX_NETPLAY_START_NOT_ENABLED;
    if (g_np.session) psx_netplay_shutdown();
    psx_netplay_forget_last_end();

    PsxNetplayPlan plan;
    psx_netplay_plan(config, &plan);
    if (plan.delay_floored)
        std::printf("krovaneth: rb session delay floor %u \xE2\x86\x92 5 (rollback min)\n", unsigned(config->delay));
    if (plan.sparse)
        std::fprintf(stderr, "psx_netplay: occupied_mask=0x%x (sparse seats get local neutral inputs)\n",
                     plan.occupied_mask);
    QNetSessionConfig sc{};
    sc.players = uint8_t(plan.players);
    sc.local_slot = uint8_t(plan.local_slot);
    sc.input_delay = uint8_t(plan.delay);
    sc.resend_depth = NP_RESEND_DEPTH;
    sc.session_id = plan.session_id;
    sc.magic = QNET_PROTO_MAGIC;
    sc.occupied_mask = plan.occupied_mask;
    sc.mode = config->rollback ? QNET_MODE_ROLLBACK : QNET_MODE_DELAY_SYNC;
    QNetSessionCallbacks cb{};
    cb.sample_local = np_sample_local;
    cb.publish = np_publish;
    cb.user = &g_np;

    // ICE asked for inside an online lobby takes the ICE road: the lobby is what carries its
    // signals to the peer, so the lobby rule below must not turn it into a LAN relay match.
    const int in_lobby = psx_lobby_connected() && psx_lobby_in_lobby();
    int ice = 0, hub = 0;
    if (config->transport == 2) {
    } else if (config->transport == 1 && in_lobby && !config->force_input_relay) {
        ice = 1;
    } else if (in_lobby || config->force_input_relay) {
        if (!config->peer[0]) {
            std::fprintf(stderr, "psx_netplay: ZelK online / force_input_relay needs a peer or SFU endpoint (empty "
                                 "peer)\n");
            return PSX_NETPLAY_START_REFUSED;
        }
        std::fprintf(stderr, "psx_netplay: server input relay \xE2\x80\x94 LAN transport to %s\n", config->peer);
    } else if (config->transport == 1) {
        ice = 1;
    }
    if (ice) cb.on_signal = on_session_signal;
    g_np.session = qnet_session_create(&sc, &cb);
    if (!g_np.session) return PSX_NETPLAY_START_NO_SESSION;
    if (ice) {
        if (int refused = start_ice(config, plan.local_slot)) {
            destroy_session();
            return refused;
        }
    } else {
        hub = !config->peer[0] && plan.local_slot == 0 && config->players > 2;
        errno = 0;
        const int failed = hub ? qnet_session_start_lan_hub(g_np.session, config->bind)
                               : qnet_session_start_lan(g_np.session, config->bind, config->peer);
        if (failed) {
            report_lan_failure(config, qnet_os_last_error());
            destroy_session();
            return PSX_NETPLAY_START_TRANSPORT;
        }
    }

    copy_text(g_np_diag_arch, sizeof g_np_diag_arch,
              config->force_input_relay ? "server_relay" : config->players <= 2 && !hub ? "p2p" : "host_relay");
    g_np_diag_player_count = config->lobby_player_count >= 1 ? config->lobby_player_count : plan.players;
    g_np_diag_configured = 1;

    s_frontend->force_sw_gpu();
    g_np.enabled = 1;
    rbe_hc_reset(&g_np.hash_confirm);
    // Every other seat's digest of a tick must agree before it counts as confirmed.
    rbe_hc_set_peers(&g_np.hash_confirm, plan.players > 1 ? plan.players - 1 : 1);
    np_seat_digests_reset();
    np_commit_repeats_reset();
    g_np.rollback = config->rollback ? 1 : 0;
    rbe_ih_reset(&g_np.input_hist, plan.players);
    g_np.rewind_requests = 0;
    np_reconcile_reset();
    g_np.rewind_inflight = 0;
    g_np.rewind_tick = 0;
    g_np.rewind_slot = 0;
    g_np.input_player = plan.input_player;
    g_np.ice = ice;
    g_np.players = plan.players;
    g_np_slot_count = plan.players;
    g_np.local_slot = plan.local_slot;
    g_np.input_delay = uint32_t(plan.delay);
    g_np.prediction = plan.prediction;
    g_np.occupied_mask = plan.occupied_mask;
    np_leave_reset();

    np_install_session_ops();
    const NpSchedBinding binding{&g_np.session, &g_np.input_delay, &g_np.prediction, &g_np.local_slot,
                                 sched_relay_only(config)};
    np_sched_bind(&binding);
    savestate_get_integrity(&g_np.bios_checksum, &g_np.entry_pc);

    if (g_np.rollback) {
        static PsxRbHost s_host;
        s_host = PsxRbHost{&g_np.session,   &g_np.cpu,      &g_np.input_hist,      &g_np.hash_confirm,
                           &g_np.bios_checksum, &g_np.entry_pc, &g_np.players,     &g_np.local_slot,
                           &g_np.input_delay, np_publish_history, np_apply_frame, psx_netplay_cd_bisect_arm};
        psx_netplay_rb_bind(&s_host);
        psx_netplay_rb_start();
        std::printf("krovaneth: netplay mode=rollback (D=%d P=%d invent+contract)\n", int(g_np.input_delay),
                    g_np.prediction);
        print_rb_binary();
    }

    sio_set_multitap(plan.players > 2);
    g_np.admitted = 0;
    g_np.staged_valid = 0;
    g_np.local_pad_valid = 0;
    g_np.live_pad_valid = 0;
    g_np.guest_sandbox = 0;
    g_np.barrier_state = 0;
    g_np.barrier_slot = 0;
    g_np.mc_synced = 0;
    g_np.mc_probe_sent = 0;
    g_np.save_staged = g_np.save_written = g_np.save_armed_valid = 0;
    g_np.load_applied = g_np.load_ready_acked = g_np.load_sync_committed = g_np.load_apply_failed = 0;
    g_np.force_input_relay = config->force_input_relay;
    g_np.session_id = plan.session_id;
    g_np.frames_finished = 0;
    g_np.is_host = plan.local_slot == 0;
    g_np.session_serial++;
    g_np.samples_staged = 0;
    g_np.pad_rows = 0;
    g_np.pad_rows_hash = 0x811C9DC5u;
    copy_text(g_np.bind, sizeof g_np.bind, config->bind);
    copy_text(g_np.peer, sizeof g_np.peer, config->peer);
    g_np.lobby_server[0] = g_np.lobby_id[0] = 0;

    if (ice) {
        if (psx_lobby_in_lobby()) {
            copy_text(g_np.match_kind, sizeof g_np.match_kind, "hosted_lobby");
            copy_text(g_np.lobby_server, sizeof g_np.lobby_server, psx_lobby_default_url());
            if (const PsxLobbyJoinInfo* join = psx_lobby_join_info())
                copy_text(g_np.lobby_id, sizeof g_np.lobby_id, join->lobby_id);
            g_np.is_host = psx_lobby_is_host();
        } else {
            copy_text(g_np.match_kind, sizeof g_np.match_kind, "direct_ip");
        }
    } else {
        copy_text(g_np.match_kind, sizeof g_np.match_kind, "direct_ip");
        if (psx_netplay_peer_is_loopback(config->peer)) pin_loopback_peer(plan.local_slot);
    }

    np_canonicalize_pads();
    std::printf("psx_netplay: started transport=%s slot=%d input_player=%d session=%u delay=%u force_input_relay=%d "
                "force_turn=%d bind=%s peer=%s\n",
                ice ? "ice" : "lan", plan.local_slot, plan.input_player, plan.session_id, unsigned(plan.delay),
                config->force_input_relay, config->force_turn, config->bind, ice ? "(ice)" : config->peer);
    return PSX_NETPLAY_START_OK;
}

/* ------------------------------------------------------------------------ shutdown */

void psx_netplay_cold_reset(void) {
    np_clear_starvation();
    psx_netplay_rb_cold_reset();
    psx_netplay_pad_trace_reset();
    g_state_frontend_hooks->clear_lazy_miss();
    s_frontend->clear_resume_latches();
}

// The tick the match ends on and the live machine's core digest there. Mid-episode the machine
// holds the episode's loaded snapshot while the session's tick stays at the tip: the live
// machine is then the one the last live frame end left, at the tick it handed on to.
static void final_tick_and_digest(uint32_t* tick, uint32_t* core) {
    *tick = np_tick();
    *core = g_np.cpu ? netplay_core_digest(g_np.cpu) : 0u;
    if (!g_np.rollback || !g_np.live_behind || !g_np.live_valid || !psx_netplay_rb_active()) return;
    *tick = g_np.live_tick;
    *core = g_np.live_core;
}

void psx_netplay_shutdown(void) {
    if (g_np.session) {
        // What the run did, for comparing two peers' runs: ticks, samples, delivered pads, digest,
        // and how long a rollback episode took from its load to its last replayed tick (median).
        uint32_t tick = 0, core = 0;
        final_tick_and_digest(&tick, &core);
        const double episode_ms = g_np.rollback ? psx_netplay_rb_episode_median_ms() : -1.0;
        char episode_text[32] = "none";
        if (episode_ms >= 0) std::snprintf(episode_text, sizeof episode_text, "%.2f", episode_ms);
        std::printf("psx_netplay: shutdown sim=%u finished=%u samples=%u pad_rows=%u pads=%08x core=%08x "
                    "episodes=%u replayed=%llu episode_ms_median=%s\n",
                    tick, g_np.frames_finished, g_np.samples_staged, g_np.pad_rows, g_np.pad_rows_hash, core,
                    g_np.rollback ? psx_netplay_rb_episode_count() : 0u,
                    (unsigned long long)(g_np.rollback ? psx_netplay_rb_replay_ticks_total() : 0), episode_text);
        std::fflush(stdout);
        if (s_leave == PSX_NETPLAY_LEAVE_QUIT) qnet_session_send_bye(g_np.session);
        if (s_leave != PSX_NETPLAY_LEAVE_FAILED) np_leave_linger(tick, s_leave == PSX_NETPLAY_LEAVE_AT_END);
        np_note_peer_frame_commits();
        // With the peer's last commits taken while lingering: the newest tick both machines computed
        // with different digests means the match ends forked (around a hub, also any tick past the
        // watermark whose digests differ).
        s_last_end = {};
        if (g_np.rollback && g_np.players > 2)
            s_last_end.forked = rbe_hc_first_disagreement(&g_np.hash_confirm, &s_last_end.tick, &s_last_end.local,
                                                          &s_last_end.peer);
        if (g_np.rollback) note_end_apart(tick);
        if (g_np.rollback) note_end_forked_from_a_seat(tick);
        if (s_leave != PSX_NETPLAY_LEAVE_FAILED) qnet_session_send_bye(g_np.session);
        qnet_session_destroy(g_np.session);
        g_np.session = nullptr;
    }
    s_leave = PSX_NETPLAY_LEAVE_NORMAL;
    s_mismatch = nullptr;
    if (g_np.rollback) psx_netplay_rb_shutdown();
    psx_netplay_rb_bind(nullptr);
    np_sched_bind(nullptr);
    if (g_np.guest_sandbox) np_leave_guest_sandbox();
    // The serial outlives the session: the next start (a rematch) must read as a new session.
    GuestCpuContext* cpu = g_np.cpu;
    const uint32_t serial = g_np.session_serial;
    std::memset(&g_np, 0, sizeof g_np);
    g_np.cpu = cpu;
    g_np.session_serial = serial;
    rbe_hc_reset(&g_np.hash_confirm);
    np_seat_digests_reset();
    np_commit_repeats_reset();
    np_reconcile_reset();
    np_leave_reset();
    np_clear_starvation();
    copy_text(g_np_diag_arch, sizeof g_np_diag_arch, "off");
    g_np_diag_configured = 0;
    psx_netplay_cold_reset();
}

int psx_netplay_diag_snapshot(char* buf, size_t size, int* max_players, int* player_count) {
    if (buf && size) copy_text(buf, size, g_np_diag_arch);
    if (max_players) *max_players = g_np_slot_count;
    if (player_count) *player_count = g_np_diag_player_count;
    return g_np_diag_configured;
}
