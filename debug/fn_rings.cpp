// Function rings and the commands over control flow: dispatch counters, unknown dispatches,
// function entries and exits, the function trace's arm list and ring, BIOS and HLE calls, the
// freeze check, the call focus and the kernel bodies.
#include "debug/fn_rings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "audio_input/sio.h"
#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "core/bios_hle.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/interrupt_check.h"
#include "core/precise_slice.h"
#include "core/psx_cycles.h"
#include "core/scheduler.h"
#include "debug/crash_trace.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/fntrace.h"
#include "debug/trace_commands.h"

// Records guest function entries and exits in two rings and answers debug commands over them and
// over counters of other modules. Start-up allocates the rings and registers them for entry
// reports. An entry note takes a sequence number, stores the registers and pushes the number on a
// stack; an exit note searches that stack for the return address and links the two records. While
// a filter is active, entries that pass it also feed a wider call focus ring. Sequence numbers are
// masked to find slots, so readers clamp to the oldest number held or compare the number stored in
// the record.
struct PsxFnEntryRecord {
    uint64_t seq, exit_seq;
    uint32_t func, ra, a0, a1, a2, a3, t1, s0, s1, s2, s3, depth, frame;
};
// entry_seq names the entry this return closed. func is copied from that entry, since a return by
// itself shows just the address it goes back to.
struct PsxFnExitRecord {
    uint64_t seq, entry_seq;
    uint32_t func, v0, v1, depth, frame;
};
// One wide snapshot per filtered entry: registers, stack words at the hexadecimal offsets from sp
// given in their names, and o[], which is read through a0 as if it pointed to an object. The reads
// are made whether or not a0 really is a pointer.
struct PsxCallFocusRecord {
    uint64_t seq;
    uint32_t func, ra, pc, frame, sp, v0, v1, a0, a1, a2, a3, t0, t1, s0, s1, s2, s3;
    uint32_t stk10, stk14, stk18, stk20, stk40, obj;
    uint32_t o[CALL_FOCUS_OBJ_WORDS];
};
// The object words, by the reply key they feed.
enum : uint32_t {
    // The runs O34..O38 and O44..OEA must stay in this order without gaps, because call_focus_note
    // fills them by index from its offset tables. O30_0 and O30_1 are the two halves of the O30
    // word, not further reads.
    O10, O14, O18, O30, O30_0, O30_1, O34, O35, O36, O37, O38, O3C, O40, O44, O45, O46, O49, O4A, O50,
    OE0, OE3, OE4, OE5, OE6, OE8, OE9, OEA,
};

// The ring size must be a power of two for the mask to pick slots. The stack cap bounds the
// entries open at once: with 256 open, the next one is still recorded in the ring but is not
// pushed.
enum : uint32_t { FN_STACK_CAP = 256, DISPATCH_UNIQUE_SIZE = 4096, FN_RING_MASK = FN_RING_SIZE - 1 };

static PsxFnEntryRecord* s_fn_entry;
static PsxFnExitRecord* s_fn_exit;
// Each is both the total so far and the number the next record gets. They return to 0 at server
// start and at fn_clear.
static uint64_t s_fn_entry_seq, s_fn_exit_seq;
static int32_t s_fn_stack_top;
// Holds sequence numbers rather than slots or pointers, so that an entry whose slot was reused
// after the ring wrapped can be recognised as gone.
static uint64_t s_fn_stack[FN_STACK_CAP];
static uint64_t s_fn_unmatched_returns, s_fn_stack_overflows, s_fn_tail_calls;
// Seen counts the notes that reach a started ring; the other two count those turned away. All are
// zeroed together with the entry total, so that total equals seen minus no_cpu minus filtered.
static uint64_t s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;
// Half-open window on the full address, segment bits included. It is consulted just while
// s_fn_trace_active is set; otherwise entries of any address are recorded.
static uint32_t s_fn_filter_lo, s_fn_filter_hi = 0xFFFFFFFFu;
// Has two effects: the filter window applies, and entries that pass it are also written to the
// call focus ring.
static int32_t s_fn_trace_active;
static PsxCallFocusRecord* s_call_focus;
static uint64_t s_call_focus_seq;
static int32_t s_server_started;
static uint32_t s_dispatch_unique[DISPATCH_UNIQUE_SIZE];

// An address that yields no byte reads as 0, so a record cannot tell such an address from a stored
// zero.
static uint32_t guest_byte(uint32_t address) {
    uint8_t b = 0;
    return crash_peek_guest(address, &b, 1) == 1 ? b : 0;
}

// Does not touch the sequence totals; both callers zero those themselves. The stack has to be
// emptied along with them: numbering restarts at 0, so a number left on the stack could match a
// new and unrelated entry.
static void fn_counters_clear(void) {
    s_fn_stack_top = 0;
    s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
}

// Takes the filter from the environment as two numbers with a separator between them, such as
// "0x80010000-0x80020000" or "0x80010000, 0x80020000". Text that does not parse leaves the
// defaults in force and the filter inactive. What follows the second number is ignored.
static void read_filter_env(void) {
    const char* text = std::getenv("PSX_FN_FILTER");
    if (text == nullptr || text[0] == '\0') return;
    char* end = nullptr;
    const unsigned long lo = std::strtoul(text, &end, 0);
    if (end == text) return;
    const char* p = end;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ':' && *p != ';' && *p != ',' && *p != '-') return;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    const unsigned long hi = std::strtoul(p, &end, 0);
    // Compared after narrowing to 32 bits, the width that gets stored. An equal or reversed pair
    // would let no function through, so it is refused and recording stays unfiltered.
    if (end == p || uint32_t(lo) >= uint32_t(hi)) return;
    s_fn_filter_lo = uint32_t(lo);
    s_fn_filter_hi = uint32_t(hi);
    s_fn_trace_active = 1;
}

