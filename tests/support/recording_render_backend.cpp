// Recording renderer table: one small function per slot appends its name and arguments.
#include "tests/support/recording_render_backend.h"

#include <initializer_list>

namespace {

// The slot functions below turn renderer calls into entries appended to this log, so a test can
// drive the GPU core and then compare what it asked for with what was expected. The log, the bound
// VRAM pointer and the last scale, filter and draw area are file-wide state that the slots share.
// Installing the table empties the log, and init must then bind VRAM before the VRAM slots move
// any data. The query functions at the end read the log back whole, by operation or as text.
std::vector<RecordedCall> g_calls;
// Borrowed from whoever calls init and not freed here. While it is null the VRAM slots still
// record, but they move no data and reads give 0.
uint16_t* g_vram;

// The int64_t list takes int, uint16_t and uint32_t arguments without narrowing, so a packed
// colour stays positive. A float would not compile here and goes through fx first.
void rec(const char* op, std::initializer_list<int64_t> args) { g_calls.push_back(RecordedCall{op, args}); }
// Turns a float into an integer that compares exactly, truncating toward zero: 0.5 becomes 32768
// and 1.0 becomes 65536.
int64_t fx(float v) { return int64_t(v * 65536.0f); }
// Wraps both coordinates on the 1024 x 512 grid. The casts to unsigned make negative values wrap
// too: x -8 gives column 1016, and y 513 gives row 1.
uint16_t* pixel(int x, int y) { return &g_vram[(uint32_t(y) & 511) * 1024 + (uint32_t(x) & 1023)]; }

// Scale, filter and draw area are remembered only so that the matching getters can answer; no
// drawing slot looks at them.
int g_scale = 1;
int g_filter = 0;
int g_area[4];

void r_init(uint16_t* vram) {
    g_vram = vram;
    rec("init", {});
}
void r_set_scale(int scale) {
    g_scale = scale;
    rec("set_scale", {scale});
}
// The scale and filter getters leave no entry in the log, unlike their setters and unlike
// get_draw_area.
int r_scale(void) { return g_scale; }
void r_set_texture_filter(int filter) {
    g_filter = filter;
    rec("set_texture_filter", {filter});
}
int r_texture_filter(void) { return g_filter; }
void r_set_semi_transparency(int on, int mode) { rec("set_semi_transparency", {on, mode}); }
void r_set_mask_bits(int set, int check) { rec("set_mask_bits", {set, check}); }
void r_set_texture_window(uint32_t value) { rec("set_texture_window", {value}); }
void r_set_color_modulation(int r, int g, int b, int raw) { rec("set_color_modulation", {r, g, b, raw}); }
void r_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc) {
    rec("set_precise_triangle", {valid, xa, ya, xb, yb, xc, yc});
}
void r_set_perspective_triangle(int valid, float wa, float wb, float wc) {
    rec("set_perspective_triangle", {valid, fx(wa), fx(wb), fx(wc)});
}
void r_fill_rect(int x, int y, int w, int h, uint16_t c) { rec("fill_rect", {x, y, w, h, c}); }
void r_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { rec("copy_rect", {sx, sy, dx, dy, w, h}); }
void r_draw_flat_triangle(int xa, int ya, int xb, int yb, int xc, int yc, uint16_t c) {
    rec("draw_flat_triangle", {xa, ya, xb, yb, xc, yc, c});
}
void r_draw_gouraud_triangle(int xa, int ya, uint16_t ca, int xb, int yb, uint16_t cb, int xc, int yc, uint16_t cc) {
    rec("draw_gouraud_triangle", {xa, ya, ca, xb, yb, cb, xc, yc, cc});
}
void r_draw_textured_triangle(int xa, int ya, int ua, int va, int xb, int yb, int ub, int vb, int xc, int yc, int uc,
                              int vc, uint16_t cx, uint16_t cy, uint16_t page) {
    rec("draw_textured_triangle", {xa, ya, ua, va, xb, yb, ub, vb, xc, yc, uc, vc, cx, cy, page});
}
void r_draw_shaded_textured_triangle(int xa, int ya, int ua, int va, uint32_t ca, int xb, int yb, int ub, int vb,
                                     uint32_t cb, int xc, int yc, int uc, int vc, uint32_t cc, uint16_t cx,
                                     uint16_t cy, uint16_t page, int raw) {
    rec("draw_shaded_textured_triangle",
        {xa, ya, ua, va, ca, xb, yb, ub, vb, cb, xc, yc, uc, vc, cc, cx, cy, page, raw});
}
void r_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { rec("draw_flat_rect", {x, y, w, h, c}); }
void r_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
    rec("draw_textured_rect", {x, y, w, h, u, v, cx, cy, page});
}
void r_draw_textured_rect_scaled(int x, int y, int w, int h, int ul, int vt, int ur, int vb, uint16_t cx,
                                 uint16_t cy, uint16_t page) {
    rec("draw_textured_rect_scaled", {x, y, w, h, ul, vt, ur, vb, cx, cy, page});
}
void r_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { rec("draw_line", {x0, y0, x1, y1, c}); }
void r_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    rec("draw_shaded_line", {x0, y0, c0, x1, y1, c1});
}
// The output buffer is neither written nor logged, so a caller finds its old pixels there.
int r_render_display(uint32_t*, int stride, int x, int y, int w, int h) {
    rec("render_display", {stride, x, y, w, h});
    return 0;
}
int r_render_display_hires(uint32_t*, int stride, int x, int y, int w, int h) {
    rec("render_display_hires", {stride, x, y, w, h});
    return 0;
}
// Recorded before the null check, so the call shows up even without VRAM. The word is stored as
// given: the settings logged by set_mask_bits have no effect on it.
void r_vram_write(int x, int y, uint16_t p) {
    rec("vram_write", {x, y, p});
    if (g_vram) *pixel(x, y) = p;
}
uint16_t r_vram_read(int x, int y) {
    rec("vram_read", {x, y});
    return g_vram ? *pixel(x, y) : 0;
}
// Reads src row by row without gaps, so it must hold w * h words. Pixels wrap one by one: a row of
// 8 starting at x 1020 ends in columns 0 to 3 of the same row.
void r_vram_transfer_in(int x, int y, int w, int h, const uint16_t* src) {
    rec("vram_transfer_in", {x, y, w, h});
    if (!g_vram) return;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) *pixel(x + col, y + row) = *src++;
}
void r_vram_transfer_out(int x, int y, int w, int h, uint16_t* dst) {
    rec("vram_transfer_out", {x, y, w, h});
    if (!g_vram) return;
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col) *dst++ = *pixel(x + col, y + row);
}
void r_set_draw_area(int l, int t, int r, int b) {
    g_area[0] = l, g_area[1] = t, g_area[2] = r, g_area[3] = b;
    rec("set_draw_area", {l, t, r, b});
}
// Gives back the last set_draw_area values, or zeros before the first one. All four pointers are
// written, so none may be null.
void r_get_draw_area(int* l, int* t, int* r, int* b) {
    *l = g_area[0], *t = g_area[1], *r = g_area[2], *b = g_area[3];
    rec("get_draw_area", {});
}
void r_set_draw_offset(int x, int y) { rec("set_draw_offset", {x, y}); }
void r_wide_configure(int width, int offset) { rec("wide_configure", {width, offset}); }
void r_wide_set_target(int base_x) { rec("wide_set_target", {base_x}); }
void r_wide_disable_target(void) { rec("wide_disable_target", {}); }
void r_wide_clear(int base_x, int y, int h, uint16_t c) { rec("wide_clear", {base_x, y, h, c}); }
void r_wide_clear_margins(int base_x, int y, int h, uint16_t c, int sides) {
    rec("wide_clear_margins", {base_x, y, h, c, sides});
}
int r_render_wide_display(uint32_t*, int stride, int base_x, int y, int h) {
    rec("render_wide_display", {stride, base_x, y, h});
    return 0;
}
// The two int pointers are left unwritten, so the caller's own values remain in them.
int r_wide_dump_full(uint32_t*, int capacity, int*, int*, int base_x) {
    rec("wide_dump_full", {capacity, base_x});
    return 0;
}

