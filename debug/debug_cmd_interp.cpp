// Commands over the dirty-RAM interpreter: the call-return window, the return-address, s3 and
// instruction-freeze watches, and the interpreter's counters, one-record logs and boundary probe.
// The return-address, s3 and freeze snapshots, the gate and the freeze target are stored and
// reported here only: no interpreter code fills or reads them.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/dirty_ram_interp.h"
#include "core/dirty_ram_xprobe.h"
#include "debug/debug_client_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// Reads and sets the debug state of the dirty-RAM interpreter and turns it into JSON replies or
// files. Two kinds of state meet here: the g_ variables shared with the interpreter, and the s_
// statics, which belong to this file. A command that arms something stores its arguments first and
// then reports the stored values, and it usually resets the counter or valid flag that goes with
// them. The call-return ring lists many records, while the block and instruction logs hold one
// each, so their filters show that record or nothing.
enum : uint32_t { PHYS_MASK = 0x1FFFFFFF };

// The watched value; storing a new one clears the valid flag of the snapshot below.
static uint32_t s_ra_load_watch;
// Tells whether the snapshot fields mean anything. They are sent either way, so a client has to
// look at this first.
static int32_t s_ra_load_snap_valid;
static uint32_t s_ra_load_snap_pc, s_ra_load_snap_insn, s_ra_load_snap_before_ra, s_ra_load_snap_srcaddr;
static uint32_t s_ra_load_snap_gpr[32];
// There is no separate armed flag: the window counts as armed while lo is below hi, so the initial
// zeros read as not armed.
static uint32_t s_s3_smear_lo, s_s3_smear_hi, s_s3_smear_excl;
static int32_t s_s3_smear_valid;
static uint32_t s_s3_smear_pc, s_s3_smear_insn, s_s3_smear_old, s_s3_smear_new, s_s3_smear_tgt, s_s3_smear_frame;
// Set by cmd_insn_freeze_target and reported again by cmd_insn_freeze_snapshot beside the
// snapshot.
static uint32_t s_insn_freeze_on_target;
static int32_t s_freeze_snap_valid;
static uint32_t s_freeze_snap_pc, s_freeze_snap_insn, s_freeze_snap_tcb;
static uint32_t s_freeze_snap_gpr[32];
// Each bound can be set without the other, and no order between them is enforced.
static uint32_t s_insn_gate_lo, s_insn_gate_hi;

// The index is the MIPS register number, so name i labels gpr[i]: 29 is sp and 31 is ra.
static const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                          "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                          "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};


// {"zero":"0x..",...} in a 2,048-byte text.
static void format_regs(char out[2048], const uint32_t* gpr) {
    // snprintf returns the length it wanted to write, so after a cut pos could pass 2048; the loop
    // test then stops before the remaining size goes negative. The full set of 32 registers takes
    // 579 characters with both braces.
    int pos = std::snprintf(out, 2048, "{");
    for (int i = 0; i < 32 && pos < 2048; i++)
        pos += std::snprintf(out + pos, size_t(2048 - pos), "%s\"%s\":\"0x%08X\"", i ? "," : "", kRegNames[i], gpr[i]);
    // The closing brace needs a byte of its own beside the terminator, hence 2047 and not 2048.
    if (pos < 2047) std::snprintf(out + pos, size_t(2048 - pos), "}");
}

static const char* b(bool v) { return v ? "true" : "false"; }

/* ------------------------------------------------------------------ interpreter watches */

