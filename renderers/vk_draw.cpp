// Vulkan drawing: the drawing-state setters, the flat batch (flat and Gouraud triangles,
// rectangles, lines as pixel runs) and the textured batch, VRAM copies, and how each batch is recorded
// as render passes on the scaled target (and again on the current wide surface).
//
// At most one batch holds vertices: a flat primitive flushes the textured batch and a textured one
// the flat batch, so the GPU sees primitives in the order the GPU core issued them. A batch is
// drawn under its key's semi-transparency and mask state; textured batches are drawn twice (an
// opaque batch: all texels, then a stencil-only pass over the STP texels; a semi-transparent one:
// the STP-clear texels opaque, then the STP texels blended), which keeps the mask-bit stencil
// exact. Before a textured primitive is queued, a pack brings the raw VRAM image up to date where
// its texture page or CLUT was drawn over.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "gpu/gpu_sw_renderer.h"
#include "renderers/gpu_vk_renderer.h"
#include "renderers/vk_internal.h"

// Turns drawing calls into vertices in two mapped buffers and records them later as draws in the
// work command buffer. Setters just store state; a primitive compares it with the key of the
// waiting batch, flushes if they differ, and appends at base plus count. A flush draws that range
// and moves the base past it, so vertices already recorded are not overwritten, and a full buffer
// needs vk_gpu_sync_internal before it is used again. Drawn areas collect in s_pack_dirty, which
// decides when a texture read needs a pack first, and s_gpu_dirty tells that the GPU holds newer
// pixels than the CPU copy.
static int s_texfilter = 0;
static int s_semi_en = 0, s_semi_mode = 0;
static int s_mask_set = 0, s_mask_check = 0;
static int s_tw_mask_x = 0, s_tw_mask_y = 0, s_tw_off_x = 0, s_tw_off_y = 0;
static int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw = 0;
// Both corners are inclusive, so the starting value covers the whole of VRAM.
static int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = VK_VRAM_W - 1, s_da_y2 = VK_VRAM_H - 1;
// Precise positions and perspective factors are set just before a triangle and used once: the
// triangle functions clear both flags when they finish.
static int s_pc_valid = 0;
static float s_pc_x[3], s_pc_y[3];
static int s_pq_valid = 0;
static float s_pq[3];

// Flat batch key and bounding box.
static int s_geo_semi = -2, s_geo_mask = 0, s_geo_check = 0;
// Union of the queued flat vertices' boxes. It reaches s_pack_dirty when the batch is flushed, not
// when a vertex is queued.
static HwDirtyRect s_geo_bbox = {};
// While set, the next flat flush skips the wide surface. That flush clears it again, so it holds
// for one batch.
int s_geo_mirror_suppress = 0;

// Textured batch key.
static int s_tb_semi = -2, s_tb_mask = 0, s_tb_check = 0, s_tb_filter = 0;
static int s_tb_twin[4] = {};

// Vertex sizes counted in floats. They have to agree with the six floats write_flat_vertex stores
// and the list tex_vertex builds.
enum : int { FLAT_FLOATS = VK_FLAT_STRIDE / 4, TEX_FLOATS = VK_TEX_STRIDE / 4 };

/* ------------------------------------------------------------------------ shared pieces */

static float draw_shift(void) { return 0.5f / float(s_scale) - 1.0f / 64.0f; }

// The mode is part of the pipeline choice, while the reference is set on the command buffer before
// each draw.
struct StencilSetting {
    int mode;
    uint32_t reference;
};

// The written pixel's stencil becomes set-mask; with check-mask only stencil-0 pixels are written.
StencilSetting vk_mask_state_setting(int check, int set) {
    // Without the check the reference is the value to write: set 1 gives replace with 1. With the
    // check the reference is already used as the 0 to compare against, so a set mask has to be
    // written by inverting the stencil instead.
    if (!check) return {VK_STENCIL_REPLACE, uint32_t(set ? 1 : 0)};
    return {set ? VK_STENCIL_EQUAL_INVERT : VK_STENCIL_EQUAL_KEEP, 0};
}

// The written pixel's stencil becomes 1 (pixels drawn from STP texels).
StencilSetting vk_stp_setting(int check) {
    if (!check) return {VK_STENCIL_REPLACE, 1};
    return {VK_STENCIL_EQUAL_INVERT, 0};
}

static HwRect draw_area(void) { return HwRect{s_da_x1, s_da_y1, s_da_x2, s_da_y2}; }

