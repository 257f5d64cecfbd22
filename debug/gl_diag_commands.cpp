// Renderer diagnostics over the debug server: the OpenGL renderer's coherence and present rings,
// its peek and full comparison of the raw VRAM image with CPU VRAM, its ablation switch, the
// interpolation state, the GPU timing summary and the starvation ring. The renderers sit above the
// diagnostics, so everything is read through the video hook table; without a table (or a slot)
// the rings read as empty and the OpenGL pipeline as inactive.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "audio_input/sdl_compat.h"
#include "base/text_append.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/video_commands.h"
#include "debug/video_hooks.h"

// Answers seven debug commands that inspect the renderer. Each handler fetches the hook table
// afresh, copies what the slots return into local variables or heap buffers, formats one JSON
// reply and sends it. The ring handlers share one pattern: read the total, walk sequence numbers
// below it, fetch entries by sequence. A missing table leaves the total or sample count at zero,
// and that zero is what keeps the later slot accesses from dereferencing null. Heap buffers belong
// to the handler that allocated them and are freed on its failure paths too.
enum : int {
    COH_LIST_MAX = 8192,
    PRES_HELD = 4096,
    COH_EVENT_BYTES = 80,
    PRES_EVENT_BYTES = 160,
    PEEK_SIDE_MAX = 128,
    DIFF_SAMPLE_BYTES = 512,
    STARV_LIST_MAX = 2048,
    STARV_KIND_ANY = -1,
};

// The text goes into the JSON unescaped, so pass plain literals without quotes or backslashes.
static void fail(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The kind is the index into the table, so the order of the names is part of the ring's format.
// Twelve names cover kinds 0 to 11; kind 0 and kinds from 12 up both print as "?".
static const char* coh_kind_name(uint8_t kind) {
    static const char* const kNames[] = {"?",    "flush", "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure", "present", "upload",   "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

// The bound 5 is written out by hand and has to change together with the table.
static const char* gl_path_name(uint8_t path) {
    static const char* const kNames[] = {"vram", "wide", "cpu", "blank", "interp"};
    return path < 5 ? kNames[path] : "?";
}

// Lists the last n events, oldest first. The frame filter works inside that window and does not
// reach further back for replacements, so with frame_min set the reply can hold fewer than n
// events.
void cmd_gl_coh_ring(int id, const char* req) {
    const int n = clamp(json_get_int(req, "n", 200), 1, COH_LIST_MAX);
    const int frame_min = json_get_int(req, "frame_min", -1);
    const DebugVideoHooks* hooks = debug_video_hooks();
    const uint64_t total = hooks && hooks->gl_coh_total ? hooks->gl_coh_total() : 0;
    // Room for every event asked for (an event takes at most about 70 bytes), so the stop rule
    // below only guards the end of the text.
    const size_t size = size_t(COH_EVENT_BYTES) * uint32_t(n) + 192;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "alloc failed");
    size_t len = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                              (unsigned long long)total);
    bool first = true;
    // Sequence numbers run from 0 to total - 1. With total 1000 and n 200 the walk covers 800 to
    // 999; with total 50 it starts at 0, because the unsigned subtraction would wrap.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && size - len >= 128; seq++) {
        GlCohEntry e;
        // An entry the ring refuses is skipped rather than ending the walk, since later ones may
        // still be readable. The hook table is non-null here because total is above zero.
        if (!hooks->gl_coh_get || !hooks->gl_coh_get(seq, &e)) continue;
        if (frame_min >= 0 && e.frame < uint32_t(frame_min)) continue;
        // The casts print the low 16 bits as signed: 0xFFF0 appears as -16, so a rectangle
        // reaching left of or above the origin stays readable.
        len = text_appendf(text, size, len, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",", (unsigned long long)seq,
                           e.frame, coh_kind_name(e.kind), int16_t(e.x0), int16_t(e.y0), int16_t(e.x1), int16_t(e.y1));
        first = false;
    }
    text_appendf(text, size, len, "]}");
    debug_server_send_line(text);
    std::free(text);
}

