// Video commands over the GPU, the GTE and PGXP, the widescreen model and the latency ring. They
// read the state their owners keep; the switch commands change only what their request names.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/latency_ring.h"
#include "base/text_append.h"
#include "debug/debug_client_file.h"
#include "debug/debug_hex_arg.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/video_commands.h"
#include "debug/video_hooks.h"
#include "gpu/gpu.h"
#include "gpu/gpu_quads.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "gpu/widescreen.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_config.h"

// The counts here cap what a request may ask for, and the byte sizes fix reply buffers.
// DOME_REPLY_LIMIT sits 80 bytes below DOME_REPLY_BYTES: a probe entry takes at most 55
// characters, so one more entry and the closing "]}" still fit when the length is just under the
// limit. Raising a count cap also raises the largest buffer allocated for it.
enum : int {
    OPCODES_REPLY_BYTES = 4096,
    VRAM_PEEK_MAX = 128,
    GTE_RING_MAX = 512,
    GTE_LATCH_MAX = 256,
    DOME_PROBE_SITES = 48,
    DOME_REPLY_BYTES = 4096,
    DOME_REPLY_LIMIT = 4016,
    LATENCY_SUMMARY_BYTES = 2048,
    LATENCY_RAW_BYTES = 16384,
    PRESENT_RING_HELD = 4096,
    ASPECT_SITE_TEXT_CAP = 32,
    BACKDROP_RING_BYTES = 65536,
    CENSUS_ACTION_CAP = 16,
    CENSUS_PATH_CAP = 256,
    VK_PERF_BYTES = 49152,
};

// A frame number a client stores and reads back; nothing else uses it.
uint32_t g_capture_freeze_frame = 0;

// The text goes into the JSON unescaped, so pass only literals without quotes or backslashes. It
// returns void so that a command can write "return fail(...)" and be sure of sending exactly one
// reply.
static void fail(int id, const char* text) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text); }
// Requires lo <= hi. Commands clamp a requested count before multiplying it into a buffer size,
// which keeps that int arithmetic in range: the largest ring dump is 720 * 512 + 256 = 368,896
// bytes.
static int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

/* ------------------------------------------------------------------ GPU state */

void cmd_gpu_state(int id, const char*) {
    // All values are fetched through the GPU's getters first and then formatted by three appends
    // into one buffer, with n carrying the length from one to the next. The first two pieces end
    // in a comma and leave their object open, so their order is part of the JSON syntax.
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    uint32_t x1, x2, y1, y2, hres1, hres2;
    gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
    uint64_t nop, fill, draw, env, copy;
    gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
    // One array holds two things: elements 0 to 3 are replied as draw_area, 4 and 5 as
    // draw_offset.
    int area[6];
    gpu_get_draw_area(area);
    int split_active = 0, left_age = 0, right_age = 0;
    gpu_vertical_split_debug(&split_active, &left_age, &right_age);
    GpuWsDebug w;
    gpu_ws_get_debug(&w);
    char text[4096];
    size_t n = text_appendf(
        text, sizeof text, 0,
        "{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"depth\":%d,"
        "\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,\"hres2\":%u,"
        "\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
        "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%d,%d,%d,%d],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
        id, d.x, d.y, d.width, d.height, d.depth24 ? 24 : 15, d.depth24 ? 1 : 0, d.disabled ? 1 : 0, x1, x2, y1, y2,
        hres1, hres2, gpu_read_gpustat(), (unsigned long long)gpu_get_gp0_count(), (unsigned long long)nop,
        (unsigned long long)fill, (unsigned long long)draw, (unsigned long long)env, (unsigned long long)copy, area[0],
        area[1], area[2], area[3], area[4], area[5], split_active, left_age, right_age);
    // Opens the "ws" object and does not close it; the next append adds its last two members and
    // the closing braces.
    n = text_appendf(
        text, sizeof text, n,
        "\"ws\":{\"configured\":%d,\"active\":%d,\"game_mode\":%d,\"present_native_43\":%d,\"x_margin\":%d,"
        "\"activation_margin\":%d,\"squash\":[%d,%d],\"mode\":%d,\"nw_extra\":%d,\"cur_frame\":%llu,"
        "\"last_tag_frame\":%u,\"last_3d_frame\":%u,\"gte_verts\":%u,\"last_world3d_frame\":%u,\"ovh_prims\":%u,"
        "\"last_ovh_frame\":%u,\"auto_ui\":{\"configured\":%d,\"dense\":%d,\"ot_rank\":%d,\"candidates\":%llu,"
        "\"transforms\":%llu},",
        w.configured, w.active, w.game_mode, w.present_native_43, w.x_margin, w.activation_margin, w.squash_num,
        w.squash_den, w.mode, w.nw_extra, (unsigned long long)w.cur_frame, w.last_tag_frame, w.last_3d_frame,
        w.gte_verts, w.last_world3d_frame, w.ovh_prims, w.last_ovh_frame, w.auto_ui_configured, w.auto_ui_dense,
        w.ot_rank, (unsigned long long)w.auto_ui_candidates, (unsigned long long)w.auto_ui_transforms);
    // The three braces at the end close terrain_angle, ws and the reply itself. A member added
    // after terrain_angle has to go before the last two of them.
    text_appendf(text, sizeof text, n,
                 "\"aspect_cone\":{\"calls\":%llu,\"identity_43\":%llu,\"vanilla_keep\":%llu,\"visible_keep\":%llu,"
                 "\"guard_keep\":%llu,\"hysteresis_keep\":%llu,\"outside_reject\":%llu,\"queue_reject\":%llu,"
                 "\"queue_highwater\":[%u,%u,%u]},\"terrain_angle\":{\"calls\":%llu,\"identity_43\":%llu,"
                 "\"max_vanilla\":%u,\"max_widened\":%u}}}",
                 (unsigned long long)w.aspect_cone_calls, (unsigned long long)w.aspect_cone_identity_43,
                 (unsigned long long)w.aspect_cone_vanilla_keep, (unsigned long long)w.aspect_cone_visible_keep,
                 (unsigned long long)w.aspect_cone_guard_keep, (unsigned long long)w.aspect_cone_hysteresis_keep,
                 (unsigned long long)w.aspect_cone_outside_reject, (unsigned long long)w.aspect_cone_queue_reject,
                 w.queue_highwater[0], w.queue_highwater[1], w.queue_highwater[2],
                 (unsigned long long)w.terrain_angle_calls, (unsigned long long)w.terrain_angle_identity_43,
                 w.max_vanilla, w.max_widened);
    debug_server_send_line(text);
}