// Grows the pack-dirty rectangle by the box of n vertices, clipped to the draw area and VRAM.
static void mark_drawn(const int32_t* xs, const int32_t* ys, int n, int precise) {
    // When hw_prim_dirty_box returns false, the dirty rectangle stays as it was.
    HwRect box;
    if (hw_prim_dirty_box(xs, ys, n, precise, draw_area(), &box)) hw_dirty_grow(&s_pack_dirty, box);
}

static VkRect2D draw_area_scissor(void) {
    // Vulkan does not allow a negative scissor offset, so the left and top edges are held at 0.
    // The corners are inclusive: columns 0 to 319 at scale 2 give a width of 320 * 2 = 640. An
    // area whose right edge lies left of its left edge becomes zero wide and draws nothing.
    const int left = s_da_x1 > 0 ? s_da_x1 : 0, top = s_da_y1 > 0 ? s_da_y1 : 0;
    int w = (s_da_x2 < VK_VRAM_W - 1 ? s_da_x2 : VK_VRAM_W - 1) - left + 1;
    int h = (s_da_y2 < VK_VRAM_H - 1 ? s_da_y2 : VK_VRAM_H - 1) - top + 1;
    if (w < 0) w = 0;
    if (h < 0) h = 0;
    return {{left * s_scale, top * s_scale}, {uint32_t(w * s_scale), uint32_t(h * s_scale)}};
}

// Rows of the draw area (for the wide surfaces, whose columns are not limited), scaled.
void vk_draw_area_rows(int* top, int* height) {
    const VkRect2D r = draw_area_scissor();
    *top = r.offset.y;
    *height = int(r.extent.height);
}

// Barriers, the render pass on the scaled target, its viewport and the draw-area scissor.
static void begin_geo_pass(VkCommandBuffer cb) {
    // The barriers come before the pass begins, outside the render pass. The scissor set last is
    // the draw area; vkb_copy_rect replaces it with its own rectangle.
    vk_pass_barriers(cb, s_vram_img, s_ds_img);
    const uint32_t tw = uint32_t(VK_VRAM_W * s_scale), th = uint32_t(VK_VRAM_H * s_scale);
    vk_begin_pass(cb, s_fbo, tw, th);
    const VkRect2D scissor = draw_area_scissor();
    p_vkCmdSetScissor(cb, 0, 1, &scissor);
}

/* ------------------------------------------------------------------------ batch flushes */

static void draw_flat_range(VkCommandBuffer cb, VkPipeline pipe, StencilSetting st, float xoff, float xhalf, int first,
                            int count) {
    if (!pipe) return;
    p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
    p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, st.reference);
    // The shift is half a scaled pixel less 1/64, in VRAM pixels: 0.484375 at scale 1 and 0.109375
    // at scale 4. xoff and xhalf are 0 and 512 for the scaled target and come from wide_pass_begin
    // for a wide surface, so the same vertices serve both.
    const VkFlatPush push{draw_shift(), xoff, xhalf};
    p_vkCmdPushConstants(cb, s_pl_geo, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof push, &push);
    const VkDeviceSize offset = 0;
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &offset);
    p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
}

void flush_geometry(void) {
    // When the renderer is not ready the batch is left as it is, with its count unchanged.
    if (s_vcount == 0 || !s_ready) return;
    const int first = s_vbase, count = s_vcount;
    // Takes the range out of the batch before recording: base 300 with 6 vertices draws 300 to 305
    // and leaves base 306 with count 0. The recorded draw still reads those vertices later, so the
    // base must not move back until the GPU has finished with them.
    s_vbase += count;
    s_vcount = 0;
    s_perf_cur.geo++;
    if (VkCommandBuffer cb = vk_work_cb()) {
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        const StencilSetting st = vk_mask_state_setting(s_geo_check, s_geo_mask);
        // Blend 0 is opaque and 1 to 4 are the semi-transparency modes 0 to 3, so key -1 becomes 0
        // and key 2 becomes 3.
        VkPipeline pipe = get_pipeline(VK_KIND_FLAT, s_geo_semi < 0 ? 0 : s_geo_semi + 1, st.mode, 0);
        draw_flat_range(cb, pipe, st, 0.0f, 512.0f, first, count);
        p_vkCmdEndRenderPass(cb);
        if (vk_wide_current() && !s_geo_mirror_suppress) {
            float xoff = 0, xhalf = 512;
            wide_pass_begin(cb, &xoff, &xhalf);
            draw_flat_range(cb, pipe, st, xoff, xhalf, first, count);
            p_vkCmdEndRenderPass(cb);
        }
        // Leaves the target in the transfer source layout between passes. img_to also updates
        // s_vram_layout, so later barriers start from the right layout.
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
    }
    s_geo_mirror_suppress = 0;
    // The box is already rounded outwards to whole pixels, so its two corners are passed as plain
    // points. mark_drawn clips them to the current draw area, which is why vkb_set_draw_area
    // flushes before it changes the area.
    if (s_geo_bbox.valid) {
        const int32_t xs[2] = {s_geo_bbox.r.x0, s_geo_bbox.r.x1}, ys[2] = {s_geo_bbox.r.y0, s_geo_bbox.r.y1};
        mark_drawn(xs, ys, 2, 0);
    }
    s_geo_bbox.valid = 0;
    s_gpu_dirty = 1;
}

