// Commands of the parity and device traces: arm, reset, and dump with folding and filters.
#include <cstdlib>

#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/device_trace.h"
#include "debug/parity_trace.h"
#include "debug/trace_commands.h"

// Control commands change a trace and report the resulting state; dump commands copy ring records
// into a heap array, format them as JSON in one text buffer and send that in one piece. The text
// cap is 12 MiB, or 0xC00000 bytes, and both dump loops test the current length before adding an
// entry. The parity loop goes on while at least 2048 bytes are left, the device loop while at
// least 256 are, which keeps room for one more entry and the closing text. A dump cut short this
// way still ends as complete JSON, with "emitted" giving the entries written.
enum : uint32_t {
    DUMP_TEXT_CAP = 12 * 1024 * 1024,
    PARITY_TEXT_STOP = 0xBFF800,
    DEVTRACE_TEXT_STOP = 0xBFFF01,
};

// Reset runs before arm, so one request carrying both starts from a cleared trace. An arm value
// other than 0 or 1, such as the default -1, leaves arming as it was, and the reply is read
// afterwards to show the new state.
void cmd_parity_ctl(int id, const char* json) {
    if (json_get_int(json, "reset", 0) != 0) parity_trace_reset();
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, parity_trace_armed(),
                          parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

// Equality here covers kind, epc, state and the watched words. Fields such as seq, cycle, pc, ra
// and sp are left out, so records that differ just there still count as the same picture.
static bool same_state(const PsxParityRecord& a, const PsxParityRecord& b) {
    if (a.kind != b.kind || a.epc != b.epc || a.state != b.state) return false;
    for (uint32_t i = 0; i < PARITY_WATCH_CAP; i++)
        if (a.w[i] != b.w[i]) return false;
    return true;
}

// Hex words are quoted because JSON has no hex number form; the decimal form is written as bare
// numbers.
static void append_words(DebugText* t, const char* key, const uint32_t* v, bool hex) {
    debug_text_printf(t, ",\"%s\":[", key);
    for (uint32_t i = 0; i < PARITY_WATCH_CAP; i++)
        debug_text_printf(t, hex ? "%s\"0x%08X\"" : "%s%u", i ? "," : "", v[i]);
    debug_text_printf(t, "]");
}

static void append_parity_entry(DebugText* t, const PsxParityRecord& r, uint32_t reps, bool first) {
    debug_text_printf(t,
                      "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                      "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                      "\"target\":\"0x%08X\"",
                      first ? "" : ",", (unsigned long long)r.seq, r.frame, (unsigned long long)r.cycle, reps,
                      parity_kind_str(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.value);
    append_words(t, "w", r.w, true);
    append_words(t, "wwpc", r.wwpc, true);
    debug_text_printf(t, ",\"wwcy\":[");
    for (uint32_t i = 0; i < PARITY_WATCH_CAP; i++)
        debug_text_printf(t, "%s%llu", i ? "," : "", (unsigned long long)r.wwcy[i]);
    debug_text_printf(t, "]");
    append_words(t, "wwf", r.wwf, false);
    append_words(t, "wwt", r.wwt, true);
    debug_text_printf(t, "}");
}

void cmd_parity_dump(int id, const char* json) {
    // A count of 0 or below becomes 1, which also keeps the allocation below from being
    // zero-sized.
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", PARITY_RING_SIZE), 1, PARITY_RING_SIZE));
    const bool transitions = json_get_int(json, "transitions", 0) != 0;
    PsxParityRecord* records = static_cast<PsxParityRecord*>(std::malloc(sizeof(PsxParityRecord) * count));
    DebugText t{};
    // The text is opened only once the array exists, so a failed allocation leaves no open text
    // behind. Freeing a null array is harmless.
    if (records == nullptr || debug_text_open(&t, DUMP_TEXT_CAP) != 0) {
        std::free(records);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
        return;
    }
    const uint32_t copied = parity_trace_get(records, count);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[",
                      id, (unsigned long long)parity_trace_total(), parity_trace_armed(), parity_trace_is_frozen(),
                      copied);
    uint32_t emitted = 0, reps = 1;
    // Folding adds no text, so the length test cannot end the loop in the middle of a run and lose
    // its count.
    for (uint32_t i = 0; i < copied && t.len <= PARITY_TEXT_STOP; i++) {
        const PsxParityRecord& r = records[i];
        // A dispatch whose successor shows the same picture folds into that successor.
        if (transitions && r.kind == PARITY_KIND_DISPATCH && i + 1 < copied && same_state(r, records[i + 1])) {
            // The last record of a run is the one printed. Three equal dispatches raise reps to 2,
            // then 3, and the third is written with "reps":3 and its own seq and cycle. The final
            // copied record has no successor and is therefore always printed.
            reps++;
            continue;
        }
        // The comma depends on entries written, not on i, since record 0 may have been folded
        // away.
        append_parity_entry(&t, r, reps, emitted == 0);
        emitted++;
        reps = 1;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    std::free(records);
    debug_text_send(&t);
}

void cmd_devtrace_ctl(int id, const char* json) {
    if (json_get_int(json, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void cmd_devtrace_dump(int id, const char* json) {
    // This limits the records copied before filtering, so a narrow filter can emit far fewer than
    // count.
    const uint32_t count = uint32_t(clamp_int(json_get_int(json, "count", 65536), 1, DEVICE_TRACE_RING_SIZE));
    const uint64_t cyc_lo = json_get_num(json, "cyc_lo", 0, nullptr);
    const uint64_t cyc_hi = json_get_num(json, "cyc_hi", ~0ull, nullptr);
    const int src = json_get_int(json, "src", -1);
    PsxDeviceRecord* records = static_cast<PsxDeviceRecord*>(std::malloc(sizeof(PsxDeviceRecord) * count));
    DebugText t{};
    if (records == nullptr || debug_text_open(&t, DUMP_TEXT_CAP) != 0) {
        std::free(records);
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}", id);
        return;
    }
    const uint32_t copied = device_trace_get(records, count);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
                      (unsigned long long)device_trace_total(), device_trace_is_armed(), copied);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < copied && t.len < DEVTRACE_TEXT_STOP; i++) {
        const PsxDeviceRecord& r = records[i];
        // The cycle range is half open: with cyc_lo 100 and cyc_hi 200, cycle 100 passes and cycle
        // 200 does not.
        if (r.cycle < cyc_lo || r.cycle >= cyc_hi) continue;
        // A negative src, the default, accepts every source; otherwise it must equal the number
        // reported as "srcn".
        if (src >= 0 && r.source != uint32_t(src)) continue;
        debug_text_printf(&t, "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                          emitted ? "," : "", (unsigned long long)r.seq, (unsigned long long)r.cycle, r.frame,
                          r.source, device_source_str(r.source), r.detail);
        emitted++;
    }
    debug_text_printf(&t, "],\"emitted\":%u}", emitted);
    std::free(records);
    debug_text_send(&t);
}