// The entries are matched to RenderBackend's fields by position alone. Swapping two of the same
// signature, such as r_render_display and r_render_display_hires, would still compile and record
// calls under the wrong name.
const RenderBackend kRecording = {
    "recording",
    r_init,
    r_set_scale,
    r_scale,
    r_set_texture_filter,
    r_texture_filter,
    r_set_semi_transparency,
    r_set_mask_bits,
    r_set_texture_window,
    r_set_color_modulation,
    r_set_precise_triangle,
    r_set_perspective_triangle,
    r_fill_rect,
    r_copy_rect,
    r_draw_flat_triangle,
    r_draw_gouraud_triangle,
    r_draw_textured_triangle,
    r_draw_shaded_textured_triangle,
    r_draw_flat_rect,
    r_draw_textured_rect,
    r_draw_textured_rect_scaled,
    r_draw_line,
    r_draw_shaded_line,
    r_render_display,
    r_render_display_hires,
    r_vram_write,
    r_vram_read,
    r_vram_transfer_in,
    r_vram_transfer_out,
    r_set_draw_area,
    r_get_draw_area,
    r_set_draw_offset,
    r_wide_configure,
    r_wide_set_target,
    r_wide_disable_target,
    r_wide_clear,
    r_wide_clear_margins,
    r_render_wide_display,
    r_wide_dump_full,
};

}  // namespace

// The comma goes before every argument but the first: set_mask_bits with 1 and 0 gives
// "set_mask_bits(1,0)", and a call without arguments gives "init()".
std::string RecordedCall::text() const {
    std::string out = op + "(";
    for (size_t i = 0; i < args.size(); ++i) out += (i ? "," : "") + std::to_string(args[i]);
    return out + ")";
}

const RenderBackend* recording_backend_table(void) { return &kRecording; }

// Only the log starts afresh. The VRAM pointer, scale, filter and draw area keep their values from
// earlier use until their setters or init run again.
void recording_backend_install(void) {
    gr_set_backend_table(&kRecording);
    g_calls.clear();
}

// The log is kept, so it can still be examined after the table is gone.
void recording_backend_uninstall(void) { gr_set_backend_table(nullptr); }

// This is the live log, not a copy: later calls append to it and may move its elements, so don't
// hold references into it while drawing continues.
const std::vector<RecordedCall>& recording_backend_calls(void) { return g_calls; }
void recording_backend_clear(void) { g_calls.clear(); }

std::vector<RecordedCall> recording_backend_calls_named(const std::string& op) {
    std::vector<RecordedCall> out;
    for (const RecordedCall& call : g_calls)
        if (call.op == op) out.push_back(call);
    return out;
}

std::vector<std::string> recording_backend_texts(void) {
    std::vector<std::string> out;
    for (const RecordedCall& call : g_calls)
        if (call.op != "vram_read") out.push_back(call.text());
    return out;
}