// The reply ends where its 4,096-byte buffer ends: a member that does not fit is left out whole.
void cmd_gpu_opcodes(int id, const char*) {
    char text[OPCODES_REPLY_BYTES];
    int n = std::snprintf(text, sizeof text, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    // Opcodes with a zero count are skipped, so a client must read an absent key as 0.
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t count = gpu_get_opcode_count(op);
        if (count == 0) continue;
        // The longest member, a comma, the quoted opcode, a colon and a ten-digit count, is 18
        // characters, so 32 bytes never truncate it and len is the real length.
        char member[32];
        const int len = std::snprintf(member, sizeof member, "%s\"0x%02X\":%u", first ? "" : ",", op, count);
        // The 3 reserves the two closing braces and the terminator. The check can fire: 256
        // members of 18 characters would need 4,608 bytes. It ends the loop, so higher opcodes are
        // dropped too, and the reply stays valid JSON.
        if (n + len + 3 > int(sizeof text)) break;
        std::memcpy(text + n, member, size_t(len));
        n += len;
        first = false;
    }
    // Three bytes: both braces and the terminating NUL, for which the loop kept room.
    std::memcpy(text + n, "}}", 3);
    debug_server_send_line(text);
}

// Without "frame", or with a negative one, the stored number stays and the command only reports.
// Frame 0 is stored like any other and makes "frozen" read 0.
void cmd_capture_freeze(int id, const char* req) {
    const int frame = json_get_int(req, "frame", -1);
    if (frame >= 0) g_capture_freeze_frame = uint32_t(frame);
    const uint32_t cur = uint32_t(s_frame_count);
    // "frozen" is worked out at reply time and not stored: with a stored frame of 100 it is 0 at
    // frame 99 and 1 from frame 100 on. The comparison uses the low 32 bits of the frame counter.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, g_capture_freeze_frame != 0 && cur >= g_capture_freeze_frame);
}

// Only the width and height are clamped, as they size the buffer; x and y are taken as given,
// since positions outside VRAM read as 0.
void cmd_vram_peek(int id, const char* req) {
    const int x = json_get_int(req, "x", 0), y = json_get_int(req, "y", 0);
    const int w = clamp(json_get_int(req, "w", 8), 1, VRAM_PEEK_MAX);
    const int h = clamp(json_get_int(req, "h", 1), 1, VRAM_PEEK_MAX);
    // Four hex digits per pixel, plus 160 bytes for the head and the closing quote and brace. The
    // default 8 by 1 needs 192 bytes, the largest 128 by 128 needs 65,696, which is why the buffer
    // is on the heap.
    const size_t size = size_t(w) * h * 4 + 160;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "alloc failed");
    int n = std::snprintf(text, size, "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"", id, x, y, w, h);
    // Pixels go out row by row with no separator. A client cuts the string every 4 digits, and a
    // new row starts every w * 4 digits.
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++) {
            // Added unsigned: negative and huge positions wrap to ones that read as outside (0).
            const uint16_t p = gpu_vram_peek(uint32_t(x) + uint32_t(c), uint32_t(y) + uint32_t(r));
            n += std::snprintf(text + n, size - size_t(n), "%04x", p);
        }
    std::snprintf(text + n, size - size_t(n), "\"}");
    debug_server_send_line(text);
    std::free(text);
}