// Can run again: rings already allocated are kept while numbering, filter and counters start over.
// Returns -1 when either ring could not be allocated.
int fn_rings_server_start(void) {
    if (s_fn_entry == nullptr) s_fn_entry = static_cast<PsxFnEntryRecord*>(std::calloc(FN_RING_SIZE, sizeof *s_fn_entry));
    if (s_fn_exit == nullptr) s_fn_exit = static_cast<PsxFnExitRecord*>(std::calloc(FN_RING_SIZE, sizeof *s_fn_exit));
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_call_focus_seq = 0;
    s_fn_filter_lo = 0;
    s_fn_filter_hi = 0xFFFFFFFFu;
    s_fn_trace_active = 0;
    fn_counters_clear();
    // Has to come after the defaults above, which would otherwise overwrite the window and the
    // active flag it sets.
    read_filter_env();
    // Set even when an allocation failed, so the notes and the dump commands test their ring
    // pointer as well.
    s_server_started = 1;
    const int ok = s_fn_entry && s_fn_exit;
    g_diag_fn_trace_armed = ok ? 1 : 0;
    // Both rings must exist before entries are asked for, because an exit is built from the entry
    // it closes. With ok at 0 the same call withdraws the rings as a listener.
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_RINGS, ok);
    return ok ? 0 : -1;
}

uint64_t fn_entry_total(void) { return s_fn_entry_seq; }

// Stores the caller's view at a function entry. A failed allocation drops this entry without using
// up a number, and the next filtered entry tries again.
static void call_focus_note(const GuestCpuContext* c, uint32_t pc) {
    if (s_call_focus == nullptr) {
        s_call_focus = static_cast<PsxCallFocusRecord*>(std::calloc(CALL_FOCUS_SIZE, sizeof *s_call_focus));
        if (s_call_focus == nullptr) return;
    }
    const uint32_t* g = c->gpr;
    // CALL_FOCUS_SIZE has to be a power of two for this mask to work as a remainder.
    PsxCallFocusRecord& r = s_call_focus[s_call_focus_seq & (CALL_FOCUS_SIZE - 1)];
    const uint32_t sp = g[REG_SP], obj = g[REG_A0];
    // func is the address reported for the entry and pc is the context's own field; both are kept
    // because they need not agree. The object words start at zero and are filled in below.
    r = PsxCallFocusRecord{s_call_focus_seq, pc, g[REG_RA], c->pc, uint32_t(s_frame_count), sp, g[REG_V0], g[REG_V1],
                           g[REG_A0], g[REG_A1], g[REG_A2], g[REG_A3], g[REG_T0], g[REG_T1], g[REG_S0], g[REG_S1],
                           g[REG_S2], g[REG_S3], debug_peek_word(sp + 0x10), debug_peek_word(sp + 0x14), debug_peek_word(sp + 0x18),
                           debug_peek_word(sp + 0x20), debug_peek_word(sp + 0x40), obj, {}};
    static const uint8_t kByteOffsets[] = {0x34, 0x35, 0x36, 0x37, 0x38};
    // These peeks read RAM and scratchpad but no device registers, so an a0 that holds a plain
    // number has no side effect on the machine. Where there is no memory, the word is 0.
    r.o[O10] = debug_peek_word(obj + 0x10);
    r.o[O14] = debug_peek_word(obj + 0x14);
    r.o[O18] = debug_peek_word(obj + 0x18);
    r.o[O30] = debug_peek_word(obj + 0x30);
    // Guest memory is little-endian, so the low half is the halfword at 0x30 and the high half the
    // one at 0x32. A word of 0x00020001 gives 1 and 2.
    r.o[O30_0] = r.o[O30] & 0xFFFF;
    r.o[O30_1] = r.o[O30] >> 16;
    // Slot O34 + i pairs with table entry i, so i = 4 stores the byte at 0x38 in O38.
    for (uint32_t i = 0; i < 5; i++) r.o[O34 + i] = guest_byte(obj + kByteOffsets[i]);
    r.o[O3C] = debug_peek_word(obj + 0x3C);
    r.o[O40] = debug_peek_word(obj + 0x40);
    // Fourteen offsets for the fourteen slots O44..OEA. The loop uses sizeof as the count, which
    // holds as long as the elements are single bytes. A new offset needs a new enum slot at the
    // same position.
    static const uint8_t kLate[] = {0x44, 0x45, 0x46, 0x49, 0x4A, 0x50, 0xE0, 0xE3, 0xE4, 0xE5, 0xE6, 0xE8, 0xE9, 0xEA};
    for (uint32_t i = 0; i < sizeof kLate; i++) r.o[O44 + i] = guest_byte(obj + kLate[i]);
    s_call_focus_seq++;
}

// Called for each reported function entry. The registers are taken as they stand on entry, so ra
// is where the function should return to, and fn_rings_note_exit relies on that to pair the two.
// Notes before server start are dropped uncounted.
void fn_rings_note_entry(const GuestCpuContext* c, uint32_t pc) {
    if (!s_server_started || s_fn_entry == nullptr) return;
    s_fn_direct_seen++;
    if (c == nullptr) {
        s_fn_direct_no_cpu++;
        return;
    }
    // The whole address is compared, so a window around 0x80010000 does not catch the same code
    // entered at 0x00010000. The exit matching, by contrast, ignores the segment bits.
    if (s_fn_trace_active && (pc < s_fn_filter_lo || pc >= s_fn_filter_hi)) {
        s_fn_direct_filtered++;
        return;
    }
    const uint32_t* g = c->gpr;
    // The number is taken after the rejections above, so recorded entries are numbered without
    // gaps.
    const uint64_t seq = s_fn_entry_seq++;
    // The second field, exit_seq, is 0 until a return closes the entry. The depth is the stack
    // height before the push, so an outermost entry has depth 0.
    s_fn_entry[seq & FN_RING_MASK] =
        PsxFnEntryRecord{seq,       0,         pc,        g[REG_RA], g[REG_A0], g[REG_A1], g[REG_A2], g[REG_A3],
                         g[REG_T1], g[REG_S0], g[REG_S1], g[REG_S2], g[REG_S3], uint32_t(s_fn_stack_top),
                         uint32_t(s_frame_count)};
    // On a full stack the entry keeps its ring record but cannot be closed. Its return then finds
    // an older entry with the same return address, or is counted as unmatched.
    if (s_fn_stack_top < int32_t(FN_STACK_CAP))
        s_fn_stack[s_fn_stack_top++] = seq;
    else
        s_fn_stack_overflows++;
    if (s_fn_trace_active) call_focus_note(c, pc);
}

