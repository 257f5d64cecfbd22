// I/O read and write traces, PC probes, the store probe ring, and their commands (the cycle
// watch's state lives with the dirty-RAM break it shares a hook with; its commands are here).
#include "debug/io_trace.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// Records guest activity in memory and prints it on request. The recorders run inside emulation:
// they copy the registers, the interrupt state and the frame number into fixed-size stores and
// send nothing. The I/O and store probe rings overwrite their oldest records, while PC probe
// samples stop when their quota is full. Ring positions are found by masking, so the ring sizes
// must be powers of two. Traced ranges and probed PCs are kept as physical addresses, with the
// segment bits masked off. The commands arm, clear and dump these stores, and clearing a ring
// keeps its memory.
enum : uint32_t { PHYS_MASK = 0x1FFFFFFF, IO_RING_MASK = IO_TRACE_RING_SIZE - 1 };

// One access with its surroundings. The pc field holds the last recorded store PC and cpu_pc the
// context's own pc, so the two can differ. Records are filled by position, so the field order here
// must match ring_note.
struct PsxIoRecord {
    uint64_t seq;
    uint32_t addr, val, func, pc, cpu_pc, ra, sp, a0, a1, a2, a3, sr, epc, i_stat, i_mask, frame;
    uint8_t w;
};

// seq counts the records written since the last clear and head is the slot the next one takes.
// Both return to 0 together, which keeps head equal to seq modulo the ring size; io_dump depends
// on that.
struct IoRing {
    PsxIoRecord* ring;
    uint64_t seq;
    uint32_t head;
};

// Parallel arrays: entry i covers physical addresses from lo up to but not including hi.
static uint32_t s_rtrace_lo[IO_READ_RANGE_CAP], s_rtrace_hi[IO_READ_RANGE_CAP];
static uint32_t s_rtrace_range_count;
static IoRing s_rtrace, s_mmio;

// Running totals and the latest registers of one probed address. t0_zero and t0_nonzero add up to
// count. The fields from last_mode to last_ot_index are simply a0 to a3 at the last hit, whatever
// the probed function uses them for.
struct PcProbeSlot {
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
};
// One hit in full; samples of different probed addresses share one array in order of arrival.
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
static PcProbeSlot s_pc_probe[PC_PROBE_CAP];
static uint32_t s_pc_probe_n;
// Changed here through pc_probe_set_armed, which keeps the interpreter's reporting in step.
int32_t g_pc_probe_armed;
static PcProbeSample s_pc_probe_samples[PC_PROBE_SAMPLE_CAP];
static uint32_t s_pc_probe_sample_n;
static uint32_t s_pc_probe_sample_max = PC_PROBE_SAMPLE_DEFAULT;

// Filled by position in probe_trace_note, so the field order matters. byte_seq is the value the
// probe's caller passes in.
struct PsxProbeRecord {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
};
static PsxProbeRecord* s_probe_trace;  // allocated on the first probe
static uint64_t s_probe_trace_seq;

// The addresses as the client typed them. The watch itself reports physical ones, and the dump
// shows both forms.
static uint32_t s_cyc_anchor_raw, s_cyc_end_raw;

/* ------------------------------------------------------------------ recorders */

static int ring_start(IoRing* r) {
    // A restart reuses the block and clears it, so old records do not survive and nothing is
    // allocated twice.
    if (r->ring == nullptr)
        r->ring = static_cast<PsxIoRecord*>(std::calloc(IO_TRACE_RING_SIZE, sizeof(PsxIoRecord)));
    else
        std::memset(r->ring, 0, sizeof(PsxIoRecord) * IO_TRACE_RING_SIZE);
    r->seq = r->head = 0;
    return r->ring ? 0 : -1;
}

// Prepares both rings and restores the two default read ranges, dropping ranges armed earlier. The
// result is 0 when both rings have memory and -1 when either lacks it, since OR with -1 stays -1.
int io_trace_server_start(void) {
    const int a = ring_start(&s_mmio), b = ring_start(&s_rtrace);
    // The CD-ROM registers, 0x1F801800 to 0x1F801803; the upper bound is the first address left
    // out.
    s_rtrace_lo[0] = 0x1F801800;
    s_rtrace_hi[0] = 0x1F801804;
    // The interrupt status and mask registers, two words of four bytes each.
    s_rtrace_lo[1] = 0x1F801070;
    s_rtrace_hi[1] = 0x1F801078;
    s_rtrace_range_count = 2;
    g_io_read_traced = 1;
    return a | b;
}

