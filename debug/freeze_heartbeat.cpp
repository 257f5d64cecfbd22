// Freeze dump writer.
#include "debug/freeze_heartbeat.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "audio_input/sio.h"
#include "base/frame_count.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupt_check.h"
#include "core/interrupts.h"
#include "core/psx_cycles.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/fn_rings.h"
#include "debug/thread_trace.h"
#include "debug/write_trace.h"

// Writes one JSON file of guest and runtime state when a fatal dump is requested. Two setup calls
// may come earlier, one naming the backend and one pointing at the presentation counters; without
// them, defaults are used. The dump samples the diagnostics first, then streams a header, the
// trace sections through their exporters, and last a tail with the CPU, scratchpad and RAM peeks.
// The pieces form a single object, so the commas they leave depend on their order. The file buffer
// and the tail buffer are static and shared, so only one dump may use them at a time.
enum : uint32_t {
    BACKEND_NAME_CAP = 32,
    WEDGE_FATAL = 4,
    TAIL_CAP = 6144,
    SCRATCHPAD_SIZE = 1024,
    CAP_WTRACE_ALL = 262144,
    CAP_WTRACE = 65536,
    CAP_FRAMES = 3600,
    CAP_SIO_PC = 65536,
    CAP_THREAD = 65536,
    CAP_RESTORE = 65536,
    CAP_FN_ENTRY = 65536,
    CAP_DIRTY_BLOCK = 262144,
};

// Used both in the dump's file name and in its header.
static char s_backend[BACKEND_NAME_CAP] = "psx-runtime";
// Set by the first fatal dump and never cleared here, so later calls do nothing.
static int32_t s_dumped;
// Held at 1 while a dump uses s_file_buffer and s_tail.
static std::atomic<uint64_t> s_in_progress{0};
static uint32_t s_wedge_kind;
static char s_file_buffer[65536];
static char s_tail[TAIL_CAP];
// Stands in for counters that were not registered, so the header can read through both pointers
// without a null test.
static const int32_t kNoCount = 0;
static const int32_t* s_slow_presents = &kNoCount;
static const int32_t* s_vsync_disabled = &kNoCount;

// Keeps the pointers and reads them only when a dump is written, so the counters must stay alive
// until then. Passing null puts that counter back to a constant 0.
void freeze_heartbeat_watch_present(const int32_t* slow_presents, const int32_t* vsync_disabled) {
    s_slow_presents = slow_presents ? slow_presents : &kNoCount;
    s_vsync_disabled = vsync_disabled ? vsync_disabled : &kNoCount;
}

void freeze_heartbeat_start(const char* name) {
    // A null or empty name keeps the one already set.
    if (name == nullptr || name[0] == '\0') return;
    // Keeps at most 31 characters. strncpy adds no terminator when it cuts a longer name, so the
    // next line sets one. The name goes unescaped into a file name and a JSON string, so it should
    // hold no slash, quote or backslash.
    std::strncpy(s_backend, name, BACKEND_NAME_CAP - 1);
    s_backend[BACKEND_NAME_CAP - 1] = '\0';
}

const char* freeze_heartbeat_name(void) { return s_backend; }

/* ------------------------------------------------------------------ exporters */

// The frame history belongs to a started server's per-frame recording, and no SIO PC trace
// exists: both sections stay empty.
static void write_empty(FILE* file) {
    // An empty array rather than no output, because the section's key is already written and needs
    // a value.
    if (file) std::fputs("[]", file);
}

void debug_server_freeze_dump_wtrace_all_json(FILE* file, unsigned cap) { write_trace_export_all_json(file, cap); }
void debug_server_freeze_dump_wtrace_json(FILE* file, unsigned cap) { write_trace_export_main_json(file, cap); }
void debug_server_freeze_dump_sio_pc_json(FILE* file, unsigned) { write_empty(file); }
void debug_server_freeze_dump_thread_trace_json(FILE* file, unsigned cap) { thread_trace_export_json(file, cap); }
void debug_server_freeze_dump_restore_trace_json(FILE* file, unsigned cap) { restore_trace_export_json(file, cap); }
void debug_server_freeze_dump_fn_entry_json(FILE* file, unsigned cap) { fn_entry_export_json(file, cap); }

void debug_server_freeze_dump_dirty_block_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const uint64_t total = g_dirty_ram_block_log_seq;
    const DirtyRamBlockRecord& b = g_dirty_ram_block_log;
    // Only the latest block is kept, not a list, so the array has one entry at most. The record
    // counts only if it belongs to the last number handed out: with a total of 5, its seq must be
    // 4. Otherwise the section is empty.
    if (cap == 0 || total == 0 || b.seq != total - 1) {
        std::fputs("[]", file);
        return;
    }
    std::fprintf(file,
                 "[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                 "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}]",
                 (unsigned long long)b.seq, b.target, b.ra, b.a0, b.a1, b.a2, b.a3, b.t0, b.t1, b.sp, b.frame);
}