// Closes the newest open entry that was called to come back to target (any segment alias).
// Entries above it were left without a return seen here (a longjmp, an exception escape) and
// are dropped. A return that closes nothing (a call made inside the interpreter, which is no
// dispatch, or an entry the filter skipped) is only counted: popping blindly would pair exits
// with the wrong entries.
void fn_rings_note_exit(const GuestCpuContext* c, uint32_t target) {
    if (!s_server_started || s_fn_exit == nullptr || c == nullptr) return;
    // The search runs from the top down. With open entries returning to A, B and C, a return to B
    // passes over C and stops at k = 1; the height becomes 1, which leaves just A open.
    int32_t k = s_fn_stack_top - 1;
    while (k >= 0) {
        const PsxFnEntryRecord& e = s_fn_entry[s_fn_stack[k] & FN_RING_MASK];
        // The number test skips an entry whose slot has since been taken by a newer one. Masking
        // the XOR drops the top three address bits, so a return to 0xA0010008 closes an entry
        // whose ra is 0x80010008.
        if (e.seq == s_fn_stack[k] && ((e.ra ^ target) & 0x1FFFFFFFu) == 0) break;
        k--;
    }
    if (k < 0) {
        s_fn_unmatched_returns++;
        return;
    }
    // Setting the height to k removes the match and everything above it in one step.
    s_fn_stack_top = k;
    const uint64_t entry_seq = s_fn_stack[k];
    PsxFnEntryRecord& e = s_fn_entry[entry_seq & FN_RING_MASK];
    const uint64_t seq = s_fn_exit_seq++;
    // Links the pair in both directions: the entry learns its exit number here, and the exit
    // record below carries the entry number.
    e.exit_seq = seq;
    // k is the depth the entry stored when it was pushed, so both records of a pair show the same
    // depth.
    s_fn_exit[seq & FN_RING_MASK] = PsxFnExitRecord{seq, entry_seq, e.func, c->gpr[REG_V0], c->gpr[REG_V1],
                                                    uint32_t(k), uint32_t(s_frame_count)};
}

// Writes up to cap of the newest entries as a bare JSON array, oldest first, straight to the file.
// A null file writes nothing; a ring that was not allocated or holds nothing gives an empty array.
void fn_entry_export_json(FILE* file, unsigned cap) {
    if (file == nullptr) return;
    const uint64_t total = s_fn_entry_seq;
    // With total 10 and cap 4 this starts at 6 and writes entries 6 to 9.
    uint64_t from = total > cap ? total - cap : 0;
    // cap may be larger than the ring, so the start is also held to the oldest entry that has not
    // been overwritten.
    if (total > FN_RING_SIZE && from < total - FN_RING_SIZE) from = total - FN_RING_SIZE;
    std::fputc('[', file);
    bool first = true;
    for (uint64_t k = from; s_fn_entry && k < total; k++) {
        const PsxFnEntryRecord& r = s_fn_entry[k & FN_RING_MASK];
        if (r.seq != k) continue;
        std::fprintf(file,
                     "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                     first ? "" : ",", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.frame);
        first = false;
    }
    std::fputc(']', file);
}

/* ------------------------------------------------------------------ commands */


void cmd_dispatch_stats(int id, const char*) {
    // Reports counters kept by other modules; nothing from the function rings goes into this
    // reply.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u}", id,
                          (unsigned long long)g_dirty_ram_native_handoffs, (unsigned long long)psx_unknown_dispatch_count(),
                          psx_unknown_dispatch_unique_count());
}

void cmd_dispatch_check(int id, const char* json) {
    const uint32_t addr = json_get_num32(json, "addr", 0, nullptr);
    bool found = false;
    for (uint32_t i = 0; i < DISPATCH_UNIQUE_SIZE && addr != 0; i++) {
        const uint32_t v = s_dispatch_unique[((addr >> 2) + i) & (DISPATCH_UNIQUE_SIZE - 1)];
        if (v == 0) break;
        if (v == addr) {
            found = true;
            break;
        }
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}\n", id, addr,
                          found ? "true" : "false");
}

void cmd_dispatch_tail(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}\n");
}

// Changes a bound just when its key is present, so sending lo alone keeps the earlier hi. The
// filter becomes active even when neither is given, which also starts the call focus records.
void cmd_fn_filter(int id, const char* json) {
    int has = 0;
    const uint32_t lo = json_get_hex(json, "lo", 0, &has);
    if (has) s_fn_filter_lo = lo;
    const uint32_t hi = json_get_hex(json, "hi", 0, &has);
    if (has) s_fn_filter_hi = hi;
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}\n", id, s_fn_filter_lo,
                          s_fn_filter_hi);
}