// Appends one record to a ring that must already have its memory; both callers test for that.
// Without a CPU context the register fields read 0, while the access itself and the interrupt
// state are still recorded.
static void ring_note(IoRing* r, uint32_t physical, uint32_t value, uint32_t width) {
    const GuestCpuContext* c = debug_cpu_ptr;
    const uint32_t* g = c ? c->gpr : nullptr;
    r->ring[r->head] = PsxIoRecord{r->seq,
                                   physical,
                                   value,
                                   g_debug_current_func_addr,
                                   g_debug_last_store_pc,
                                   c ? c->pc : 0,
                                   g ? g[REG_RA] : 0,
                                   g ? g[REG_SP] : 0,
                                   g ? g[REG_A0] : 0,
                                   g ? g[REG_A1] : 0,
                                   g ? g[REG_A2] : 0,
                                   g ? g[REG_A3] : 0,
                                   c ? c->cop0[COP0_SR] : 0,
                                   c ? c->cop0[COP0_EPC] : 0,
                                   g_i_stat,
                                   g_i_mask,
                                   uint32_t(s_frame_count),
                                   uint8_t(width)};
    r->seq++;
    // Wraps to slot 0 after the last one, where the next record replaces the oldest.
    r->head = (r->head + 1) & IO_RING_MASK;
}

// Keeps a read only if it falls in an armed range: with the defaults 0x1F801803 is recorded and
// 0x1F801804 is not.
void io_trace_note_read(uint32_t physical, uint32_t value, uint32_t width) {
    if (s_rtrace.ring == nullptr) return;
    for (uint32_t i = 0; i < s_rtrace_range_count; i++)
        if (physical >= s_rtrace_lo[i] && physical < s_rtrace_hi[i]) {
            ring_note(&s_rtrace, physical, value, width);
            // Stopping at the first match records a read once even when ranges overlap.
            return;
        }
}

// Writes have no range filter; whatever reaches this function is recorded.
void io_trace_note_write(uint32_t physical, uint32_t value, uint32_t width) {
    if (s_mmio.ring != nullptr) ring_note(&s_mmio, physical, value, width);
}

// Updates the slot of a probed address when control reaches it. Masking the incoming pc makes
// segment aliases equal: 0x80044580 and 0xA0044580 both look for 0x00044580. Slots are unique, so
// the search ends at the first hit.
void pc_probe_note_dispatch(const GuestCpuContext* context, uint32_t pc) {
    const uint32_t p = pc & PHYS_MASK;
    for (uint32_t i = 0; i < s_pc_probe_n; i++) {
        PcProbeSlot& s = s_pc_probe[i];
        if (s.pc != p) continue;
        const uint32_t* g = context->gpr;
        s.count++;
        (g[REG_T0] ? s.t0_nonzero : s.t0_zero)++;
        s.last_t0 = g[REG_T0];
        s.last_fp = g[REG_FP];
        s.last_v0 = g[REG_V0];
        s.last_mode = g[REG_A0];
        s.last_depth = g[REG_A1];
        s.last_ot_base = g[REG_A2];
        s.last_ot_index = g[REG_A3];
        s.last_frame = uint32_t(s_frame_count);
        // Samples keep the earliest hits after arming, with one quota for all probed addresses.
        // When it is used up, the counters and last values above keep moving.
        if (s_pc_probe_sample_n < s_pc_probe_sample_max)
            s_pc_probe_samples[s_pc_probe_sample_n++] =
                PcProbeSample{p, s.last_frame, s.last_t0, s.last_fp, s.last_v0, s.last_mode, s.last_depth,
                              s.last_ot_base, s.last_ot_index};
        return;
    }
}