/* ------------------------------------------------------------------ GTE, geometry correction, PGXP */

void cmd_gte_state(int id, const char*) {
    // The context pointer can be null, and then there are no registers to read, so the command
    // answers with an error instead.
    const GuestCpuContext* cpu = debug_cpu_ptr;
    if (cpu == nullptr) return fail(id, "no cpu");
    // Each register takes at most 13 characters with its comma and quotes, so the 64 of them need
    // 830, well inside the buffer together with the two array heads.
    char text[1536];
    size_t n = text_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id,
                            (unsigned long long)gte_get_exec_count());
    for (int i = 0; i < 32; i++) n = text_appendf(text, sizeof text, n, "%s\"0x%08X\"", i ? "," : "", cpu->gte_ctrl[i]);
    n = text_appendf(text, sizeof text, n, "],\"gte_data\":[");
    for (int i = 0; i < 32; i++) n = text_appendf(text, sizeof text, n, "%s\"0x%08X\"", i ? "," : "", cpu->gte_data[i]);
    text_appendf(text, sizeof text, n, "]}");
    debug_server_send_line(text);
}

// The four ring dumps: the owner's dump text embedded between the brackets unchanged.
static void gte_dump(int id, const char* head, int per_entry, int entries, int reply_extra,
                     int (*dump)(char*, int), const char* tail_fmt_key) {
    // The dump callback receives only a buffer and its size, not an entry count, so the requested
    // count acts through this size. For 64 entries of 720 bytes it is 46,336.
    const int size = per_entry * entries + 256;
    char* body = static_cast<char*>(std::malloc(size_t(size)));
    // The reply holds the whole body plus its wrapper, so it is larger by reply_extra. That has to
    // cover the head, the id, the emitted count and the array's key; too small a value would cut
    // off the closing brackets.
    char* reply = static_cast<char*>(std::malloc(size_t(size + reply_extra)));
    // Either allocation may have failed alone. Freeing a null pointer does nothing, so both are
    // freed without finding out which one it was.
    if (body == nullptr || reply == nullptr) {
        std::free(body);
        std::free(reply);
        return fail(id, "oom");
    }
    // Makes the body a valid empty string before the callback runs, so that a dump which writes
    // nothing still yields an empty array.
    body[0] = '\0';
    const int emitted = dump(body, size);
    // The head must be empty or a run of members ending in a comma, because "emitted" follows it
    // directly. The last parameter is inserted as the array's key and is not used as a format. A
    // negative result from the dump is reported as 0 entries.
    std::snprintf(reply, size_t(size + reply_extra), "{\"id\":%d,\"ok\":true,%s\"emitted\":%d,\"%s\":[%s]}", id, head,
                  emitted < 0 ? 0 : emitted, tail_fmt_key, body);
    debug_server_send_line(reply);
    std::free(body);
    std::free(reply);
}

// The head passes the ring's running total into the shared dump. That total is read before the
// entries are dumped and is independent of "emitted", which is the callback's own return value.
void cmd_gte_ring_dump(int id, const char* req) {
    const int count = clamp(json_get_int(req, "count", 64), 1, GTE_RING_MAX);
    char head[64];
    std::snprintf(head, sizeof head, "\"total\":%u,", gte_rtp_ring_total());
    gte_dump(id, head, 720, count, 256, gte_rtp_ring_dump_json, "entries");
}

void cmd_gte_intpl_dump(int id, const char* req) {
    // Same cap as the other ring, but with 420 bytes planned per entry: the default 64 entries
    // give a body of 27,136 bytes.
    const int count = clamp(json_get_int(req, "count", 64), 1, GTE_RING_MAX);
    int offset = json_get_int(req, "offset", 0);
    if (offset < 0) offset = 0;
    char head[80];
    std::snprintf(head, sizeof head, "\"total\":%u,", gte_intpl_ring_total());
    // The offset follows the count of emitted entries in the reply.
    const int size = 420 * count + 256;
    // Follows the same steps as gte_dump, written out here because this reply has a member between
    // "emitted" and the array, for which gte_dump has no place. A change to the allocation or the
    // error handling there is likely needed here too.
    char* body = static_cast<char*>(std::malloc(size_t(size)));
    char* reply = static_cast<char*>(std::malloc(size_t(size + 256)));
    if (body == nullptr || reply == nullptr) {
        std::free(body);
        std::free(reply);
        return fail(id, "oom");
    }
    body[0] = '\0';
    const int emitted = gte_intpl_ring_dump_json(body, size);
    std::snprintf(reply, size_t(size + 256), "{\"id\":%d,\"ok\":true,%s\"emitted\":%d,\"offset\":%d,\"entries\":[%s]}", id,
                  head, emitted < 0 ? 0 : emitted, offset, body);
    debug_server_send_line(reply);
    std::free(body);
    std::free(reply);
}

