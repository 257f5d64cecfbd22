// Crash handlers, the fatal-halt sequence and the run report.
//
// The report is built in one static buffer and written with one fwrite, so a crash report needs
// no allocation. A piece that does not fit the buffer is dropped whole: the file always holds
// whole members.
//
// A soft-exit signal is served by the main thread at its next check point, so that the exit work
// runs in normal code. The exit watch thread makes sure it ends the process all the same when the
// main thread cannot get there (halted in a command, stuck, or in the launcher's loop): half a
// second after the signal, or at once on a second signal, it writes the report and ends the
// process itself. Whoever writes the final report first claims it (s_exit_claim), so the watch and
// the at-exit handler never build it in the one buffer together.
#include "debug/crash_trace.h"

#include <pthread.h>
#include <semaphore.h>
#include <sys/syscall.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/child_process.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/present_count.h"
#include "codecache/overlay_backend.h"
#include "codecache/overlay_dispatch.h"
#include "codecache/overlay_loader.h"
#include "codecache/shard_candidates.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_xprobe.h"
#include "core/memory.h"
#include "core/run_status.h"
#include "core/scheduler.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/stack_profile.h"
#include "net/psx_netplay.h"

#ifndef PSX_BUILD_ID
#define PSX_BUILD_ID "unknown"
#endif

enum : uint32_t {
    REPORT_CAP = 8388608,
    REASON_COPY_LIMIT = 383,
    DEGRADED_COPY_LIMIT = 639,
    FATAL_REASON_CAP = 16384,
    RAM_SIZE = 0x200000,
    SCRATCHPAD_BASE = 0x1F800000,
    SCRATCHPAD_SIZE = 1024,
    RECENT_FN_SIZE = 64,
    DISPATCH_TAIL_CAP = 256,
    UNKNOWN_TAIL_CAP = 50,
    OVERLAY_PEEK_ADDRESS = 0x80165000,
    // A signal the main thread has not begun to serve by then is served by the exit watch (both
    // limits stretched for peers that tests run on a loaded machine).
    SOFT_EXIT_GRACE_MS = 500,
    // Once served, the main thread's shutdown has until then (at least the grace from serving).
    SOFT_EXIT_LIMIT_MS = 1000,
    // How long the watch lets a report already being written finish.
    REPORT_FINISH_MS = 1000,
};

// Who writes the report of the process's end.
enum : int { EXIT_CLAIM_NONE = 0, EXIT_CLAIM_WATCH = 1, EXIT_CLAIM_ATEXIT = 2 };

static const char kReportFile[] = "psx_last_run_report.json";

// The signals that ask for an orderly end. SIGHUP comes when the terminal that started the game
// goes (its window closed) and SIGQUIT from the terminal's quit key: both are a user ending the
// run, so they end it as SIGTERM does, with the cards, the captures and the report written.
static const int kSoftExitSignals[] = {SIGINT, SIGTERM, SIGUSR1, SIGHUP, SIGQUIT};

const char* g_psx_fatal_reason = nullptr;
uint32_t g_psx_recursion_func = 0;
uint32_t g_psx_recent_fn[RECENT_FN_SIZE];
uint32_t g_psx_recent_fn_i = 0;

static const char* s_exit_origin = "unknown";
static std::atomic<int32_t> s_halted;
static int s_fatal_status = PSX_EXIT_FATAL;
static std::atomic<int> s_fatal_report_done;
static char s_fatal_reason[FATAL_REASON_CAP];
static char s_signal_reason[64];
static volatile sig_atomic_t s_soft_exit_signal;
static volatile sig_atomic_t s_soft_exit_count;  // soft-exit signals so far, up to 2
static sem_t s_soft_exit_sem;  // posted by the handler for every soft-exit signal
static bool s_exit_watch_live;
static std::atomic<uint64_t> s_soft_exit_served_ms;  // when the main thread began serving; 0 not yet
static std::atomic<uint64_t> s_soft_exit_allowed_ms;  // a shutdown's own deadline; 0 none
static std::atomic<int> s_exit_claim;
static std::atomic<int> s_atexit_report_done;
static uint32_t s_soft_exit_grace_ms = SOFT_EXIT_GRACE_MS, s_soft_exit_limit_ms = SOFT_EXIT_LIMIT_MS;