void cmd_gl_present_ring(int id, const char* req) {
    const int n = clamp(json_get_int(req, "n", 300), 1, PRES_HELD);
    const DebugVideoHooks* hooks = debug_video_hooks();
    // Zero without a table or slot, which skips the loop and sends an empty list with ok true.
    const uint64_t total = hooks && hooks->gl_pres_total ? hooks->gl_pres_total() : 0;
    // An event takes at most about 130 bytes; the text holds every one asked for.
    const size_t size = size_t(PRES_EVENT_BYTES) * uint32_t(n) + 192, limit = size - PRES_EVENT_BYTES;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "alloc failed");
    size_t len = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                              (unsigned long long)total, SDL_GetTicks());
    bool first = true;
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && len < limit; seq++) {
        GlPresEntry e;
        if (!hooks->gl_pres_get || !hooks->gl_pres_get(seq, &e)) continue;
        // The last array mixes two things: three source colour components, then the flag that
        // tells whether they are valid.
        len = text_appendf(text, size, len, "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                           first ? "" : ",", (unsigned long long)seq, e.frame, gl_path_name(e.path), e.time_ms,
                           int16_t(e.src[0]), int16_t(e.src[1]), int16_t(e.src[2]), int16_t(e.src[3]),
                           int16_t(e.viewport[0]), int16_t(e.viewport[1]), int16_t(e.viewport[2]),
                           int16_t(e.viewport[3]), e.window_rgb[0], e.window_rgb[1], e.window_rgb[2], e.gl_error,
                           e.source_rgb[0], e.source_rgb[1], e.source_rgb[2], e.source_valid);
        first = false;
    }
    text_appendf(text, size, len, "]}");
    debug_server_send_line(text);
    std::free(text);
}

// Returns a rectangle of raw 16-bit words as one hex string. Width and height are clamped to 1 to
// 128, which bounds the allocations, while x and y go to the hook unchanged: the hook decides
// whether the rectangle is in range, and its refusal becomes the error reply.
void cmd_gl_fbo_peek(int id, const char* req) {
    const int x = json_get_int(req, "x", 0), y = json_get_int(req, "y", 0);
    const int w = clamp(json_get_int(req, "w", 8), 1, PEEK_SIDE_MAX), h = clamp(json_get_int(req, "h", 1), 1, PEEK_SIDE_MAX);
    const DebugVideoHooks* hooks = debug_video_hooks();
    uint16_t* words = static_cast<uint16_t*>(std::malloc(size_t(w) * size_t(h) * sizeof(uint16_t)));
    if (words == nullptr) return fail(id, "alloc failed");
    if (!hooks || !hooks->gl_fbo_peek || !hooks->gl_fbo_peek(x, y, w, h, words)) {
        std::free(words);
        return fail(id, "GL pipeline inactive or rect out of range");
    }
    // Four hex digits a word plus 256 bytes for the fields around them: a 16 by 2 rectangle needs
    // 32 * 4 + 256 = 384 bytes.
    const size_t size = size_t(w) * size_t(h) * 4 + 256;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) {
        std::free(words);
        return fail(id, "alloc failed");
    }
    // Zeroed first, so a renderer without the diagnostics slot still gives a complete reply.
    int gpu_dirty = 0, uploads[5] = {}, pack[5] = {};
    if (hooks->gl_diag) hooks->gl_diag(&gpu_dirty, uploads, pack);
    size_t len = text_appendf(text, size, 0,
                              "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
                              "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
                              id, x, y, w, h, gpu_dirty ? 1 : 0, uploads[0], uploads[1], uploads[2], uploads[3],
                              uploads[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
    // No separators: word i occupies digits 4i to 4i + 3, and the leading zeros of %04x are what
    // keeps that true.
    for (int i = 0; i < w * h; i++) len = text_appendf(text, size, len, "%04x", words[i]);
    text_appendf(text, size, len, "\"}");
    debug_server_send_line(text);
    std::free(text);
    std::free(words);
}

// Asks the renderer to compare the whole image and reports the mismatch count, their bounding box
// and a few sample positions. The count comes from the hook and is independent of how many samples
// are listed.
void cmd_gl_vram_diff(int id, const char*) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    int count = 0, bbox[4] = {}, samples[GL_DIFF_SAMPLES * 2] = {};
    uint32_t values[GL_DIFF_SAMPLES] = {};
    // The result is one more than the number of samples, so 1 means the comparison ran and gave
    // none, while 0 or less means it could not run.
    const int got = hooks && hooks->gl_vram_diff ? hooks->gl_vram_diff(&count, bbox, samples, values) : 0;
    if (got <= 0) return fail(id, "GL pipeline inactive");
    int gpu_dirty = 0;
    // Only the dirty flag is wanted here; the two null arguments decline the upload and pack
    // counters.
    if (hooks->gl_diag) hooks->gl_diag(&gpu_dirty, nullptr, nullptr);
    char list[DIFF_SAMPLE_BYTES];
    size_t len = text_appendf(list, sizeof list, 0, "[");
    // Sample i has its x and y at 2i and 2i + 1. Its value packs two words, the framebuffer's in
    // the low half and the CPU's in the high half: 0x7FFF1234 prints as "0x1234" and then
    // "0x7FFF".
    for (int i = 0; i < got - 1 && i < GL_DIFF_SAMPLES; i++)
        len = text_appendf(list, sizeof list, len, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", samples[i * 2],
                           samples[i * 2 + 1], values[i] & 0xFFFFu, values[i] >> 16);
    text_appendf(list, sizeof list, len, "]");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mismatches\":%d,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                          "\"samples_xy_fbo_cpu\":%s}",
                          id, count, bbox[0], bbox[1], bbox[2], bbox[3], gpu_dirty ? 1 : 0, list);
}