void cmd_callret_watch(int id, const char* json) {
    // The arguments select one of five outcomes, tested in this order: disarm, both bounds, a lone
    // nonzero lo, a lone zero lo, and otherwise the listing. A hi without lo therefore ends in the
    // listing and changes nothing.
    int has_lo = 0, has_hi = 0;
    const uint32_t lo = json_get_hex(json, "lo", 0, &has_lo);
    const uint32_t hi = json_get_hex(json, "hi", 0, &has_hi);
    // Tested first so that disarm wins over bounds sent in the same request. Setting the sequence
    // counter to 0 empties later listings, although the old records stay in the ring's memory.
    if (json_get_int(json, "disarm", 0) != 0) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}\n", id);
        return;
    }
    // The bounds are stored even when they form an empty window, such as 0x1000 to 0x1000; the
    // reply then says armed false and adds a note. Restarting the counter keeps records of the
    // former window out of the next listing.
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}\n", id, lo, hi,
                              b(lo < hi), lo < hi ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
        return;
    }
    // A lone nonzero lo is an incomplete request: the reply is an error that shows the window
    // still in force, and neither the bounds nor the counter are touched.
    if (has_lo && lo != 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\","
                              "\"hi\":\"0x%08X\",\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; "
                              "window left unchanged\"}\n",
                              id, b(callret_armed() != 0), g_callret_lo, g_callret_hi);
        return;
    }
    // The test above has taken the nonzero values, so lo is 0 here and the request disarms.
    if (has_lo) {
        g_callret_lo = g_callret_hi = 0;
        g_callret_seq = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                              "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}\n",
                              id);
        return;
    }
    // The counter is read once, so the total, the number listed and the ring positions agree with
    // each other.
    const uint64_t seq = g_callret_seq;
    // The counter goes on past the ring's size, so the list is limited to the records the ring can
    // hold.
    const uint64_t n = std::min<uint64_t>(seq, CALLRET_RING_SIZE);
    DebugText t{};
    // Budgets 512 bytes for each record and one more share for the header and the tail, so an
    // empty ring still gets a buffer.
    if (debug_text_open(&t, size_t(n + 1) * 512) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[",
                      id, b(callret_armed() != 0), g_callret_lo, g_callret_hi, (unsigned long long)seq);
    for (uint64_t k = 0; k < n; k++) {
        // Lists the oldest record first; a record's slot is its sequence number modulo the ring
        // size. With a ring of 8 and a counter of 10, the list would start at slot 2 and end at
        // slot 1.
        const CallRetRecord& r = g_callret_ring[(seq - n + k) % CALLRET_RING_SIZE];
        debug_text_printf(&t,
                          "%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
                          "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
                          "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,"
                          "\"rfe\":%u,\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,"
                          "\"last_func\":\"0x%08X\"}",
                          k ? "," : "", (unsigned long long)r.cycle, r.frame, r.pc, r.target, r.path, r.sp_b, r.ra_b,
                          r.s0_b, r.s3_b, r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc,
                          r.dstatic, r.dblocks, r.dexc, r.last_func);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_ra_load_watch(int id, const char* json) {
    int has = 0;
    const uint32_t value = json_get_hex(json, "value", 0, &has);
    // Presence decides, not the value, so a watch of 0 can be set as well. The snapshot fields
    // keep their contents; only the flag is cleared.
    if (has) {
        s_ra_load_watch = value;
        s_ra_load_snap_valid = 0;
    }
    char regs[2048];
    // Formatted whatever the valid flag says, so the reply keeps the same shape.
    format_regs(regs, s_ra_load_snap_gpr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
                          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":%s}\n",
                          id, s_ra_load_watch, s_ra_load_snap_valid ? 1 : 0, s_ra_load_snap_pc, s_ra_load_snap_insn,
                          s_ra_load_snap_before_ra, s_ra_load_snap_srcaddr, regs);
}

void cmd_s3_smear_watch(int id, const char* json) {
    int has_lo = 0;
    const uint32_t lo = json_get_hex(json, "lo", 0, &has_lo);
    // lo is the key that triggers a store; hi and excl are read only beside it, and one left out
    // becomes 0. So lo alone leaves the window unarmed, since no lo is below 0, and hi alone is
    // ignored.
    if (has_lo) {
        s_s3_smear_lo = lo;
        s_s3_smear_hi = json_get_hex(json, "hi", 0, nullptr);
        s_s3_smear_excl = json_get_hex(json, "excl", 0, nullptr);
        s_s3_smear_valid = 0;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                          "\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                          "\"call_target\":\"0x%08X\",\"frame\":%u}\n",
                          id, b(s_s3_smear_lo < s_s3_smear_hi), s_s3_smear_lo, s_s3_smear_hi, s_s3_smear_excl,
                          s_s3_smear_valid ? 1 : 0, s_s3_smear_pc, s_s3_smear_insn, s_s3_smear_old, s_s3_smear_new,
                          s_s3_smear_tgt, s_s3_smear_frame);
}

void cmd_insn_freeze(int id, const char* json) {
    int has = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &has);
    // Folds a MIPS segment address to its physical form: 0x80012344 and 0xA0012344 both become
    // 0x00012344. Without an addr the earlier address stays.
    if (has) g_insn_freeze_addr = addr & PHYS_MASK;
    // Unlike the address, nth is not kept: a request that leaves it out puts it back to 1.
    g_insn_freeze_nth = uint32_t(json_get_int(json, "nth", 1));
    // The count and the frozen flag restart with each request, even one that names no address. To
    // look without disturbing them, a client uses cmd_insn_freeze_status.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}\n", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,"
                          "\"insn_log_seq\":%llu}\n",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen ? 1 : 0,
                          (unsigned long long)g_dirty_ram_insn_log_seq);
}

