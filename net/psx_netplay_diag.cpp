// Netplay diagnostics: the JSON-lines connection log, the CD-ROM/MDEC trace range and the
// Start-button bisection switches.
//
// The log's state is the open file, the session serial it belongs to, whether its summary is
// written and the time of the last line. Every step takes the session's statistics; an ICE session
// waits until its path settles before anything is written. A step writes at most one summary (once
// per file) and one periodic line, and skips while the interval since the last line has not passed.
#include "net/psx_netplay_diag.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "base/atomic_file.h"
#include "base/env_switch.h"
#include "base/user_file.h"
#include "net/psx_netplay_state.h"
#include "net/qnet_ice_state.h"
#include "net/qnet_session.h"

static const char kDiagFolder[] = "saves/netplay";
static const char kDiagName[] = "net_diag.jsonl";
static const char kDiagPath[] = "saves/netplay/net_diag.jsonl";

// The first four are limits in characters for np_diag_escape, which may write one byte more for
// the terminator; ESC_BUF has to stay above the largest of them, 278. The last three are compared
// with the ice_state of the session's statistics.
enum : uint32_t {
    ESC_LOBBY_SERVER = 278,
    ESC_SHORT = 78,  // lobby_id, bind, peer
    ESC_HOST = 138,  // stun_host, turn_host
    ESC_CANDIDATE = 118,
    ESC_BUF = 300,
    ICE_STATE_CONNECTED = 3,
    ICE_STATE_COMPLETED = 4,
    ICE_STATE_FAILED = 5,
};

static FILE* s_file;
// Means something only while s_file is open; close_file leaves it as it was, so readers test
// s_file first.
static uint32_t s_file_serial;
static int s_summary_written;
// A step at time 0 stores 1 here, which keeps 0 free for its special meaning.
static uint64_t s_last_ms;  // 0 = never
static int s_open_failure_said;  // a log that cannot be made is said once a run

/* ---------------------------------------------------------------------------------------------
 * Text helpers
 * ------------------------------------------------------------------------------------------- */

void np_diag_escape(char* out, size_t limit, const char* text) {
    // Counts the bytes written so far without the terminator and never passes limit, so out needs
    // room for limit + 1 bytes.
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed,
        // and the test below would drop them as control characters.
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 32) continue;
        if (c == '"' || c == '\\') {
            // Both characters of the pair must fit or neither is written: with limit 4, the text
            // abc" stops at abc, since 3 + 2 is over 4. A lone backslash at the end would escape
            // the closing quote of the JSON string.
            if (n + 2 > limit) break;
            out[n++] = '\\';
        } else if (n + 1 > limit) {
            break;
        }
        out[n++] = char(c);
    }
    out[n] = '\0';
}

// The path must not be null. Both placeholder words count as not known, so np_diag_step goes on
// waiting while the statistics carry one of them.
static bool path_known(const char* path) {
    return path[0] != '\0' && std::strcmp(path, "pending") != 0 && std::strcmp(path, "unknown") != 0;
}

const char* np_diag_ice_nat(const char* path) {
    if (!path || !path[0] || std::strcmp(path, "pending") == 0) return "pending";
    if (std::strcmp(path, "lan") == 0) return "lan";
    if (std::strcmp(path, "failed") == 0) return "failed";
    if (std::strcmp(path, "relay") == 0) return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
    if (std::strcmp(path, "host") == 0) return "host";
    return "unknown";
}

// The order matters: a LAN session ignores the ICE fields, and a failed state wins over a path
// still named in the statistics. A connected session without a usable path answers "unknown"
// rather than "pending", which agrees with np_diag_step treating it as settled.
static const char* ice_path(const QNetSessionStats* st) {
    if (!g_np.ice) return "lan";
    if (st->ice_state == ICE_STATE_FAILED) return "failed";
    if (path_known(st->path)) return st->path;
    if (st->ice_state == ICE_STATE_CONNECTED || st->ice_state == ICE_STATE_COMPLETED) return "unknown";
    return "pending";
}

static const char* ice_state_text(const QNetSessionStats* st) {
    return g_np.ice ? qnet_ice_state_name(st->ice_state) : "idle";
}

