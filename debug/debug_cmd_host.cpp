// Device commands over the host frame's state (turbo loads and their audio sink, the
// load-transition ring, the movie auto-skip, host audio output) and the root counters. The host
// frame sits above the diagnostics, so its state comes through the front end's hook table; without
// it the switches read 0, the ring is empty and the configuration path is "(null)". A switch
// argument acts only when it is exactly 0 or 1; anything else only reports.
#include <algorithm>
#include <cstring>

#include "audio_input/audio_trace.h"
#include "audio_input/sio.h"
#include "core/interrupt_check.h"
#include "core/timers.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/fntrace.h"
#include "debug/host_frame_commands.h"
#include "disc/cdrom.h"
#include "disc/cdrom_xa.h"
#include "disc/mdec.h"

// Answers device queries by putting host-frame state, reached through one installed hook table,
// and counters from the disc, movie decoder, pad, audio and timer modules into JSON replies. The
// table pointer is shared by the handlers that need the host, and both it and its members are
// tested before use, so a partly filled table still gives a complete reply. Short replies go out
// in one formatted send, the edge list is streamed in pieces, and the audio and timer replies are
// first built in a text buffer. The two turbo commands are the ones that store through the table.
enum : int { LOAD_EDGE_CAP = 512, LOAD_EDGE_DEFAULT = 128 };

static const DebugFrontendHooks* s_frontend;

// Keeps the pointer and makes no copy, so the table must stay alive while it is installed; a null
// pointer puts the commands back on their fallback values.
void debug_frontend_hooks_install(const DebugFrontendHooks* hooks) { s_frontend = hooks; }
const DebugFrontendHooks* debug_frontend_hooks(void) { return s_frontend; }

static bool is_switch(int value) { return value == 0 || value == 1; }
// Lets a table leave out a counter: a null member reads as 0 of the member's own type.
template <typename T>
static T read_or_zero(const T* p) {
    return p ? *p : T(0);
}

void cmd_turbo_loads(int id, const char* json) {
    const int n = json_get_int(json, "n", -1);
    // A missing n arrives as -1, which is_switch rejects, so a plain query changes nothing. The
    // store comes before the reply, which therefore reports the new value.
    if (is_switch(n) && s_frontend && s_frontend->turbo_loads_enabled) *s_frontend->turbo_loads_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}",
                          id, s_frontend ? read_or_zero<int32_t>(s_frontend->turbo_loads_enabled) : 0,
                          cdrom_load_in_progress(), fntrace_is_game_started(),
                          (unsigned long long)(s_frontend ? read_or_zero(s_frontend->turbo_loads_frames) : 0));
}

void cmd_turbo_audio_sink(int id, const char* json) {
    const int n = json_get_int(json, "n", -1);
    // The request can change the enable switch alone; the active flag and the discarded-frame
    // counter are read and reported.
    if (is_switch(n) && s_frontend && s_frontend->turbo_audio_sink_enabled) *s_frontend->turbo_audio_sink_enabled = n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          s_frontend ? read_or_zero<int32_t>(s_frontend->turbo_audio_sink_enabled) : 0,
                          s_frontend ? read_or_zero(s_frontend->turbo_audio_sink_active) : 0,
                          (unsigned long long)(s_frontend ? read_or_zero(s_frontend->turbo_audio_sink_frames) : 0));
}

// The last count edges, oldest first; streamed, one line per edge.
void cmd_load_transitions(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "count", LOAD_EDGE_DEFAULT), 1, LOAD_EDGE_CAP);
    // Both callbacks must be present: with one missing, total stays 0 and the loop below does not
    // run, which is why it can call through the table without testing again.
    const bool ring = s_frontend && s_frontend->load_transition_total && s_frontend->load_transition_get;
    const uint64_t total = ring ? s_frontend->load_transition_total() : 0;
    // Sequence numbers run from 0 to total - 1, and the ring holds no more than the last 512 of
    // them: with a total of 600 the oldest is 88.
    const uint64_t oldest = total > LOAD_EDGE_CAP ? total - LOAD_EDGE_CAP : 0;
    // The comparison comes first because total - n would wrap below zero on a short history. With
    // a total of 600 and a count of 128 the start is 472; with a total of 50 it is 0 and all 50
    // are asked for.
    const uint64_t start = uint64_t(n) >= total ? 0 : std::max<uint64_t>(total - uint64_t(n), oldest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, (unsigned long long)total);
    // Follows the first edge really sent, not q == start: an edge the getter refuses is skipped
    // and must not leave a leading comma.
    bool first = true;
    for (uint64_t q = start; q < total; q++) {
        DebugLoadEdge e{};
        if (!s_frontend->load_transition_get(q, &e)) continue;
        debug_server_send_fmt("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
                              first ? "" : ",", (unsigned long long)q, e.frame, e.host_ms, e.disc_read, e.loading,
                              e.fast, e.load_run);
        first = false;
    }
    // Closes the object opened by the header. The total went out before the edges were fetched, so
    // it can exceed the number listed.
    debug_server_send_line("]}");
}