void cmd_gl_ws_ablate(int id, const char* req) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    const int mode = json_get_int(req, "mode", -1);
    // A missing or negative mode makes the command a plain query. The reply is read back after the
    // set, so it shows the mode the renderer reports and not the one requested.
    if (mode >= 0 && hooks && hooks->gl_set_ws_ablate) hooks->gl_set_ws_ablate(mode);
    const int now = hooks && hooks->gl_get_ws_ablate ? hooks->gl_get_ws_ablate() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, now);
}

void cmd_gl_interp(int id, const char*) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    int enabled = 0, suspended = 0, valid = 0;
    double host_hz = 0, target_hz = 0;
    uint64_t swaps = 0;
    // Without the slot the zeros above go out with ok true, so a client sees interpolation as
    // disabled and not as an error.
    if (hooks && hooks->gl_interp_diag) hooks->gl_interp_diag(&enabled, &suspended, &valid, &host_hz, &target_hz, &swaps);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"suspended\":%d,\"history\":%d,\"host_hz\":%.3f,"
                          "\"target_hz\":%.3f,\"swaps\":%llu}",
                          id, enabled, suspended, valid, host_hz, target_hz, (unsigned long long)swaps);
}

/* GPU timing summary */

// Fields of one aggregate record, in the renderer's order.
enum PerfField : int {
    // These are indices into the arrays the aggregate hook fills. A name inserted or moved here
    // without the same change in the renderer shifts the values of those after it.
    PF_N, PF_TOTAL_AVG, PF_TOTAL_MAX, PF_EMU_CPU_AVG, PF_PRESENT_WALL_AVG, PF_SCENE_GPU_AVG, PF_SCENE_GPU_MAX,
    PF_PRESENT_GPU_AVG, PF_PRESENT_GPU_MAX, PF_PRIMS_AVG, PF_MIRROR_GPU_AVG, PF_MIRROR_GPU_MAX, PF_MIRROR_PASSES_AVG,
    PF_CPU_FLUSH_AVG, PF_CPU_WIDE_AVG, PF_BATCHES_AVG, PF_WIDE_SETS_AVG, PF_FBO_CREATES_AVG,
};

