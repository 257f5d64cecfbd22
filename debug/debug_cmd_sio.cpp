// SIO port commands: the port's byte trace and interrupt ring (the SIO layer's), the ring of
// control-register writes (kept here; nothing records into it yet), and the three traces that
// have nothing behind them and always answer an empty list. Every dump is streamed.
#include <algorithm>
#include <cstring>

#include "audio_input/sio.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// Each ring dump works out how many records are held, sends the opening of the JSON reply, then
// sends the chosen entries and the closing text as separate pieces. Because the opening goes out
// first, argument errors have to be answered before it, and dumps that filter can report "emitted"
// only at the end. The byte and interrupt rings are borrowed from the SIO layer by pointer and
// indexed with a mask, while the control-register ring is indexed by its running total modulo
// 65536. Window commands share one argument reader and select records by byte sequence number.
enum : uint32_t { SIO_CTRL_REG_TRACE_SIZE = 65536 };

// A record has two numbers: seq is its own, while byte_seq ties it to a byte of the port's trace
// and is what the window command searches on.
struct SioCtrlRegRecord {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc;
    uint32_t ctr;
};
// Allocated by its first recorder; none exists yet, so the ring reads empty.
static SioCtrlRegRecord* s_sio_ctrl_reg_trace;
// Counts records since the last clear, not the slot in use. The readers expect record number i at
// slot i % 65536 and take the smaller of this total and the ring size as the number held.
static uint64_t s_sio_ctrl_reg_trace_seq;


static const char* source_name(uint32_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// The window [lo, hi] around centre, or false (after replying) when the centre is missing.
static bool read_window(int id, const char* json, const char* key, const char* missing, int* centre, uint32_t* lo,
                        uint32_t* hi) {
    *centre = json_get_int(json, key, -1);
    // A missing key reads as -1, so an explicit negative centre gets the same error. The caller
    // must return at once on false, as the reply has already been sent.
    if (*centre < 0) {
        debug_reply_error(id, missing);
        return false;
    }
    // Negative before and after values shrink to zero width on their side. Centre 100 with the
    // defaults gives 92 to 116, and centre 5 gives 0 to 21 because the lower bound stops at 0
    // instead of wrapping.
    int before = std::max(json_get_int(json, "before", 8), 0);
    const int after = json_get_int(json, "after", 16);
    *lo = before < *centre ? uint32_t(*centre - before) : 0;
    *hi = after < 0 ? uint32_t(*centre) : uint32_t(*centre) + uint32_t(after);
    // Both bounds are inclusive. The upper one cannot wrap, since two non-negative ints add up to
    // at most 0xFFFFFFFE.
    return true;
}

// The comma goes before an entry rather than after it, so a streaming loop need not know whether
// another one follows.
static void send_byte_entry(const SioTraceEntry& e, bool first) {
    if (!first) debug_server_send_line(",");
    debug_server_send_fmt("{\"seq\":%d,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
                          "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
                          "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
                          e.byte_seq, e.sent, e.received, e.card_state_before, e.card_state_after, e.device_before,
                          e.device_after, e.ctrl, e.func, e.aborted, e.countdown, e.in_exception, e.guest_7514, e.sr,
                          e.record_state[0], e.record_state[1]);
}

// The "src" name and the "active_device" number both come from the same device field. The masks
// cut ctrl to 16 bits and the counter to 8.
static void send_irq_entry(const SioIrqEntry& e, bool first) {
    if (!first) debug_server_send_line(",");
    debug_server_send_fmt("{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                          "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                          "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                          e.irq_seq, source_name(e.device), e.slot, e.delay, e.byte_seq, e.card_state, e.device,
                          e.ctrl & 0xFFFF, e.func, e.guest_7514 & 0xFF, e.i_stat_before, e.i_stat_after);
}

void cmd_sio_trace(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 64), 1, int(SIO_TRACE_ENTRIES)));
    SioTraceEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_trace(&ring, &head);
    // Caps the request by what the ring can still hold, because total goes on counting after old
    // entries are overwritten.
    const uint32_t n = std::min(std::min<uint32_t>(total, SIO_TRACE_ENTRIES), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
    // The walk runs from oldest to newest and ends at head - 1. When head - n goes below zero the
    // unsigned value wraps and the mask brings it back into the ring, which works only for a
    // power-of-two size: head 3 with n 5 starts at the second slot from the end.
    for (uint32_t k = 0; ring && k < n; k++) send_byte_entry(ring[(head - n + k) & (SIO_TRACE_ENTRIES - 1)], k == 0);
    debug_server_send_line("]}");
}