// Entries of any address are recorded again and call focus recording stops. The bounds are kept,
// so fn_filter without arguments resumes the same window.
void cmd_fn_disable(int id, const char*) {
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

// Restarts numbering at 0 and wipes both rings, so that no record from the earlier count can pass
// for a new one. The filter, its active state and the call focus ring are left as they are.
void cmd_fn_clear(int id, const char*) {
    s_fn_entry_seq = s_fn_exit_seq = 0;
    fn_counters_clear();
    if (s_fn_entry) std::memset(s_fn_entry, 0, sizeof(PsxFnEntryRecord) * FN_RING_SIZE);
    if (s_fn_exit) std::memset(s_fn_exit, 0, sizeof(PsxFnExitRecord) * FN_RING_SIZE);
    debug_reply_ok(id);
}

void cmd_fn_stats(int id, const char*) {
    // The totals run on past the capacities; once they do, just the newest capacity records remain
    // readable. stack_top is the number of entries still open.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%u,\"exit_capacity\":%u,\"filter_lo\":\"0x%08X\","
        "\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
        id, (unsigned long long)s_fn_entry_seq, (unsigned long long)s_fn_exit_seq, s_fn_stack_top,
        (unsigned long long)s_fn_unmatched_returns, (unsigned long long)s_fn_stack_overflows,
        (unsigned long long)s_fn_tail_calls, FN_RING_SIZE, FN_RING_SIZE, s_fn_filter_lo, s_fn_filter_hi,
        s_fn_trace_active ? 1 : 0, (unsigned long long)s_fn_direct_seen, (unsigned long long)s_fn_direct_no_cpu,
        (unsigned long long)s_fn_direct_filtered);
}

// Two half-open windows, [lo, hi) over sequence numbers and [addr_lo, addr_hi) over function
// addresses. total is the count read once at the start, so the head and the records of one reply
// agree.
struct SeqWindow {
    uint64_t total, oldest, lo, hi;
    uint32_t addr_lo, addr_hi;
    int count;
};

// The sequence-window reader shared by the entry and exit dumps.
static SeqWindow fn_dump_parse(const char* json, uint64_t total) {
    SeqWindow w{};
    w.total = total;
    // The lowest number whose record still exists: with five records more than the ring holds,
    // numbers 0 to 4 are overwritten and this is 5.
    w.oldest = total > FN_RING_SIZE ? total - FN_RING_SIZE : 0;
    w.hi = json_get_num(json, "seq_hi", total, nullptr);
    // Without seq_lo the window opens up to 1,048,576 records back. The dumps walk upwards from
    // there and stop at count, so by default they show the start of that window; fn_entry_tail
    // gives the newest entries.
    w.lo = json_get_num(json, "seq_lo", total > 1048576 ? total - 1048576 : 0, nullptr);
    w.addr_lo = json_get_hex(json, "addr_lo", 0, nullptr);
    w.addr_hi = json_get_hex(json, "addr_hi", 0xFFFFFFFFu, nullptr);
    // Bounds the reply's memory as well: the largest entry dump takes 2048 * 640 + 256 = 1,310,976
    // bytes.
    w.count = clamp_int(json_get_int(json, "count", 256), 1, 2048);
    // A lower number would map to a slot that now holds a newer record. After both clamps lo may
    // still be at or above hi, in which case the dump loops do not run and the reply has no
    // entries.
    if (w.lo < w.oldest) w.lo = w.oldest;
    if (w.hi > total) w.hi = total;
    return w;
}

// The text and head shared by the entry and exit dumps; false (after replying) without memory.
static bool open_window_reply(int id, const SeqWindow& w, size_t cap, DebugText* t) {
    // On success the text belongs to the caller, which appends its records and hands it to
    // debug_text_send, where it is freed. On failure the request is already answered and the
    // caller just returns.
    if (debug_text_open(t, cap) != 0) {
        debug_reply_error(id, "oom");
        return false;
    }
    debug_text_printf(t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                      id, (unsigned long long)w.total, (unsigned long long)w.oldest, (unsigned long long)w.lo,
                      (unsigned long long)w.hi);
    return true;
}

// Walks the sequence window upwards and emits the entries whose function lies in the address
// window. It ends at the window's end, at count matches, or when the text lacks room for another
// record.
void cmd_fn_entry_dump(int id, const char* json) {
    if (s_fn_entry == nullptr) return debug_reply_error(id, "not initialized");
    const SeqWindow w = fn_dump_parse(json, s_fn_entry_seq);
    // 640 bytes are allowed per record and 256 for the head and the tail. The loop keeps the same
    // 640 in reserve: with count 1 the capacity is 896, and a record is begun just while the text
    // is shorter than 256.
    const size_t cap = size_t(w.count) * 640 + 256;
    DebugText t{};
    if (!open_window_reply(id, w, cap, &t)) return;
    int emitted = 0;
    for (uint64_t s = w.lo; s < w.hi && emitted < w.count && t.len + 640 < cap; s++) {
        const PsxFnEntryRecord& r = s_fn_entry[s & FN_RING_MASK];
        // Skipped records do not count towards count, so a narrow address window can make the walk
        // run through the whole sequence window.
        if (r.func < w.addr_lo || r.func >= w.addr_hi) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}",
                          emitted ? "," : "", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                          r.s1, r.s2, r.s3, r.depth, r.frame, (unsigned long long)r.exit_seq);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// The same walk over exit numbers. The address window applies to func, the function that returned.