static char s_report[REPORT_CAP];
static uint32_t s_report_pos;
static char s_re954_buf[8192];
static char s_stack_buf[24576];
static char s_xprobe_buf[1048576];
static char s_ce_buf[49152];

/* ------------------------------------------------------------------ guest peeks */

uint32_t crash_peek_guest(uint32_t address, uint8_t* buffer, uint32_t length) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    if (phys - SCRATCHPAD_BASE < SCRATCHPAD_SIZE) {
        const uint8_t* scratch = memory_get_scratchpad_ptr();
        if (scratch == nullptr) return 0;
        const uint32_t offset = phys - SCRATCHPAD_BASE;
        const uint32_t n = length < SCRATCHPAD_SIZE - offset ? length : SCRATCHPAD_SIZE - offset;
        std::memcpy(buffer, scratch + offset, n);
        return n;
    }
    if (phys & 0x1F800000u) return 0;  // at or above 8 MiB: not RAM
    const uint8_t* ram = memory_get_ram_ptr();
    if (ram == nullptr) return 0;
    const uint32_t offset = address & (RAM_SIZE - 1);
    const uint32_t n = length < RAM_SIZE - offset ? length : RAM_SIZE - offset;
    std::memcpy(buffer, ram + offset, n);
    return n;
}

// Appends to buffer at position as snprintf would; the position stays when the piece does not fit.
static int append(char* buffer, int position, int size, const char* format, ...) {
    if (position < 0 || position >= size) return position;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer + position, size_t(size - position), format, args);
    va_end(args);
    if (n < 0 || n >= size - position) {
        buffer[position] = '\0';
        return position;
    }
    return position + n;
}

int crash_append_hex(char* buffer, int position, int size, const uint8_t* bytes, uint32_t count) {
    static const char kHex[] = "0123456789abcdef";
    for (uint32_t i = 0; i < count && position + 2 < size - 3; i++) {
        buffer[position++] = kHex[bytes[i] >> 4];
        buffer[position++] = kHex[bytes[i] & 15];
    }
    if (position < size) buffer[position] = '\0';
    return position;
}

int crash_format_peek(char* buffer, int position, int size, uint32_t address, uint32_t length) {
    uint8_t bytes[SCRATCHPAD_SIZE];
    if (length > sizeof bytes) length = sizeof bytes;
    const uint32_t n = crash_peek_guest(address, bytes, length);
    position = append(buffer, position, size, "{\"addr\":\"0x%08X\",\"len\":%u,\"hex\":\"", address, n);
    position = crash_append_hex(buffer, position, size, bytes, n);
    return append(buffer, position, size, "\"}");
}

// The target of the J or JAL just before the delay slot that ra returns behind; 0 when none.
static uint32_t jal_target_before(uint32_t ra) {
    if (ra <= 7) return 0;
    uint8_t word_bytes[4];
    if (crash_peek_guest(ra - 8, word_bytes, 4) != 4) return 0;
    uint32_t word;
    std::memcpy(&word, word_bytes, 4);
    const uint32_t opcode = word >> 26;
    if (opcode != 2 && opcode != 3) return 0;
    return ((word << 2) & 0x0FFFFFFCu) | ((ra - 8) & 0xF0000000u);
}

int crash_format_ram_peeks(char* buffer, int position, int size) {
    const uint32_t ra = debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_RA] & ~3u : 0;
    const uint32_t s0 = debug_cpu_ptr ? debug_cpu_ptr->gpr[REG_S0] & ~3u : 0;
    position = append(buffer, position, size, "\"ra\":");
    position = crash_format_peek(buffer, position, size, ra >= 32 ? ra - 32 : ra, 64);
    position = append(buffer, position, size, ",\"s0\":");
    position = crash_format_peek(buffer, position, size, s0 > 15 ? s0 - 16 : s0, 48);
    position = append(buffer, position, size, ",\"jal_target\":");
    const uint32_t target = jal_target_before(ra);
    if (target != 0)
        position = crash_format_peek(buffer, position, size, target, 64);
    else
        position = append(buffer, position, size, "{\"addr\":\"0x00000000\",\"len\":0,\"hex\":\"\"}");
    position = append(buffer, position, size, ",\"overlay_80165000\":");
    return crash_format_peek(buffer, position, size, OVERLAY_PEEK_ADDRESS, 64);
}