// Allocates the ring on first use. If that fails the record is dropped and the next call tries
// again, so emulation carries on either way.
void probe_trace_note(uint32_t pc, uint32_t value) {
    if (s_probe_trace == nullptr) {
        s_probe_trace = static_cast<PsxProbeRecord*>(std::calloc(PROBE_TRACE_RING_SIZE, sizeof(PsxProbeRecord)));
        if (s_probe_trace == nullptr) return;
    }
    const GuestCpuContext* c = debug_cpu_ptr;
    const uint32_t* g = c ? c->gpr : nullptr;
    // The slot follows from the sequence number alone, so this ring needs no separate head.
    s_probe_trace[s_probe_trace_seq & (PROBE_TRACE_RING_SIZE - 1)] = PsxProbeRecord{
        s_probe_trace_seq,         pc,
        g_debug_current_func_addr, g_debug_last_store_pc,
        value,                     g ? g[REG_RA] : 0,
        g ? g[REG_SP] : 0,         g ? g[REG_V0] : 0,
        g ? g[REG_V1] : 0,         g ? g[REG_A0] : 0,
        g ? g[REG_A1] : 0,         g ? g[REG_A2] : 0,
        g ? g[REG_A3] : 0,         c ? c->cop0[COP0_SR] : 0,
        c ? c->cop0[COP0_EPC] : 0, g_i_stat,
        g_i_mask,                  uint32_t(s_frame_count),
        uint8_t(psx_get_in_exception() ? 1 : 0)};
    s_probe_trace_seq++;
}

/* ------------------------------------------------------------------ commands */


void cmd_rtrace_arm(int id, const char* json) {
    // Adds one physical range to those already traced. The upper bound is exclusive, so one 32-bit
    // register at 0x1F801814 needs lo=0x1F801814 and hi=0x1F801818. A slot stays taken until
    // io_trace_server_start resets the list; rtrace_clear empties the records and leaves the
    // ranges.
    int has_lo = 0, has_hi = 0;
    const uint32_t lo = json_get_hex(json, "lo", 0, &has_lo) & PHYS_MASK;
    const uint32_t hi = json_get_hex(json, "hi", 0, &has_hi) & PHYS_MASK;
    if (!has_lo) return debug_reply_error(id, "missing lo");
    if (!has_hi) return debug_reply_error(id, "missing hi");
    if (s_rtrace_range_count >= IO_READ_RANGE_CAP) return debug_reply_error(id, "max ranges reached");
    const uint32_t slot = s_rtrace_range_count++;
    s_rtrace_lo[slot] = lo;
    s_rtrace_hi[slot] = hi;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_rtrace_range_count);
    for (uint32_t i = 0; i < s_rtrace_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_rtrace_lo[i], s_rtrace_hi[i]);
    }
    debug_server_send_line("]}");
}

// The sequence numbers still held follow from the total. Five records past a full ring give oldest
// 5 and newest IO_TRACE_RING_SIZE + 4. An empty ring and one with a single record both show 0 and
// 0, so the total tells them apart.
void cmd_rtrace_stats(int id, const char*) {
    const uint64_t seq = s_rtrace.seq;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                          "\"ranges\":%u}",
                          id, (unsigned long long)seq, IO_TRACE_RING_SIZE,
                          (unsigned long long)(seq < IO_TRACE_RING_SIZE ? 0 : seq - IO_TRACE_RING_SIZE),
                          (unsigned long long)(seq ? seq - 1 : 0), s_rtrace_range_count);
}

// Unlike ring_start this does not allocate, so clearing a ring that was never started leaves it
// absent. Numbering restarts at 0.
static void ring_clear(IoRing* r) {
    r->seq = r->head = 0;
    if (r->ring) std::memset(r->ring, 0, sizeof(PsxIoRecord) * IO_TRACE_RING_SIZE);
}

void cmd_rtrace_clear(int id, const char*) {
    ring_clear(&s_rtrace);
    debug_reply_ok(id);
}
void cmd_mmio_clear(int id, const char*) {
    ring_clear(&s_mmio);
    debug_reply_ok(id);
}