void cmd_insn_freeze_target(int id, const char* json) {
    int has = 0;
    const uint32_t target = json_get_hex(json, "target", 0, &has);
    // The target is stored as given, without the physical mask that cmd_insn_freeze applies to its
    // address.
    if (has) s_insn_freeze_on_target = target;
    // These resets do not depend on a target being given, so a bare request still clears the
    // frozen flag and the snapshot's valid flag.
    g_insn_log_frozen = 0;
    s_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}\n", id, s_insn_freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    // The size must match the 2,048 bytes that format_regs assumes, because an array parameter
    // does not carry its length.
    char regs[2048];
    format_regs(regs, s_freeze_snap_gpr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
                          "\"target\":\"0x%08X\",\"regs\":%s}\n",
                          id, s_freeze_snap_valid ? 1 : 0, s_freeze_snap_pc, s_freeze_snap_insn, s_freeze_snap_tcb,
                          s_insn_freeze_on_target, regs);
}

void cmd_dirty_insn_gate(int id, const char* json) {
    int has = 0;
    uint32_t v = json_get_hex(json, "lo", 0, &has);
    if (has) s_insn_gate_lo = v;
    // has serves both keys, which relies on json_get_hex writing it for an absent key too;
    // otherwise a request with lo alone would also set the upper bound to 0.
    v = json_get_hex(json, "hi", 0, &has);
    if (has) s_insn_gate_hi = v;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}\n", id, s_insn_gate_lo,
                          s_insn_gate_hi);
}

/* ------------------------------------------------------------------ interpreter statistics and logs */