int ce_profile_json(char* buffer, int size) {
    const int n = append(buffer, 0, size,
                         "{\"cur_frame\":4294967295,\"cur_entries\":0,\"cur_max_kb\":0,\"trip\":{\"frame\":0,\"kb\":0,"
                         "\"base\":\"0x0\",\"dealloc\":\"0x0\",\"sp\":\"0x0\"},\"frames\":[]}");
    return n;
}

/* ------------------------------------------------------------------ the report */

static void rep(const char* format, ...) {
    if (s_report_pos >= REPORT_CAP - 1) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(s_report + s_report_pos, REPORT_CAP - s_report_pos, format, args);
    va_end(args);
    if (n >= 0 && uint32_t(n) < REPORT_CAP - s_report_pos) s_report_pos += uint32_t(n);
}

static void rep_text(const char* text, size_t length) {
    if (s_report_pos + length > REPORT_CAP - 1) return;
    std::memcpy(s_report + s_report_pos, text, length);
    s_report_pos += uint32_t(length);
}

// Copies text escaped for a JSON string: quotes and backslashes escaped, control characters
// dropped (or blanked), stopping before the output would pass limit.
static void escape_text(char* out, const char* text, uint32_t limit, bool blank_controls) {
    uint32_t o = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (o + 2 > limit) break;
        if (c < 0x20) {
            if (blank_controls) out[o++] = ' ';
            continue;
        }
        if (c == '"' || c == '\\') out[o++] = '\\';
        out[o++] = char(c);
    }
    out[o] = '\0';
}

static void rep_u32_array_close(bool comma) { rep("]\n  }%s\n", comma ? "," : ""); }

static void rep_header(const char* reason) {
    char escaped_reason[REASON_COPY_LIMIT + 2];
    escape_text(escaped_reason, reason, REASON_COPY_LIMIT, false);
    const char* degraded = autocompile_degraded_reason();
    char escaped_degraded[DEGRADED_COPY_LIMIT + 2];
    escape_text(escaped_degraded, degraded, DEGRADED_COPY_LIMIT, true);

    char timestamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) == nullptr || std::strftime(timestamp, sizeof timestamp, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        timestamp[0] = '\0';

    rep("{\n");
    rep("  \"reason\":\"%s\",\n", escaped_reason[0] ? escaped_reason : "(unknown)");
    rep("  \"exit_origin\":\"%s\",\n", s_exit_origin);
    rep("  \"autocompile_degraded\":%d,\n", degraded ? 1 : 0);
    rep("  \"autocompile_degraded_reason\":\"%s\",\n", escaped_degraded);
    rep("  \"build\":\"%s\",\n", PSX_BUILD_ID);
    rep("  \"timestamp\":\"%s\",\n", timestamp);
    rep("  \"frame\":%llu,\n", (unsigned long long)s_frame_count);
    rep("  \"presented_frames\":%llu,\n", (unsigned long long)present_count_total());
    rep("  \"presented_fps\":%.2f,\n", present_count_rate());
    rep("  \"presented_max_gap_ms\":%.1f,\n", present_count_max_gap_ms());
    rep("  \"dispatch_depth\":%d,\n", int(g_psx_dispatch_depth));
    rep("  \"last_func_addr\":\"0x%08X\",\n", g_debug_current_func_addr);
    rep("  \"last_store_pc\":\"0x%08X\",\n", g_debug_last_store_pc);
}

static void rep_interp_unsupported(void) {
    rep("  \"interp_unsupported\":{\"midblock_count\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"reason\":\"%s\","
        "\"block_entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"insns_into_block\":%u},\n",
        (unsigned long long)g_dirty_ram_unsupported_midblock, g_dirty_ram_last_unsupported_pc,
        g_dirty_ram_last_unsupported_insn,
        g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "(none)",
        g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
        g_dirty_ram_last_unsupported_entry_sp, uint32_t(g_dirty_ram_last_unsupported_insns));
}