// Shared dump of both I/O rings: walks the held records in the chosen direction and prints those
// that pass the filters. count limits the records printed, not those examined.
static void io_dump(int id, const char* json, const IoRing& r, const char* missing) {
    if (r.ring == nullptr) return debug_reply_error(id, missing);
    int has_addr = 0;
    // Compared as given with the stored physical address: ask for 0x1F801070, since the alias
    // 0xBF801070 matches nothing here.
    const uint32_t addr = json_get_hex(json, "addr", 0, &has_addr);
    // Both frame bounds are inclusive, and a negative one is off.
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    const int count = clamp_int(json_get_int(json, "count", 65536), 1, int(IO_TRACE_RING_SIZE));
    const int newest = json_get_int(json, "newest", 0);
    const uint64_t available = std::min<uint64_t>(r.seq, IO_TRACE_RING_SIZE);
    // Until the ring first fills, the oldest record is in slot 0. From then on it is in the slot
    // about to be overwritten, which is head.
    const uint32_t oldest_slot = r.seq < IO_TRACE_RING_SIZE ? 0 : r.head;
    // A record prints in under 350 bytes, so 512 for each leaves ample room. A count of 100 opens
    // 51200 bytes plus 256 for the text around the list.
    const size_t budget = size_t(count) * 512;
    DebugText t{};
    if (debug_text_open(&t, budget + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)r.seq, (unsigned long long)available);
    int emitted = 0;
    for (uint64_t k = 0; k < available && emitted < count && t.len < budget; k++) {
        // Newest first steps back from head - 1. The unsigned result is masked, so with head at 0
        // the first step lands on the last slot.
        const uint32_t slot = newest ? uint32_t(r.head - 1 - k) & IO_RING_MASK : uint32_t(oldest_slot + k) & IO_RING_MASK;
        const PsxIoRecord& e = r.ring[slot];
        if (has_addr && e.addr != addr) continue;
        if (frame_lo >= 0 && e.frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > uint32_t(frame_hi)) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
                          "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                          emitted ? "," : "", (unsigned long long)e.seq, e.addr, e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp,
                          e.a0, e.a1, e.a2, e.a3, e.sr, e.epc, e.i_stat, e.i_mask, e.frame, e.w);
        // Counts matches, which also decides the comma. The total goes at the end of the reply
        // because the filters make it unknown until the walk is done.
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_rtrace_dump(int id, const char* json) { io_dump(id, json, s_rtrace, "rtrace not initialized"); }
void cmd_mmio_dump(int id, const char* json) { io_dump(id, json, s_mmio, "mmio trace not initialized"); }

// The preset lists end with a 0, which pc_probe_add_preset uses as its stop mark. Addresses may
// keep their segment bits, as pc_probe_add strips them.
static const uint32_t kProbeList1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                       0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8, 0};
static const uint32_t kProbeList2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154, 0x800441A8,
                                       0x800441C0, 0x80044268, 0x80044DA4, 0};
static const uint32_t kProbeList3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590, 0x8006A5B4,
                                       0x8006A610, 0x8006A69C, 0x8006A6B8, 0};
static const uint32_t kProbeList4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                       0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4, 0};
static const uint32_t kProbeList5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C, 0x8006A608,
                                       0x8006AE90, 0x8006AD20, 0x80044580, 0};

// Drops an address silently when its physical form is 0, when it is already listed or when the
// table is full. The comparison is on the physical form, so 0x80044580 and 0x00044580 share one
// slot.
static void pc_probe_add(uint32_t pc) {
    const uint32_t p = pc & PHYS_MASK;
    if (p == 0 || s_pc_probe_n >= PC_PROBE_CAP) return;
    for (uint32_t i = 0; i < s_pc_probe_n; i++)
        if (s_pc_probe[i].pc == p) return;
    // Setting the pc is enough, since both arming paths call pc_probe_reset first and so find the
    // slot zeroed.
    s_pc_probe[s_pc_probe_n++].pc = p;
}

// Probes see calls the interpreter makes only while it reports them.
static void pc_probe_set_armed(int on) {
    g_pc_probe_armed = on;
    // The flag and the interpreter's reporting have to change together, or the probes would miss
    // interpreted calls or be reported to for nothing.
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_PC_PROBE, on);
}

// Disarms before emptying the tables. The sample quota is left as it was; the arming paths set it
// themselves.
static void pc_probe_reset(void) {
    pc_probe_set_armed(0);
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}

