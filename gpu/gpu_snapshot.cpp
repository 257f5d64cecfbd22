// GPU snapshot and the device field cursor. gpu_fields lists the blob's fields once, in blob
// order; the writer, the reader and the text dump all walk that one list. A blob is read into a
// copy of the state and applied only when every field was read and lies inside the range the GPU
// itself can produce, so a damaged blob never leaves half a state behind or lets a transfer index
// past its buffers.
#include "gpu/gpu_snapshot.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "base/pst_cursor.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_state.h"
#include "gpu/gpu_widescreen.h"

/* The field list */

namespace {

// Calls visit(name, field) for every field in blob order; fields are int32_t, uint32_t, uint16_t or
// the command buffer.
template <typename State, typename Visit>
constexpr void gpu_fields(State& s, Visit&& visit) {
    // The order and width of these entries are the blob format. Swapping two fields of equal width
    // still compiles but makes existing blobs load into the wrong fields.
    visit("texpage_x", s.texpage_x);
    visit("texpage_y", s.texpage_y);
    visit("semi_transparency", s.semi_transparency);
    visit("texpage_colors", s.texpage_colors);
    visit("dither_enabled", s.dither_enabled);
    visit("draw_to_display", s.draw_to_display);
    visit("texture_disable", s.texture_disable);
    visit("texture_window_value", s.texture_window_value);
    visit("set_mask_bit", s.set_mask_bit);
    visit("check_mask_bit", s.check_mask_bit);
    visit("interlace_field", s.interlace_field);
    visit("reverse_flag", s.reverse_flag);
    visit("draw_area_left", s.draw_area_left);
    visit("draw_area_top", s.draw_area_top);
    visit("draw_area_right", s.draw_area_right);
    visit("draw_area_bottom", s.draw_area_bottom);
    visit("draw_offset_x", s.draw_offset_x);
    visit("draw_offset_y", s.draw_offset_y);
    visit("hres1", s.hres1);
    visit("hres2", s.hres2);
    visit("vres", s.vres);
    visit("video_mode", s.video_mode);
    visit("display_depth", s.display_depth);
    visit("vertical_interlace", s.vertical_interlace);
    visit("display_disabled", s.display_disabled);
    visit("irq1_flag", s.irq1_flag);
    visit("dma_direction", s.dma_direction);
    visit("lcf", s.lcf);
    visit("display_area_x", s.display_area_x);
    visit("display_area_y", s.display_area_y);
    visit("h_display_x1", s.h_display_x1);
    visit("h_display_x2", s.h_display_x2);
    visit("v_display_y1", s.v_display_y1);
    visit("v_display_y2", s.v_display_y2);
    visit("gpuread_latch", s.gpuread_latch);
    visit("gp0_state", s.gp0_state);
    // Passed as a whole array, so the visitors receive its length in the type and handle all words
    // in one call.
    visit("gp0_cmd_buf", s.gp0_cmd_buf);
    visit("gp0_words_collected", s.gp0_words_collected);
    visit("gp0_words_needed", s.gp0_words_needed);
    visit("gp0_next_source_addr", s.gp0_next_source_addr);
    visit("gp0_cmd_source_addr", s.gp0_cmd_source_addr);
    visit("polyline_color", s.polyline_color);
    visit("polyline_prev_x", s.polyline_prev_x);
    visit("polyline_prev_y", s.polyline_prev_y);
    visit("polyline_prev_c", s.polyline_prev_c);
    visit("polyline_semi_trans", s.polyline_semi_trans);
    visit("polyline_has_prev", s.polyline_has_prev);
    visit("vram_write_x", s.vram_write_x);
    visit("vram_write_y", s.vram_write_y);
    visit("vram_write_w", s.vram_write_w);
    visit("vram_write_h", s.vram_write_h);
    visit("vram_write_col", s.vram_write_col);
    visit("vram_write_row", s.vram_write_row);
    visit("vram_write_remaining", s.vram_write_remaining);
    visit("vram_read_active", s.vram_read_active);
    visit("vram_read_x", s.vram_read_x);
    visit("vram_read_y", s.vram_read_y);
    visit("vram_read_w", s.vram_read_w);
    visit("vram_read_h", s.vram_read_h);
    visit("vram_read_col", s.vram_read_col);
    // The text dump looks for this name to know where to stop, so a field placed after it goes
    // into the blob but not into the text.
    visit("vram_read_row", s.vram_read_row);
    visit("s_d24_upload_x1", s.s_d24_upload_x1);
    visit("s_d24_present_hold", s.s_d24_present_hold);
    visit("s_d24_prev_disp_h", s.s_d24_prev_disp_h);
}

// The blob's size follows from the field list alone.
constexpr uint32_t gpu_snapshot_field_bytes(void) {
    GpuState s{};
    uint32_t total = 0;
    // Sums the fields' own sizes, so padding inside GpuState does not count; a uint16_t adds 2 and
    // the command buffer adds its full array size.
    gpu_fields(s, [&](const char*, const auto& field) { total += uint32_t(sizeof field); });
    return total;
}
// Adding, removing or resizing a field stops the build here until the declared size is changed
// with it. A mere change of order is not noticed.
static_assert(gpu_snapshot_field_bytes() == GPU_SNAPSHOT_BYTES, "the GPU snapshot is 288 bytes");

// Visitor that stores fields through the cursor, with one overload for each field type. Once ok
// turns false, the short-circuit in each overload skips all later writes, so the output ends at
// the first failure.
struct Writer {
    PstCursor* c;
    bool ok = true;
    void operator()(const char*, int32_t v) { ok = ok && pst_w_u32(c, uint32_t(v)); }
    void operator()(const char*, uint32_t v) { ok = ok && pst_w_u32(c, v); }
    void operator()(const char*, uint16_t v) {
        // Split by hand with the low byte first, so the result does not depend on the host: 0x1234
        // is stored as 34 12.
        const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
        ok = ok && pst_w_bytes(c, b, sizeof b);
    }
    void operator()(const char*, const uint32_t (&words)[GP0_CMD_BUF_WORDS]) {
        for (uint32_t w : words) ok = ok && pst_w_u32(c, w);
    }
};

// The mirror of Writer, taking fields by reference to fill them. After a failure the remaining
// int32_t fields become 0 while others keep their old values, so the target is usable only when ok
// is still true at the end.
struct Reader {
    PstCursor* c;
    bool ok = true;
    void operator()(const char*, int32_t& v) {
        // Signed fields travel as their 32-bit pattern: 0xFFFFFC00 comes back as -1024.
        uint32_t u = 0;
        ok = ok && pst_r_u32(c, &u);
        v = int32_t(u);
    }
    void operator()(const char*, uint32_t& v) { ok = ok && pst_r_u32(c, &v); }
    void operator()(const char*, uint16_t& v) { ok = ok && pst_r_u16(c, &v); }
    void operator()(const char*, uint32_t (&words)[GP0_CMD_BUF_WORDS]) {
        for (uint32_t& w : words) ok = ok && pst_r_u32(c, &w);
    }
};

// Stops at the first field that does not fit (the write pass of a too-small buffer).
void gpu_snapshot_emit(PstCursor* c) {
    Writer w{c};
    // The visitor is passed as a named object and taken by reference, so ok carries over from
    // field to field.
    gpu_fields(static_cast<const GpuState&>(g_gpu), w);
}

// The first field outside its range is named for the loader's line ("gpu section: texpage_x 16
// is outside 0..15").
#define IN_RANGE(field, lo, hi) (pst_field_within(#field, int64_t(s.field), (lo), (hi)) != 0)

// Returns false so that a failed check can report its reason and leave in one statement. The text
// goes through "%s", so a percent sign in it is not read as a format.
bool refuse(const char* why) {
    pst_refuse("%s", why);
    return false;
}

// Every field inside the range the GPU can produce. The transfer and command-collection fields
// index VRAM, the upload staging buffer and the command buffer, so they must describe a transfer
// the GPU could be in the middle of.
bool gpu_state_plausible(const GpuState& s) {
    // The && chain ends at the first bad field, so only that one is reported. IN_RANGE widens to
    // 64 bits first, which keeps a uint32_t of 0xFFFFFFFF a large number instead of -1.
    const bool flags = IN_RANGE(dither_enabled, 0, 1) && IN_RANGE(draw_to_display, 0, 1) &&
                       IN_RANGE(texture_disable, 0, 1) && IN_RANGE(set_mask_bit, 0, 1) && IN_RANGE(check_mask_bit, 0, 1) &&
                       IN_RANGE(interlace_field, 0, 1) && IN_RANGE(reverse_flag, 0, 1) && IN_RANGE(hres2, 0, 1) &&
                       IN_RANGE(vres, 0, 1) && IN_RANGE(video_mode, 0, 1) && IN_RANGE(display_depth, 0, 1) &&
                       IN_RANGE(vertical_interlace, 0, 1) && IN_RANGE(display_disabled, 0, 1) &&
                       IN_RANGE(irq1_flag, 0, 1) && IN_RANGE(lcf, 0, 1) && IN_RANGE(polyline_semi_trans, 0, 1) &&
                       IN_RANGE(vram_read_active, 0, 1);
    if (!flags) return false;
    if (!IN_RANGE(texpage_x, 0, 15) || !IN_RANGE(texpage_y, 0, 1) || !IN_RANGE(semi_transparency, 0, 3) ||
        !IN_RANGE(texpage_colors, 0, 3) || !IN_RANGE(texture_window_value, 0, 0xFFFFF))
        return false;
    if (!IN_RANGE(draw_area_left, 0, 1023) || !IN_RANGE(draw_area_top, 0, 1023) || !IN_RANGE(draw_area_right, 0, 1023) ||
        !IN_RANGE(draw_area_bottom, 0, 1023))
        return false;
    // The range of a signed 11-bit value, as the drawing offset command carries it.
    if (!IN_RANGE(draw_offset_x, -1024, 1023) || !IN_RANGE(draw_offset_y, -1024, 1023)) return false;
    if (!IN_RANGE(hres1, 0, 3) || !IN_RANGE(dma_direction, 0, 3) || !IN_RANGE(display_area_x, 0, 1023) ||
        !IN_RANGE(display_area_y, 0, 511) || !IN_RANGE(h_display_x1, 0, 4095) || !IN_RANGE(h_display_x2, 0, 4095) ||
        !IN_RANGE(v_display_y1, 0, 1023) || !IN_RANGE(v_display_y2, 0, 1023))
        return false;
    // gp0_words_needed is checked against the buffer size before it serves as the upper limit for
    // gp0_words_collected; the order keeps both within the command buffer.
    if (!IN_RANGE(gp0_state, GP0_IDLE, GP0_SHADED_POLYLINE) || !IN_RANGE(gp0_words_needed, 0, int32_t(GP0_CMD_BUF_WORDS)) ||
        !IN_RANGE(gp0_words_collected, 0, s.gp0_words_needed))
        return false;
    // While parameters are being collected at least one word must be outstanding: 3 of 4 passes, 4
    // of 4 is refused.
    if (s.gp0_state == GP0_PARAMETERS && s.gp0_words_collected >= s.gp0_words_needed)
        return refuse("gp0_words_collected reaches gp0_words_needed while parameters are collected");
    // Previous vertices have the draw offset added: two signed 11-bit values sum to between -1024
    // - 1024 = -2048 and 1023 + 1023 = 2046. Colours are 15-bit.
    if (!IN_RANGE(polyline_color, 0, 0x7FFF) || !IN_RANGE(polyline_prev_c, 0, 0x7FFF) ||
        !IN_RANGE(polyline_prev_x, -2048, 2046) || !IN_RANGE(polyline_prev_y, -2048, 2046) ||
        !IN_RANGE(polyline_has_prev, 0, 2))
        return false;
    // These are the limits for an idle transfer too, so zero sizes and row 512 pass here. The
    // remaining count is in words of two pixels, at most 1024 * 512 / 2 = 262144.
    if (!IN_RANGE(vram_write_x, 0, 1023) || !IN_RANGE(vram_write_y, 0, 511) || !IN_RANGE(vram_write_w, 0, 1024) ||
        !IN_RANGE(vram_write_h, 0, 512) || !IN_RANGE(vram_write_col, 0, 1023) || !IN_RANGE(vram_write_row, 0, 512) ||
        !IN_RANGE(vram_write_remaining, 0, 1024 * 512 / 2))
        return false;
    // An active upload needs a real rectangle with the cursor inside it: for 16 x 2, column 15 in
    // row 1 passes and column 16 is refused.
    if (s.gp0_state == GP0_CPU_TO_VRAM &&
        (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
         s.vram_write_row >= s.vram_write_h || s.vram_write_remaining < 1))
        return refuse("vram_write_* describe no upload in progress while gp0_state is an upload");
    if (!IN_RANGE(vram_read_x, 0, 1023) || !IN_RANGE(vram_read_y, 0, 511) || !IN_RANGE(vram_read_w, 0, 1024) ||
        !IN_RANGE(vram_read_h, 0, 512) || !IN_RANGE(vram_read_col, 0, 1023) || !IN_RANGE(vram_read_row, 0, 512))
        return false;
    // The same cursor rule for readback, tied to vram_read_active because gp0_state does not tell
    // whether a read is running.
    if (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                               s.vram_read_row >= s.vram_read_h))
        return refuse("vram_read_* describe no readback in progress while vram_read_active is 1");
    return IN_RANGE(s_d24_upload_x1, 0, 1024) && IN_RANGE(s_d24_present_hold, 0, 3) && IN_RANGE(s_d24_prev_disp_h, 0, 1023);
}
#undef IN_RANGE

}  // namespace

