// Hardware renderer model: the rules the OpenGL and Vulkan backends share for keeping their GPU
// copy of VRAM coherent with the GPU core's CPU VRAM.
//
// CPU VRAM (1024 x 512 16-bit pixels) stays the authority for everything the CPU side writes or
// reads. The GPU keeps a scaled VRAM target (RGBA8 plus a stencil whose bit 0 mirrors the mask
// bit) into which primitives are rasterised, and a raw 16-bit image at 1x that textured
// primitives sample and readbacks copy. Three pieces of state keep the copies in step:
//   - the upload list: CPU VRAM rectangles still to be copied to the GPU, merged as they arrive
//     (hw_up_add) and split at VRAM's wrap-around edges (hw_wrap_pieces);
//   - the pack-dirty rectangle: where the raw image is older than the scaled target; it only
//     grows until a pack rewrites that part of the raw image;
//   - the GPU-dirty flag (kept by each backend): the scaled target is newer than CPU VRAM.
// Everything here is pure bookkeeping over plain structs that each backend owns; nothing touches
// a graphics API. The pixel conversions are exact in both directions for every 5-bit channel.
#pragma once

#include <cstdint>

struct GpuDisplayInfo;

extern "C" {

enum : int32_t {
    HW_VRAM_W = 1024,
    HW_VRAM_H = 512,
    HW_SCALE_MAX = 4,
    HW_UPLOAD_CAP_MAX = 64,       // the longest upload list a backend keeps
    HW_GL_UPLOAD_CAP = 16,        // OpenGL's list
    HW_BATCH_VERTEX_CAP = 8190,   // vertices of one batch (2,730 triangles)
    HW_WIDE_SLOTS = 4,
    HW_TEXTURE_PAGE_SIZE = 256,   // texels of a page along each axis
};

// An inclusive VRAM rectangle.
struct HwRect {
    int32_t x0, y0, x1, y1;
};

// A rectangle that may be absent (the pack-dirty rectangle, the 24-bit scan-out band).
struct HwDirtyRect {
    int32_t valid;
    HwRect r;
};

/* Pixels. */

// 16-bit VRAM pixel to RGBA8 (bytes red, green, blue, alpha in memory order: the word reads
// 0xAABBGGRR on a little-endian host); alpha 255 when bit 15 is set.
static inline uint32_t hw_rgba8_from_vram(uint16_t p) {
    const uint32_t r = (p & 31u) << 3, g = ((p >> 5) & 31u) << 3, b = ((p >> 10) & 31u) << 3;
    return r | g << 8 | b << 16 | ((p & 0x8000u) ? 0xFF000000u : 0u);
}

// RGBA8 bytes to a 16-bit VRAM pixel: each channel's top five bits, bit 15 when alpha >= 0.5.
static inline uint16_t hw_vram_from_rgba8(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return uint16_t((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10 | (a >= 128 ? 0x8000 : 0));
}

// A 5-bit channel of a 15-bit flat or line colour as the unit value the GPU draws: (c x 8) / 255.
// RGBA8 bytes of the scaled target to the 0xAARRGGBB a CPU readout gives for the same VRAM pixel
// (each 5-bit channel c as (c << 3) | (c >> 2), opaque): the scaled and the 1x readouts agree.
static inline uint32_t hw_argb_from_rgba8(const uint8_t* px) {
    uint32_t argb = 0xFF000000u;
    for (int i = 0; i < 3; i++) {
        const uint32_t c = px[i] >> 3;
        argb |= ((c << 3) | (c >> 2)) << (16 - 8 * i);
    }
    return argb;
}

static inline float hw_flat_channel(uint32_t c5) { return float((c5 & 31u) * 8u) / 255.0f; }

/* Rectangles. */

// 1 when the two inclusive rectangles share a pixel.
int hw_rect_overlaps(HwRect a, HwRect b);
// Grows d to the union with r (d becomes r when it was absent).
void hw_dirty_grow(HwDirtyRect* d, HwRect r);
// Cuts the rectangle x, y, w, h (w, h > 0) at VRAM's right and bottom edges as VRAM addressing
// wraps: x modulo 1024, y modulo 512, w limited to 1024 and h to 512. Writes up to four pieces in
// the order main, x-wrapped, y-wrapped, both, and returns how many (0 when w or h < 1).
int hw_wrap_pieces(int x, int y, int w, int h, HwRect out[4]);
// Clips a VRAM copy: negative coordinates become 0, w and h shrink so that source and destination
// lie inside VRAM. Returns 0 when nothing is left to copy.
int hw_copy_clip(int* sx, int* sy, int* dx, int* dy, int* w, int* h);

/* Upload list. */

// CPU VRAM rectangles still to be copied to the GPU, in the order they are to be sent.
struct HwUploadList {
    HwRect rects[HW_UPLOAD_CAP_MAX];
    int32_t count;
    int32_t cap;  // entries this backend keeps (1..HW_UPLOAD_CAP_MAX)
};

// Empty list keeping at most cap entries (clamped to 1..HW_UPLOAD_CAP_MAX).
void hw_up_init(HwUploadList* list, int cap);
// Adds an inclusive rectangle, clamped to VRAM (dropped when empty). The first entry that holds
// it, is held by it, or shares its rows (columns) with columns (rows) that overlap or touch
// absorbs it; otherwise it is appended. On a full list flush is called, which sends and empties
// the list, and the rectangle becomes its first entry; with no flush (the backend cannot reach the
// GPU) the entries and the rectangle collapse into one bounding rectangle.
void hw_up_add(HwUploadList* list, HwRect r, void (*flush)(void));
// Adds a CPU-to-VRAM transfer x, y, w, h as its wrap-around pieces (nothing when w or h < 1).
void hw_up_add_transfer(HwUploadList* list, int x, int y, int w, int h, void (*flush)(void));

/* Primitives. */

// The bounding box of a primitive's integer vertices (the maximum grown by 1 when precise
// sub-pixel positions are in use), clipped to the draw area and to VRAM. 0 when it is empty.
int hw_prim_dirty_box(const int32_t* xs, const int32_t* ys, int n, int precise, HwRect draw_area, HwRect* out);

// A texture page attribute decoded: base in VRAM pixels and texel depth 0 4-bit, 1 8-bit,
// 2 15-bit (the reserved depth 3 draws as 15-bit).
struct HwTexPage {
    int32_t x, y, depth;
};
HwTexPage hw_texpage_decode(uint32_t page);
// 1 when the rectangle overlaps what a textured primitive samples: its page (64, 128 or 256
// pixels wide by depth, 256 rows) and for 4- and 8-bit texels its CLUT row (16 or 256 pixels),
// both wrapping at VRAM's edges.
int hw_texture_source_overlaps(HwRect r, uint32_t page, uint32_t clut_x, uint32_t clut_y);

// Inclusive texel limits of a textured primitive inside its 256 x 256 page.
struct HwUvLimits {
    int32_t u_min, v_min, u_max, v_max;
};
// Limits of a textured triangle. The rasteriser samples a hair right of and below each PS1 pixel
// position, so along an axis whose coordinate changes only across x or only across y, the
// exclusive end is trimmed, and a coordinate that falls across the screen is raised by 1 in all
// three vertices (u[], v[] are adjusted in place). Degenerate triangles keep their extremes.
HwUvLimits hw_triangle_uv_limits(const int32_t x[3], const int32_t y[3], int32_t u[3], int32_t v[3]);
// Limits of one axis of a textured rectangle from its left (top) and right (bottom) edge
// coordinates; a reversed span raises both edge coordinates by 1. Gives page-local limits.
void hw_rect_axis_limits(int32_t* edge0, int32_t* edge1, int32_t* lo, int32_t* hi);
// Expresses an axis's limits inside its page: lo & 255 and hi & 255 when both lie in the same
// 256 block, else the whole page 0..255.
void hw_page_limits(int32_t* lo, int32_t* hi);

/* 24-bit display. */

// The 24-bit display policy state: the upload skip follows the display; the band collects the
// scan-out areas whose movie data was not uploaded.
struct HwDepth24 {
    int32_t skip_up;
    HwDirtyRect band;
};
enum : int32_t { HW_D24_STEADY = 0, HW_D24_ENTERING = 1, HW_D24_LEAVING = 2 };
// What a transfer seeing the display in this mode means for the policy.
int hw_d24_transition(const HwDepth24* d, int display_24);
// The scan-out area of a 24-bit display: max(8, (3 w + 1) / 2) words by max(1, h) rows from the
// display start, clipped to VRAM.
HwRect hw_d24_scanout_area(const GpuDisplayInfo* info);
// 1 when a CPU-to-VRAM transfer into a 24-bit display is a movie frame (not uploaded): larger
// than 256 on some axis, overlapping the scan-out area, and frame-like in height and width or in
// area.
int hw_d24_is_movie_transfer(int x, int y, int w, int h, const GpuDisplayInfo* info);

/* Wide surfaces. */

// The slot holding base x, else -1.
int hw_wide_slot_find(const int32_t base[HW_WIDE_SLOTS], int base_x);
// The first free slot (base -1), else -1.
int hw_wide_slot_free(const int32_t base[HW_WIDE_SLOTS]);

}  // extern "C"