// There is no total to report, so the head is empty. Its entries are short, 96 bytes each, and the
// default of 120 frames makes an 11,776-byte body.
void cmd_gte_frame_stats(int id, const char* req) {
    const int frames = clamp(json_get_int(req, "frames", 120), 1, GTE_RING_MAX);
    gte_dump(id, "", 96, frames, 128, gte_fstat_dump_json, "frames");
}

// Has its own, lower cap of 256 entries, so the largest body is 184,576 bytes. The total is
// replied as "latch_total", not "total" as for the rings.
void cmd_gte_latch_dump(int id, const char* req) {
    const int count = clamp(json_get_int(req, "count", 64), 1, GTE_LATCH_MAX);
    char head[64];
    std::snprintf(head, sizeof head, "\"latch_total\":%u,", gte_latch_total());
    gte_dump(id, head, 720, count, 128, gte_latch_dump_json, "entries");
}

void cmd_geom_correction(int id, const char*) {
    // Zeroed first so the reply holds defined numbers even for an output the stats call leaves
    // alone.
    uint32_t lookups = 0, hits = 0, unrecorded = 0, ambiguous = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrecorded, &ambiguous);
    PgxpStats s;
    pgxp_get_stats(&s);
    // Two members are named "lookups": the outer one comes from the GTE's correction stats, the
    // one inside "pgxp" from PgxpStats. They count in different places and need not agree.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"geometry_correction\":%d,\"geometry_vertex_hits\":%u,\"perspective_triangles\":%u,"
        "\"lookups\":%u,\"miss_unrecorded\":%u,\"miss_ambiguous\":%u,\"pgxp\":{\"enabled\":%d,\"cpu_mode\":%d,"
        "\"tolerance\":%.3f,\"lookups\":%llu,\"dataflow_hit\":%llu,\"fallback_hit\":%llu,\"native\":%llu,"
        "\"value_mismatch\":%llu,\"trunc_reject\":%llu,\"tolerance_reject\":%llu,\"w_valid\":%llu,\"produced\":%llu,"
        "\"swc2_stores\":%llu}}",
        id, gte_geometry_correction_enabled() ? 1 : 0, hits, gpu_texture_correction_hits(), lookups, unrecorded,
        ambiguous, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
        (unsigned long long)s.lookups, (unsigned long long)s.dataflow_hit, (unsigned long long)s.fallback_hit,
        (unsigned long long)s.native, (unsigned long long)s.value_mismatch, (unsigned long long)s.trunc_reject,
        (unsigned long long)s.tolerance_reject, (unsigned long long)s.w_valid, (unsigned long long)s.produced,
        (unsigned long long)s.swc2_stores);
}

// "tolerance" is read by hand: a digit, '-' or '.' after blanks, quotes and colons starts a number.
static void pgxp_apply_tolerance(const char* req) {
    // The search includes the quotes, so a longer key that merely contains the word does not
    // match. Without the key the tolerance stays as it is.
    const char* at = std::strstr(req, "\"tolerance\"");
    if (at == nullptr) return;
    at += std::strlen("\"tolerance\"");
    while (*at == ' ' || *at == '\t' || *at == '"' || *at == ':') at++;
    // For "tolerance": "0.5" the skipping stops at the 0 and strtod reads 0.5 up to the closing
    // quote, so numbers sent as strings work as well. For a value such as null or true the first
    // letter fails the test and nothing is set.
    if ((*at >= '0' && *at <= '9') || *at == '-' || *at == '.') pgxp_set_tolerance(float(std::strtod(at, nullptr)));
}

// Each switch defaults to -1, meaning not given; 0 turns it off and any positive value turns it
// on. A request with none of them only reports the state.
void cmd_pgxp(int id, const char* req) {
    const int geometry = json_get_int(req, "geometry", -1);
    const int texture = json_get_int(req, "texture", -1);
    const int cpu_mode = json_get_int(req, "cpu_mode", -1);
    if (geometry >= 0) {
        // Geometry correction is set before texture correction because the texture call is what
        // re-derives whether PGXP runs, and it has to see the new geometry setting. With only
        // "geometry" given, the current texture setting is passed back in, so it keeps its value
        // but the derivation still happens.
        gte_geometry_correction_set(geometry != 0);
        // Setting texture correction (again) re-derives whether PGXP runs.
        gpu_texture_correction_set(texture >= 0 ? texture != 0 : gpu_texture_correction_enabled());
    } else if (texture >= 0) {
        gpu_texture_correction_set(texture != 0);
    }
    if (cpu_mode >= 0) pgxp_set_cpu_mode(cpu_mode != 0);
    pgxp_apply_tolerance(req);
    // The state is read back after all the changes, so the reply shows what took effect, not what
    // was asked for.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"cpu_mode\":%d,\"tolerance\":%.3f,\"suppress\":%d,"
                          "\"active\":%d}",
                          id, pgxp_enabled() ? 1 : 0, pgxp_cpu_mode() ? 1 : 0, double(pgxp_tolerance()),
                          pgxp_test_suppress_depth(), g_pgxp_active ? 1 : 0);
}