void cmd_dirty_ram_stats(int id, const char*) {
    DebugText t{};
    if (debug_text_open(&t, 32768) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t,
                      "{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
                      "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
                      id, (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
                      (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields,
                      (unsigned long long)g_dirty_ram_native_handoffs, dirty_ram_get_bitmap());
    // Decides the comma in place of the index, since slot 0 may be among those passed over.
    bool first = true;
    // Stops adding entries once the text is longer than 30,719 characters, which keeps some of the
    // 32,768 bytes for the bitmaps and counters that follow. With many busy addresses the list is
    // therefore incomplete.
    for (uint32_t i = 0; i < DIRTY_RAM_PC_TABLE_SIZE && t.len <= 30719; i++) {
        const DirtyRamPcEntry* e = dirty_ram_pc_table_slot(i);
        // A null slot ends the walk, whereas an unused or undispatched one is passed over, so gaps
        // in the table do not cut the list short.
        if (e == nullptr) break;
        if (!e->used || e->dispatches == 0) continue;
        debug_text_printf(&t, "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu}", first ? "" : ",", e->pc,
                          (unsigned long long)e->dispatches, (unsigned long long)e->insns,
                          (unsigned long long)e->fresh_dispatches);
        first = false;
    }
    // This one count drives all three bitmap loops, so their accessors must accept the same range
    // of indexes.
    const uint32_t n = dirty_ram_get_bitmap_word_count();
    debug_text_printf(&t, "],\"dirty_bitmap_words\":[");
    // A word takes at most 13 characters with its comma, so from a length of 32,703 one more still
    // fits.
    for (uint32_t i = 0; i < n && t.len <= 32703; i++)
        debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
    uint64_t mismatches = 0;
    uint32_t range = 0, len = 0, mismatch = 0, live = 0, ref = 0;
    dirty_ram_text_exact_mismatch_stats(&mismatches, &range, &len, &mismatch, &live, &ref);
    debug_text_printf(&t,
                      "],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
                      "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
                      "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
                      (unsigned long long)dirty_ram_text_native_blocked(), dirty_ram_text_diverged_pages(),
                      (unsigned long long)mismatches, range, len, mismatch, live, ref);
    for (uint32_t i = 0; i < n && t.len <= 32703; i++)
        debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
    debug_text_printf(&t, "],\"text_diverged_bitmap_words\":[");
    for (uint32_t i = 0; i < n && t.len <= 32703; i++)
        debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
    debug_text_printf(&t, "]}\n");
    debug_text_send(&t);
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    char reason[1024];
    // The reason is free text; unescaped, a quote or backslash in it would break the JSON string.
    json_escape_string(reason, g_dirty_ram_last_unsupported_reason);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
                          "\"entry_sp\":\"0x%08X\",\"entry_insns\":%llu,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\","
                          "\"reason\":\"%s\"}\n",
                          id, (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_unsupported_midblock,
                          g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra,
                          g_dirty_ram_last_unsupported_entry_sp, (unsigned long long)g_dirty_ram_last_unsupported_insns,
                          g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void cmd_dirty_block_log(int id, const char* json) {
    const uint32_t lo = json_get_hex(json, "target_lo", 0, nullptr);
    // The upper bound is excluded, so with both defaults a record is left out only if its target
    // is 0xFFFFFFFF itself.
    const uint32_t hi = json_get_hex(json, "target_hi", 0xFFFFFFFFu, nullptr);
    const uint64_t seq = g_dirty_ram_block_log_seq;
    const DirtyRamBlockRecord& r = g_dirty_ram_block_log;
    // A counter of 0 means that there is no record to show yet. total and available follow the
    // counter alone, so a record outside the window gives available 1 with emitted 0.
    const bool emit = seq != 0 && r.target >= lo && r.target < hi;
    // Stays empty when the record is held back, which turns entries into [].
    char entry[512] = "";
    if (emit)
        std::snprintf(entry, sizeof entry,
                      "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                      "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                      "\"t2\":\"0x%08X\",\"frame\":%u}",
                      (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\","
                          "\"target_hi\":\"0x%08X\",\"entries\":[%s],\"emitted\":%d}\n",
                          id, (unsigned long long)seq, seq ? 1 : 0, lo, hi, entry, emit ? 1 : 0);
}

// The flow log has no writer in this machine: its counter stays 0.
void cmd_dirty_flow_log(int id, const char* json) {
    // The bounds are parsed only to be echoed, which gives the reply the same members as that of
    // cmd_dirty_block_log.
    const uint32_t lo = json_get_hex(json, "target_lo", 0, nullptr);
    const uint32_t hi = json_get_hex(json, "target_hi", 0xFFFFFFFFu, nullptr);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"target_lo\":\"0x%08X\","
                          "\"target_hi\":\"0x%08X\",\"entries\":[],\"emitted\":0}\n",
                          id, lo, hi);
}

// The instruction log keeps the marker record: its pc and value, the rest of the record zero.
void cmd_dirty_insn_log(int id, const char* json) {
    const uint32_t lo = json_get_hex(json, "pc_lo", 0, nullptr);
    const uint32_t hi = json_get_hex(json, "pc_hi", 0xFFFFFFFFu, nullptr);
    // Reduced to 0 or 1, so a 5 in the request is echoed as 1.
    const int changed_only = json_get_int(json, "changed_only", 0) != 0;
    const uint64_t seq = g_dirty_ram_insn_log_seq;
    const DirtyRamMarkerRecord& r = g_dirty_ram_insn_log;
    // before_s0 and after_s0 are not kept, so they read equal and changed_only drops the record.
    const bool emit = seq != 0 && r.pc >= lo && r.pc < hi && !changed_only;
    // Four members come from the record: seq, pc, frame, and insn, which carries the record's
    // value. The others are zeros written into the format, there so that a client finds each
    // member it expects.
    char entry[1024] = "";
    if (emit)
        std::snprintf(entry, sizeof entry,
                      "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x00000000\",\"target\":\"0x00000000\","
                      "\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\",\"sp\":\"0x00000000\",\"ra\":\"0x00000000\","
                      "\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
                      "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\","
                      "\"t2\":\"0x00000000\",\"at\":\"0x00000000\",\"k0\":\"0x00000000\",\"k1\":\"0x00000000\","
                      "\"current_tcb\":\"0x00000000\",\"task_ptr\":\"0x00000000\",\"task_mode\":\"0x00000000\","
                      "\"task_submode\":\"0x00000000\",\"frame\":%u,\"transferred\":0}",
                      (unsigned long long)r.seq, r.pc, r.value, r.frame);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
                          "\"changed_only\":%d,\"entries\":[%s],\"emitted\":%d}\n",
                          id, (unsigned long long)seq, seq ? 1 : 0, lo, hi, changed_only, entry, emit ? 1 : 0);
}

// Success reply shared by the two file dumps, sent only after the finish step has returned true.
// It names the path the open helper filled in, so a client that gave none still learns where the
// file went.
static void dump_file_reply(int id, const char* path, int entries) {
    char escaped[1024];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void cmd_dirty_insn_dump_file(int id, const char* json) {
    char path[512];
    char why[DEBUG_CLIENT_WHY_CAP];
    FILE* f = debug_client_file_from_arg(id, json, "path", "dirty_insn_log.json", false, path, sizeof path, "open failed",
                                         why);
    // The open helper was given the request id and the error text, so a null stream simply ends
    // the command.
    if (f == nullptr) return;
    // Either 0 or 1, as the log holds one record. No pc window applies here, unlike in
    // cmd_dirty_insn_log.
    const int entries = g_dirty_ram_insn_log_seq != 0;
    // The brackets are written with or without a record, so an unused log gives a file holding a
    // valid empty array.
    std::fputc('[', f);
    if (entries) {
        const DirtyRamMarkerRecord& r = g_dirty_ram_insn_log;
        // This form is shorter than the one in the reply of cmd_dirty_insn_log: it has no at, k0,
        // k1, current_tcb or task members. A change to the record has to be made in both formats.
        std::fprintf(f,
                     "{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x00000000\",\"target\":\"0x00000000\","
                     "\"before_s0\":\"0x00000000\",\"after_s0\":\"0x00000000\",\"sp\":\"0x00000000\",\"ra\":\"0x00000000\","
                     "\"v0\":\"0x00000000\",\"v1\":\"0x00000000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
                     "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":\"0x00000000\","
                     "\"t2\":\"0x00000000\",\"frame\":%u,\"transferred\":0}",
                     (unsigned long long)r.seq, r.pc, r.value, r.frame);
    }
    std::fputs("]\n", f);
    // The writes above are not checked one by one: true is passed for the contents, and the result
    // of the finish step decides whether the success reply goes out.
    if (debug_client_file_finish(id, f, path, true, "write failed", why)) dump_file_reply(id, path, entries);
}

void cmd_dirty_block_dump_file(int id, const char* json) {
    char path[512];
    char why[DEBUG_CLIENT_WHY_CAP];
    FILE* f = debug_client_file_from_arg(id, json, "path", "dirty_block_log.json", false, path, sizeof path, "open failed",
                                         why);
    if (f == nullptr) return;
    const int entries = g_dirty_ram_block_log_seq != 0;
    std::fputc('[', f);
    if (entries) {
        const DirtyRamBlockRecord& r = g_dirty_ram_block_log;
        // Here every member comes from the record. sp follows t2, whereas the reply of
        // cmd_dirty_block_log puts it before t0, which matters to a reader that goes by position.
        std::fprintf(f,
                     "{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"frame\":%u}",
                     (unsigned long long)r.seq, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    }
    std::fputs("]\n", f);
    if (debug_client_file_finish(id, f, path, true, "write failed", why)) dump_file_reply(id, path, entries);
}

void cmd_xprobe(int id, const char*) {
    enum : size_t { XPROBE_TEXT = 56000 };
    char* body = static_cast<char*>(std::malloc(XPROBE_TEXT));
    if (body == nullptr) return debug_reply_error(id, "oom");
    // Set empty first so that the reply can tell whether the probe wrote anything. If it did not,
    // an empty object is sent, because a member without a value would break the JSON.
    body[0] = '\0';
    dirty_ram_xprobe_json(body, XPROBE_TEXT);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, body[0] ? body : "{}");
    // The buffer belongs to this handler, and the send reads from it, so it is freed only
    // afterwards.
    std::free(body);
}

void cmd_xprobe_arm(int id, const char* json) {
    // A missing key becomes 0 and is passed on like a given one, so arming with one key sets the
    // other two to 0. No range is checked here.
    const int frame_trip = json_get_int(json, "frame_trip", 0), stk_kb = json_get_int(json, "stk_kb", 0);
    const int warmup = json_get_int(json, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                          warmup);
}

void cmd_xprobe_watch(int id, const char* json) {
    char targets[512];
    // Without targets the request is a plain query and the watched set stays as it is. The text is
    // passed on unparsed, and the list below is read back from the probe, so it shows what was
    // really taken.
    if (json_get_str(json, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const uint32_t count = dirty_ram_xprobe_watch_count();
    DebugText t{};
    if (debug_text_open(&t, 1024) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"watching\":[", id, count);
    for (uint32_t i = 0; i < count; i++) {
        // Preset so that an index the call does not fill in prints as zero and not as leftover
        // stack contents.
        uint32_t pc = 0;
        dirty_ram_xprobe_watch_get(i, &pc);
        debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", pc);
    }
    // Closes the list and the object in one format; with a count of 0 the note goes in between as
    // one more member.
    debug_text_printf(&t, "]%s}", count ? ""
                                        : ",\"note\":\"no targets watched - the xprobe watched dump will be empty "
                                          "regardless of what the game calls; pass targets=0x... to watch\"");
    debug_text_send(&t);
}