/* ---------------------------------------------------------------------------------------------
 * The connection log
 * ------------------------------------------------------------------------------------------- */

static uint32_t interval_ms(void) {
    const char* hz_text = env_text(EnvSwitchId::PSX_NET_DIAG_HZ);
    if (!hz_text || !hz_text[0]) return NP_DIAG_INTERVAL_DEFAULT_MS;
    int64_t hz = env_number_value(hz_text, 0);
    if (hz <= 0) hz = 1;
    if (hz > NP_DIAG_HZ_MAX) hz = NP_DIAG_HZ_MAX;
    // Whole milliseconds, rounded down: 30 a second gives 33 ms, 3 a second gives 333 ms and 1
    // gives 1000 ms.
    return uint32_t(1000 / hz);
}

static void close_file(void) {
    if (s_file) std::fclose(s_file);
    s_file = nullptr;
}

// The file of the current session: reused while the serial matches, else truncated anew.
static FILE* session_file(void) {
    // The serial alone is not enough, because it outlives a closed file; the open stream has to
    // belong to this session as well.
    if (s_file && s_file_serial == g_np.session_serial) return s_file;
    close_file();
    // The runtime's own names: its folders are made and opened beneath the working folder, and a
    // link planted at the file's name is replaced, never followed. The new file is in place at
    // once, so a crash keeps the lines written before it.
    std::string why;
    const int work = user_file_open(".", USER_FILE_FOLDER, 0, &why);
    const int folder = work < 0 ? -1 : user_file_folder_beneath(work, kDiagFolder, true, &why);
    // The working folder's descriptor is needed only to reach the log folder, and that one only to
    // make the file, so each is closed as soon as its step is done, also when the next step
    // failed.
    if (work >= 0) close(work);
    if (folder >= 0) {
        s_file = atomic_file_stream_at(folder, kDiagName, ATOMIC_FILE_SHOW_AT_ONCE | ATOMIC_FILE_REGULAR_ONLY, &why);
        close(folder);
    }
    // s_file stays null, so the session never counts as summarised and the interval does not hold
    // back the next step, which tries to open the file again. Only the message is limited to one.
    if (!s_file) {
        if (!s_open_failure_said)
            std::fprintf(stderr, "psx_netplay: diag not written: %s/%s: %s\n", kDiagFolder, kDiagName, why.c_str());
        s_open_failure_said = 1;
        return nullptr;
    }
    // Line buffering hands each record over at its newline instead of when a block fills. It has
    // to be set before the first write to the stream.
    setvbuf(s_file, nullptr, _IOLBF, 0);
    s_file_serial = g_np.session_serial;
    // A new file starts without a summary, so the step that opened it writes one ahead of its
    // periodic line.
    s_summary_written = 0;
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath,
                 interval_ms());
    return s_file;
}

// Each text gets its own buffer because the fprintf below reads them all at once. The caller sets
// s_summary_written, not this function.
static void write_summary(FILE* f, const QNetSessionStats* st, uint32_t t_ms) {
    char server[ESC_BUF], lobby[ESC_BUF], bind[ESC_BUF], peer[ESC_BUF], stun[ESC_BUF], turn[ESC_BUF];
    char local[ESC_BUF], remote[ESC_BUF];
    np_diag_escape(server, ESC_LOBBY_SERVER, g_np.lobby_server);
    np_diag_escape(lobby, ESC_SHORT, g_np.lobby_id);
    np_diag_escape(bind, ESC_SHORT, g_np.bind);
    np_diag_escape(peer, ESC_SHORT, g_np.peer);
    np_diag_escape(stun, ESC_HOST, g_np.stun_host);
    np_diag_escape(turn, ESC_HOST, g_np.turn_host);
    np_diag_escape(local, ESC_CANDIDATE, st->local_addr);
    np_diag_escape(remote, ESC_CANDIDATE, st->remote_addr);
    char match[ESC_BUF];
    // An empty match kind is logged as "unknown", so the field is never blank.
    np_diag_escape(match, ESC_SHORT, g_np.match_kind[0] ? g_np.match_kind : "unknown");
    const char* path = ice_path(st);
    std::fprintf(f,
                 "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
                 "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
                 t_ms, match, server, lobby, g_np.is_host ? 1 : 0, g_np.local_slot, g_np.session_id,
                 int(g_np.input_delay), g_np.force_input_relay ? 1 : 0, g_np.ice ? "ice" : "lan", bind, peer,
                 g_np.turn_configured ? 1 : 0, stun, g_np.stun_port, turn, g_np.turn_port, ice_state_text(st), path,
                 np_diag_ice_nat(path), local, remote);
}