static void draw_tex_range(VkCommandBuffer cb, float xoff, float xhalf, int first, int count) {
    VkTexPush push{};
    push.shift = draw_shift();
    push.xoff = xoff;
    push.xhalf = xhalf;
    push.maskset = s_tb_mask;
    push.filter = s_tb_filter;
    std::memcpy(push.twin, s_tb_twin, sizeof push.twin);
    const VkDeviceSize offset = 0;
    p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, 1, &s_ds_tex, 0, nullptr);
    p_vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &offset);
    const StencilSetting mask = vk_mask_state_setting(s_tb_check, s_tb_mask);
    const StencilSetting stp = vk_stp_setting(s_tb_check);
    const bool opaque = s_tb_semi < 0;
    // An opaque batch gives blend 0 with semipass 0, then semipass 2 with colour writes off and
    // the STP stencil. With mode 1 it gives blend 0 with semipass 1, then blend 2 with semipass 2
    // and colour on. The order matters, as the second pass sets the stencil on the STP texels.
    struct Pass {
        int blend;
        StencilSetting st;
        int colour_off, semipass;
    } passes[2] = {{0, mask, 0, opaque ? 0 : 1}, {opaque ? 0 : s_tb_semi + 1, stp, opaque ? 1 : 0, 2}};
    for (const Pass& p : passes) {
        VkPipeline pipe = get_pipeline(VK_KIND_TEX, p.blend, p.st.mode, p.colour_off);
        if (!pipe) continue;
        p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, pipe);
        p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.st.reference);
        push.semipass = p.semipass;
        // Sent again for each pass because semipass differs; the other fields stay the same.
        p_vkCmdPushConstants(cb, s_pl_tex, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof push,
                             &push);
        p_vkCmdDraw(cb, uint32_t(count), 1, uint32_t(first), 0);
    }
}

void flush_tex_batch(void) {
    if (s_tcount == 0 || !s_ready) return;
    const int first = s_tbase, count = s_tcount;
    s_tbase += count;
    s_tcount = 0;
    s_perf_cur.tex++;
    if (VkCommandBuffer cb = vk_work_cb()) {
        // Both layout changes come before the pass begins, because the draw samples the raw image
        // while it renders to the scaled one.
        img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        begin_geo_pass(cb);
        draw_tex_range(cb, 0.0f, 512.0f, first, count);
        p_vkCmdEndRenderPass(cb);
        if (vk_wide_current()) {
            float xoff = 0, xhalf = 512;
            wide_pass_begin(cb, &xoff, &xhalf);
            draw_tex_range(cb, xoff, xhalf, first, count);
            p_vkCmdEndRenderPass(cb);
        }
        img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        s_work_pending = 1;
    }
    // There is no box to mark here: tex_triangle marked each triangle as it was queued.
    s_gpu_dirty = 1;
}

void vk_flush_batches(void) {
    // At most one of the two batches holds vertices, so the order of these calls does not change
    // the order of drawing.
    flush_tex_batch();
    flush_geometry();
}

/* ------------------------------------------------------------------------ flat primitives */