// Tokens split at commas, blanks, tabs and newlines, each in prefix notation.
static void pc_probe_parse_list(const char* text) {
    const char* p = text;
    while (*p) {
        while (*p == ',' || *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
        if (!*p) break;
        char* end = nullptr;
        // Base 0 lets the prefix choose: 0x means hexadecimal, a leading 0 octal, anything else
        // decimal. So "0x80044580" is an address as written, but "80044580" is read as a decimal
        // number.
        const unsigned long v = std::strtoul(p, &end, 0);
        if (end != p) pc_probe_add(uint32_t(v));
        // A token that does not start with a number adds nothing. The loop below then skips to the
        // next separator, which also drops trailing characters and guarantees progress.
        p = end != p ? end : p;
        while (*p && *p != ',' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
    }
}

// Preset lists 2 to 5 by their number; any other number is list 1.
static void pc_probe_add_preset(long preset) {
    const uint32_t* list = preset == 2 ? kProbeList2 : preset == 3 ? kProbeList3 : preset == 4 ? kProbeList4
                         : preset == 5 ? kProbeList5 : kProbeList1;
    for (; *list; list++) pc_probe_add(*list);
}

// Arms probes from two environment switches, which may be combined; addresses named by both take
// one slot. With neither set it returns before the reset and leaves the probes alone.
void pc_probe_arm_from_env(void) {
    const char* intro = env_text(EnvSwitchId::PSX_ZQ_INTRO_PROBE);
    const char* pcs = env_text(EnvSwitchId::PSX_PC_PROBE);
    // Any value starting with 0 counts as off, so "0" is off and so is "0x2". A value that is not
    // a number converts to 0 and selects list 1.
    const bool intro_on = intro != nullptr && intro[0] != '\0' && intro[0] != '0';
    const bool pcs_on = pcs != nullptr && pcs[0] != '\0';
    if (!intro_on && !pcs_on) return;
    pc_probe_reset();
    s_pc_probe_sample_max = PC_PROBE_SAMPLE_DEFAULT;
    if (intro_on) pc_probe_add_preset(long(std::strtoul(intro, nullptr, 0)));
    if (pcs_on) {
        char list[PC_PROBE_LIST_CHARS + 1];
        std::strncpy(list, pcs, PC_PROBE_LIST_CHARS);
        // strncpy writes no terminator when the source fills the buffer, so it is added here.
        // Longer text is cut at PC_PROBE_LIST_CHARS.
        list[PC_PROBE_LIST_CHARS] = '\0';
        pc_probe_parse_list(list);
    }
    if (s_pc_probe_n == 0) return;
    pc_probe_set_armed(1);
    std::printf("krovaneth: pc_probe armed (%u pcs)\n", s_pc_probe_n);
    std::fflush(stdout);
}

// Replaces the current probes with a preset list, explicit addresses or both. The reset comes
// first, so a request that names no usable address is refused with the old probes already gone.
void cmd_pc_probe_arm(int id, const char* json) {
    pc_probe_reset();
    // The clamp keeps the quota within the sample array, whose only bound check is against this
    // value.
    s_pc_probe_sample_max = uint32_t(clamp_int(json_get_int(json, "n", 32), 1, PC_PROBE_SAMPLE_CAP));
    const int zq = json_get_int(json, "zq_intro", 0);
    if (zq != 0) pc_probe_add_preset(zq);
    char pcs[PC_PROBE_LIST_CHARS + 1];
    if (json_get_str(json, "pcs", pcs, sizeof pcs) && pcs[0]) pc_probe_parse_list(pcs);
    if (s_pc_probe_n == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or zq_intro=1..5");
    pc_probe_set_armed(1);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%u,\"sample_max\":%u,\"zq_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, zq);
}

// Prints the slots and then the samples without changing either, so it can be repeated while the
// probes stay armed.
void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%u,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                          id, g_pc_probe_armed ? 1 : 0, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (uint32_t i = 0; i < s_pc_probe_n; i++) {
        const PcProbeSlot& s = s_pc_probe[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
                              "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
                              i ? "," : "", s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0,
                              s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index,
                              s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    for (uint32_t i = 0; i < s_pc_probe_sample_n; i++) {
        const PcProbeSample& s = s_pc_probe_samples[i];
        debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    pc_probe_reset();
    debug_reply_ok(id);
}

// Parses the addresses as hexadecimal with or without 0x, clears the previous watch and arms the
// new one. Without an end the range end is 0, and the watch is reported as a single address
// instead of a region.
void cmd_cyc_watch(int id, const char* json) {
    char text[64];
    const char* pc = json_get_str(json, "pc", text, sizeof text);
    if (pc == nullptr) return debug_reply_error(id, "cyc_watch requires pc");
    if (pc[0] == '0' && (pc[1] == 'x' || pc[1] == 'X')) pc += 2;
    // Converted before the end is read, because both strings use the same buffer.
    s_cyc_anchor_raw = uint32_t(std::strtoul(pc, nullptr, 16));
    s_cyc_end_raw = 0;
    const char* end = json_get_str(json, "end", text, sizeof text);
    if (end != nullptr) {
        if (end[0] == '0' && (end[1] == 'x' || end[1] == 'X')) end += 2;
        s_cyc_end_raw = uint32_t(std::strtoul(end, nullptr, 16));
    }
    const int n = clamp_int(json_get_int(json, "n", 16), 1, int(CYCLE_WATCH_HIT_CAP));
    debug_server_cyc_watch_clear();
    debug_server_cyc_watch_arm(s_cyc_anchor_raw, s_cyc_end_raw, uint32_t(n));
    // The region flag tests the physical end, so an end of 0x80000000 masks to 0 and counts as no
    // region.
    const uint32_t end_phys = s_cyc_end_raw & PHYS_MASK;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%d}",
                          id, s_cyc_anchor_raw, s_cyc_anchor_raw & PHYS_MASK, s_cyc_end_raw, end_phys,
                          end_phys != 0 ? 1 : 0, n);
}

void cmd_cyc_watch_dump(int id, const char*) {
    PsxCycleWatchState st;
    // Works from one copy of the watch's state, so the hit count in the head and the number of
    // entries listed agree.
    debug_server_cyc_watch_state(&st);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_cyc_anchor_raw, st.anchor, s_cyc_end_raw, st.end, st.end != 0 ? 1 : 0,
                          st.armed ? 1 : 0, st.max_hits, st.hit_count);
    for (uint32_t i = 0; i < st.hit_count; i++) {
        const PsxCycleWatchHit* h = debug_server_cyc_watch_hit(i);
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h->hit_index,
                              h->physical, (unsigned long long)h->cycles);
    }
    debug_server_send_line("]}");
}

void cmd_cyc_watch_clear(int id, const char*) {
    debug_server_cyc_watch_clear();
    // Cleared with the watch, or a later dump would show the typed addresses of a watch that is
    // gone.
    s_cyc_anchor_raw = s_cyc_end_raw = 0;
    debug_reply_ok(id);
}

// Prints the newest count records, oldest of them first. A count of 0 or less gives an empty list
// but still reports the totals.
void cmd_probe_trace(int id, const char* json) {
    const uint64_t total = s_probe_trace_seq;
    const uint64_t available = std::min<uint64_t>(total, PROBE_TRACE_RING_SIZE);
    const int count = json_get_int(json, "count", 200);
    const uint64_t n = count <= 0 ? 0 : uint64_t(count) < available ? uint64_t(count) : available;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)available);
    for (uint64_t k = 0; s_probe_trace && k < n; k++) {
        // With 500 records written, all still held, and a count of 200, the sequence numbers run
        // from 300 to 499; masking turns each into its slot.
        const PsxProbeRecord& r = s_probe_trace[(total - n + k) & (PROBE_TRACE_RING_SIZE - 1)];
        debug_server_send_fmt("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                              "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
                              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
                              "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                              k ? "," : "", (unsigned long long)r.seq, r.pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp,
                              r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.frame, r.in_exc);
    }
    debug_server_send_line("]}\n");
}

// Keeps the memory for the next probe and restarts numbering at 0, so earlier records no longer
// count as available.
void cmd_probe_clear(int id, const char*) {
    if (s_probe_trace) std::memset(s_probe_trace, 0, sizeof(PsxProbeRecord) * PROBE_TRACE_RING_SIZE);
    s_probe_trace_seq = 0;
    debug_reply_ok(id);
}