// Scene GPU milliseconds turned into microseconds per primitive: 2 ms over 500 primitives gives 4.
// With no primitives the result is 0 instead of a division by zero.
static double per_prim_us(const double* r) { return r[PF_PRIMS_AVG] > 0 ? 1000.0 * r[PF_SCENE_GPU_AVG] / r[PF_PRIMS_AVG] : 0; }

// Fetches three aggregates from the same hook, selected by its first argument: -1 for all frames,
// 1 for the wide ones, 0 for the 4:3 ones. Only the first call's result decides whether there is
// anything to report.
void cmd_frame_perf(int id, const char*) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    double all[GL_PERF_AGGREGATE_FIELDS] = {}, wide[GL_PERF_AGGREGATE_FIELDS] = {}, a43[GL_PERF_AGGREGATE_FIELDS] = {};
    int samples = 0;
    if (hooks && hooks->gl_perf_aggregate) {
        samples = hooks->gl_perf_aggregate(-1, all);
        hooks->gl_perf_aggregate(1, wide);
        hooks->gl_perf_aggregate(0, a43);
    }
    // Past this check the hook table is known to exist, so the lines below test single slots only.
    if (samples <= 0) return fail(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    uint64_t batch[8] = {};
    if (hooks->gl_batch_diag) hooks->gl_batch_diag(batch);
    const double tex_frac = hooks->gl_prim_split ? hooks->gl_prim_split() : 0;
    const int ablate = hooks->gl_get_ws_ablate ? hooks->gl_get_ws_ablate() : 0;
    // Scene cost without the mirror part, floored at zero because it is a difference of two
    // averages: 3.2 ms minus 1.2 ms gives 2.0 ms.
    const double canon = wide[PF_SCENE_GPU_AVG] - wide[PF_MIRROR_GPU_AVG] > 0 ? wide[PF_SCENE_GPU_AVG] - wide[PF_MIRROR_GPU_AVG] : 0;
    // Microseconds for one mirror pass: 1.2 ms over 4 passes gives 300. Zero passes yield 0.
    const double mirror_pass_us =
        wide[PF_MIRROR_PASSES_AVG] > 0 ? 1000.0 * wide[PF_MIRROR_GPU_AVG] / wide[PF_MIRROR_PASSES_AVG] : 0;
    char text[2048];
    size_t len = text_appendf(text, sizeof text, 0,
                              "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%.0f,\"frames_4_3\":%.0f,"
                              "\"tex_frac\":%.3f,\"ws_ablate\":%d,\"batch_diag\":[",
                              id, samples, wide[PF_N], a43[PF_N], tex_frac, ablate);
    for (int i = 0; i < 8; i++) len = text_appendf(text, sizeof text, len, "%s%llu", i ? "," : "", (unsigned long long)batch[i]);
    len = text_appendf(text, sizeof text, len,
                       "],\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,"
                       "\"present_wall_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,"
                       "\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,\"prims_avg\":%.0f}",
                       all[PF_TOTAL_AVG], all[PF_TOTAL_MAX], all[PF_EMU_CPU_AVG], all[PF_PRESENT_WALL_AVG],
                       all[PF_SCENE_GPU_AVG], all[PF_SCENE_GPU_MAX], all[PF_PRESENT_GPU_AVG], all[PF_PRESENT_GPU_MAX],
                       all[PF_PRIMS_AVG]);
    len = text_appendf(text, sizeof text, len,
                       ",\"wide_16_9\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                       "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                       "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,"
                       "\"mirror_passes_avg\":%.1f,\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,"
                       "\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f}",
                       wide[PF_N], wide[PF_TOTAL_AVG], wide[PF_EMU_CPU_AVG], wide[PF_SCENE_GPU_AVG],
                       wide[PF_SCENE_GPU_MAX], wide[PF_PRESENT_GPU_AVG], wide[PF_PRIMS_AVG], per_prim_us(wide),
                       wide[PF_MIRROR_GPU_AVG], wide[PF_MIRROR_GPU_MAX], canon, wide[PF_MIRROR_PASSES_AVG],
                       mirror_pass_us, wide[PF_CPU_FLUSH_AVG], wide[PF_CPU_WIDE_AVG], wide[PF_BATCHES_AVG],
                       wide[PF_WIDE_SETS_AVG], wide[PF_FBO_CREATES_AVG]);
    text_appendf(text, sizeof text, len,
                 ",\"a4_3\":{\"n\":%.0f,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
                 "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
                 "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
                 a43[PF_N], a43[PF_TOTAL_AVG], a43[PF_EMU_CPU_AVG], a43[PF_SCENE_GPU_AVG], a43[PF_SCENE_GPU_MAX],
                 a43[PF_PRESENT_GPU_AVG], a43[PF_PRIMS_AVG], per_prim_us(a43), a43[PF_CPU_FLUSH_AVG],
                 a43[PF_BATCHES_AVG]);
    debug_server_send_line(text);
}

