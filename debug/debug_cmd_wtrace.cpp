// Write-trace commands: the range table, statistics, resets and filtered dumps of the four
// stores, and the per-address summary of the boot store.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"
#include "debug/write_trace.h"

// Serves commands that work on one shared object, g_wtrace: a table of address ranges, three rings
// and one linear boot array of recorded writes. Range commands edit the table, stats commands
// derive sequence bounds from counters, resets zero the counters and the storage, and dumps walk a
// store, filter by address and build one JSON reply in a DebugText. Dumps and the boot summary
// answer an error while their store pointer is null; stats and resets work without the store.
// PHYS_MASK keeps the low 29 bits, so 0x80012345 and 0xA0012345 both become 0x00012345.
enum : uint32_t { PHYS_MASK = 0x1FFFFFFF };


// lo and hi, both required and masked; false (after replying) when one is missing.
static bool read_lo_hi(int id, const char* json, uint32_t* lo, uint32_t* hi) {
    // Flags record presence because 0 is a valid bound and cannot mark a missing key.
    int has_lo = 0, has_hi = 0;
    *lo = json_get_hex(json, "lo", 0, &has_lo) & PHYS_MASK;
    *hi = json_get_hex(json, "hi", 0, &has_hi) & PHYS_MASK;
    // With both keys missing only lo is reported, so the request still gets a single reply.
    if (!has_lo) debug_reply_error(id, "missing lo");
    else if (!has_hi) debug_reply_error(id, "missing hi");
    return has_lo && has_hi;
}

// Appends a range and reports its index as the slot. The same request sent twice takes two slots,
// and equal bounds take one as well, unlike in cmd_wtrace_range.
void cmd_wtrace_arm(int id, const char* json) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, json, &lo, &hi)) return;
    WriteTraceState& s = g_wtrace;
    if (s.range_count >= WTRACE_RANGE_CAP) return debug_reply_error(id, "max ranges reached");
    // The old count is the first free index: with two ranges armed, the new one gets slot 2 and
    // the count becomes 3. The capacity check has to come first to keep this index inside the
    // arrays.
    const uint32_t slot = s.range_count++;
    s.range_lo[slot] = lo;
    s.range_hi[slot] = hi;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

// Replaces the whole table with one range. Slots above 0 need no clearing, because readers here
// stop at range_count.
void cmd_wtrace_range(int id, const char* json) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, json, &lo, &hi)) return;
    WriteTraceState& s = g_wtrace;
    s.range_lo[0] = lo;
    s.range_hi[0] = hi;
    // Equal bounds describe an empty range, so sending the same value twice disarms everything
    // instead of arming slot 0.
    s.range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

// Removes one range and keeps the table dense, which means slot numbers are not stable: later
// ranges move down by one, and a client must list them again before disarming another.
void cmd_wtrace_disarm(int id, const char* json) {
    WriteTraceState& s = g_wtrace;
    // The default of -1 makes a missing slot fail the range check, so it cannot remove slot 0 by
    // accident.
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0 || uint32_t(slot) >= s.range_count) return debug_reply_error(id, "invalid slot");
    // With three ranges and slot 0 removed, entry 1 moves to 0 and entry 2 to 1. Testing i + 1
    // against the count stops the copy before it reads past the last armed entry.
    for (uint32_t i = uint32_t(slot); i + 1 < s.range_count; i++) {
        s.range_lo[i] = s.range_lo[i + 1];
        s.range_hi[i] = s.range_hi[i + 1];
    }
    s.range_count--;
    debug_reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    g_wtrace.range_count = 0;
    debug_reply_ok(id);
}

void cmd_wtrace_ranges(int id, const char*) {
    const WriteTraceState& s = g_wtrace;
    DebugText t{};
    // A range entry prints in fewer than 64 characters and the opening and closing text in fewer
    // than 128, so a full table fits.
    if (debug_text_open(&t, 128 + 64 * WTRACE_RANGE_CAP) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s.range_count);
    for (uint32_t i = 0; i < s.range_count; i++)
        debug_text_printf(&t, "%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s.range_lo[i],
                          s.range_hi[i]);
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

// Shared by the three rings. seq is the number of records ever taken and also the next sequence
// number, so with a capacity of 1000 and seq 1500 the ring spans 500 to 1499. At seq 0 both bounds
// are 0, the same as after one record; only total tells these cases apart. A null ranges_key
// leaves that field out.
static void send_ring_stats(int id, uint64_t seq, uint32_t capacity, const char* ranges_key, long long ranges) {
    const unsigned long long oldest = seq < capacity ? 0 : seq - capacity;
    const unsigned long long newest = seq ? seq - 1 : 0;
    if (ranges_key)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu,\"%s\":%lld}",
                              id, (unsigned long long)seq, capacity, oldest, newest, ranges_key, ranges);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu}",
                              id, (unsigned long long)seq, capacity, oldest, newest);
}