// entry_seq leads to the record with its arguments, which the entry ring may have overwritten by
// then.
void cmd_fn_exit_dump(int id, const char* json) {
    if (s_fn_exit == nullptr) return debug_reply_error(id, "not initialized");
    const SeqWindow w = fn_dump_parse(json, s_fn_exit_seq);
    // Exit records are shorter, so 512 bytes are allowed for each, and the loop below holds back
    // the same amount.
    const size_t cap = size_t(w.count) * 512 + 256;
    DebugText t{};
    if (!open_window_reply(id, w, cap, &t)) return;
    int emitted = 0;
    for (uint64_t s = w.lo; s < w.hi && emitted < w.count && t.len + 512 < cap; s++) {
        const PsxFnExitRecord& r = s_fn_exit[s & FN_RING_MASK];
        if (r.func < w.addr_lo || r.func >= w.addr_hi) continue;
        debug_text_printf(&t, "%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                              "\"depth\":%u,\"frame\":%u}",
                          emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.entry_seq, r.func, r.v0,
                          r.v1, r.depth, r.frame);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// The newest count entries in the order they happened, without an address window. The depth and
// exit number are left to fn_entry_dump.
void cmd_fn_entry_tail(int id, const char* json) {
    if (s_fn_entry == nullptr) return debug_reply_error(id, "not initialized");
    const int count = clamp_int(json_get_int(json, "count", 64), 1, 256);
    const uint64_t total = s_fn_entry_seq, oldest = total > FN_RING_SIZE ? total - FN_RING_SIZE : 0;
    uint64_t start = 0;
    // With total 1000 and count 64 the start is 936. When the total does not exceed count, it
    // stays 0 and everything recorded is shown.
    if (uint64_t(count) < total) start = total - uint64_t(count) > oldest ? total - uint64_t(count) : oldest;
    // 512 bytes below the capacity allocated next, so the last record begun still has its full
    // allowance. With count 1 the budget is 256 of 768 bytes.
    const size_t budget = size_t(count) * 512 - 256;
    DebugText t{};
    if (debug_text_open(&t, size_t(count) * 512 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    for (uint64_t s = start; s < total && t.len < budget; s++) {
        const PsxFnEntryRecord& r = s_fn_entry[s & FN_RING_MASK];
        if (r.seq != s) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"frame\":%u}",
                          emitted ? "," : "", (unsigned long long)r.seq, r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0,
                          r.s1, r.s2, r.s3, r.frame);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ unknown dispatches, BIOS and HLE calls */

enum : size_t { LOG_TEXT_CAP = 2u << 20 };

// Two replies in one command: tail of 1 or more lists the newest records oldest first, otherwise
// the addresses are ranked by how often they were hit.
void cmd_unknown_dispatch_log(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 0);
    const uint64_t total = psx_unknown_dispatch_count();
    DebugText t{};
    if (debug_text_open(&t, LOG_TEXT_CAP) != 0) return debug_reply_error(id, "oom");
    if (tail >= 1) {
        // Limited by the ring size and then by the total, so total - n below cannot wrap and the
        // records asked for are still held.
        uint64_t n = std::min<uint64_t>(uint64_t(tail), UNKNOWN_DISPATCH_RING_SIZE);
        if (n > total) n = total;
        debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
                          (unsigned long long)total, psx_unknown_dispatch_unique_count(), (unsigned long long)n);
        // The limit lies 256 bytes under the 2,097,152 of LOG_TEXT_CAP, which leaves room for one
        // more record and the closing brackets.
        for (uint64_t k = 0; k < n && t.len <= 2096896; k++) {
            PsxUnknownDispatchRecord r;
            psx_unknown_dispatch_get(uint32_t(total - n + k), &r);
            debug_text_printf(&t, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                                  "\"a1\":\"0x%08X\",\"frame\":%u}",
                              k ? "," : "", (unsigned long long)r.seq, r.addr, r.phys, r.ra, r.a0, r.a1, r.frame);
        }
        debug_text_printf(&t, "]}\n");
        return debug_text_send(&t);
    }
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id, (unsigned long long)total,
                      psx_unknown_dispatch_unique_count());
    // A local copy, because the ranking below zeroes the counts as it goes.
    PsxUnknownDispatchUniqueSlot slots[UNKNOWN_DISPATCH_UNIQUE_SIZE];
    psx_unknown_dispatch_unique_snapshot(slots);
    // Each round picks the largest count left, for at most 200 rounds. The strict comparison lets
    // the lower slot win a tie: counts 5, 9, 9 come out as slots 1, 2, 0. The limit leaves 128
    // bytes for a row and the brackets.
    for (int round = 0; round < 200 && t.len <= 2097024; round++) {
        int best = -1;
        for (uint32_t i = 0; i < UNKNOWN_DISPATCH_UNIQUE_SIZE; i++)
            if (slots[i].count > 0 && (best < 0 || slots[i].count > slots[best].count)) best = int(i);
        if (best < 0) break;
        debug_text_printf(&t, "%s{\"phys\":\"0x%08X\",\"count\":%llu}", round ? "," : "", slots[best].phys,
                          (unsigned long long)slots[best].count);
        // Takes the slot out of the following rounds; when no count above 0 remains, the ranking
        // ends early.
        slots[best].count = 0;
    }
    psx_unknown_dispatch_unique_rebuild();
    debug_text_printf(&t, "]}\n");
    debug_text_send(&t);
}

// With tail of 1 or more the newest calls are listed one by one, otherwise the number of calls per
// table and index. The same filter serves both forms.
void cmd_bioscall_dump(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 0);
    const int index = json_get_int(json, "index", -1);
    int has_table = 0;
    const uint32_t table = json_get_num32(json, "table", 0, &has_table);
    const uint64_t total = psx_bioscall_count();
    DebugText t{};
    if (debug_text_open(&t, LOG_TEXT_CAP) != 0) return debug_reply_error(id, "oom");
    // A negative index, the default, switches the index test off. The table test depends on the
    // key being present, so table 0 can be asked for too. An index alone matches that number in
    // whichever table it was called through.
    auto qualifies = [&](uint32_t tab, uint32_t idx) {
        if (index >= 0) return idx == uint32_t(index) && (!has_table || tab == table);
        return !has_table || tab == table;
    };
    if (tail >= 1) {
        // tail limits the records looked at, not the ones shown: tail 100 with a filter may list
        // far fewer. The reply's own tail field is this n.
        uint64_t n = std::min<uint64_t>(uint64_t(tail), BIOSCALL_RING_SIZE);
        if (n > total) n = total;
        debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)n);
        // A flag decides the comma here, since the filter may drop the record at k = 0.
        bool first = true;
        // Stops 512 bytes short of the capacity, a larger reserve than in the unknown dispatch log
        // because these records are longer.
        for (uint64_t k = 0; k < n && t.len <= 2096640; k++) {
            PsxBiosCallRecord r;
            psx_bioscall_get(uint32_t(total - n + k), &r);
            if (!qualifies(r.table, r.index)) continue;
            debug_text_printf(&t, "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                                  "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                                  "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                              first ? "" : ",", (unsigned long long)r.seq, r.table, r.index, r.func, r.a0, r.a1, r.a2,
                              r.a3, r.ra, r.current_func, r.in_exception, r.frame);
            first = false;
        }
        debug_text_printf(&t, "]}\n");
        return debug_text_send(&t);
    }
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id, (unsigned long long)total,
                      psx_bioscall_unique_count());
    bool first = true;
    // Rows come in slot order, not by count. A count of 0 marks a slot without calls, and tab and
    // idx are looked at just when the count is not 0.
    for (uint32_t i = 0; i < BIOSCALL_UNIQUE_SIZE && t.len <= 2096896; i++) {
        uint32_t tab, idx;
        const uint64_t count = psx_bioscall_unique_slot(i, &tab, &idx);
        if (count == 0 || !qualifies(tab, idx)) continue;
        debug_text_printf(&t, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", first ? "" : ",", tab, idx,
                          (unsigned long long)count);
        first = false;
    }
    debug_text_printf(&t, "]}\n");
    debug_text_send(&t);
}