/* Starvation ring */

void cmd_starv_ring(int id, const char* req) {
    const int count = clamp(json_get_int(req, "count", 128), 1, STARV_LIST_MAX);
    const int kind = json_get_int(req, "kind", STARV_KIND_ANY);
    const DebugVideoHooks* hooks = debug_video_hooks();
    const uint64_t total = hooks && hooks->starvation_total ? hooks->starvation_total() : 0;
    // The early reply also covers a missing hook table, which the scan below relies on.
    if (total == 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}", id);
        return;
    }
    uint64_t* seqs = static_cast<uint64_t*>(std::malloc(size_t(count) * sizeof(uint64_t)));
    uint32_t* kinds = static_cast<uint32_t*>(std::malloc(size_t(count) * sizeof(uint32_t)));
    if (seqs == nullptr || kinds == nullptr) {
        // Either allocation may have succeeded alone, so both are released; free ignores a null
        // pointer.
        std::free(seqs);
        std::free(kinds);
        return fail(id, "oom");
    }
    // Newest first, back to the first record the ring no longer holds.
    int matches = 0;
    // The test comes before the decrement, so the body sees total - 1 down to 0 without the
    // unsigned counter wrapping.
    for (uint64_t seq = total; seq-- > 0 && matches < count;) {
        uint32_t k = 0;
        if (!hooks->starvation_kind || !hooks->starvation_kind(seq, &k)) break;
        // The filter compares the low byte only, while the reply prints the whole value: a record
        // of 0x0103 matches kind 3 and is listed as 259. A filter above 255 matches nothing.
        if (kind != STARV_KIND_ANY && (k & 0xFFu) != uint32_t(kind)) continue;
        seqs[matches] = seq;
        kinds[matches] = k;
        matches++;
    }
    // An entry takes at most 117 bytes against the 160 reserved, and the two spare shares hold the
    // head and tail, so the stop rule in the print loop does not cut matches off.
    const size_t size = size_t(160) * size_t(matches + 2);
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) {
        std::free(seqs);
        std::free(kinds);
        return fail(id, "oom");
    }
    size_t len = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id,
                              (unsigned long long)total, matches);
    // The ring keeps no cycle, time or code position of its records: those read as 0.
    for (int i = matches - 1; i >= 0 && size - len >= 192; i--)
        len = text_appendf(text, size, len,
                           "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":0,\"us\":0,\"func\":\"0x00000000\","
                           "\"store_pc\":\"0x00000000\",\"in_exc\":0}",
                           i == matches - 1 ? "" : ",", (unsigned long long)seqs[i], kinds[i]);
    text_appendf(text, size, len, "]}");
    debug_server_send_line(text);
    std::free(text);
    std::free(seqs);
    std::free(kinds);
}