/* ------------------------------------------------------------------ the dump */

struct FreezeHeader {
    uint64_t total_checks, exception_entries, reentry_blocks;
    uint32_t dispatch_count, in_exception;
    int sio_pending, sio_countdown, card_active;
    uint32_t sio_stat, sio_ctrl;
};

// Opens the object and ends with a comma, so a further member must follow. The SIO registers are
// masked to 16 bits because %04X sets only a minimum width: 0x12345 would print five digits. The
// caps list gives the limits passed to the exporters, so a reader can tell a full section from a
// cut one. The kind's name is fixed text and has to change together with s_wedge_kind if another
// kind is added.
static void write_header(FILE* file, const FreezeHeader& h, long long wall) {
    std::fprintf(
        file,
        "{\n  \"backend\":\"%s\",\n  \"wall_clock_epoch\":%lld,\n  \"frame_count\":%llu,\n  \"psx_cycle_count\":%llu,\n"
        "  \"current_func\":\"0x%08X\",\n  \"last_store_pc\":\"0x%08X\",\n  \"total_checks\":%llu,\n"
        "  \"dispatch_count\":%u,\n  \"in_exception\":%d,\n  \"exception_entries\":%llu,\n"
        "  \"exception_reentry_blocks\":%llu,\n  \"sio_stat\":\"0x%04X\",\n  \"sio_ctrl\":\"0x%04X\",\n"
        "  \"sio_card_active\":%d,\n  \"i_stat\":\"0x%08X\",\n  \"i_mask\":\"0x%08X\",\n  \"mc_max_state\":%d,\n"
        "  \"tx_writes\":%d,\n  \"dirty_ram_blocks\":%llu,\n  \"dirty_ram_insns\":%llu,\n"
        "  \"dirty_pump_max_gap_insns\":%llu,\n  \"dirty_pump_count\":%llu,\n  \"tcp_send_stall_ms\":%llu,\n"
        "  \"tcp_clients_dropped\":0,\n  \"bail_first\":%llu,\n  \"bail_resolved\":%llu,\n  \"bail_flattened\":%llu,\n"
        "  \"bail_anomaly\":%llu,\n  \"present_slow_count\":%u,\n  \"present_vsync_disabled\":%d,\n"
        "  \"wedge_kind\":%u,\n  \"wedge_kind_name\":\"fatal\",\n"
        "  \"caps\":{\"wtrace_all\":%u,\"wtrace\":%u,\"frames\":%u,\"sio_pc\":%u,\"thread\":%u,\"restore\":%u,"
        "\"fn_entry\":%u,\"dirty_block\":%u},\n",
        s_backend, wall, (unsigned long long)s_frame_count, (unsigned long long)psx_get_cycle_count(),
        g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)h.total_checks, h.dispatch_count,
        int(h.in_exception), (unsigned long long)h.exception_entries, (unsigned long long)h.reentry_blocks,
        h.sio_stat & 0xFFFF, h.sio_ctrl & 0xFFFF, h.card_active, g_i_stat, g_i_mask, int(sio_get_mc_max_state()),
        int(sio_get_tx_writes()), (unsigned long long)g_dirty_ram_blocks_run,
        (unsigned long long)g_dirty_ram_insns_run, (unsigned long long)g_dirty_pump_max_gap_insns,
        (unsigned long long)g_dirty_pump_count, (unsigned long long)debug_server_send_stall_ms(),
        (unsigned long long)g_psx_bail_first, (unsigned long long)g_psx_bail_resolved,
        (unsigned long long)g_psx_bail_flattened, (unsigned long long)g_psx_bail_anomaly,
        uint32_t(*s_slow_presents), int(*s_vsync_disabled), s_wedge_kind, CAP_WTRACE_ALL, CAP_WTRACE,
        CAP_FRAMES, CAP_SIO_PC, CAP_THREAD, CAP_RESTORE, CAP_FN_ENTRY, CAP_DIRTY_BLOCK);
}

// The exporter must write exactly one JSON value, even when it has no data. The comma after it
// means a section can never be the last member.
static void write_section(FILE* file, const char* name, void (*exporter)(FILE*, unsigned), unsigned cap) {
    std::fprintf(file, "  \"%s\":", name);
    exporter(file, cap);
    std::fputs(",\n", file);
}

static int tail_append(int pos, const char* text) {
    const size_t n = std::strlen(text);
    // A piece that does not fit with its terminator is left out whole and the position stays put.
    // At position 6,140, three characters fit and four do not.
    if (pos + n >= TAIL_CAP) return pos;
    std::memcpy(s_tail + pos, text, n + 1);
    return pos + int(n);
}

