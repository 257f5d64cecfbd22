// MDEC commands: the decoder's registers and counters and its event trace. The FMV auto-skip
// settings belong to the front end and are not reported from here.
#include <algorithm>
#include <cstdlib>

#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"
#include "disc/mdec.h"

// Answers client requests about the MDEC by copying what the decoder's debug interface holds and
// formatting it as one JSON reply that carries the request's id. The state command takes a single
// snapshot, while the trace command clips a range of event numbers to what is still held, copies
// those records out and names their kinds. No state is kept here between requests, so two replies
// can differ if the decoder ran in between.
void cmd_mdec_state(int id, const char*) {
    MdecDebugState s{};
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

// Slot 0 only fills the place of an unused number, so a kind indexes the table directly: 6 gives
// "dma_in_start". The range test must grow with the table, since 12 and above answer "unknown"
// before any lookup.
static const char* mdec_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"unknown",       "reset",         "ctrl_write",  "cmd_begin",
                                         "cmd_done",      "decode_done",   "dma_in_start", "dma_in_end",
                                         "dma_out_start", "dma_out_end",   "output_drained", "read_underflow"};
    return kind >= 1 && kind <= 11 ? kNames[kind] : "unknown";
}

void cmd_mdec_trace(int id, const char* json) {
    const uint64_t total = mdec_debug_get_event_total();
    // Events below this number have been overwritten. The comparison comes first because the
    // subtraction is unsigned and would wrap while the trace is not yet full.
    const uint64_t oldest = total > MDEC_TRACE_CAPACITY ? total - MDEC_TRACE_CAPACITY : 0;
    // With no range given the window is the latest 256 events: a total of 1000 gives 744 to 1000.
    uint64_t lo = json_get_num(json, "seq_lo", total > 256 ? total - 256 : 0, nullptr);
    const uint64_t hi = std::min<uint64_t>(json_get_num(json, "seq_hi", total, nullptr), total);
    // Raised after the default and the client's value are both settled, so either may point at
    // overwritten events. A range that ends before the oldest event then has lo above hi, and is
    // answered with an empty list, not an error.
    lo = std::max(lo, oldest);
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 256), 1, int(MDEC_TRACE_CAPACITY)));
    MdecTraceRecord* records = static_cast<MdecTraceRecord*>(std::malloc(sizeof(MdecTraceRecord) * count));
    if (records == nullptr) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
    const uint32_t copied = lo < hi ? mdec_debug_copy_events(lo, hi, records, count) : 0;
    DebugText t{};
    if (debug_text_open(&t, size_t(copied) * 384 + 256) != 0) {
        std::free(records);
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
    }
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                      (unsigned long long)hi);
    // Stops 384 bytes short of the buffer's end, which leaves space for one more entry and the
    // closing text. One record gives a buffer of 640 and a limit of 256.
    const size_t budget = copied ? size_t(copied) * 384 - 128 : 0;
    for (uint32_t i = 0; i < copied && t.len < budget; i++) {
        const MdecTraceRecord& r = records[i];
        debug_text_printf(&t,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                          "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                          "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                          i ? "," : "", (unsigned long long)r.sequence, r.frame, mdec_kind_name(r.kind), r.value,
                          r.command, r.input_count, r.expected_halfwords, r.output_size, r.output_pos, r.macroblocks,
                          r.blocks, r.stop_reason, r.underflows);
    }
    debug_text_printf(&t, "],\"emitted\":%u}", copied);
    // Freed only now because the loop formats straight out of the records.
    std::free(records);
    debug_text_send(&t);
}

void cmd_mdec_trace_clear(int id, const char*) {
    mdec_debug_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
}