// Measures by running the writer over a cursor without storage and taking the total it counted, so
// the size follows the field list.
uint32_t gpu_snapshot_bytes(void) {
    PstCursor c{nullptr, nullptr, 0};
    gpu_snapshot_emit(&c);
    return uint32_t(c.total);
}

// The buffer must hold gpu_snapshot_bytes() bytes. A null buffer turns the call into another
// measuring pass that stores nothing.
void gpu_snapshot_write(void* buf) {
    const uint32_t size = gpu_snapshot_bytes();
    uint8_t* bytes = static_cast<uint8_t*>(buf);
    PstCursor c{bytes, bytes ? bytes + size : nullptr, 0};
    gpu_snapshot_emit(&c);
}

// Returns 1 once the state is applied, or 0 with g_gpu and the renderer left as they were. The
// length must match exactly, so a longer blob is refused as well.
int gpu_snapshot_read(const void* buf, uint32_t len) {
    if (buf == nullptr || len != gpu_snapshot_bytes()) return 0;
    const uint8_t* bytes = static_cast<const uint8_t*>(buf);
    // The cursor type is shared with the writer and wants a mutable pointer; the reader only takes
    // bytes from it.
    PstCursor c{const_cast<uint8_t*>(bytes), bytes + len, 0};
    // Starts from the live state so that members not named in gpu_fields keep their present values
    // when the copy is assigned back.
    GpuState restored = g_gpu;
    Reader r{&c};
    gpu_fields(restored, r);
    // Read success is tested first, so a partly filled copy is never judged by its ranges.
    if (!r.ok || !gpu_state_plausible(restored)) return 0;
    g_gpu = restored;
    const GpuState& s = g_gpu;
    // The renderer is told only after g_gpu holds the restored values. These calls go through the
    // current backend table, so a renderer must already be selected and initialised.
    gr_set_draw_area(s.draw_area_left, s.draw_area_top, s.draw_area_right, s.draw_area_bottom);
    // The backend keeps these between commands; without them a restored game would draw with the
    // mask rules, window and offset of whatever ran before the load until its next E6, E2 or E5.
    gr_set_mask_bits(s.set_mask_bit, s.check_mask_bit);
    gr_set_texture_window(uint32_t(s.texture_window_value));
    gr_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
    ws_nw_sync_target();
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
void gpu_cosim_snapshot_write(void* buf) { gpu_snapshot_write(buf); }

// Writes one line of " name value" pairs in hexadecimal, so a texpage_x of 10 appears as "
// texpage_x a". The result is terminated and cut to cap - 1 characters if the buffer is short.
void gpu_cosim_dump(char* buf, int cap) {
    if (buf == nullptr || cap <= 0) return;
    buf[0] = '\0';
    int used = 0;
    bool failed = false, stop = false;
    const auto append = [&](const char* format, auto... args) {
        if (stop || failed) return;
        const int n = std::snprintf(buf + used, size_t(cap - used), format, args...);
        // snprintf returns the length it wanted, not what it stored. With cap 16 and 10 used, a
        // 9-character piece keeps 5 characters, used becomes 15 and later pieces are skipped.
        if (n < 0) {
            failed = true;
        } else if (n >= cap - used) {
            used = cap - 1;
            stop = true;
        } else {
            used += n;
        }
    };
    bool past_transfers = false;
    const auto field = [&](const char* name, const auto& value) {
        if (past_transfers) return;
        using T = std::remove_cvref_t<decltype(value)>;
        // remove_cvref_t strips the reference and const from the deduced type, so the array can be
        // matched by its exact length.
        if constexpr (std::is_same_v<T, uint32_t[GP0_CMD_BUF_WORDS]>) {
            for (int i = 0; i < int(GP0_CMD_BUF_WORDS); ++i) append(" gp0_cmd_buf%d %08x", i, unsigned(value[i]));
        } else if constexpr (std::is_same_v<T, int32_t>) {
            // Going through uint32_t first stops sign extension: -1 prints as ffffffff rather than
            // sixteen digits.
            append(" %s %llx", name, static_cast<unsigned long long>(uint32_t(value)));
        } else {
            append(" %s %llx", name, static_cast<unsigned long long>(value));
        }
        // Set after the field is printed, so vram_read_row is the last one shown and the s_d24_
        // fields are left out.
        if (std::strcmp(name, "vram_read_row") == 0) past_transfers = true;
    };
    gpu_fields(static_cast<const GpuState&>(g_gpu), field);
    append("\n");
    // A formatting error discards the whole text, while a short buffer keeps the part that fitted.
    if (failed) buf[0] = '\0';
}