void cmd_sio_trace_window(int id, const char* json) {
    int centre;
    uint32_t lo, hi;
    if (!read_window(id, json, "seq", "missing seq", &centre, &lo, &hi)) return;
    SioTraceEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_trace(&ring, &head);
    // Sequence numbers below this one have been overwritten, so the loop starts no earlier.
    const uint32_t oldest = total > SIO_TRACE_ENTRIES ? total - SIO_TRACE_ENTRIES : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total, oldest,
                          centre);
    uint32_t emitted = 0;
    // With a total of 0, total - 1 would wrap to the largest unsigned value, so an empty trace
    // skips the loop.
    if (ring && total > 0) {
        // A window wholly past the end gives an empty list: centre 500 with a total of 100 starts
        // at 492 but ends at 99.
        const uint32_t end = std::min(hi, total - 1);
        for (uint32_t s = std::max(lo, oldest); s <= end; s++) {
            const SioTraceEntry& e = ring[s & (SIO_TRACE_ENTRIES - 1)];
            // The slot is found from the sequence number alone, so the entry has to confirm that
            // it really is number s before it is sent.
            if (uint32_t(e.byte_seq) != s) continue;
            send_byte_entry(e, emitted == 0);
            emitted++;
        }
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

void cmd_sio_irq_dump(int id, const char* json) {
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 64), 1, int(SIO_IRQ_ENTRIES)));
    const int src = json_get_int(json, "src", -1);
    SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &head);
    // The count applies before the source filter, so "shown" is the number of records examined and
    // "emitted" the number that passed.
    const uint32_t n = std::min(std::min<uint32_t>(total, SIO_IRQ_ENTRIES), count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total, n,
                          src);
    uint32_t emitted = 0;
    for (uint32_t k = 0; ring && k < n; k++) {
        const SioIrqEntry& e = ring[(head - n + k) & (SIO_IRQ_ENTRIES - 1)];
        if (src >= 0 && e.device != uint32_t(src)) continue;
        send_irq_entry(e, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

void cmd_sio_irq_window(int id, const char* json) {
    int centre;
    uint32_t lo, hi;
    if (!read_window(id, json, "byte_seq", "missing byte_seq", &centre, &lo, &hi)) return;
    const int src = json_get_int(json, "src", -1);
    SioIrqEntry* ring = nullptr;
    uint32_t head = 0;
    const uint32_t total = sio_get_irq_ring(&ring, &head);
    const uint32_t held = std::min<uint32_t>(total, SIO_IRQ_ENTRIES);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[",
                          id, total, held, centre, src);
    uint32_t emitted = 0;
    // Byte numbers are not slot positions in this ring, so the window is found by scanning all
    // held records, oldest first. Several interrupts with the same byte number are all reported.
    for (uint32_t k = 0; ring && k < held; k++) {
        const SioIrqEntry& e = ring[(head - held + k) & (SIO_IRQ_ENTRIES - 1)];
        if (e.byte_seq < lo || e.byte_seq > hi || (src >= 0 && e.device != uint32_t(src))) continue;
        send_irq_entry(e, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

static void send_ctrl_reg_entry(const SioCtrlRegRecord& r, bool first) {
    if (!first) debug_server_send_line(",");
    debug_server_send_fmt("{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
                          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
                          "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
                          "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
                          (unsigned long long)r.seq, r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra, r.sp, r.v0, r.v1,
                          r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc, r.ctr);
}

void cmd_sio_ctrl_reg_trace(int id, const char* json) {
    // Zero is allowed here, unlike in the byte and interrupt dumps, and returns the totals with an
    // empty list.
    const int count = clamp_int(json_get_int(json, "count", 200), 0, int(SIO_CTRL_REG_TRACE_SIZE));
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t held = std::min<uint64_t>(total, SIO_CTRL_REG_TRACE_SIZE);
    const uint64_t n = std::min<uint64_t>(held, uint64_t(count));
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)held);
    // Since n is at most the total, the subtraction cannot go below zero. A total of 70000 with n
    // 200 starts at record 69800, which is slot 4264.
    for (uint64_t k = 0; s_sio_ctrl_reg_trace && k < n; k++)
        send_ctrl_reg_entry(s_sio_ctrl_reg_trace[(total - n + k) % SIO_CTRL_REG_TRACE_SIZE], k == 0);
    debug_server_send_line("]}");
}

void cmd_sio_ctrl_reg_window(int id, const char* json) {
    int centre;
    uint32_t lo, hi;
    if (!read_window(id, json, "byte_seq", "missing byte_seq", &centre, &lo, &hi)) return;
    const uint64_t total = s_sio_ctrl_reg_trace_seq;
    const uint64_t held = std::min<uint64_t>(total, SIO_CTRL_REG_TRACE_SIZE);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          (unsigned long long)total, (unsigned long long)held, centre);
    uint32_t emitted = 0;
    // As with interrupts, records are matched on byte_seq by scanning everything held, not by
    // computing a slot.
    for (uint64_t k = 0; s_sio_ctrl_reg_trace && k < held; k++) {
        const SioCtrlRegRecord& r = s_sio_ctrl_reg_trace[(total - held + k) % SIO_CTRL_REG_TRACE_SIZE];
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        send_ctrl_reg_entry(r, emitted == 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%u}", emitted);
}

// Zeroing the counter is what makes the dumps read empty; the ring keeps its memory for reuse, and
// the null test covers a ring that was not allocated.
void cmd_sio_ctrl_reg_clear(int id, const char*) {
    if (s_sio_ctrl_reg_trace) std::memset(s_sio_ctrl_reg_trace, 0, sizeof(SioCtrlRegRecord) * SIO_CTRL_REG_TRACE_SIZE);
    s_sio_ctrl_reg_trace_seq = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}

// Arguments are ignored, and the reply keeps the same outer shape as the control-register trace so
// a client can parse both alike.
void cmd_sio_pc_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}");
}

void cmd_sio_pc_window(int id, const char* json) {
    const int byte_seq = json_get_int(json, "byte_seq", -1);
    // The argument is still required, so this command rejects a bad request just as the other
    // byte_seq windows do.
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[", id, byte_seq);
    debug_server_send_line("],\"emitted\":0}");
}

void cmd_chain_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[", id);
    debug_server_send_line("]}");
}

// The port keeps no burst figures: all zero, and no break reason.
void cmd_sio_burst_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,"
                          "\"break_mode_clear\":0,\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,"
                          "\"last_break_reason\":\"n/a\"}",
                          id);
}