static void flat_begin(void) {
    // Pending CPU uploads were issued before this primitive and have to land beneath it.
    flush_cpu_upload();
    flush_tex_batch();
    const int semi = s_semi_en ? s_semi_mode : -1;
    // Flat triangles of one blend mode may share a batch even when they overlap, since a single
    // draw blends them in vertex order. The key is compared just while vertices wait; with an
    // empty batch it is simply taken over below.
    if (s_vcount > 0 && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry();
    if (s_vcount == 0) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
}

static void flat_room(int n) {
    // First the waiting vertices are drawn to empty the batch, then, if the remaining tail is
    // still shorter than n, the GPU is synced to free the buffer. With two places left and n = 3
    // both happen. The key from flat_begin stays in force, so the caller can go on appending.
    if (s_vbase + s_vcount + n > VK_FLAT_VERTS) flush_geometry();
    if (s_vbase + n > VK_FLAT_VERTS) vk_gpu_sync_internal();
}

static void bbox_widen(float x, float y) {
    int x0, x1, y0, y1;
    // From 2^23 upwards a float has no fraction, so rounding is not needed. Below that the box
    // goes outwards: 10.25 gives 10 and 11.
    if (std::fabs(x) >= 8388608.0f) {
        x0 = x1 = int(x);
    } else {
        x0 = int(std::floor(x));
        x1 = int(std::ceil(x));
    }
    if (std::fabs(y) >= 8388608.0f) {
        y0 = y1 = int(y);
    } else {
        y0 = int(std::floor(y));
        y1 = int(std::ceil(y));
    }
    hw_dirty_grow(&s_geo_bbox, HwRect{x0, y0, x1, y1});
}

static void write_flat_vertex(int index, float x, float y, uint16_t colour, int mask) {
    // The index counts vertices from the start of the buffer, not from the batch. Colour has red
    // in the low five bits: 0x001F becomes (1, 0, 0). Bit 15 is not read; the mask value comes
    // from the argument.
    float* v = s_vmap + size_t(index) * FLAT_FLOATS;
    v[0] = x;
    v[1] = y;
    v[2] = float(colour & 31) / 31.0f;
    v[3] = float((colour >> 5) & 31) / 31.0f;
    v[4] = float((colour >> 10) & 31) / 31.0f;
    v[5] = mask ? 1.0f : 0.0f;
}

// A queued vertex makes the GPU's copy newer at once, as a textured one does: a read before the
// batch is flushed must still read back (the readback flushes the batch first).
static void flat_vertex(float x, float y, uint16_t colour) {
    write_flat_vertex(s_vbase + s_vcount, x, y, colour, s_geo_mask);
    s_vcount++;
    bbox_widen(x, y);
    s_gpu_dirty = 1;
}

// Six vertices of a quad drawn apart from the batch (the wide surfaces' full-width fill): never
// pending and never dirty-marked. Returns the first vertex index, -1 when not ready.
int vk_flat_quad_apart(float x, float y, float w, float h, uint16_t colour) {
    if (!s_ready) return -1;
    // The waiting batch goes first, which keeps the drawing order and leaves the count at 0, so
    // the sync below has no queued flat vertices to lose.
    flush_geometry();
    if (s_vbase + 6 > VK_FLAT_VERTS) vk_gpu_sync_internal();
    const float pts[6][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y}, {x + w, y + h}, {x, y + h}};
    const int first = s_vbase;
    // Uses the current mask state, not the batch key, because no flat_begin has run for this quad.
    for (int i = 0; i < 6; i++) write_flat_vertex(first + i, pts[i][0], pts[i][1], colour, s_mask_set);
    // Moving the base without raising s_vcount keeps these vertices out of the next flush. The
    // caller has to record their draw itself.
    s_vbase += 6;
    return first;
}

static void clear_triangle_state(void) {
    s_pc_valid = 0;
    s_pq_valid = 0;
}

static void flat_triangle(const int* xs, const int* ys, const uint16_t* colours) {
    flat_begin();
    if (s_ready) {
        flat_room(3);
        for (int i = 0; i < 3; i++) {
            const float x = s_pc_valid ? s_pc_x[i] : float(xs[i]);
            const float y = s_pc_valid ? s_pc_y[i] : float(ys[i]);
            flat_vertex(x, y, colours[i]);
        }
    }
    // Cleared even when nothing was drawn, so that precise positions meant for this triangle
    // cannot reach the next one.
    clear_triangle_state();
}

void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {colour, colour, colour};
    flat_triangle(xs, ys, cs);
}

void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    flat_triangle(xs, ys, cs);
}

// Appends a rectangle's two triangles to the flat batch (no precise state).
void vk_append_flat_rect(float x, float y, float w, float h, uint16_t colour) {
    if (!s_ready) return;
    const float pts[6][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y}, {x + w, y + h}, {x, y + h}};
    // Room is asked for per triangle, so a full buffer can put the two halves in separate draws;
    // both use the same key. flat_begin must have run before this function.
    for (int t = 0; t < 2; t++) {
        flat_room(3);
        for (int i = 0; i < 3; i++) flat_vertex(pts[t * 3 + i][0], pts[t * 3 + i][1], colour);
    }
}

int vk_wide_full_width_fill(int x, int y, int w, int h, uint16_t colour);

void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour) {
    // A nonzero result means that the wide surface code has dealt with the fill, and nothing is
    // queued here.
    if (vk_wide_full_width_fill(x, y, w, h, colour)) return;
    flat_begin();
    vk_append_flat_rect(float(x), float(y), float(w), float(h), colour);
}

