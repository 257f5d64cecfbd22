// Hardware renderer model: rectangle bookkeeping, the upload list, texture-source regions, UV
// limits and the 24-bit display rules shared by the OpenGL and Vulkan backends.
#include "renderers/hw_renderer_model.h"

#include <algorithm>

#include "gpu/gpu.h"

// Works out which VRAM pixels a transfer, copy or primitive touches and which texels a primitive
// may sample, using structs the caller owns. Rectangles include both ends, so a width is x1 - x0 +
// 1. Transfers are cut at VRAM's edges by hw_wrap_pieces and then merged into the upload list by
// hw_up_add; the texture-source test reuses the same cutting. Triangle and rectangle texel limits
// both finish in hw_page_limits, which makes them local to a page.
int hw_rect_overlaps(HwRect a, HwRect b) {
    return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

void hw_dirty_grow(HwDirtyRect* d, HwRect r) {
    if (!d->valid) {
        d->valid = 1;
        d->r = r;
        return;
    }
    d->r.x0 = std::min(d->r.x0, r.x0);
    d->r.y0 = std::min(d->r.y0, r.y0);
    d->r.x1 = std::max(d->r.x1, r.x1);
    d->r.y1 = std::max(d->r.y1, r.y1);
}

static int wrap_mod(int v, int m) {
    // The remainder takes the sign of v, so -1 % 1024 is -1 and has to be lifted to 1023.
    const int r = v % m;
    return r < 0 ? r + m : r;
}

int hw_wrap_pieces(int x, int y, int w, int h, HwRect out[4]) {
    if (w < 1 || h < 1) return 0;
    x = wrap_mod(x, HW_VRAM_W);
    y = wrap_mod(y, HW_VRAM_H);
    w = std::min(w, int(HW_VRAM_W));
    h = std::min(h, int(HW_VRAM_H));
    // Columns and rows past the edge: x 1000 with w 100 gives over_x 76, so the pieces are columns
    // 1000..1023 and 0..75. With x below 1024 and w at most 1024, one wrap per axis is enough.
    const int over_x = x + w - HW_VRAM_W, over_y = y + h - HW_VRAM_H;
    const int x1 = over_x > 0 ? HW_VRAM_W - 1 : x + w - 1;
    const int y1 = over_y > 0 ? HW_VRAM_H - 1 : y + h - 1;
    int n = 0;
    out[n++] = HwRect{x, y, x1, y1};
    if (over_x > 0) out[n++] = HwRect{0, y, over_x - 1, y1};
    if (over_y > 0) out[n++] = HwRect{x, 0, x1, over_y - 1};
    if (over_x > 0 && over_y > 0) out[n++] = HwRect{0, 0, over_x - 1, over_y - 1};
    return n;
}

int hw_copy_clip(int* sx, int* sy, int* dx, int* dy, int* w, int* h) {
    *sx = std::max(*sx, 0);
    *sy = std::max(*sy, 0);
    *dx = std::max(*dx, 0);
    *dy = std::max(*dy, 0);
    *w = std::min({*w, HW_VRAM_W - *sx, HW_VRAM_W - *dx});
    *h = std::min({*h, HW_VRAM_H - *sy, HW_VRAM_H - *dy});
    // An origin beyond VRAM makes the size negative (sx 1100 gives w at most -76), which is
    // refused here.
    return *w >= 1 && *h >= 1;
}

/* Upload list */

void hw_up_init(HwUploadList* list, int cap) {
    list->count = 0;
    // At least 1 leaves room for an append after a flush; the upper bound is the size of rects,
    // which hw_up_add indexes by count.
    list->cap = std::clamp(cap, 1, int(HW_UPLOAD_CAP_MAX));
}

// 1 when entry e absorbs n (and e is grown to hold it).
static int up_absorb(HwRect* e, HwRect n) {
    if (n.x0 >= e->x0 && n.x1 <= e->x1 && n.y0 >= e->y0 && n.y1 <= e->y1) return 1;
    if (n.x0 <= e->x0 && n.x1 >= e->x1 && n.y0 <= e->y0 && n.y1 >= e->y1) {
        *e = n;
        return 1;
    }
    // The + 1 joins neighbours that only touch: columns 0..9 and 10..19 on the same rows become
    // 0..19. Equal rows are required so that the union is exact; a bounding box of two offset
    // rectangles would also upload pixels that neither covers.
    if (n.y0 == e->y0 && n.y1 == e->y1 && n.x0 <= e->x1 + 1 && e->x0 - 1 <= n.x1) {
        e->x0 = std::min(e->x0, n.x0);
        e->x1 = std::max(e->x1, n.x1);
        return 1;
    }
    if (n.x0 == e->x0 && n.x1 == e->x1 && n.y0 <= e->y1 + 1 && e->y0 - 1 <= n.y1) {
        e->y0 = std::min(e->y0, n.y0);
        e->y1 = std::max(e->y1, n.y1);
        return 1;
    }
    return 0;
}

void hw_up_add(HwUploadList* list, HwRect r, void (*flush)(void)) {
    r.x0 = std::max(r.x0, 0);
    r.y0 = std::max(r.y0, 0);
    r.x1 = std::min(r.x1, HW_VRAM_W - 1);
    r.y1 = std::min(r.y1, HW_VRAM_H - 1);
    if (r.x0 > r.x1 || r.y0 > r.y1) return;
    // An entry that grows here is not compared with the later ones, so entries may come to
    // overlap.
    for (int i = 0; i < list->count; ++i)
        if (up_absorb(&list->rects[i], r)) return;
    if (list->count >= list->cap) {
        if (flush) flush();
        // The count is read again because a flush empties the list behind this function's back.
        if (list->count != 0) {
            // Nothing reached the GPU: keep the list bounded by one rectangle holding all.
            HwDirtyRect all{0, {}};
            for (int i = 0; i < list->count; ++i) hw_dirty_grow(&all, list->rects[i]);
            hw_dirty_grow(&all, r);
            list->rects[0] = all.r;
            list->count = 1;
            return;
        }
    }
    list->rects[list->count++] = r;
}

void hw_up_add_transfer(HwUploadList* list, int x, int y, int w, int h, void (*flush)(void)) {
    HwRect pieces[4];
    const int n = hw_wrap_pieces(x, y, w, h, pieces);
    // A flush can fall between two pieces, so one wrapped transfer may be sent in two parts.
    for (int i = 0; i < n; ++i) hw_up_add(list, pieces[i], flush);
}

/* Primitives */

int hw_prim_dirty_box(const int32_t* xs, const int32_t* ys, int n, int precise, HwRect draw_area, HwRect* out) {
    if (n < 1) return 0;
    HwRect b{xs[0], ys[0], xs[0], ys[0]};
    for (int i = 1; i < n; ++i) {
        b.x0 = std::min(b.x0, xs[i]);
        b.y0 = std::min(b.y0, ys[i]);
        b.x1 = std::max(b.x1, xs[i]);
        b.y1 = std::max(b.y1, ys[i]);
    }
    if (precise) {
        ++b.x1;
        ++b.y1;
    }
    // Clipping comes after the precise growth, so the extra column and row cannot leave the draw
    // area or VRAM.
    b.x0 = std::max({b.x0, draw_area.x0, 0});
    b.y0 = std::max({b.y0, draw_area.y0, 0});
    b.x1 = std::min({b.x1, draw_area.x1, HW_VRAM_W - 1});
    b.y1 = std::min({b.y1, draw_area.y1, HW_VRAM_H - 1});
    if (b.x0 > b.x1 || b.y0 > b.y1) return 0;
    *out = b;
    return 1;
}

HwTexPage hw_texpage_decode(uint32_t page) {
    // For example, page 0x95 decodes to x 5 * 64 = 320, y 256 and depth 1.
    const int32_t depth = int32_t((page >> 7) & 3);
    return HwTexPage{int32_t(page & 15) * 64, int32_t((page >> 4) & 1) * 256, depth == 3 ? 2 : depth};
}

// 1 when r overlaps the w x h region at (x, y), which wraps at VRAM's edges.
static int overlaps_wrapped(HwRect r, int x, int y, int w, int h) {
    HwRect pieces[4];
    const int n = hw_wrap_pieces(x, y, w, h, pieces);
    for (int i = 0; i < n; ++i)
        if (hw_rect_overlaps(r, pieces[i])) return 1;
    return 0;
}

int hw_texture_source_overlaps(HwRect r, uint32_t page, uint32_t clut_x, uint32_t clut_y) {
    const HwTexPage tp = hw_texpage_decode(page);
    // Widths are in 16-bit VRAM pixels: 256 texels of 4 bits fill 64 of them. The decoder folds
    // depth 3 into 2, which keeps the index in range.
    static const int kPageWidth[3] = {64, 128, 256};
    if (overlaps_wrapped(r, tp.x, tp.y, kPageWidth[tp.depth], HW_TEXTURE_PAGE_SIZE)) return 1;
    // 15-bit texels hold their colour directly, so there is no CLUT to test.
    if (tp.depth == 2) return 0;
    return overlaps_wrapped(r, int(clut_x), int(clut_y), tp.depth == 0 ? 16 : 256, 1);
}

// Limits 256..300 become 0..44, while 250..260 straddles two blocks and opens the whole page.
void hw_page_limits(int32_t* lo, int32_t* hi) {
    // Arithmetic shift keeps negative coordinates in their own block.
    if ((*lo >> 8) == (*hi >> 8)) {
        *lo &= 255;
        *hi &= 255;
    } else {
        *lo = 0;
        *hi = 255;
    }
}

// One axis of a triangle: c[] the three coordinates; trims the exclusive end or raises the axis.
static void triangle_axis(const int32_t x[3], const int32_t y[3], int32_t c[3], int64_t area, int32_t* lo,
                          int32_t* hi) {
    *lo = std::min({c[0], c[1], c[2]});
    *hi = std::max({c[0], c[1], c[2]});
    // Without area there is no gradient to tell which end is exclusive.
    if (area == 0) return;
    // These are the coordinate's slopes across x and y, each multiplied by the signed area.
    // Negating both for a negative area leaves the true sign of the slope, whatever the winding.
    // The 64-bit products avoid overflow.
    int64_t gx = -(int64_t(c[0]) * (y[2] - y[1]) + int64_t(c[1]) * (y[0] - y[2]) + int64_t(c[2]) * (y[1] - y[0]));
    int64_t gy = int64_t(c[0]) * (x[2] - x[1]) + int64_t(c[1]) * (x[0] - x[2]) + int64_t(c[2]) * (x[1] - x[0]);
    if (area < 0) {
        gx = -gx;
        gy = -gy;
    }
    // Continues only when the coordinate varies along exactly one screen axis; a constant or a
    // slanted mapping keeps its extremes.
    if ((gx != 0) == (gy != 0)) return;
    const int64_t s = gx != 0 ? gx : gy;
    // Rising from 0 to 64 gives limits 0..63. Falling from 64 to 0 gives 1..64, and the vertices
    // become 65 and 1, so a sample just past the left edge still lands in texel 64.
    if (s > 0) {
        if (*hi > *lo) --*hi;
    } else {
        if (*hi > *lo) ++*lo;
        for (int k = 0; k < 3; ++k) ++c[k];
    }
}

HwUvLimits hw_triangle_uv_limits(const int32_t x[3], const int32_t y[3], int32_t u[3], int32_t v[3]) {
    const int64_t area =
        int64_t(y[2] - y[0]) * (x[1] - x[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
    HwUvLimits l{};
    triangle_axis(x, y, u, area, &l.u_min, &l.u_max);
    triangle_axis(x, y, v, area, &l.v_min, &l.v_max);
    // Only the limits become page-local; u[] and v[] keep their full values, including any raise
    // by 1.
    hw_page_limits(&l.u_min, &l.u_max);
    hw_page_limits(&l.v_min, &l.v_max);
    return l;
}

void hw_rect_axis_limits(int32_t* edge0, int32_t* edge1, int32_t* lo, int32_t* hi) {
    // The same rule as for triangles, read from the edge order: 0 to 16 gives 0..15, and 16 to 0
    // gives 1..16 with the edges moved to 17 and 1. Equal edges leave a single texel.
    if (*edge1 > *edge0) {
        *lo = *edge0;
        *hi = *edge1 - 1;
    } else if (*edge1 < *edge0) {
        *lo = *edge1 + 1;
        *hi = *edge0;
        ++*edge0;
        ++*edge1;
    } else {
        *lo = *hi = *edge0;
    }
    hw_page_limits(lo, hi);
}

/* 24-bit display */

int hw_d24_transition(const HwDepth24* d, int display_24) {
    // Only compares; d is const, so the caller must update skip_up or the same transition is
    // reported again.
    if (display_24 && !d->skip_up) return HW_D24_ENTERING;
    if (!display_24 && d->skip_up) return HW_D24_LEAVING;
    return HW_D24_STEADY;
}

HwRect hw_d24_scanout_area(const GpuDisplayInfo* info) {
    // Three bytes per pixel in two-byte words, rounded up: width 320 needs 480 words and width 321
    // needs 482.
    const int w = std::max(8, (3 * info->width + 1) / 2), h = std::max(1, info->height);
    const int x0 = std::clamp(info->x, 0, HW_VRAM_W - 1), y0 = std::clamp(info->y, 0, HW_VRAM_H - 1);
    return HwRect{x0, y0, std::min(info->x + w - 1, HW_VRAM_W - 1), std::min(info->y + h - 1, HW_VRAM_H - 1)};
}

int hw_d24_is_movie_transfer(int x, int y, int w, int h, const GpuDisplayInfo* info) {
    // Small uploads are never taken for a movie frame, so a 16 x 240 strip returns here even
    // inside the scan-out area.
    if (w <= 256 && h <= 256) return 0;
    const HwRect area = hw_d24_scanout_area(info);
    const int x0 = wrap_mod(x, HW_VRAM_W), y0 = wrap_mod(y, HW_VRAM_H);
    const HwRect t{x0, y0, x0 + w - 1, y0 + h - 1};
    if (!hw_rect_overlaps(t, area)) return 0;
    const int64_t area_w = area.x1 - area.x0 + 1, area_h = area.y1 - area.y0 + 1;
    // For a 480 x 240 area this accepts heights 232..256 with at least 360 words of width; the
    // area test below accepts any shape of at least 57,600 words.
    const bool frame_rows = h >= info->height - 8 && h <= info->height + 16 && w >= (3 * area_w) / 4;
    const bool frame_area = int64_t(w) * h >= (area_w * area_h) / 2;
    return frame_rows || frame_area;
}

/* Wide surfaces */

int hw_wide_slot_find(const int32_t base[HW_WIDE_SLOTS], int base_x) {
    // A free slot is marked by a negative base, so a negative base_x must not match one.
    for (int i = 0; i < HW_WIDE_SLOTS; ++i)
        if (base[i] == base_x && base_x >= 0) return i;
    return -1;
}

int hw_wide_slot_free(const int32_t base[HW_WIDE_SLOTS]) {
    for (int i = 0; i < HW_WIDE_SLOTS; ++i)
        if (base[i] < 0) return i;
    return -1;
}