void cmd_wtrace_stats(int id, const char*) {
    send_ring_stats(id, g_wtrace.seq, WTRACE_RING_SIZE, "ranges", g_wtrace.range_count);
}

// Forgets the records but leaves the armed ranges in place; cmd_wtrace_disarm_all is the command
// that drops those.
void cmd_wtrace_reset(int id, const char*) {
    WriteTraceState& s = g_wtrace;
    // Both must return to zero together, because the dump takes the number of valid records from
    // seq and their position from head.
    s.seq = s.head = 0;
    if (s.ring) std::memset(s.ring, 0, sizeof(PsxWriteRecord) * WTRACE_RING_SIZE);
    debug_reply_ok(id);
}

// Filter shared by the dumps and the boot summary: addr_lo is inclusive, addr_hi is exclusive, and
// a nonzero newest walks backwards from the latest record.
struct DumpKeys {
    uint32_t addr_lo, addr_hi;
    int newest, count;
};

// Reads the common filter keys. count is clamped to 1..max_count, which also bounds the reply
// buffer the dumps size from it.
static DumpKeys read_dump_keys(const char* json, int def_count, int max_count) {
    DumpKeys k{};
    int has = 0;
    k.addr_lo = json_get_hex(json, "addr_lo", 0, &has);
    if (has) k.addr_lo &= PHYS_MASK;
    k.addr_hi = json_get_hex(json, "addr_hi", 0xFFFFFFFFu, &has);
    // The mask applies only when a bound was given, as the default of 0xFFFFFFFF stands for no
    // upper limit. A given 0x80200000 becomes 0x00200000 and so compares with physical addresses.
    if (has) k.addr_hi &= PHYS_MASK;
    k.newest = json_get_int(json, "newest", 0);
    k.count = clamp_int(json_get_int(json, "count", def_count), 1, max_count);
    return k;
}

// Prints one record as a JSON object. The first call leaves the object open and either tail closes
// it, so a field added to both forms belongs before the branch. main_form adds s0 to s5 and
// dma_ch.
static void append_full_record(DebugText* t, const PsxWriteRecord& r, bool first, bool main_form) {
    debug_text_printf(t,
                      "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                      "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                      "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                      "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
                      first ? "" : ",", (unsigned long long)r.seq, r.addr, r.old, r.nw, r.ra, r.func, r.pc, r.cpu_pc,
                      r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1);
    if (main_form)
        debug_text_printf(t,
                          ",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\","
                          "\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
                          r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, r.w, int(r.dma_ch));
    else
        debug_text_printf(t, ",\"frame\":%u,\"w\":%u}", r.frame, r.w);
}