// The batch key of the current state, for the wide surfaces' full-width fill.
void vk_flat_begin(void) { flat_begin(); }
// Uses the numbering get_pipeline expects, the same as in flush_geometry: 0 for opaque, mode 2 for
// 3.
int vk_flat_blend(void) { return s_semi_en ? s_semi_mode + 1 : 0; }
void vk_flat_stencil(int* mode, uint32_t* reference) {
    const StencilSetting st = vk_mask_state_setting(s_mask_check, s_mask_set);
    *mode = st.mode;
    *reference = st.reference;
}

// Lines take the software renderer's points (both ends, one point for a zero-length line): runs
// of points on one row or one column with one colour become one pixel-aligned quad each, so the
// quads never overlap (semi-transparency blends each pixel once).
struct LineRun {
    // Both ends are inclusive. A new run is one point, with x0 equal to x1 and y0 equal to y1.
    int x0, y0, x1, y1;
    uint16_t colour;
    bool open;
};

static void line_run_emit(const LineRun& r) {
    // Inclusive ends need the added 1: columns 10 to 14 on row 5 become a quad 5 wide and 1 high
    // at (10, 5).
    if (r.open) vk_append_flat_rect(float(r.x0), float(r.y0), float(r.x1 - r.x0 + 1), float(r.y1 - r.y0 + 1), r.colour);
}

static void line_point(void* user, int x, int y, uint16_t colour) {
    LineRun& r = *static_cast<LineRun*>(user);
    if (r.open && colour == r.colour) {
        // A single point counts as both a row and a column, so the second point settles the
        // direction. Growth is allowed at either end because a line may run left or up. After
        // points 10 and 11 on row 5, the point (12, 5) extends the run, while (12, 6) closes it
        // and starts another.
        const bool row = r.y0 == r.y1 && y == r.y0 && (x == r.x1 + 1 || x == r.x0 - 1);
        const bool column = r.x0 == r.x1 && x == r.x0 && (y == r.y1 + 1 || y == r.y0 - 1);
        if (row || column) {
            r.x0 = std::min(r.x0, x);
            r.x1 = std::max(r.x1, x);
            r.y0 = std::min(r.y0, y);
            r.y1 = std::max(r.y1, y);
            return;
        }
    }
    // For the first point the run is not open yet, so nothing is emitted.
    line_run_emit(r);
    r = LineRun{x, y, x, y, colour, true};
}

static void line_quads(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    flat_begin();
    if (!s_ready) return;
    LineRun run{};
    sw_line_walk(x0, y0, c0, x1, y1, c1, line_point, &run);
    // A run is otherwise emitted when the next point fails to fit, so the last one has to be
    // written out here.
    line_run_emit(run);
}

void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour) { line_quads(x0, y0, colour, x1, y1, colour); }
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) { line_quads(x0, y0, c0, x1, y1, c1); }

/* ------------------------------------------------------------------------ textured primitives */

struct TexPrim {
    HwTexPage page;
    // The undecoded page word is kept for the overlap test, which takes it in that form.
    uint32_t page_word;
    int clut_x, clut_y, raw;
    // Order is u_min, v_min, u_max, v_max, and tex_vertex copies the values to each vertex in that
    // order.
    float lim[4];
};

static TexPrim decode_texpage(uint16_t clut_x, uint16_t clut_y, uint16_t page, int raw) {
    TexPrim t{};
    t.page = hw_texpage_decode(page);
    t.page_word = page;
    t.clut_x = clut_x;
    t.clut_y = clut_y;
    t.raw = raw;
    return t;
}

static void set_limits(TexPrim* t, const HwUvLimits& l) {
    t->lim[0] = float(l.u_min);
    t->lim[1] = float(l.v_min);
    t->lim[2] = float(l.u_max);
    t->lim[3] = float(l.v_max);
}

// A primitive never samples raw pixels older than what was drawn before it.
static void texture_source_coherence(const TexPrim& t) {
    if (!s_pack_dirty.valid ||
        !hw_texture_source_overlaps(s_pack_dirty.r, t.page_word, uint32_t(t.clut_x), uint32_t(t.clut_y)))
        return;
    // Queued triangles came earlier and must sample the raw image as it stood, so they are
    // recorded before the pack changes it. This also covers a triangle that samples what a still
    // queued one draws, since boxes are marked on queueing.
    flush_tex_batch();
    if (s_ready && s_pack_dirty.valid) pack_flush();
}