static void write_periodic(FILE* f, const QNetSessionStats* st, uint32_t t_ms) {
    char local[ESC_BUF], remote[ESC_BUF];
    np_diag_escape(local, ESC_CANDIDATE, st->local_addr);
    np_diag_escape(remote, ESC_CANDIDATE, st->remote_addr);
    const char* path = ice_path(st);
    // 1 only for an ICE session that runs over a relay now; a failed session answers 0 even if its
    // statistics still name the relay path.
    const int turn = g_np.ice && st->ice_state != ICE_STATE_FAILED && std::strcmp(st->path, "relay") == 0;
    // The tick returns early without a session, so "none" can come only from a direct call of
    // np_diag_step.
    const char* transport = !g_np.session ? "none" : (g_np.ice ? "ice" : "lan");
    std::fprintf(f,
                 "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
                 "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
                 "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
                 "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
                 "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u}\n",
                 t_ms, g_np.local_slot, transport, ice_state_text(st), path, np_diag_ice_nat(path), turn, local,
                 remote, st->running ? 1 : 0, st->sim_tick, g_np.frames_finished, unsigned(st->delay),
                 qnet_admit_stall_name(st->stall), st->wait_ms, st->wait_max_ms, st->stall_episodes, st->stall_run,
                 st->admitted, st->remote_lead, st->remote_tip, static_cast<unsigned long long>(st->since_recv_ms),
                 st->peer_bye ? 1 : 0, st->desync ? 1 : 0, st->desync_tick, st->xfer_active ? 1 : 0,
                 unsigned(st->xfer_op), st->packets_received, st->input_packets_sent);
}

// The summary of the current session is in the file (a rematch's session has none yet).
static bool session_summarised(void) { return s_file && s_summary_written && s_file_serial == g_np.session_serial; }

// Answers 0 when nothing was written, 2 when the summary went out with the periodic line and 1 for
// a periodic line alone. The order of the checks matters: the wait for a path comes before
// session_file, so an unsettled session does not yet truncate the previous log.
int np_diag_step(const QNetSessionStats* st, uint64_t now_ms) {
    if (!st) return 0;
    // The wait applies only until the summary is written. After that, a session whose path becomes
    // unknown again still gets its periodic lines.
    if (g_np.ice && !session_summarised() && st->ice_state != ICE_STATE_FAILED && !path_known(st->path) &&
        st->ice_state != ICE_STATE_CONNECTED && st->ice_state != ICE_STATE_COMPLETED)
        return 0;  // the path is not settled: a support log of "pending" helps nobody
    // The interval counts only once this session has its summary, so a rematch writes its first
    // lines at once, however recent the last session's line. With 500 ms and a last line at 1000,
    // a step at 1499 is skipped and one at 1500 writes.
    if (s_last_ms != 0 && session_summarised() && now_ms - s_last_ms < interval_ms()) return 0;
    s_last_ms = now_ms ? now_ms : 1;
    FILE* f = session_file();
    if (!f) return 0;
    // The log carries the low 32 bits of the clock, so t_ms starts again from 0 after about 49.7
    // days.
    const uint32_t t_ms = uint32_t(now_ms);
    int lines = 0;
    if (!s_summary_written) {
        write_summary(f, st, t_ms);
        s_summary_written = 1;
        lines++;
    }
    write_periodic(f, st, t_ms);
    return lines + 1;
}