void cmd_fmv_state(int id, const char*) {
    uint32_t enabled = 0, table = 0, movie = 0, no_xa_hold = 0;
    const char* path = "(null)";
    if (s_frontend && s_frontend->fmv_config) s_frontend->fmv_config(&enabled, &table, &movie, &no_xa_hold, &path);
    char escaped[1024];
    // The hook is handed the address of path and may set it to null, so it is tested once more
    // here.
    json_escape_string(escaped, path ? path : "(null)");
    MdecDebugState m{};
    mdec_debug_get_state(&m);
    PsxInterruptCheckPathDiag irq{};
    psx_interrupt_check_path_diag(&irq);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%u,\"fmv_skip_no_xa_hold\":%u,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                          id, escaped, enabled, no_xa_hold, table, movie, mdec_get_decode_count(), m.decode_macroblocks,
                          m.dma_out_words, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
                          (unsigned long long)irq.deliveries_cdrom, uint32_t(sio_get_pad_buttons()));
}

void cmd_audio_stats(int id, const char*) {
    // The order must match the trace's per-tap arrays and audio_trace_tap_rate, since k picks the
    // name and the numbers alike.
    static const char* const kTapNames[3] = {"spu_out", "cd_in", "host"};
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    DebugText t{};
    // Nothing may be printed into the text before it is open; a nonzero result ends the command
    // with an error reply.
    if (debug_text_open(&t, 2048) != 0) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (uint32_t k = 0; k < 3; k++)
        debug_text_printf(&t, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%d}",
                          k ? "," : "", kTapNames[k], (unsigned long long)st.frames[k],
                          (unsigned long long)st.nonsilent[k], (unsigned long long)st.loud[k], st.peak[k],
                          audio_trace_tap_rate(k));
    // These defaults stand when there is no output hook: the out object is still sent, with active
    // 0 and the mode reading bridge-pull because legacy is 0.
    double fill = 0, target = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 0, rate = 0, active = 0;
    if (s_frontend && s_frontend->audio_out_stats)
        active = s_frontend->audio_out_stats(&fill, &target, &underruns, &drops, &correction, &legacy, &rate);
    // Two underrun counts go out: the outer one is the trace's, the one inside out comes from the
    // output hook.
    debug_text_printf(&t,
                      "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,"
                      "\"queue_lowater\":%u,\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,"
                      "\"mode\":\"%s\",\"host_rate\":%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,"
                      "\"overflow_drops\":%llu,\"correction\":%.5f}}",
                      (unsigned long long)st.pump_calls, (unsigned long long)st.pump_skips,
                      (unsigned long long)st.underruns, st.queue_high_water, st.queue_low_water,
                      (unsigned long long)st.mute_events, (unsigned long long)st.unmute_events,
                      (unsigned long long)st.events, active ? 1 : 0, legacy ? "legacy-push" : "bridge-pull", rate, fill,
                      target, (unsigned long long)underruns, (unsigned long long)drops, correction);
    debug_text_send(&t);
}

// The counters' registers as the machine-state section holds them: the mode without the read
// side effect, the interrupt request bit (10) as the line's level, and the fraction of a count.
void cmd_timers_state(int id, const char*) {
    uint8_t raw[TIMERS_SNAPSHOT_BYTES];
    timers_get_snapshot(raw);
    TimersSnapshot snap;
    // The snapshot arrives as raw bytes; copying them into the struct gives the fields proper
    // alignment and avoids reading a byte array through another type. The copy takes the struct's
    // size, so the struct must not outgrow TIMERS_SNAPSHOT_BYTES.
    std::memcpy(&snap, raw, sizeof snap);
    DebugText t{};
    if (debug_text_open(&t, 1024) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"timers\":[", id);
    for (uint32_t k = 0; k < TIMERS_COUNT; k++) {
        const uint32_t mode = snap.mode[k];
        // A mode of 0x0400 has bit 10 set and gives irq_line 1; one of 0x0BFF gives 0.
        debug_text_printf(&t, "%s{\"ch\":%u,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%u,\"frac\":%u}",
                          k ? "," : "", k, uint32_t(snap.count[k]), mode & 0xFFFF, uint32_t(snap.target[k]),
                          (mode >> 10) & 1, snap.frac[k]);
    }
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}