static void tex_begin(const TexPrim& t) {
    // Must come before the coherence test: flat primitives enter s_pack_dirty at their flush, and
    // a texture drawn by a waiting flat batch would otherwise be missed.
    flush_geometry();
    flush_cpu_upload();
    texture_source_coherence(t);
    const int semi = s_semi_en ? s_semi_mode : -1;
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    if (s_tcount > 0) {
        // Opaque triangles with equal state are the ones that merge. A semi-transparent triangle
        // always gets its own batch, because the two passes run over the whole batch: with two
        // overlapping triangles, the opaque texels of the second would be drawn before the blended
        // texels of the first.
        const bool same = semi == -1 && s_tb_semi == -1 && s_mask_set == s_tb_mask && s_mask_check == s_tb_check &&
                          s_texfilter == s_tb_filter && std::memcmp(twin, s_tb_twin, sizeof twin) == 0;
        if (!same) flush_tex_batch();
    }
    // Same two steps as flat_room, for three vertices. They come before the key is stored, so a
    // batch started after this flush takes the current state.
    if (s_tbase + s_tcount + 3 > VK_TEX_VERTS) flush_tex_batch();
    if (s_tbase + 3 > VK_TEX_VERTS) vk_gpu_sync_internal();
    if (s_tcount == 0) {
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        std::memcpy(s_tb_twin, twin, sizeof twin);
    }
}

struct TexVertex {
    float x, y;
    int u, v;
    uint32_t colour;  // 0x00BBGGRR
    // 0 stands for no perspective, as for rectangles and for triangles without valid factors.
    float q;
};

static void tex_vertex(const TexVertex& in, const TexPrim& t) {
    float* v = s_tmap + size_t(s_tbase + s_tcount) * TEX_FLOATS;
    // The order of these values is the vertex layout, so a change here needs the same change in
    // the pipeline's attributes and in VK_TEX_STRIDE. Colour 0x00804020 is split into red 32,
    // green 64 and blue 128, each divided by 255.
    const float out[TEX_FLOATS] = {in.x,
                                   in.y,
                                   float(in.u),
                                   float(in.v),
                                   float(in.colour & 255) / 255.0f,
                                   float((in.colour >> 8) & 255) / 255.0f,
                                   float((in.colour >> 16) & 255) / 255.0f,
                                   1.0f,
                                   float(t.page.x),
                                   float(t.page.y),
                                   float(t.clut_x),
                                   float(t.clut_y),
                                   float(t.page.depth),
                                   float(t.raw),
                                   t.lim[0],
                                   t.lim[1],
                                   t.lim[2],
                                   t.lim[3],
                                   in.q};
    std::memcpy(v, out, sizeof out);
    s_tcount++;
}

// One textured triangle with its limits set in t; dirty-marks its box.
static void tex_triangle(const TexVertex* v, const int* xs, const int* ys, const TexPrim& t) {
    tex_begin(t);
    for (int i = 0; i < 3; i++) tex_vertex(v[i], t);
    // Marked after tex_begin has made its overlap test, so a triangle is tested against earlier
    // drawing and not against its own output.
    mark_drawn(xs, ys, 3, s_pc_valid);
    s_gpu_dirty = 1;
}

static void textured_triangle(const int* xs, const int* ys, int* us, int* vs, const uint32_t* colours, TexPrim t) {
    // The coordinates are passed as writable arrays, so the vertices below must be built after
    // this call to use what it leaves in them.
    set_limits(&t, hw_triangle_uv_limits(xs, ys, us, vs));
    if (s_ready) {
        TexVertex v[3];
        for (int i = 0; i < 3; i++)
            v[i] = {s_pc_valid ? s_pc_x[i] : float(xs[i]), s_pc_valid ? s_pc_y[i] : float(ys[i]), us[i], vs[i],
                    colours[i], s_pq_valid ? s_pq[i] : 0.0f};
        tex_triangle(v, xs, ys, t);
    }
    clear_triangle_state();
}

// Packs red lowest, as TexVertex expects: 128 for all three gives 0x00808080.
static uint32_t modulation_colour(void) { return uint32_t(s_mod_r) | uint32_t(s_mod_g) << 8 | uint32_t(s_mod_b) << 16; }

void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t c = modulation_colour();
    const uint32_t cs[3] = {c, c, c};
    textured_triangle(xs, ys, us, vs, cs, decode_texpage(clut_x, clut_y, page, s_mod_raw));
}

void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw) {
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    textured_triangle(xs, ys, us, vs, cs, decode_texpage(clut_x, clut_y, page, raw ? 1 : 0));
}