static void rep_cpu(void) {
    const GuestCpuContext* c = debug_cpu_ptr;
    if (c == nullptr) {
        rep("  \"cpu\":null,\n");
        return;
    }
    const uint32_t sr = c->cop0[COP0_SR];
    rep("  \"cpu\":{\n    \"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\",\"cause\":\"0x%08X\","
        "\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\n    \"gpr\":[",
        c->pc, c->hi, c->lo, sr, c->cop0[COP0_CAUSE], c->cop0[COP0_EPC], sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; i++) rep("%s\"0x%08X\"", i ? "," : "", c->gpr[i]);
    rep_u32_array_close(true);
}

static void rep_ram_peeks(void) {
    // Largest piece: five peeks, the scratchpad's 2,048 digits among them.
    static char peeks[8192];
    int pos = append(peeks, 0, sizeof peeks, "  \"ram_peeks\":{");
    pos = crash_format_ram_peeks(peeks, pos, sizeof peeks);
    pos = append(peeks, pos, sizeof peeks, ",\"scratchpad\":");
    pos = crash_format_peek(peeks, pos, sizeof peeks, SCRATCHPAD_BASE, SCRATCHPAD_SIZE);
    pos = append(peeks, pos, sizeof peeks, "},\n");
    rep_text(peeks, size_t(pos));
}

static void rep_overlay_loader(void) {
    const uint32_t inprogress = overlay_loader_get_inprogress();
    const int frozen = overlay_loader_load_frozen();
    const int resimulating = psx_netplay_is_resimulating();
    uint32_t active = 0, last_crc = 0, file_found = 0;
    int valid = 0, checked = 0;
    overlay_loader_get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &last_crc,
                              &file_found);
    OverlayValidationStats validation{};
    overlay_loader_validation_stats(&validation);
    OverlayDispatchCounters dispatch{};
    overlay_loader_dispatch_counters(&dispatch);
    rep("  \"overlay_loader\":{\"inprogress\":\"0x%08X\",\"load_freeze\":%d,\"resimulating\":%d,\"loads_allowed\":%d,"
        "\"active\":%u,\"valid_count\":%d,\"registered\":%u,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"last_file_found\":%u,\"loads\":%d,\"invalidations\":%llu,\"revalidations\":%llu,\"stale_blocked\":%llu,"
        "\"disp_native\":%llu,\"disp_interp\":%llu},\n",
        inprogress, frozen, resimulating, (frozen == 0 && resimulating == 0) ? 1 : 0, active, valid,
        overlay_loader_registered_count(), checked, last_crc, file_found, int(overlay_loader_dll_count()),
        (unsigned long long)validation.invalidations, (unsigned long long)validation.revalidations,
        (unsigned long long)validation.stale_blocked, (unsigned long long)dispatch.native,
        (unsigned long long)dispatch.interp);
}

static void rep_recent_functions(void) {
    rep("  \"recursion_func\":\"0x%08X\",\n", g_psx_recursion_func);
    const uint32_t total = g_psx_recent_fn_i;
    const uint32_t count = total < RECENT_FN_SIZE ? total : RECENT_FN_SIZE;
    rep("  \"recent_fn\":{\n    \"total\":%u,\"count\":%u,\"addrs\":[", total, count);
    for (uint32_t i = 0; i < count; i++)
        rep("%s\"0x%08X\"", i ? "," : "", g_psx_recent_fn[(total - count + i) & (RECENT_FN_SIZE - 1)]);
    rep_u32_array_close(true);
}

static void rep_probes(void) {
    const size_t re954 = dirty_ram_re954_json(s_re954_buf, sizeof s_re954_buf);
    if (re954 > 0 && re954 < sizeof s_re954_buf) rep_text(s_re954_buf, re954);
    const int stack = stack_profile_json(s_stack_buf, sizeof s_stack_buf);
    if (stack > 0) {
        rep("  \"stack_profile\":");
        rep_text(s_stack_buf, size_t(stack));
        rep(",\n");
    }
    const size_t xprobe = dirty_ram_xprobe_json(s_xprobe_buf, sizeof s_xprobe_buf);
    if (xprobe > 0 && xprobe < sizeof s_xprobe_buf) {
        rep("  \"xprobe\":");
        rep_text(s_xprobe_buf, xprobe);
        rep(",\n");
    }
    const int ce = ce_profile_json(s_ce_buf, sizeof s_ce_buf);
    rep("  \"ce_profile\":");
    rep_text(s_ce_buf, size_t(ce));
    rep(",\n");
}