// The CPU, the scratchpad and the RAM peeks.
static int build_tail(void) {
    // The context may be null if no CPU was registered. The registers are then written as zeros,
    // so the layout stays the same.
    const GuestCpuContext* c = debug_cpu_ptr;
    const uint32_t sr = c ? c->cop0[COP0_SR] : 0;
    // iec is bit 0 of the status register, the current interrupt enable, and im2 is bit 10, the
    // mask for the hardware interrupt line. A value of 0x00000401 gives 1 for both.
    int pos = std::snprintf(s_tail, TAIL_CAP,
                            "  \"cpu\":{\"pc\":\"0x%08X\",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"sr\":\"0x%08X\","
                            "\"cause\":\"0x%08X\",\"epc\":\"0x%08X\",\"iec\":%u,\"im2\":%u,\"gpr\":[",
                            c ? c->pc : 0, c ? c->hi : 0, c ? c->lo : 0, sr, c ? c->cop0[COP0_CAUSE] : 0,
                            c ? c->cop0[COP0_EPC] : 0, sr & 1, (sr >> 10) & 1);
    for (int i = 0; i < 32; i++) {
        char word[16];
        std::snprintf(word, sizeof word, "%s\"0x%08X\"", i ? "," : "", c ? c->gpr[i] : 0);
        pos = tail_append(pos, word);
    }
    pos = tail_append(pos, "]},\n  \"scratchpad\":\"");
    uint8_t scratch[SCRATCHPAD_SIZE];
    // Only the n bytes that were read are formatted, because the rest of scratch is uninitialised.
    const uint32_t n = crash_peek_guest(0x1F800000, scratch, SCRATCHPAD_SIZE);
    pos = crash_append_hex(s_tail, pos, TAIL_CAP, scratch, n);
    pos = tail_append(pos, "\",\n  \"ram_peeks\":{");
    pos = crash_format_ram_peeks(s_tail, pos, TAIL_CAP);
    // Closes ram_peeks only. The outer object is closed by the caller.
    return tail_append(pos, "}");
}

void freeze_heartbeat_fatal_dump(const char*) {
    if (s_dumped) return;
    // Set before anything can fail, so a dump whose file could not be created is not tried again.
    s_dumped = 1;

    FreezeHeader h{};
    // Sampled before the file is opened, so the header shows these values as they were on entry
    // rather than after the writing.
    psx_get_freeze_diag(&h.total_checks, &h.dispatch_count, &h.in_exception, nullptr, &h.exception_entries,
                        &h.reentry_blocks);
    sio_get_freeze_diag(&h.sio_pending, &h.sio_countdown, &h.sio_stat, &h.sio_ctrl, &h.card_active);
    s_wedge_kind = WEDGE_FATAL;
    const long long wall = (long long)std::time(nullptr);

    // exchange returns the former value, so a caller that finds 1 leaves without touching the
    // shared buffers.
    if (s_in_progress.exchange(1) == 1) return;
    char name[128];
    // A relative name, so the file lands in the current working directory. The time has one-second
    // resolution.
    std::snprintf(name, sizeof name, "psx_freeze_dump_%s_%lld.json", s_backend, wall);
    // A fresh name each time: made new (O_EXCL), so nothing planted there is written through.
    const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    // fdopen takes over the descriptor only when it succeeds. After a failure it still belongs to
    // this function and must be closed here.
    if (file == nullptr && fd >= 0) close(fd);
    if (file != nullptr) {
        // Has to come before the first write to the stream. The buffer must outlive the stream,
        // which its static storage ensures.
        std::setvbuf(file, s_file_buffer, _IOFBF, sizeof s_file_buffer);
        write_header(file, h, wall);
        std::fputs("  \"heartbeat_ring\":[\n  ],\n", file);
        write_section(file, "wtrace_all", debug_server_freeze_dump_wtrace_all_json, CAP_WTRACE_ALL);
        write_section(file, "wtrace", debug_server_freeze_dump_wtrace_json, CAP_WTRACE);
        write_section(file, "frame_history", debug_server_freeze_dump_frame_history_json, CAP_FRAMES);
        write_section(file, "sio_pc_trace", debug_server_freeze_dump_sio_pc_json, CAP_SIO_PC);
        write_section(file, "thread_trace", debug_server_freeze_dump_thread_trace_json, CAP_THREAD);
        write_section(file, "restore_trace", debug_server_freeze_dump_restore_trace_json, CAP_RESTORE);
        write_section(file, "fn_entry", debug_server_freeze_dump_fn_entry_json, CAP_FN_ENTRY);
        write_section(file, "dirty_block", debug_server_freeze_dump_dirty_block_json, CAP_DIRTY_BLOCK);
        // Brings its own comma, as it does not go through write_section.
        std::fputs("  \"main_stack\":[]\n,\n", file);
        // The last member, so no comma follows it before the closing brace.
        const int tail = build_tail();
        std::fwrite(s_tail, 1, size_t(tail), file);
        std::fputs("\n}\n", file);
        // Flushes what is still in s_file_buffer, so it must come before the flag is released
        // below.
        std::fclose(file);
    }
    s_in_progress.store(0);
}