// The monotonic clock does not jump when the wall clock is set, so the interval in np_diag_step
// stays right; t_ms is therefore no time of day.
static uint64_t monotonic_ms(void) {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

void psx_netplay_diag_tick(void) {
    if (!env_switch_on(EnvSwitchId::PSX_NET_DIAG) || !g_np.enabled || !g_np.session) return;
    QNetSessionStats st;
    qnet_session_get_stats(g_np.session, &st);
    np_diag_step(&st, monotonic_ms());
}

void np_diag_reset_for_test(void) {
    close_file();
    s_file_serial = 0;
    s_summary_written = 0;
    s_last_ms = 0;
    s_open_failure_said = 0;
}

/* ---------------------------------------------------------------------------------------------
 * CD-ROM/MDEC trace range
 * ------------------------------------------------------------------------------------------- */

struct CdBisect {
    int32_t decided;  // 0 until the switches are read
    int32_t enabled;
    // Both ends of the range are included; arm_span is the length used when an arm gives none.
    uint32_t first, last, arm_span;
    // The first tick no longer traced, unlike last, which is still traced.
    uint32_t arm_until;  // 0 = no arm
};
static CdBisect s_cd;
// Once the latch is back at 0, the next query reads the switches again and drops any arm, since
// the whole struct is rebuilt.
static EnvSwitchCopy s_cd_copy{&s_cd.decided, 0};

static void cd_bisect_decide(void) {
    if (s_cd.decided) return;
    s_cd = CdBisect{};
    // The wipe clears the latch too, so decided has to be set after it.
    s_cd.decided = 1;
    s_cd.first = NP_CD_BISECT_FIRST_DEFAULT;
    s_cd.last = NP_CD_BISECT_LAST_DEFAULT;
    s_cd.arm_span = NP_CD_BISECT_ARM_DEFAULT;
    const char* v = env_text(EnvSwitchId::PSX_RB_CD_BISECT);
    if (!v || !v[0] || v[0] == '0') return;
    s_cd.enabled = 1;
    // The search starts at the second character, so a leading minus sign is not taken for the
    // separator.
    const char* dash = v[0] ? std::strchr(v + 1, '-') : nullptr;
    if (dash) {
        char* end = nullptr;
        errno = 0;
        const unsigned long a = std::strtoul(v, &end, 10);
        // strtoul also accepts leading blanks and signs, hence the digit test. For "150-250" the
        // first number must end exactly at the dash and the second at the end of the text.
        const bool a_ok = end == dash && errno == 0 && v[0] >= '0' && v[0] <= '9';
        const unsigned long b = std::strtoul(dash + 1, &end, 10);
        const bool b_ok = end != dash + 1 && *end == '\0' && errno == 0 && dash[1] >= '0' && dash[1] <= '9';
        // A malformed or reversed range keeps the default 150..250 and the trace stays on. The
        // upper bound matters where unsigned long has 64 bits.
        if (a_ok && b_ok && a <= 0xFFFFFFFFul && b <= 0xFFFFFFFFul && b >= a) {
            s_cd.first = uint32_t(a);
            s_cd.last = uint32_t(b);
        }
    }
    const int64_t arm = env_number(EnvSwitchId::PSX_RB_CD_BISECT_ARM, 0);
    if (arm >= 1 && arm <= NP_CD_BISECT_ARM_MAX) s_cd.arm_span = uint32_t(arm);
    std::fprintf(stderr,
                 "krovaneth: rb CD bisect ON sim=%u..%u +arm=%u after media flush_resume (per-tick crumbs + cd-cmd "
                 "ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n",
                 s_cd.first, s_cd.last, s_cd.arm_span);
}

int psx_netplay_cd_bisect_range(uint32_t* first, uint32_t* last, uint32_t* arm_span) {
    cd_bisect_decide();
    if (!s_cd.enabled) return 0;
    if (first) *first = s_cd.first;
    if (last) *last = s_cd.last;
    if (arm_span) *arm_span = s_cd.arm_span;
    return 1;
}

void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span) {
    cd_bisect_decide();
    if (!s_cd.enabled) return;
    // Added in 64 bits so that a late tick cannot wrap to a small end. Tick 1000 with span 0 and
    // the default span of 48 gives 1048, so 1047 is the last tick traced. A later arm replaces
    // this end.
    const uint64_t until = uint64_t(tick) + (span ? span : s_cd.arm_span);
    s_cd.arm_until = until > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(until);
    std::fprintf(stderr, "krovaneth: rb CD bisect arm sim=%u..%u (media flush_resume)\n", tick, s_cd.arm_until);
}