/* ------------------------------------------------------------------ widescreen */

// The projection takes ratio terms up to GTE_WS_RATIO_TERM_MAX; a term it cannot use is refused.
static bool ratio_term_ok(int value) { return value > 0 && value <= GTE_WS_RATIO_TERM_MAX; }

void cmd_ws_aspect(int id, const char* req) {
    const int num = json_get_int(req, "num", -1), den = json_get_int(req, "den", -1);
    // A missing term reads as -1 and lands here with the usage hint. The next check can then fail
    // only on a term above the maximum, which gets its own message.
    if (num <= 0 || den <= 0) return fail(id, "need num>0 den>0 (4 3 = squash off)");
    if (!ratio_term_ok(num) || !ratio_term_ok(den)) return fail(id, "num and den must be 1..65535");
    gte_set_display_aspect(num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"num\":%d,\"den\":%d}", id, num, den);
}

void cmd_ws_margin(int id, const char* req) {
    // The default is -2 because -1 is a real request, to clear the override. Anything below -1 is
    // treated as missing.
    const int value = json_get_int(req, "value", -2);
    if (value < -1) return fail(id, "missing value (>=0 to force, -1 to clear)");
    gpu_ws_set_margin_override(value);
    // Read after the override is set, so the margins in the reply are those that the GPU reports
    // with it in place.
    GpuWsDebug w;
    gpu_ws_get_debug(&w);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"override\":%d,\"x_margin\":%d,\"activation_margin\":%d,\"active\":%d}",
                          id, value, w.x_margin, w.activation_margin, w.active);
}

void cmd_ws_hud_mode(int id, const char* req) {
    // The tag_rects value is required: this command has no form that only reads the setting. Any
    // positive number counts as 1.
    const int tag = json_get_int(req, "tag_rects", -1);
    if (tag < 0) return fail(id, "missing tag_rects (0|1)");
    gpu_ws_set_nw_hud_tag_rects(tag != 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tag_rects\":%d}", id, tag != 0);
}

// -123,456,789 stands for an absent value.
enum : int { WS_ABSENT = -123456789 };

void cmd_ws_far_threshold(int id, const char* req) {
    const int t = json_get_int(req, "t", WS_ABSENT);
    // Zero and negative thresholds can be set, which is why absence has its own value instead of
    // -1. Without "t" the command just reports the threshold and the depth statistics.
    if (t != WS_ABSENT) gte_ws_set_far_threshold(t);
    int32_t mn = 0, mx = 0, n = 0, far = 0;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%d,\"sz_far\":%d}",
                          id, gte_ws_get_far_threshold(), mn, mx, n, far);
}

void cmd_ws_dome(int id, const char* req) {
    // This command has no query form: an empty request turns the expansion on at 16:9. The ratio
    // is checked even when "on" is 0, so an unusable term is refused there too.
    const int on = json_get_int(req, "on", 1);
    const int num = json_get_int(req, "num", 16), den = json_get_int(req, "den", 9);
    if (!ratio_term_ok(num) || !ratio_term_ok(den)) return fail(id, "num and den must be 1..65535");
    gte_ws_set_dome_expand(on, num, den);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"num\":%d,\"den\":%d}", id, on != 0, num, den);
}

void cmd_ws_dome_probe(int id, const char* req) {
    const int on = json_get_int(req, "on", -1), thr = json_get_int(req, "thr", -1);
    // The probe is touched only when "on" is given; otherwise the command reads what has been
    // collected so far. A missing "thr" is handed on as -1.
    if (on >= 0) gte_dome_probe(on, thr);
    // Three parallel arrays: one index describes one site in all of them, so anything that moves
    // an entry must move it in all three.
    uint32_t sites[DOME_PROBE_SITES], counts[DOME_PROBE_SITES], values[DOME_PROBE_SITES];
    int32_t n = gte_dome_probe_dump(sites, counts, values, DOME_PROBE_SITES);
    if (n < 0) n = 0;
    // Insertion sort by count, largest first; equal counts keep their slot order.
    for (int i = 1; i < n; i++) {
        const uint32_t s = sites[i], c = counts[i], v = values[i];
        int j = i;
        // The strict comparison is what keeps equal counts in slot order. Counts 3, 7, 7 become 7,
        // 3, 7 and then 7, 7, 3, with the second 7 stopping behind the first.
        for (; j > 0 && counts[j - 1] < c; j--) {
            sites[j] = sites[j - 1];
            counts[j] = counts[j - 1];
            values[j] = values[j - 1];
        }
        sites[j] = s;
        counts[j] = c;
        values[j] = v;
    }
    char text[DOME_REPLY_BYTES];
    size_t len = text_appendf(text, sizeof text, 0, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", id, n);
    // The limit leaves room for the entry being added and the closing "]}". With 48 sites of at
    // most 55 characters, 2,640 in all, the text stays below it, so it matters only if the site
    // count or the entry grows.
    for (int i = 0; i < n && len < DOME_REPLY_LIMIT; i++)
        len = text_appendf(text, sizeof text, len, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%u}", i ? "," : "", sites[i],
                           counts[i], values[i]);
    text_appendf(text, sizeof text, len, "]}");
    debug_server_send_line(text);
}