void cmd_wtrace_dump(int id, const char* json) {
    const WriteTraceState& s = g_wtrace;
    if (s.ring == nullptr) return debug_reply_error(id, "trace not initialized");
    const DumpKeys k = read_dump_keys(json, 256, 2048);
    const int frame_lo = json_get_int(json, "frame_lo", -1), frame_hi = json_get_int(json, "frame_hi", -1);
    const uint64_t available = std::min<uint64_t>(s.seq, WTRACE_RING_SIZE);
    // Until the ring has filled, the oldest record is in slot 0. After that, head is the next slot
    // to be overwritten and therefore holds the oldest one.
    const uint32_t oldest_slot = s.seq < WTRACE_RING_SIZE ? 0 : s.head;
    // A record prints in fewer than 512 characters even with the widest numbers, so this leaves
    // room for count records, and the extra 256 takes the opening and closing text. The default
    // count of 256 gives 131072.
    const size_t budget = size_t(k.count) * 512;
    DebugText t{};
    if (debug_text_open(&t, budget + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)s.seq, (unsigned long long)available);
    int emitted = 0;
    for (uint64_t i = 0; i < available && emitted < k.count && t.len < budget; i++) {
        // Masking replaces a modulo and needs a power-of-two ring size. With head 0 and i 0 the
        // subtraction wraps to 0xFFFFFFFF, which the mask turns into the last slot.
        const uint32_t slot = k.newest ? uint32_t(s.head - 1 - i) & (WTRACE_RING_SIZE - 1)
                                       : uint32_t(oldest_slot + i) & (WTRACE_RING_SIZE - 1);
        const PsxWriteRecord& r = s.ring[slot];
        // Skipped records do not use up count, so a narrow filter may scan the whole ring to find
        // its matches.
        if (r.addr < k.addr_lo || r.addr >= k.addr_hi) continue;
        // Both frame limits are inclusive, unlike addr_hi, and a negative one switches its test
        // off. Checking the sign first keeps -1 from being cast to a huge unsigned frame.
        if (frame_lo >= 0 && r.frame < uint32_t(frame_lo)) continue;
        if (frame_hi >= 0 && r.frame > uint32_t(frame_hi)) continue;
        append_full_record(&t, r, emitted == 0, true);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Reports total and stored separately, since the two counters can differ. newest_seq comes from
// total, not from the last stored record.
void cmd_wtrace_boot_stats(int id, const char*) {
    const WriteTraceState& s = g_wtrace;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%d,\"full\":%s}",
                          id, (unsigned long long)s.boot_total, s.boot_count, WTRACE_BOOT_SIZE,
                          (unsigned long long)(s.boot_total ? s.boot_total - 1 : 0), s.boot_range_count,
                          s.boot_count >= WTRACE_BOOT_SIZE ? "true" : "false");
}

void cmd_wtrace_boot_reset(int id, const char*) {
    WriteTraceState& s = g_wtrace;
    s.boot_total = 0;
    s.boot_count = 0;
    if (s.boot) std::memset(s.boot, 0, sizeof(PsxWriteRecord) * WTRACE_BOOT_SIZE);
    debug_reply_ok(id);
}

// Reads the boot store as a plain array from index 0 to boot_count, with no wrap and no mask.
// Records are printed in the short form, and frame limits are not read.
void cmd_wtrace_boot_dump(int id, const char* json) {
    const WriteTraceState& s = g_wtrace;
    if (s.boot == nullptr) return debug_reply_error(id, "boot trace not initialized");
    const DumpKeys k = read_dump_keys(json, 256, 1024);
    const size_t budget = size_t(k.count) * 512;
    DebugText t{};
    if (debug_text_open(&t, budget + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                      (unsigned long long)s.boot_total, s.boot_count);
    int emitted = 0;
    for (uint32_t i = 0; i < s.boot_count && emitted < k.count && t.len < budget; i++) {
        // With ten records stored, newest order starts at index 9 and file order at index 0.
        const PsxWriteRecord& r = s.boot[k.newest ? s.boot_count - 1 - i : i];
        if (r.addr < k.addr_lo || r.addr >= k.addr_hi) continue;
        append_full_record(&t, r, emitted == 0, false);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

// Running totals for one address. The nz_ fields describe the first nonzero write and mean
// something only when nonzero is above 0. transitions keeps the first eight values, starting with
// the first one written, while transition_count goes on counting past eight.
struct BootSummary {
    uint32_t addr;
    uint64_t writes, first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func;
    uint32_t first_frame, last_frame, first_w, last_w;
    uint32_t nonzero, min_new, max_new, or_new;
    bool has_ff, has_ffff;
    uint64_t nz_seq;
    uint32_t nz_new, nz_pc, nz_frame;
    uint32_t transitions[8];
    uint32_t transition_count;
};

// Overwrites the last_ fields, so it must run after any comparison with the previous value.
static void summary_take_last(BootSummary& m, const PsxWriteRecord& r) {
    m.last_seq = r.seq;
    m.last_new = r.nw;
    m.last_pc = r.pc;
    m.last_ra = r.ra;
    m.last_func = r.func;
    m.last_frame = r.frame;
    m.last_w = r.w;
}

// Folds the boot records into one entry per address, in order of first appearance. Each record is
// looked up by a linear search, so the cost grows with records times distinct addresses.
void cmd_wtrace_boot_summary(int id, const char* json) {
    const WriteTraceState& s = g_wtrace;
    if (s.boot == nullptr) return debug_reply_error(id, "boot trace not initialized");
    // Only the address bounds matter here; count and newest have no effect on the summary.
    const DumpKeys k = read_dump_keys(json, 256, 1);
    const uint32_t max_addrs = uint32_t(clamp_int(json_get_int(json, "max_addrs", 256), 1, 1024));
    // Zeroed memory is relied on: the nonzero counter and the has_ flags are never set to their
    // starting values below.
    BootSummary* sums = static_cast<BootSummary*>(std::calloc(max_addrs, sizeof(BootSummary)));
    if (sums == nullptr) return debug_reply_error(id, "oom");
    uint32_t distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < s.boot_count; i++) {
        const PsxWriteRecord& r = s.boot[i];
        if (r.addr < k.addr_lo || r.addr >= k.addr_hi) continue;
        BootSummary* m = nullptr;
        for (uint32_t j = 0; j < distinct && m == nullptr; j++)
            if (sums[j].addr == r.addr) m = &sums[j];
        if (m == nullptr) {
            // When the table is full, a new address is dropped and flagged, but the scan goes on
            // so that known addresses keep complete totals. distinct then equals max_addrs, not
            // the real number.
            if (distinct == max_addrs) {
                overflow = true;
                continue;
            }
            m = &sums[distinct++];
            m->addr = r.addr;
            m->writes = 1;
            m->first_seq = r.seq;
            m->first_new = r.nw;
            m->first_pc = r.pc;
            m->first_ra = r.ra;
            m->first_func = r.func;
            m->first_frame = r.frame;
            m->first_w = r.w;
            summary_take_last(*m, r);
            m->min_new = m->max_new = m->or_new = r.nw;
            m->transitions[0] = r.nw;
            m->transition_count = 1;
        } else {
            // A transition is a change from the previous write to this address. Writes of 0, 5, 5,
            // 0 give transitions 0, 5, 0 with a count of 3, while writes is 4 and nonzero is 2.
            if (r.nw != m->last_new) {
                if (m->transition_count < 8) m->transitions[m->transition_count] = r.nw;
                m->transition_count++;
            }
            m->writes++;
            summary_take_last(*m, r);
            if (r.nw < m->min_new) m->min_new = r.nw;
            if (r.nw > m->max_new) m->max_new = r.nw;
            m->or_new |= r.nw;
        }
        // These are exact matches on the whole value, so 0xFFFF does not set has_ff.
        if (r.nw == 0xFF) m->has_ff = true;
        if (r.nw == 0xFFFF) m->has_ffff = true;
        if (r.nw != 0) {
            if (m->nonzero == 0) {
                m->nz_seq = r.seq;
                m->nz_new = r.nw;
                m->nz_pc = r.pc;
                m->nz_frame = r.frame;
            }
            m->nonzero++;
        }
    }
    // With no matching address the budget is 0 and the entry loop does not run; the extra 512
    // still holds the header and the closing text.
    const size_t budget = size_t(768) * distinct;
    DebugText t{};
    if (debug_text_open(&t, budget + 512) != 0) {
        std::free(sums);
        return debug_reply_error(id, "oom");
    }
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%u,\"overflow\":%s,\"entries\":[",
                      id, (unsigned long long)s.boot_total, s.boot_count, distinct, overflow ? "true" : "false");
    for (uint32_t j = 0; j < distinct && t.len < budget; j++) {
        const BootSummary& m = sums[j];
        debug_text_printf(&t,
                          "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,"
                          "\"first_new\":\"0x%08X\",\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\","
                          "\"first_ra\":\"0x%08X\",\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\","
                          "\"first_frame\":%u,\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,"
                          "\"min_new\":\"0x%08X\",\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                          j ? "," : "", m.addr, (unsigned long long)m.writes, (unsigned long long)m.first_seq,
                          (unsigned long long)m.last_seq, m.first_new, m.last_new, m.first_pc, m.last_pc, m.first_ra,
                          m.last_ra, m.first_func, m.last_func, m.first_frame, m.last_frame, m.first_w, m.last_w,
                          m.nonzero, m.min_new, m.max_new, m.or_new, m.has_ff ? "true" : "false",
                          m.has_ffff ? "true" : "false");
        if (m.nonzero)
            debug_text_printf(&t,
                              ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                              "\"first_nonzero_frame\":%u",
                              (unsigned long long)m.nz_seq, m.nz_new, m.nz_pc, m.nz_frame);
        debug_text_printf(&t, ",\"transitions\":[");
        // transition_count can exceed the array, so the number printed is capped at its eight
        // elements.
        const uint32_t stored = m.transition_count < 8 ? m.transition_count : 8;
        for (uint32_t v = 0; v < stored && t.len < budget + 448; v++)
            debug_text_printf(&t, "%s\"0x%08X\"", v ? "," : "", m.transitions[v]);
        debug_text_printf(&t, "],\"transition_count\":%u}", m.transition_count);
    }
    debug_text_printf(&t, "]}");
    std::free(sums);
    debug_text_send(&t);
}

// Passes no ranges key, so the reply has no range count.
void cmd_wtrace_all_stats(int id, const char*) {
    send_ring_stats(id, g_wtrace.all_seq, WTRACE_ALL_SIZE, nullptr, 0);
}

void cmd_wtrace_all_reset(int id, const char*) {
    WriteTraceState& s = g_wtrace;
    s.all_seq = s.all_head = 0;
    if (s.all) std::memset(s.all, 0, sizeof(PsxWriteAllRecord) * WTRACE_ALL_SIZE);
    debug_reply_ok(id);
}

void cmd_wtrace_all_dump(int id, const char* json) {
    const WriteTraceState& s = g_wtrace;
    if (s.all == nullptr) return debug_reply_error(id, "wtrace_all not initialized");
    const DumpKeys k = read_dump_keys(json, 256, 2048);
    const uint64_t available = std::min<uint64_t>(s.all_seq, WTRACE_ALL_SIZE);
    const uint32_t oldest_slot = s.all_seq < WTRACE_ALL_SIZE ? 0 : s.all_head;
    // These records have fewer fields and print in under 200 characters each, which allows a
    // smaller buffer than the main dump.
    const size_t budget = size_t(k.count) * 200;
    DebugText t{};
    if (debug_text_open(&t, budget + 256) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)s.all_seq, (unsigned long long)available);
    int emitted = 0;
    for (uint64_t i = 0; i < available && emitted < k.count && t.len < budget; i++) {
        const uint32_t slot = k.newest ? uint32_t(s.all_head - 1 - i) & (WTRACE_ALL_SIZE - 1)
                                       : uint32_t(oldest_slot + i) & (WTRACE_ALL_SIZE - 1);
        const PsxWriteAllRecord& r = s.all[slot];
        if (r.addr < k.addr_lo || r.addr >= k.addr_hi) continue;
        debug_text_printf(&t, "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                              "\"frame\":%u,\"w\":%u}",
                          emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.nw, r.pc, r.ra, r.frame, r.w);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}

void cmd_wtrace_trans_stats(int id, const char*) {
    send_ring_stats(id, g_wtrace.trans_seq, WTRACE_TRANS_SIZE, "ranges", g_wtrace.trans_range_count);
}

// This ring has no head to clear, because the dump finds each slot from the sequence number alone.
void cmd_wtrace_trans_reset(int id, const char*) {
    WriteTraceState& s = g_wtrace;
    s.trans_seq = 0;
    if (s.trans) std::memset(s.trans, 0, sizeof(PsxWriteTransRecord) * WTRACE_TRANS_SIZE);
    debug_reply_ok(id);
}

// Walks by sequence number, so a client can pass seq_lo to continue from an earlier dump. newest
// order ignores seq_lo.
void cmd_wtrace_trans_dump(int id, const char* json) {
    const WriteTraceState& s = g_wtrace;
    if (s.trans == nullptr) return debug_reply_error(id, "wtrace_trans not initialized");
    const DumpKeys k = read_dump_keys(json, 256, 2048);
    const uint64_t total = s.trans_seq;
    const uint64_t available = std::min<uint64_t>(total, WTRACE_TRANS_SIZE);
    const uint64_t oldest = total - available;
    int has_seq_lo = 0;
    uint64_t start = json_get_num(json, "seq_lo", 0, &has_seq_lo);
    // If total is 5000 and 4096 records remain, oldest is 904: a seq_lo of 100 starts at 904, 4990
    // leaves ten steps, and 6000 is pulled back to 5000 and leaves none. Without the upper limit,
    // total - start would wrap to a huge count.
    if (!has_seq_lo || start < oldest) start = oldest;
    if (start > total) start = total;
    // count is at least 1, so the smallest budget is 256, which is still more than the opening
    // text needs. A record started just below the budget fits with the closing text in the extra
    // 448.
    const size_t budget = size_t(k.count) * 448 - 192;
    DebugText t{};
    if (debug_text_open(&t, budget + 448) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available);
    int emitted = 0;
    const uint64_t steps = k.newest ? available : total - start;
    for (uint64_t i = 0; i < steps && emitted < k.count && t.len < budget; i++) {
        const uint64_t seq = k.newest ? total - 1 - i : start + i;
        const PsxWriteTransRecord& r = s.trans[seq & (WTRACE_TRANS_SIZE - 1)];
        if (r.addr < k.addr_lo || r.addr >= k.addr_hi) continue;
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
                          "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
                          "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                          emitted ? "," : "", (unsigned long long)r.seq, r.addr, r.old, r.nw, r.pc, r.func, r.ra, r.sp,
                          r.s0, r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, r.w);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%d}", emitted);
    debug_text_send(&t);
}