// Without tail of 1 or more the reply is the backend state and the total, even if since is given.
// With since, tail merely selects the listing and does not limit its length.
void cmd_hle_dump(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 0);
    const int since = json_get_int(json, "since", -1);
    const int fn = json_get_int(json, "fn", -1), route = json_get_int(json, "route", -1);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                              "\"total\":%llu}\n",
                              id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled() ? 1 : 0,
                              psx_bios_hle_boot_turbo_active() ? 1 : 0, (unsigned long long)total);
        return;
    }
    enum : uint64_t { HLE_KEPT = 16384 };
    uint64_t start;
    if (since < 0) {
        const uint64_t n = std::min<uint64_t>(total, HLE_KEPT);
        // With total 20000, tail 50 starts at 19950, while tail 30000 is held to the 16384 kept
        // and starts at 3616.
        start = total - (n < uint64_t(tail) ? n : uint64_t(tail));
    } else {
        start = uint64_t(since);
        // since 100 with total 20000 is raised to 3616 in the same way. A since at or beyond the
        // total is left alone, and the loop then finds nothing to list.
        if (start + HLE_KEPT < total) start = total - HLE_KEPT;
    }
    DebugText t{};
    if (debug_text_open(&t, 8u << 20) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)start);
    int truncated = 0;
    bool first = true;
    for (uint64_t s = start; s < total; s++) {
        const PsxHleRingEntry* e = psx_hle_ring_entry(s);
        // The null test has to come first, as the other conditions read the entry. A negative fn
        // or route means no filter on that field.
        if (e == nullptr || (fn >= 0 && e->fn != uint32_t(fn)) || (route >= 0 && e->route != uint32_t(route))) continue;
        // Tested after the filter, so truncated is set just when an entry that belongs in the
        // reply was left out. The limit keeps 512 bytes of the 8 MiB free.
        if (t.len > 8388096) {
            truncated = 1;
            break;
        }
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                          "\"v0\":\"0x%08X\",\"repeat\":%u,\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
                          first ? "" : ",", (unsigned long long)e->seq, (unsigned long long)e->cycle,
                          (unsigned long long)e->cycle_last, e->vec, e->fn, e->a0, e->a1, e->a2, e->a3, e->ra, e->v0,
                          e->repeat, e->tcb, e->exc, e->route);
        first = false;
    }
    debug_text_printf(&t, "],\"truncated\":%d}", truncated);
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ the function trace's arm list and ring */