/* ------------------------------------------------------------------ presentation */

void cmd_latency(int id, const char* req) {
    const int window = json_get_int(req, "window", 240);
    const int raw = json_get_int(req, "raw", 0);
    const int count = json_get_int(req, "count", 120);
    // The summary is built for both forms of the reply. Only the raw form needs the heap buffer,
    // so a plain request cannot fail for lack of memory.
    char summary[LATENCY_SUMMARY_BYTES];
    latency_ring_summary_json(summary, sizeof summary, window);
    if (!raw) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary);
        return;
    }
    char* frames = static_cast<char*>(std::malloc(LATENCY_RAW_BYTES));
    if (frames == nullptr) return fail(id, "oom");
    latency_ring_dump_json(frames, LATENCY_RAW_BYTES, count);
    // Unlike the GTE dumps, no brackets are written around the frames here: both texts are
    // inserted as whole JSON values, so the ring's functions have to supply their own brackets and
    // braces.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id, summary, frames);
    std::free(frames);
}

void cmd_ws_nw(int id, const char* req) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    const int on = json_get_int(req, "on", -1);
    // The hook table and each entry in it may be null, so both are checked before a call. Without
    // the setter the request is ignored and the reply simply shows the current state.
    if (on >= 0 && hooks && hooks->set_native_wide) hooks->set_native_wide(on);
    GpuWsDebug w;
    gpu_ws_get_debug(&w);
    // Reads as 0 when no getter is installed, so a client cannot tell "off" from "no hook" by this
    // member.
    const unsigned native_wide = hooks && hooks->get_native_wide ? hooks->get_native_wide() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_wide\":%u,\"mode\":%d,\"nw_extra\":%d}", id, native_wide,
                          w.mode, w.nw_extra);
}

// The bound must match the length of the name table. Path 3 gives "canonical"; 4 and above give
// "?" instead of reading past the table.
static const char* present_path_name(uint8_t path) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return path < 4 ? kNames[path] : "?";
}

// The last n presents, oldest first; those the ring no longer holds are skipped.
void cmd_present_ring(int id, const char* req) {
    const int n = clamp(json_get_int(req, "n", 300), 1, PRESENT_RING_HELD);
    const DebugVideoHooks* hooks = debug_video_hooks();
    const uint64_t total = hooks && hooks->present_ring_total ? hooks->present_ring_total() : 0;
    // The buffer allows 112 bytes per record and 96 more. The limit lies 128 bytes below the end:
    // for 300 records the size is 33,696 and the limit 33,568. Since n is at least 1, the unsigned
    // subtraction cannot wrap.
    const size_t size = size_t(112) * uint32_t(n) + 96, limit = size_t(112) * uint32_t(n) - 32;
    char* text = static_cast<char*>(std::malloc(size));
    if (text == nullptr) return fail(id, "alloc failed");
    size_t len = text_appendf(text, size, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                              (unsigned long long)total);
    bool first = true;
    // With a total of 1,000 and n of 300 this walks 700 to 999. With a total of 200 it starts at
    // 0, as the plain subtraction would wrap to a huge number. The total is 0 when there is no
    // hook table, so the body never runs with a null pointer.
    for (uint64_t seq = total > uint64_t(n) ? total - uint64_t(n) : 0; seq < total && len < limit; seq++) {
        DebugPresentRecord r;
        if (!hooks->present_ring_get || !hooks->present_ring_get(seq, &r)) continue;
        // Records are arrays, not objects, so clients read them by position. The ninth column is a
        // constant 0 and has to stay, or every column after it would shift.
        len = text_appendf(text, size, len, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,0,%d,%u,%u,%u]", first ? "" : ",",
                           (unsigned long long)seq, r.frame, present_path_name(r.path), r.presented_width,
                           r.display_width, r.display_height, r.gameplay_gate, r.native_43, r.since_tag, r.wide_extra,
                           r.gte_vertices, r.overlay_prims);
        // Cleared only after a record is written, so skipped sequence numbers leave no stray comma
        // at the front.
        first = false;
    }
    text_appendf(text, size, len, "]}");
    debug_server_send_line(text);
    std::free(text);
}