int np_cd_bisect_tick_in_window(uint32_t tick) {
    cd_bisect_decide();
    if (!s_cd.enabled) return 0;
    // The arm keeps no start, so every tick below its end is in the window, also those before the
    // tick it was armed at. With no arm the end is 0 and the second test is never true.
    return (tick >= s_cd.first && tick <= s_cd.last) || tick < s_cd.arm_until;
}

int psx_netplay_cd_bisect_active(void) {
    cd_bisect_decide();
    if (!s_cd.enabled) return 0;
    if (np_active()) return np_cd_bisect_tick_in_window(np_tick());
    return s_cd.first == 0 || s_cd.arm_until != 0;
}

/* ---------------------------------------------------------------------------------------------
 * Start bisection switches
 * ------------------------------------------------------------------------------------------- */

struct BisectSwitch {
    EnvSwitchId id;
    const char* announce;  // null: silent
};

// The position in this table is the index the functions at the end of the file pass to
// bisect_switch, so a new or moved entry must be matched there.
static const BisectSwitch kBisectSwitches[] = {
    {EnvSwitchId::PSX_START_BISECT,
     "krovaneth: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)"},
    {EnvSwitchId::PSX_START_CONSUMER,
     "krovaneth: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)"},
    {EnvSwitchId::PSX_START_BISECT_NO_GC_UPDATE_IN_ADMIT,
     "krovaneth: start-bisect NO GameControllerUpdate in admit spin"},
    {EnvSwitchId::PSX_START_BISECT_NO_TIPHOLD_CAPTURE, "krovaneth: start-bisect NO TipHold capture refresh"},
    {EnvSwitchId::PSX_START_BISECT_NO_CATCHUP, "krovaneth: start-bisect NO catch-up budget"},
    {EnvSwitchId::PSX_START_BISECT_NO_REPLAY_PRODUCE, "krovaneth: start-bisect NO Replay tip produce"},
    {EnvSwitchId::PSX_START_BISECT_SPIN, nullptr},
};
enum : uint32_t { BISECT_SWITCH_COUNT = sizeof kBisectSwitches / sizeof kBisectSwitches[0] };

// Once latched: -1 not read yet, 0 off, 1 on.
static int32_t s_bisect[BISECT_SWITCH_COUNT];
static int32_t s_bisect_latched;  // 0 until the switches are read
static EnvSwitchCopy s_bisect_copy{&s_bisect_latched, 0};

static int bisect_switch(uint32_t index) {
    if (!s_bisect_latched) {
        // Static storage starts at 0, which would read as off, so every entry is marked unread
        // before the first lookup. Each switch is then read at its own first query.
        for (int32_t& v : s_bisect) v = -1;
        s_bisect_latched = 1;
    }
    if (s_bisect[index] < 0) {
        const char* v = env_text(kBisectSwitches[index].id);
        // The second character must be the terminator, so "10" or "1 " leaves the switch off.
        s_bisect[index] = v && v[0] == '1' && v[1] == '\0';
        if (s_bisect[index] && kBisectSwitches[index].announce)
            std::fprintf(stderr, "%s\n", kBisectSwitches[index].announce);
    }
    return s_bisect[index];
}

int psx_start_bisect_enabled(void) { return bisect_switch(0); }
int psx_start_consumer_enabled(void) { return bisect_switch(1); }
int psx_start_bisect_no_gc_update_in_admit(void) { return bisect_switch(2); }
int psx_start_bisect_no_tiphold_capture(void) { return bisect_switch(3); }
int psx_start_bisect_no_catchup(void) { return bisect_switch(4); }
int psx_start_bisect_no_replay_produce(void) { return bisect_switch(5); }
int psx_start_bisect_spin_log(void) { return bisect_switch(6); }