static void rep_tails(void) {
    const uint64_t dispatches = crash_trace_dispatch_seq_get();
    const uint64_t dispatch_count = dispatches < DISPATCH_TAIL_CAP ? dispatches : uint64_t(DISPATCH_TAIL_CAP);
    rep("  \"dispatch_tail\":{\n    \"total\":%llu,\"count\":%llu,\"addrs\":[", (unsigned long long)dispatches,
        (unsigned long long)dispatch_count);
    for (uint64_t i = 0; i < dispatch_count; i++)
        rep("%s\"0x%08X\"", i ? "," : "", crash_trace_dispatch_ring_get(uint32_t((dispatches - dispatch_count + i) & 0xFFFF)));
    rep_u32_array_close(true);

    const uint64_t unknown = crash_trace_unknown_seq_get();
    const uint64_t unknown_count = unknown < UNKNOWN_TAIL_CAP ? unknown : uint64_t(UNKNOWN_TAIL_CAP);
    rep("  \"unknown_dispatch_tail\":{\n    \"total\":%llu,\"count\":%llu,\"entries\":[", (unsigned long long)unknown,
        (unsigned long long)unknown_count);
    for (uint64_t i = 0; i < unknown_count; i++) {
        PsxUnknownDispatchRecord r{};
        crash_trace_unknown_get(&r, uint32_t(unknown - unknown_count + i));
        rep("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"frame\":%u}",
            i ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
    }
    rep_u32_array_close(true);

    const uint64_t blocks = g_dirty_ram_block_log_seq;
    rep("  \"dirty_block_tail\":{\n    \"total\":%llu,\"count\":%d,\"entries\":[", (unsigned long long)blocks,
        blocks > 0 ? 1 : 0);
    if (blocks > 0) {
        const DirtyRamBlockRecord& b = g_dirty_ram_block_log;
        rep("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u}",
            (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.frame);
    }
    rep_u32_array_close(false);
}

void psx_crash_trace_dump(const char* reason) {
    s_report_pos = 0;
    rep_header(reason);
    rep_interp_unsupported();
    rep_cpu();
    rep_ram_peeks();
    rep_overlay_loader();
    rep_recent_functions();
    rep_probes();
    rep_tails();
    rep("}\n");

    // Written beside and renamed over the last report: a full disk keeps the previous one whole
    // instead of leaving an empty file, and a link planted at the name is replaced, not followed.
    AtomicFileFailure failure;
    const int rc = atomic_file_write(kReportFile, s_report, s_report_pos, &failure, ATOMIC_FILE_OWN_NAME);
    if (rc != 0) {
        char why[128];
        std::fprintf(stderr, "krovaneth: run report %s not written: %s\n", kReportFile,
                     atomic_file_describe(rc, failure, why, sizeof why));
    }
}

/* ------------------------------------------------------------------ exits and signals */

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin = origin;
}

const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

// The fatal line: the reason's first line and where the report is. No allocation: a fatal stop
// may come from anywhere.
static void print_fatal_line(const char* reason) {
    static char cwd[4096];
    const char* dir = getcwd(cwd, sizeof cwd) ? cwd : ".";
    const char* end = std::strchr(reason, '\n');
    const int length = end ? int(end - reason) : int(std::strlen(reason));
    std::fprintf(stderr, "FATAL: %.*s (run report: %s/%s)\n", length, reason, dir, kReportFile);
    std::fflush(stderr);
}

void psx_fatal_halt(const char* reason) { psx_fatal_stop(reason, PSX_EXIT_FATAL); }

// Parks a thread that reaches an exit path while the exit watch ends the process.
[[noreturn]] static void wait_for_the_watch(void) {
    for (;;) pause();
}

void psx_fatal_stop(const char* reason, int status) {
    if (s_exit_claim.load() == EXIT_CLAIM_WATCH) wait_for_the_watch();
    if (!s_halted) {
        s_fatal_status = status;
        s_halted = 1;
        if (reason == nullptr) reason = "(fatal)";
        std::strncpy(s_fatal_reason, reason, FATAL_REASON_CAP - 1);
        g_psx_fatal_reason = s_fatal_reason;
        psx_crash_trace_dump(g_psx_fatal_reason);
        freeze_heartbeat_fatal_dump(g_psx_fatal_reason);
        s_fatal_report_done = 1;
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) {
        print_fatal_line(g_psx_fatal_reason);
        std::exit(status);
    }
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (;;) {
        // A soft-exit signal ends the halted machine as a fatal stop; its report is on disk.
        if (s_soft_exit_signal != 0) {
            psx_crash_trace_soft_exit_serving();
            std::exit(s_fatal_status);
        }
        debug_server_poll(nullptr, 0, 0);
        const timespec one_ms{0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
}

// A fault may come from any thread (the debug server's, the audio callback's, a worker's). The
// first thread in writes the report; another that faults meanwhile waits for it to end the
// process, and a fault inside the handler itself ends the process at once.
static std::atomic<pid_t> s_signal_writer;

static void psx_signal_handler(int signal_number) {
    const pid_t self = pid_t(syscall(SYS_gettid));
    pid_t none = 0;
    if (!s_signal_writer.compare_exchange_strong(none, self)) {
        if (none != self)
            for (;;) pause();
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", signal_number);
    psx_crash_trace_dump(s_signal_reason);
    if (g_psx_fatal_reason == nullptr) g_psx_fatal_reason = s_signal_reason;
    freeze_heartbeat_fatal_dump(s_signal_reason);
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// Only records the signal and wakes the exit watch: the run's heartbeat does the exit, or the
// watch when the heartbeat does not come.
static void psx_soft_exit_handler(int signal_number) {
    if (!s_exit_watch_live && s_soft_exit_signal != 0) {  // no watch: a second signal must still end it
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    if (s_soft_exit_signal == 0) s_soft_exit_signal = signal_number;
    if (s_soft_exit_count < 2) s_soft_exit_count = s_soft_exit_count + 1;
    if (s_exit_watch_live) sem_post(&s_soft_exit_sem);
}

int psx_crash_trace_soft_exit_pending(void) { return s_soft_exit_signal; }

int psx_crash_trace_request_soft_exit(void) {
    if (!s_exit_watch_live) return 0;
    if (s_soft_exit_signal == 0) s_soft_exit_signal = SIGTERM;
    sem_post(&s_soft_exit_sem);
    return 1;
}

int psx_crash_trace_exit_status(void) { return s_halted ? s_fatal_status : int(PSX_EXIT_OK); }

static uint64_t monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

void psx_crash_trace_soft_exit_serving(void) {
    uint64_t none = 0;
    s_soft_exit_served_ms.compare_exchange_strong(none, monotonic_ms());
}

void psx_crash_trace_soft_exit_allow_ms(uint32_t ms) {
    const uint64_t until = monotonic_ms() + ms;
    uint64_t was = s_soft_exit_allowed_ms;
    while (was < until && !s_soft_exit_allowed_ms.compare_exchange_weak(was, until)) {
    }
    // A watch already counting down takes the new deadline at once.
    if (s_exit_watch_live && s_soft_exit_signal != 0) sem_post(&s_soft_exit_sem);
}

static void psx_atexit_handler(void) {
    int none = EXIT_CLAIM_NONE;
    if (!s_exit_claim.compare_exchange_strong(none, EXIT_CLAIM_ATEXIT) && none == EXIT_CLAIM_WATCH)
        wait_for_the_watch();
    child_process_end_all();  // an exit that skipped the shutdown step (a fatal stop) ends its children too
    if (g_psx_fatal_reason == nullptr) psx_crash_trace_dump("atexit");
    s_atexit_report_done = 1;
}

// Waits (bounded) for a report another thread is writing.
static void wait_for_report(const std::atomic<int>& done) {
    const uint64_t until = monotonic_ms() + REPORT_FINISH_MS;
    while (!done && monotonic_ms() < until) {
        const timespec one_ms{0, 1000000};
        nanosleep(&one_ms, nullptr);
    }
}

// Ends the process from the watch: the report the exit handler would write (unless a fatal stop
// or the exit handler has written or is writing one), what stdout holds when nobody else is
// writing it, and the status a normal exit would have.
[[noreturn]] static void exit_watch_end(void) {
    int none = EXIT_CLAIM_NONE;
    if (s_exit_claim.compare_exchange_strong(none, EXIT_CLAIM_WATCH)) {
        if (s_halted)
            wait_for_report(s_fatal_report_done);
        else
            psx_crash_trace_dump("atexit");
    } else {
        wait_for_report(s_atexit_report_done);
    }
    child_process_end_all();
    if (ftrylockfile(stdout) == 0) {
        std::fflush(stdout);
        funlockfile(stdout);
    }
    _exit(psx_crash_trace_exit_status());
}

// Sleeps until deadline_ms; true when a soft-exit signal came first.
static bool signalled_before(uint64_t deadline_ms) {
    timespec at{time_t(deadline_ms / 1000), long(deadline_ms % 1000) * 1000000L};
    for (;;) {
        if (sem_clockwait(&s_soft_exit_sem, CLOCK_MONOTONIC, &at) == 0) return true;
        if (errno != EINTR) return false;
    }
}

static void* exit_watch_main(void*) {
    // The soft-exit signals go to the other threads, so that a blocked main thread is woken.
    sigset_t soft;
    sigemptyset(&soft);
    for (int signal_number : kSoftExitSignals) sigaddset(&soft, signal_number);
    pthread_sigmask(SIG_BLOCK, &soft, nullptr);
    while (sem_wait(&s_soft_exit_sem) != 0) {
    }
    const uint64_t signalled = monotonic_ms();
    for (;;) {
        const uint64_t served = s_soft_exit_served_ms;
        const uint64_t allowed = s_soft_exit_allowed_ms;
        uint64_t deadline = signalled + s_soft_exit_grace_ms;
        if (served != 0) {
            deadline = signalled + s_soft_exit_limit_ms;
            if (served + s_soft_exit_grace_ms > deadline) deadline = served + s_soft_exit_grace_ms;
        }
        if (allowed > deadline) deadline = allowed;
        if (signalled_before(deadline)) {
            // A new allowance wakes the watch too; only a second signal ends it at once.
            if (s_soft_exit_count >= 2) break;
            continue;
        }
        if (monotonic_ms() >= deadline && s_soft_exit_served_ms == served && s_soft_exit_allowed_ms == allowed)
            break;
    }
    exit_watch_end();
}

static void install(int signal_number, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    sigaction(signal_number, &action, nullptr);
}

int psx_crash_trace_install_handlers(void) {
    // Once per process: a forked child has none of its parent's threads and starts its own watch.
    static pid_t watch_process;
    if (watch_process != getpid() && sem_init(&s_soft_exit_sem, 0, 0) == 0) {
        watch_process = getpid();
        s_soft_exit_grace_ms = env_time_limit_ms(SOFT_EXIT_GRACE_MS);
        s_soft_exit_limit_ms = env_time_limit_ms(SOFT_EXIT_LIMIT_MS);
        pthread_t watch;
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        s_exit_watch_live = pthread_create(&watch, &attr, exit_watch_main, nullptr) == 0;
        pthread_attr_destroy(&attr);
    }
    // A stack overflow still gets its report: the crash handler runs on a stack of its own.
    static char alternate_stack[1 << 16];
    stack_t stack{};
    stack.ss_sp = alternate_stack;
    stack.ss_size = sizeof alternate_stack;
    sigaltstack(&stack, nullptr);
    for (int signal_number : {SIGSEGV, SIGABRT, SIGFPE, SIGBUS, SIGILL}) install(signal_number, psx_signal_handler);
    for (int signal_number : kSoftExitSignals) install(signal_number, psx_soft_exit_handler);
    return std::atexit(psx_atexit_handler);
}