void cmd_ws_aspect_cone_site(int id, const char* req) {
    uint32_t address = 0;
    // Fails on a missing address before any lookup. An address that is given but has no configured
    // site gets a different error just below.
    if (!json_get_hex_text(req, "address", ASPECT_SITE_TEXT_CAP, &address)) return fail(id, "missing address");
    WsAspectConeSiteDebug d;
    if (!gpu_ws_get_aspect_cone_site_debug(address, &d)) return fail(id, "aspect-cone site not configured");
    const WsAspectConeCounters& c = d.counters;
    // The address in the reply is the site's own pc, not the request's text. Setting the top bit
    // shows it as a KSEG0 address: 0x00012340 is printed as 0x80012340.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"address\":\"0x%08X\",\"calls\":%llu,\"identity_43\":%llu,"
                          "\"vanilla_keep\":%llu,\"visible_keep\":%llu,\"guard_keep\":%llu,\"hysteresis_keep\":%llu,"
                          "\"outside_reject\":%llu,\"queue_reject\":%llu}",
                          id, d.pc | 0x80000000u, (unsigned long long)c.calls, (unsigned long long)c.identity_43,
                          (unsigned long long)c.vanilla_keep, (unsigned long long)c.visible_keep,
                          (unsigned long long)c.guard_keep, (unsigned long long)c.hysteresis_keep,
                          (unsigned long long)c.outside_reject, (unsigned long long)c.queue_reject);
}

void cmd_ws_backdrop_ring(int id, const char*) {
    char* text = static_cast<char*>(std::malloc(BACKDROP_RING_BYTES));
    if (text == nullptr) return fail(id, "alloc failed");
    int n = std::snprintf(text, BACKDROP_RING_BYTES, "{\"id\":%d,\"ok\":true,", id);
    // The writer adds its members after the open brace and must return the number of characters
    // written, since n is where the closing brace goes. It is told 4 bytes less than remain, which
    // keeps room for that brace and the terminator.
    n += psx_ws_backdrop_ring_json(text + n, BACKDROP_RING_BYTES - n - 4);
    std::memcpy(text + n, "}", 2);
    debug_server_send_line(text);
    std::free(text);
}

void cmd_ws_backdrop_margin(int id, const char* req) {
    // Every sign has a meaning here, so absence needs its own value: a negative margin reports
    // "whole-row", 0 "off", and a positive one such as 24 "widen-cols".
    const int m = json_get_int(req, "m", WS_ABSENT);
    if (m != WS_ABSENT) g_ws_bd_margin = m;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, g_ws_bd_margin,
                          g_ws_bd_margin < 0 ? "whole-row" : g_ws_bd_margin == 0 ? "off" : "widen-cols");
}

// Serves two requests: action "on" or "off" switches recording and returns at once, while anything
// else, including an unknown action, goes on to the dump and needs start and end.
void cmd_ws_census(int id, const char* req) {
    char action[CENSUS_ACTION_CAP];
    const bool has_action = json_get_str(req, "action", action, sizeof action) != nullptr;
    if (has_action && (std::strcmp(action, "on") == 0 || std::strcmp(action, "off") == 0)) {
        // Only "on" and "off" reach this line, so the second letter is enough to tell them apart.
        const int on = action[1] == 'n';
        gpu_ws_census_set(on);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"seq\":%llu}", id, on,
                              (unsigned long long)gpu_ws_census_seq());
        return;
    }
    const int start = json_get_int(req, "start", -1), end = json_get_int(req, "end", -1);
    if (start < 0 || end < 0) return fail(id, "missing start/end (or action on|off)");
    char path[CENSUS_PATH_CAP];
    char why[DEBUG_CLIENT_WHY_CAP] = "";
    // The result is 0 when no path was given, in which case the default name is used, and negative
    // when the argument could not be used, with the reason in why. The path check below covers the
    // default name too.
    const int given = debug_client_path_arg(req, "out", path, sizeof path, why);
    if (given == 0) std::snprintf(path, sizeof path, "psx_census.csv");
    if (given < 0 || debug_client_path_check(path, why) != 0)
        return debug_client_file_fail(id, "error", "census dump: cannot open file", why);
    // The dump opens its file through the callback, which shares this record. The opened flag is
    // what later separates a file that could not be opened from one that failed while being
    // written.
    DebugClientOpen open{path, why, false};
    const int rows = gpu_ws_census_dump_with(uint32_t(start), uint32_t(end), debug_client_file_opener, &open);
    if (rows < 0 && !open.opened) return debug_client_file_fail(id, "error", "census dump: cannot open file", why);
    // A census that has recorded nothing yet has nothing to dump, and no file was written: not a
    // success.
    if (rows == 0 && !open.opened) return fail(id, "census dump: no census records yet; no file written");
    // The open failure has already returned, so a negative count here means the file was opened
    // and writing failed. If errno holds 0, EIO stands in, so the message does not end in a text
    // for success.
    if (rows < 0) {
        std::snprintf(why, DEBUG_CLIENT_WHY_CAP, "%s: writing failed: %s", path, std::strerror(errno ? errno : EIO));
        return debug_client_file_fail(id, "error", "census dump: cannot write file", why);
    }
    char escaped[1024];
    // A path can contain backslashes or quotes, which would break the reply if it were inserted as
    // it is.
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"rows\":%d,\"path\":\"%s\",\"seq\":%llu}", id, rows, escaped,
                          (unsigned long long)gpu_ws_census_seq());
}