void cmd_fntrace_arm(int id, const char* json) {
    int has = 0;
    const uint32_t target = json_get_hex(json, "target", 0, &has);
    // The key itself is required because 0 is an accepted value. That value is passed on like the
    // others but answered with the plain reply, without the address and the number armed.
    if (!has) return debug_reply_error(id, "missing target");
    fntrace_arm(target);
    if (target == 0) return debug_reply_ok(id);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    debug_reply_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    DebugText t{};
    // An element takes 13 characters, a comma, two quotes and ten for the address, so 16 per
    // target is enough; the 128 covers the head and the tail.
    if (debug_text_open(&t, 128 + 16 * FNTRACE_ARM_CAP) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, fntrace_arm_count());
    for (uint32_t i = 0; i < fntrace_arm_count(); i++) debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_fntrace_clear(int id, const char*) {
    fntrace_clear();
    debug_reply_ok(id);
}

// Works in two directions. With seq_lo or seq_hi it lists that window oldest first; with neither
// it goes back from the newest record. Either way the address window filters and count limits what
// is shown.
void cmd_fntrace_dump(int id, const char* json) {
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = std::min<uint64_t>(total, FNTRACE_RING_SIZE);
    const uint32_t target_lo = json_get_hex(json, "target_lo", 0, nullptr);
    const uint32_t target_hi = json_get_hex(json, "target_hi", 0xFFFFFFFFu, nullptr);
    int has_lo = 0, has_hi = 0;
    const uint64_t seq_lo = json_get_num(json, "seq_lo", 0, &has_lo);
    const uint64_t seq_hi = json_get_num(json, "seq_hi", 0, &has_hi);
    const int count = clamp_int(json_get_int(json, "count", 256), 1, int(FNTRACE_RING_SIZE));
    uint64_t lo = 0, hi = 0;
    const bool range = has_lo || has_hi;
    if (range) {
        // A missing seq_hi reads as 0, which like a value beyond the total means up to the newest
        // record.
        hi = (seq_hi >= 1 && seq_hi <= total) ? seq_hi : total;
        // Raised to the oldest record held. With total 100, all held, seq_lo 20 and seq_hi 30 list
        // the records 20 to 29.
        lo = seq_lo > total - available ? seq_lo : total - available;
        // hi - lo below is unsigned, so a reversed window such as 40 to 30 would wrap to a huge
        // number of steps. Pulling lo down to hi makes it empty.
        if (lo > hi) lo = hi;
    }
    DebugText t{};
    if (debug_text_open(&t, 4u << 20) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)lo,
                      (unsigned long long)hi, target_lo, target_hi, fntrace_arm_count());
    int emitted = 0;
    const uint64_t steps = range ? hi - lo : available;
    // 0x3FFF00 is 256 bytes under the 4 MiB allocated, the allowance for one more record and the
    // tail.
    for (uint64_t i = 0; i < steps && emitted < count && t.len <= 0x3FFF00 && g_fntrace_ring; i++) {
        // Without a range and with total 100, the numbers run 99, 98, 97 and so on.
        const uint64_t seq = range ? lo + i : total - 1 - i;
        const PsxFnTraceRecord& r = g_fntrace_ring[seq & FNTRACE_RING_MASK];
        if (r.target < target_lo || r.target >= target_hi) continue;
        debug_text_printf(&t, "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                          emitted ? "," : "", (unsigned long long)seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp,
                          r.frame);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

/* ------------------------------------------------------------------ freeze check, call focus, kernel bodies */

void cmd_freeze_check(int id, const char* json) {
    // Gathers machine state for judging a hang: a histogram of the latest function entries, where
    // a few functions dominate when the guest is looping, followed by interrupt, serial,
    // interpreter and cycle counters. window is the number of entries looked at.
    const int window = clamp_int(json_get_int(json, "window", 256), 1, 65536);
    struct Slot {
        uint32_t func, count;
    } slots[16];
    uint32_t used = 0, fmin = 0, fmax = 0, scanned = 0;
    const uint64_t total = s_fn_entry_seq;
    if (s_fn_entry && total > 0) {
        const uint64_t from = total > uint64_t(window) ? total - uint64_t(window) : 0;
        for (uint64_t s = from; s < total; s++) {
            const uint32_t f = s_fn_entry[s & FN_RING_MASK].func;
            // fmin and fmax start at 0, so the first entry has to seed them; compared with 0, the
            // minimum would stay there.
            if (scanned == 0 || f < fmin) fmin = f;
            if (scanned == 0 || f > fmax) fmax = f;
            scanned++;
            uint32_t i = 0;
            while (i < used && slots[i].func != f) i++;
            if (i < used) {
                slots[i].count++;
            } else if (used < 16) {
                slots[used++] = Slot{f, 1};
            } else {
                // All sixteen slots are taken. The newcomer replaces the slot with the lowest
                // count just when that count is 1, otherwise it is not counted. A function seen
                // twice therefore keeps its slot, while one that was displaced starts again at 1,
                // so the counts are lower bounds.
                uint32_t low = 0;
                for (uint32_t j = 1; j < 16; j++)
                    if (slots[j].count < slots[low].count) low = j;
                if (slots[low].count == 1) slots[low] = Slot{f, 1};
            }
        }
        // Insertion sort, largest count first. Equal counts keep their order: 3, 7, 7 becomes 7,
        // 7, 3 with the two sevens as they were.
        for (uint32_t i = 1; i < used; i++) {
            const Slot key = slots[i];
            uint32_t j = i;
            while (j > 0 && slots[j - 1].count < key.count) {
                slots[j] = slots[j - 1];
                j--;
            }
            slots[j] = key;
        }
    }
    uint64_t checks = 0, entries = 0, reentries = 0, cooldown = 0;
    uint32_t dispatch_count = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch_count, &in_exc, &cooldown, &entries, &reentries);
    int pending = 0, countdown = 0, card = 0;
    uint32_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    SioIrqEntry* ring = nullptr;
    uint32_t ring_index = 0;
    // Just the returned total goes into the reply; the ring pointer and index are taken because
    // the call delivers them.
    const uint32_t sio_irqs = sio_get_irq_ring(&ring, &ring_index);
    PsxInterruptCheckPathDiag path{};
    psx_interrupt_check_path_diag(&path);
    DebugText t{};
    if (debug_text_open(&t, 8192) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(
        &t,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
        id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)checks, dispatch_count, in_exc,
        (unsigned long long)cooldown, (unsigned long long)entries, (unsigned long long)reentries, pending, countdown,
        stat & 0xFFFF, ctrl & 0xFFFF, card, g_i_stat, g_i_mask, g_async_rfe_resume_pc, g_dirty_safe_resume_pc, 0ull,
        (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
        (unsigned long long)g_sentinel_reach_traps, uint32_t(g_sentinel_reach_async));
    debug_text_printf(
        &t,
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%llu,\"fn_entry_total\":%llu,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":0,\"mc_read_done\":0,\"tx_writes\":%d,"
        "\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,\"step_count\":0,\"run_to\":0,\"client_connected\":%d,"
        "\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%u,",
        (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
        (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
        (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
        g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask,
        g_slice_last_sr, (unsigned long long)g_slice_entry_deliverable, (unsigned long long)total, sio_irqs,
        sio_get_seq(), int(sio_get_mc_max_state()), int(sio_get_tx_writes()), (unsigned long long)psx_get_cycle_count(),
        (unsigned long long)s_frame_count, debug_server_is_connected() ? 1 : 0, window, fmin, fmax, scanned);
    debug_text_printf(&t,
                      "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
                      "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
                      "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
                      (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc,
                      g_pczero_async_rfe, g_pczero_dirty_safe, (unsigned long long)path.nest_block_depth,
                      (unsigned long long)path.nest_block_rfe, (unsigned long long)path.nest_block_reason,
                      (unsigned long long)path.nest_block_iec);
    // The histogram comes last, as the one part of variable length. The limit leaves 65 bytes,
    // while an element such as ,{"func":"0x80010000","count":65536} takes 36 and the closing
    // brackets 2.
    for (uint32_t i = 0; i < used && t.len <= 8127; i++)
        debug_text_printf(&t, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", slots[i].func, slots[i].count);
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

// The ring belongs to a started server; its storage is taken at its first entry (a filter window
// must be set for entries to come), so a started server without it answers an empty ring.
void cmd_call_focus_dump(int id, const char* json) {
    if (!s_server_started) return debug_reply_error(id, "call_focus not initialized");
    const uint64_t total = s_call_focus_seq;
    // total - held is 0 until the ring has filled, then the lowest number that is still stored.
    const uint64_t held = std::min<uint64_t>(total, CALL_FOCUS_SIZE), oldest = total - held;
    int has = 0;
    uint64_t lo = json_get_num(json, "seq_lo", 0, &has);
    // Both bounds are held within oldest..total, so a window wholly before or after the stored
    // records becomes empty. A missing seq_lo means the oldest record, a missing seq_hi the end.
    lo = has ? (lo > oldest ? (lo < total ? lo : total) : oldest) : oldest;
    uint64_t hi = json_get_num(json, "seq_hi", 0, &has);
    hi = has ? (hi > oldest ? (hi < total ? hi : total) : oldest) : total;
    const uint32_t frlo = json_get_num32(json, "frame_lo", 0, nullptr);
    const uint32_t frhi = json_get_num32(json, "frame_hi", 0xFFFFFFFFu, nullptr);
    uint32_t flo = json_get_hex(json, "func_lo", 0, nullptr), fhi = json_get_hex(json, "func_hi", 0xFFFFFFFFu, nullptr);
    const uint32_t func = json_get_hex(json, "func", 0, &has);
    // A single function takes precedence over func_lo and func_hi and becomes the half-open window
    // from func to func + 1.
    if (has) {
        flo = func;
        fhi = func + 1;
    }
    const int count = clamp_int(json_get_int(json, "count", 128), 1, 512);
    const int newest = json_get_int(json, "newest", 0);
    // 1280 bytes under the capacity allocated next, the allowance for one record with both of its
    // parts. With count 1 that is 256 of 1536.
    const size_t budget = size_t(count) * 1280 - 1024;
    DebugText t{};
    if (debug_text_open(&t, size_t(count) * 1280 + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                          "\"seq_hi\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)held, (unsigned long long)oldest,
                      (unsigned long long)lo, (unsigned long long)hi);
    int emitted = 0;
    // lo + i < hi counts the steps for both directions: with lo 10 and hi 13, newest gives 12, 11,
    // 10. When nothing has been recorded the loop does not run, so a ring not yet allocated is not
    // read.
    for (uint64_t i = 0; lo + i < hi && emitted < count && t.len < budget; i++) {
        const uint64_t seq = newest ? hi - 1 - i : lo + i;
        const PsxCallFocusRecord& r = s_call_focus[seq & (CALL_FOCUS_SIZE - 1)];
        // The number test drops a slot that does not hold the record asked for. The function and
        // frame windows both exclude their upper bound.
        if (r.seq != seq || r.func < flo || r.func >= fhi || r.frame < frlo || r.frame >= frhi) continue;
        const uint32_t* o = r.o;
        debug_text_printf(
            &t,
            "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
            "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
            "\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\",",
            emitted ? "," : "", (unsigned long long)r.seq, r.func, r.ra, r.pc, r.frame, r.sp, r.v0, r.v1, r.a0, r.a1,
            r.a2, r.a3, r.t0, r.t1, r.s0, r.s1, r.s2, r.s3, r.stk10, r.stk14, r.stk18, r.stk20, r.stk40, r.obj, o[O10],
            o[O14], o[O18], o[O30]);
        // Second half of the same JSON object, which the append above leaves open after a comma;
        // the two must stay together and in this order.
        debug_text_printf(&t,
                          "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
                          "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,"
                          "\"obj4a\":%u,\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,"
                          "\"obje8\":%u,\"obje9\":%u,\"objea\":%u}",
                          o[O30_0], o[O30_1], o[O34], o[O35], o[O36], o[O37], o[O38], o[O3C], o[O40], o[O44], o[O45],
                          o[O46], o[O49], o[O4A], o[O50], o[OE0], o[OE3], o[OE4], o[OE5], o[OE6], o[OE8], o[OE9],
                          o[OEA]);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_call_focus_stats(int id, const char*) {
    const uint64_t total = s_call_focus_seq;
    // An empty ring and a ring with one record both report 0 as oldest and newest, so total has to
    // be read to tell them apart.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                          id, (unsigned long long)total, CALL_FOCUS_SIZE,
                          (unsigned long long)(total > CALL_FOCUS_SIZE ? total - CALL_FOCUS_SIZE : 0),
                          (unsigned long long)(total ? total - 1 : 0));
}

// Keeps the storage, the filter and its active state, so the next entry that passes the filter is
// recorded as number 0.
void cmd_call_focus_reset(int id, const char*) {
    s_call_focus_seq = 0;
    if (s_call_focus) std::memset(s_call_focus, 0, sizeof(PsxCallFocusRecord) * CALL_FOCUS_SIZE);
    debug_reply_ok(id);
}

void cmd_kernel_bless(int id, const char*) {
    PsxKernelBlessStats s{};
    psx_kernel_bless_stats(&s);
    // Passes on counters kept elsewhere; the reply's entries field is the bodies count.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,"
                          "\"verifies\":%llu,\"invalidations\":%llu}",
                          id, (unsigned long long)s.bodies, (unsigned long long)s.clean, (unsigned long long)s.mismatch,
                          (unsigned long long)s.native_hits, (unsigned long long)s.verifies,
                          (unsigned long long)s.invalidations);
}