static void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                          uint16_t page) {
    if (w < 1 || h < 1) return;
    HwUvLimits l{};
    // Takes pointers to the texture coordinates as well as to the limits, so the corners are built
    // from u0 to v1 after both calls.
    hw_rect_axis_limits(&u0, &u1, &l.u_min, &l.u_max);
    hw_rect_axis_limits(&v0, &v1, &l.v_min, &l.v_max);
    TexPrim t = decode_texpage(clut_x, clut_y, page, s_mod_raw);
    set_limits(&t, l);
    if (!s_ready) return;
    const uint32_t c = modulation_colour();
    const float fx = float(x), fy = float(y), fx1 = float(x + w), fy1 = float(y + h);
    // The triangles share the edge from top right to bottom left. A 16 by 8 rectangle at (10, 20)
    // gives (10, 20), (26, 20), (10, 28) and then (26, 20), (10, 28), (26, 28).
    const TexVertex a[3] = {{fx, fy, u0, v0, c, 0}, {fx1, fy, u1, v0, c, 0}, {fx, fy1, u0, v1, c, 0}};
    const TexVertex b[3] = {{fx1, fy, u1, v0, c, 0}, {fx, fy1, u0, v1, c, 0}, {fx1, fy1, u1, v1, c, 0}};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // The rectangle's own box, not the precise state of a pending triangle.
    const int precise = s_pc_valid;
    // tex_triangle hands this flag to the dirty box calculation, so it is off for both halves. It
    // is put back afterwards, and a precise triangle announced before the rectangle still gets its
    // positions.
    s_pc_valid = 0;
    tex_triangle(a, xa, ya, t);
    // Readiness is tested again because the first half may have flushed, packed or synced.
    if (s_ready) tex_triangle(b, xb, yb, t);
    s_pc_valid = precise;
}

void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page) {
    // One texel per pixel: the far coordinates are the near ones plus the size.
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, page);
}

void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page) {
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, page);
}

/* ------------------------------------------------------------------------ copies */

void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_ctx_ok || w <= 0 || h <= 0) return;
    // Uploads and batches issued earlier may have changed the source, so they are recorded before
    // it is read. hw_copy_clip then adjusts the corners and the size in place, and a false result
    // means there is nothing to copy.
    flush_cpu_upload();
    vk_flush_batches();
    int cols = w, rows = h;
    if (!hw_copy_clip(&sx, &sy, &dx, &dy, &cols, &rows)) return;

    if (s_ready) {
        s_perf_cur.copy++;
        const int s = s_scale;
        if (VkCommandBuffer cb = vk_work_cb()) {
            // The source goes to a scratch image first, because the pass below renders to the VRAM
            // image and cannot sample it at the same time. This also lets source and destination
            // overlap.
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            VkImageCopy region{};
            region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            region.dstSubresource = region.srcSubresource;
            region.srcOffset = {sx * s, sy * s, 0};
            // The pixels keep their place in the scratch image, so the blit needs just the
            // distance between source and destination.
            region.dstOffset = region.srcOffset;
            region.extent = {uint32_t(cols * s), uint32_t(rows * s), 1};
            p_vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                             VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
            s_work_pending = 1;
            s_perf_cur.blit++;
        }
        VkDescriptorSet set = vk_blit_set(s_scratch_view);
        VkPipeline pass1 = VK_NULL_HANDLE, pass2 = VK_NULL_HANDLE;
        const StencilSetting mask = vk_mask_state_setting(s_mask_check, s_mask_set);
        const StencilSetting stp = vk_stp_setting(s_mask_check);
        pass1 = get_pipeline(VK_KIND_BLIT, 0, mask.mode, 0);
        pass2 = get_pipeline(VK_KIND_BLIT, 0, stp.mode, 0);
        if (VkCommandBuffer cb = vk_work_cb()) {
            img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
            begin_geo_pass(cb);
            // Replaces the draw-area scissor, so a copy is not limited by the draw area.
            const VkRect2D scissor{{dx * s, dy * s}, {uint32_t(cols * s), uint32_t(rows * s)}};
            p_vkCmdSetScissor(cb, 0, 1, &scissor);
            p_vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &set, 0, nullptr);
            VkBlitPush push{};
            push.shift = draw_shift();
            push.maskset = s_mask_set;
            push.src_div = 1;
            // Distance in scaled pixels. Copying column 64 to column 320 at scale 2 gives 2 * (64
            // - 320) = -512, so target column 640 reads scratch column 128.
            push.src_off[0] = s * (sx - dx);
            push.src_off[1] = s * (sy - dy);
            push.rect[0] = dx;
            push.rect[1] = dy;
            // The right and bottom edges are exclusive here, while the dirty rectangle further
            // down takes inclusive ones.
            push.rect[2] = dx + cols;
            push.rect[3] = dy + rows;
            const struct {
                VkPipeline pipe;
                StencilSetting st;
                int pass;
            } passes[2] = {{pass1, mask, 1}, {pass2, stp, 2}};
            for (const auto& p : passes) {
                if (!p.pipe) continue;
                p_vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p.pipe);
                p_vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, p.st.reference);
                push.stp_pass = p.pass;
                p_vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                     sizeof push, &push);
                p_vkCmdDraw(cb, 6, 1, 0, 0);
            }
            p_vkCmdEndRenderPass(cb);
            img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
            s_work_pending = 1;
        }
        hw_dirty_grow(&s_pack_dirty, HwRect{dx, dy, dx + cols - 1, dy + rows - 1});
        s_gpu_dirty = 1;
    }
    // The CPU's VRAM gets the same clipped rectangle whether or not the GPU part is ready.
    if (s_vram)
        for (int r = 0; r < rows; r++)
            for (int c = 0; c < cols; c++)
                s_vram[size_t(dy + r) * VK_VRAM_W + size_t(dx + c)] = s_vram[size_t(sy + r) * VK_VRAM_W + size_t(sx + c)];
}