void cmd_vk_perf(int id, const char* req) {
    int count = json_get_int(req, "count", 60);
    if (count < 0) count = 0x7FFFFFFF;  // negative: as many as are kept
    const DebugVideoHooks* hooks = debug_video_hooks();
    char* text = static_cast<char*>(std::malloc(VK_PERF_BYTES));
    if (text == nullptr) return fail(id, "oom");
    // With no hook table, no entry, or a result of 0 or less, the buffer is overwritten with an
    // empty array, terminator included. The reply inserts the text unquoted, so it must hold valid
    // JSON in every case.
    if (!hooks || !hooks->vk_perf_json || hooks->vk_perf_json(text, VK_PERF_BYTES, count) <= 0)
        std::memcpy(text, "[]", 3);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, text);
    std::free(text);
}

void cmd_gl_wide_fast(int id, const char* req) {
    const DebugVideoHooks* hooks = debug_video_hooks();
    const int on = json_get_int(req, "on", -1);
    // Without a hook the request is dropped, and the reply then says 0 whatever was asked.
    if (on >= 0 && hooks && hooks->gl_set_wide_fast) hooks->gl_set_wide_fast(on != 0);
    const int now = hooks && hooks->gl_get_wide_fast ? hooks->gl_get_wide_fast() : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, now ? 1 : 0);
}

/* ------------------------------------------------------------------ backdrop stretch */

enum : int { HEX_ARG_CAP = 40, DBG_ADDR_MASK = 0x1FFFFFFF };

void cmd_ws_backdrop_stretch(int id, const char* req) {
    const int on = json_get_int(req, "on", -1), pct = json_get_int(req, "pct", -1);
    const int thresh = json_get_int(req, "thresh", -1), mode = json_get_int(req, "mode", -1);
    // The four settings are independent, and -1 means not given, so each can be set to 0. Values
    // are stored as sent, without an upper bound. The members under "dbg" are only reported here,
    // never changed.
    if (on >= 0) g_ws_bd_stretch_on = on;
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    if (mode >= 0) g_ws_bd_phase_mode = mode;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{"
                          "\"applied\":%d,\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,"
                          "\"bd_lo\":\"%08x\",\"bd_hi\":\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                          id, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_ws_bd_phase_thresh, g_ws_bd_phase_mode,
                          g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off, g_ws_backdrop_lo,
                          g_ws_backdrop_hi, g_bdg_src_lo, g_bdg_src_hi);
}

void cmd_ws_dbg_stretch(int id, const char* req) {
    const int mode = json_get_int(req, "mode", -1), pct = json_get_int(req, "pct", -1);
    // Any mode from 0 up, 0 included, also leaves the stretch and phase mode 1 switched on
    // afterwards. Going back to mode 0 does not undo that; ws_backdrop_stretch with "on" 0 does.
    if (mode >= 0) {
        // Inspecting primitives needs the stretch itself on, with phase detection.
        g_dbg_mode = mode;
        g_ws_bd_stretch_on = 1;
        g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) g_ws_bd_stretch_pct = pct;
    uint32_t v = 0;
    // The mask strips the top three address bits, so a bound may be given in any segment form:
    // 0x801F0000 and 0xA01F0000 both become 0x001F0000. The shared v is used only when its own
    // argument was read, so an absent bound keeps its old value.
    if (json_get_hex_text(req, "lo", HEX_ARG_CAP, &v)) g_dbg_lo = v & DBG_ADDR_MASK;
    if (json_get_hex_text(req, "hi", HEX_ARG_CAP, &v)) g_dbg_hi = v & DBG_ADDR_MASK;
    // Only the low 16 bits are kept: 0x12345 is stored as 0x2345.
    if (json_get_hex_text(req, "clut", HEX_ARG_CAP, &v)) g_dbg_clut = uint16_t(v);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\","
                          "\"clut\":\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                          id, g_dbg_mode, g_ws_bd_stretch_on, g_ws_bd_stretch_pct, g_dbg_lo, g_dbg_hi, g_dbg_clut,
                          g_dbg_match_n, g_dbg_match_tagged, g_bdg_applied);
}

void cmd_qrvd_freshfix(int id, const char* req) {
    const int on = json_get_int(req, "on", -1), validate = json_get_int(req, "validate", 0);
    if (on >= 0) gpu_ws_qrvd_set_freshfix(uint32_t(on));
    // These values are replied unchanged when no validation was requested, so a total of 0 with a
    // bad value of -1 is what a client sees for a request without "validate".
    int32_t total = 0, bad = -1;
    if (validate > 0) total = gpu_ws_qrvd_validate(&bad);
    // The setting is read back from its owner and reduced to 0 or 1, so it may differ from the
    // number in the request.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%lld,\"validate_total\":%d,"
                          "\"validate_bad\":%d}",
                          id, gpu_ws_qrvd_freshfix_get() ? 1 : 0, (long long)gpu_ws_qrvd_refill_cols(), total, bad);
}