/* ------------------------------------------------------------------------ state setters */

void vkb_init(uint16_t* vram) {
    // The pointer is kept, not the contents, and the software renderer gets the same one. The
    // memory must outlive its use by both.
    s_vram = vram;
    sw_renderer_init(vram);
}

void vkb_set_scale(int scale) {
    // A value outside 1 to 4 is ignored and the old scale stays.
    if (scale >= 1 && scale <= 4) s_scale = scale;
}
int vkb_scale(void) { return s_scale; }
void vkb_set_texture_filter(int filter) { s_texfilter = filter ? 1 : 0; }
int vkb_texture_filter(void) { return s_texfilter; }

void vkb_set_semi_transparency(int on, int mode) {
    // No flush is needed here: the next primitive compares the new state with its batch key and
    // flushes if they differ. The mode is cut to two bits, so 5 becomes 1.
    s_semi_en = on != 0;
    s_semi_mode = mode & 3;
}

void vkb_set_mask_bits(int set, int check) {
    // Reduced to 0 or 1, so that two nonzero inputs give equal batch keys.
    s_mask_set = set != 0;
    s_mask_check = check != 0;
}

void vkb_set_texture_window(uint32_t value) {
    // Four five-bit fields: 0x0C63 gives mask x 3, mask y 3, offset x 3 and offset y 0. They are
    // stored as they come and form part of the textured batch key.
    s_tw_mask_x = int(value & 31);
    s_tw_mask_y = int((value >> 5) & 31);
    s_tw_off_x = int((value >> 10) & 31);
    s_tw_off_y = int((value >> 15) & 31);
}

void vkb_set_color_modulation(int r, int g, int b, int raw) {
    // The parts must lie in 0 to 255. modulation_colour joins them by shifting without masking, so
    // a larger red would spill into green.
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
}

void vkb_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_pc_valid = on != 0;
    if (!s_pc_valid) return;
    // The inputs are 16.16 fixed point: 98304 becomes 1.5. Switching off returns before this and
    // leaves the old positions unused.
    const float k = 1.0f / 65536.0f;
    s_pc_x[0] = float(x0) * k;
    s_pc_y[0] = float(y0) * k;
    s_pc_x[1] = float(x1) * k;
    s_pc_y[1] = float(y1) * k;
    s_pc_x[2] = float(x2) * k;
    s_pc_y[2] = float(y2) * k;
}

void vkb_set_perspective_triangle(int on, float q0, float q1, float q2) {
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    // One factor of 0 or less turns perspective off for the whole triangle here, while the
    // software renderer is given the values and the flag as they came.
    s_pq_valid = on && q0 > 0.0f && q1 > 0.0f && q2 > 0.0f;
    sw_set_perspective_triangle(on, q0, q1, q2);
}

void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 == s_da_x1 && y1 == s_da_y1 && x2 == s_da_x2 && y2 == s_da_y2) return;
    // The scissor is built from the draw area at flush time, so waiting primitives must be
    // recorded under the old one. The early return above spares that flush when nothing changes.
    vk_flush_batches();
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
}

void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    // Null pointers are skipped, so a caller can ask for just some of the edges.
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}

// The offset is ignored: primitives here are placed at the coordinates they are given.
void vkb_set_draw_offset(int, int) {}

void vk_drawing_reset(void) {
    // Queued vertices and pending uploads are dropped without being drawn. Key -2 matches neither
    // opaque (-1) nor a mode (0 to 3). Scale, filter, mask, texture window and draw area keep
    // their values.
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_geo_semi = s_tb_semi = -2;
    s_geo_bbox.valid = 0;
    s_geo_mirror_suppress = 0;
    s_up.count = 0;
    s_pack_dirty.valid = 0;
    s_gpu_dirty = 0;
    s_d24 = HwDepth24{};
    clear_triangle_state();
}
