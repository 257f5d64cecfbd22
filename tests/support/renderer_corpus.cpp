// The renderer comparison corpus: textures, backgrounds and one small scene per case.
#include "tests/support/renderer_corpus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Texture pages and CLUTs, all right of x 640.
enum : int32_t {
    // A page index counts steps of 64 words across VRAM, so the seed uploads this page at x = 10 *
    // 64 = 640.
    TEX4_PAGE_INDEX = 10,  // x 640: 4-bit, 64 x 64 texels = 16 words x 64 rows
    TEX8_PAGE_INDEX = 11,  // x 704: 8-bit, 64 x 64 texels = 32 words x 64 rows
    TEX15_PAGE_INDEX = 12, // x 768: 15-bit, 64 x 64 texels
    // Both colour tables start at x 640, on neighbouring rows well below the page data, which ends
    // at row 63. The 8-bit one takes 256 words, columns 640 to 895.
    CLUT4_X = 640,
    CLUT4_Y = 300,
    CLUT8_X = 640,
    CLUT8_Y = 301,
};

// The index sits in the low bits and the colour depth starts at bit 7: 0 for 4-bit, 1 for 8-bit, 2
// for 15-bit. kPage8 is therefore 11 | 1 << 7 = 139.
uint32_t page_attr(int index, int depth) { return uint32_t(index) | uint32_t(depth) << 7; }
const uint32_t kPage4 = page_attr(TEX4_PAGE_INDEX, 0);
const uint32_t kPage8 = page_attr(TEX8_PAGE_INDEX, 1);
const uint32_t kPage15 = page_attr(TEX15_PAGE_INDEX, 2);

// Each channel is cut to its low five bits, not clamped, so the pattern functions may pass larger
// values and simply wrap: 32 gives 0. Bit 15 stays clear and is added by callers that want it.
// rgb15(31, 4, 9) is 0x249F.
uint16_t rgb15(int r, int g, int b) { return uint16_t((r & 31) | (g & 31) << 5 | (b & 31) << 10); }

// Index patterns with transparent (0) entries scattered through them.
int tex4_index(int u, int v) { return (u / 3 + v / 2 + (u ^ v)) & 15; }
int tex8_index(int u, int v) { return (u * 3 + v * 5 + (u & v)) & 255; }

// Entries 1, 9 and 13 get bit 15 from the last line and entry 5 has it with black, so one palette
// offers transparent, plain and marked texels. For i up to 15 the red and green terms stay within
// 0 to 31 without wrapping.
uint16_t clut4_entry(int i) {
    if (i == 0) return 0;                     // transparent
    if (i == 5) return 0x8000;                // black with STP: drawn, never transparent
    const uint16_t c = rgb15(i * 2 + 1, 31 - i * 2, (i * 5) & 31);
    return (i & 3) == 1 ? uint16_t(c | 0x8000) : c;
}

// Entries 0, 37, 74 and so on up to 222 are transparent. Red wraps every 32 entries while green
// rises slowly, so neighbouring indices give clearly different colours and a wrong lookup shows.
uint16_t clut8_entry(int i) {
    if (i % 37 == 0) return 0;
    const uint16_t c = rgb15(i, i >> 3, 31 - (i & 31));
    return (i % 5) == 0 ? uint16_t(c | 0x8000) : c;
}

// Transparent texels lie on slanted lines, beginning with texel (0, 0), and bit 15 is set in
// diagonal bands of 4 x 4 blocks. Red follows u and green follows v, so a shifted lookup changes
// the colour.
uint16_t tex15_texel(int u, int v) {
    if ((u + 2 * v) % 11 == 0) return 0;
    const uint16_t c = rgb15(u / 2, v / 2, (u + v) & 31);
    return ((u / 4 + v / 4) & 3) == 0 ? uint16_t(c | 0x8000) : c;
}

// Depends only on absolute VRAM coordinates. The seed paints it and renderer_corpus_compare
// computes it again to tell drawn pixels from untouched ones, so both must keep using this one
// function. Bit 15 is set in diagonal bands of 8 x 8 blocks, which gives the mask cases pixels
// that are protected from the start.
uint16_t background(int x, int y) {
    const uint16_t c = rgb15(x * 7 + y, y * 3 + (x >> 2), (x ^ y) + 9);
    return ((x / 8 + y / 8) & 3) == 1 ? uint16_t(c | 0x8000) : c;
}

void upload(const RenderBackend* b, int x, int y, int w, int h, const std::vector<uint16_t>& words) {
    b->vram_transfer_in(x, y, w, h, words.data());
}

/* Cases. Coordinates are relative to the cell; each cell is 64 x 64. */

void flat_triangles(const RenderBackend* b, int ox, int oy) {
    b->draw_flat_triangle(ox + 2, oy + 3, ox + 60, oy + 9, ox + 20, oy + 50, rgb15(31, 4, 9));
    b->draw_flat_triangle(ox + 40, oy + 30, ox + 62, oy + 61, ox + 5, oy + 58, rgb15(3, 29, 17));
    // A sliver only a few columns wide over the full height of the cell, where edge rounding
    // decides nearly the whole shape.
    b->draw_flat_triangle(ox + 30, oy + 0, ox + 31, oy + 63, ox + 33, oy + 20, rgb15(20, 20, 31));
}

// The mode is a template parameter so that each instance has the plain function signature the case
// table stores. The rectangle overlaps the triangle, so in the shared pixels the second blend
// works on the result of the first.
template <int Mode>
void flat_semi(const RenderBackend* b, int ox, int oy) {
    b->set_semi_transparency(1, Mode);
    b->draw_flat_triangle(ox + 1, oy + 1, ox + 63, oy + 12, ox + 10, oy + 62, rgb15(25, 12, 6));
    b->draw_flat_rect(ox + 30, oy + 30, 30, 20, rgb15(4, 30, 19));
}

void gouraud(const RenderBackend* b, int ox, int oy) {
    b->draw_gouraud_triangle(ox + 0, oy + 0, rgb15(31, 0, 0), ox + 63, oy + 5, rgb15(0, 31, 0), ox + 8, oy + 63,
                             rgb15(0, 0, 31));
    // Shares the edge from (63, 5) to (8, 63) with the triangle above but has other colours there,
    // so a pixel given to the wrong side of the edge is visible.
    b->draw_gouraud_triangle(ox + 63, oy + 63, rgb15(31, 31, 31), ox + 63, oy + 5, rgb15(2, 9, 30), ox + 8, oy + 63,
                             rgb15(17, 3, 11));
}

void gouraud_semi(const RenderBackend* b, int ox, int oy) {
    b->set_semi_transparency(1, 0);
    b->draw_gouraud_triangle(ox + 4, oy + 2, rgb15(31, 31, 0), ox + 60, oy + 30, rgb15(0, 31, 31), ox + 2, oy + 61,
                             rgb15(31, 0, 31));
}

void flat_rects(const RenderBackend* b, int ox, int oy) {
    b->draw_flat_rect(ox + 3, oy + 3, 20, 30, rgb15(9, 18, 27));
    // Columns 30 to 63 just fit, while rows 10 to 69 lose their last six to the draw area.
    b->draw_flat_rect(ox + 30, oy + 10, 34, 60, rgb15(31, 31, 31));  // clipped by the cell
    b->draw_flat_rect(ox + 10, oy + 50, 1, 1, rgb15(1, 2, 3));
    b->draw_flat_rect(ox + 12, oy + 52, 0, 5, rgb15(31, 0, 0));       // empty
}

void sprite_at(const RenderBackend* b, int ox, int oy, uint32_t page, uint16_t clut_x, uint16_t clut_y) {
    b->draw_textured_rect(ox + 2, oy + 2, 40, 30, 5, 7, clut_x, clut_y, page);
    b->draw_textured_rect(ox + 20, oy + 34, 44, 30, 0, 0, clut_x, clut_y, page);
}

// Raw mode asks for texels as they are; 128 is also the neutral factor, so both arguments say the
// same thing.
void raw_mod(const RenderBackend* b) { b->set_color_modulation(128, 128, 128, 1); }

void sprite4_raw(const RenderBackend* b, int ox, int oy) { raw_mod(b); sprite_at(b, ox, oy, kPage4, CLUT4_X, CLUT4_Y); }
void sprite8_raw(const RenderBackend* b, int ox, int oy) { raw_mod(b); sprite_at(b, ox, oy, kPage8, CLUT8_X, CLUT8_Y); }
void sprite15_raw(const RenderBackend* b, int ox, int oy) { raw_mod(b); sprite_at(b, ox, oy, kPage15, 0, 0); }

// Goes from neutral factors to a mix above and below 128, then to nearly double. In the last one a
// channel value of 20 would become 20 * 255 / 128 = 39, so saturation at 31 is exercised.
void sprite_modulated(const RenderBackend* b, int ox, int oy) {
    b->set_color_modulation(128, 128, 128, 0);
    b->draw_textured_rect(ox + 0, oy + 0, 32, 32, 0, 0, CLUT4_X, CLUT4_Y, kPage4);
    b->set_color_modulation(200, 64, 140, 0);
    b->draw_textured_rect(ox + 32, oy + 0, 32, 32, 0, 0, 0, 0, kPage15);
    b->set_color_modulation(255, 255, 10, 0);
    b->draw_textured_rect(ox + 0, oy + 32, 64, 32, 3, 9, CLUT8_X, CLUT8_Y, kPage8);
}

// Both textures hold texels with and without bit 15. On this kind of GPU that bit decides, texel
// by texel, whether a textured pixel is blended or drawn opaque.
template <int Mode>
void sprite_semi(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    b->set_semi_transparency(1, Mode);
    b->draw_textured_rect(ox + 0, oy + 0, 64, 32, 0, 0, CLUT4_X, CLUT4_Y, kPage4);
    b->draw_textured_rect(ox + 0, oy + 32, 64, 32, 0, 0, 0, 0, kPage15);
}

// A textured quad as two triangles with u across x and v down y (the way a GPU core splits one).
void quad(const RenderBackend* b, int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy,
          uint32_t page) {
    // u1 and v1 are far edges, one past the last texel: 32 pixels with u from 0 to 32 step one
    // texel per pixel. Both triangles use the same texture coordinates at the ends of the shared
    // diagonal, so the picture continues across it.
    b->draw_textured_triangle(x, y, u0, v0, x + w, y, u1, v0, x, y + h, u0, v1, cx, cy, uint16_t(page));
    b->draw_textured_triangle(x + w, y, u1, v0, x, y + h, u0, v1, x + w, y + h, u1, v1, cx, cy, uint16_t(page));
}

void quads_raw(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    quad(b, ox + 0, oy + 0, 32, 32, 0, 0, 32, 32, CLUT4_X, CLUT4_Y, kPage4);
    quad(b, ox + 32, oy + 0, 32, 32, 40, 0, 8, 32, CLUT8_X, CLUT8_Y, kPage8);   // mirrored in u
    quad(b, ox + 0, oy + 32, 32, 32, 0, 60, 32, 28, 0, 0, kPage15);             // mirrored in v
    quad(b, ox + 32, oy + 32, 32, 32, 10, 10, 26, 26, 0, 0, kPage15);           // magnified 2x
}

void quads_semi(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    // Square quads: their diagonals meet whole pixels on every row, where the software
    // renderer's span ends are exact.
    for (int mode = 0; mode < 4; ++mode) {
        // Each mode gets its own quarter of the cell, with bit 0 choosing the column and bit 1 the
        // row. Mode 3 lands at (32, 32) and samples u from 24 to 56, still inside the 64 texels.
        b->set_semi_transparency(1, mode);
        quad(b, ox + 32 * (mode & 1), oy + 32 * (mode >> 1), 32, 32, 8 * mode, 0, 8 * mode + 32, 32, CLUT4_X, CLUT4_Y,
             kPage4);
    }
}

void textured_triangles_raw(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    b->draw_textured_triangle(ox + 0, oy + 0, 0, 0, ox + 63, oy + 10, 50, 8, ox + 12, oy + 63, 9, 55, CLUT4_X, CLUT4_Y,
                              uint16_t(kPage4));
    // Joins the first triangle along the edge from (63, 10) to (12, 63) with equal texture
    // coordinates there, but samples the 15-bit page, so the two sides of the seam come from
    // different textures.
    b->draw_textured_triangle(ox + 63, oy + 63, 60, 60, ox + 63, oy + 10, 50, 8, ox + 12, oy + 63, 9, 55, 0, 0,
                              uint16_t(kPage15));
}

void shaded_textured(const RenderBackend* b, int ox, int oy) {
    b->draw_shaded_textured_triangle(ox + 0, oy + 0, 0, 0, 0x808080, ox + 64, oy + 0, 64, 0, 0x20C0FF, ox + 0,
                                     oy + 64, 0, 64, 0xFF4010, CLUT8_X, CLUT8_Y, uint16_t(kPage8), 0);
    // The other half of the square. The shared corners repeat the colours of the first triangle,
    // but the final 1 selects raw texels, so here the vertex colours should make no difference.
    b->draw_shaded_textured_triangle(ox + 64, oy + 0, 64, 0, 0x20C0FF, ox + 0, oy + 64, 0, 64, 0xFF4010, ox + 64,
                                     oy + 64, 64, 64, 0x808080, CLUT8_X, CLUT8_Y, uint16_t(kPage8), 1);
}

void scaled_rects(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    // Stretches 32 x 16 texels over 64 x 32 pixels, two pixels per texel each way; the next call
    // maps one to one.
    b->draw_textured_rect_scaled(ox + 0, oy + 0, 64, 32, 0, 0, 32, 16, CLUT4_X, CLUT4_Y, uint16_t(kPage4));
    b->draw_textured_rect_scaled(ox + 0, oy + 32, 64, 32, 0, 0, 64, 32, 0, 0, uint16_t(kPage15));
}

void texture_window(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    // mask x 3 (32 texels), mask y 1 (8 texels), offset x 1, offset y 1
    b->set_texture_window(3u | 1u << 5 | 1u << 10 | 1u << 15);
    // By the usual window rule the masked coordinate bits are replaced by the offset bits. Mask 3
    // covers the value 24 and offset 1 supplies 8, so u 20 becomes (20 & ~24) | 8 = 12. The
    // rectangle and the quad take different drawing paths and must both follow this.
    b->draw_textured_rect(ox + 0, oy + 0, 64, 32, 0, 0, CLUT4_X, CLUT4_Y, uint16_t(kPage4));
    quad(b, ox + 0, oy + 32, 64, 32, 0, 0, 64, 32, CLUT8_X, CLUT8_Y, kPage8);
}

void texture_window_15(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    // Offset bits outside the mask drop out. In x, mask 1 keeps only the low bit of offset 7, so
    // the 8 in u is always on; in y, mask 2 and offset 5 share no bit, so the 16 in v is always
    // off. Texel (20, 20) reads (28, 4).
    b->set_texture_window(1u | 2u << 5 | 7u << 10 | 5u << 15);
    b->draw_textured_rect(ox + 0, oy + 0, 64, 64, 0, 0, 0, 0, uint16_t(kPage15));
}

void set_mask_then_check(const RenderBackend* b, int ox, int oy) {
    b->set_mask_bits(1, 0);
    b->draw_flat_rect(ox + 4, oy + 4, 30, 30, rgb15(31, 0, 0));
    // From here on, pixels with bit 15 are protected: the red square just drawn and the marked
    // parts of the background. The green square is drawn without setting the bit, so the blue
    // triangle may still cover it.
    b->set_mask_bits(0, 1);
    b->draw_flat_rect(ox + 20, oy + 20, 40, 40, rgb15(0, 31, 0));
    b->draw_flat_triangle(ox + 0, oy + 0, ox + 63, oy + 0, ox + 0, oy + 63, rgb15(0, 0, 31));
}

void check_mask_semi(const RenderBackend* b, int ox, int oy) {
    // The background's own mask bits protect its pixels; semi-transparent drawing over them.
    b->set_mask_bits(0, 1);
    b->set_semi_transparency(1, 1);
    b->draw_flat_rect(ox + 0, oy + 0, 64, 32, rgb15(10, 10, 10));
    raw_mod(b);
    b->set_semi_transparency(1, 2);
    b->draw_textured_rect(ox + 0, oy + 32, 64, 32, 0, 0, CLUT4_X, CLUT4_Y, uint16_t(kPage4));
}

void set_and_check(const RenderBackend* b, int ox, int oy) {
    // With both settings on, a pixel is protected as soon as it is drawn, so the first shape to
    // reach it wins. The second square leaves columns and rows 20 to 39 to the first, and the
    // sprite fills only what neither has taken.
    b->set_mask_bits(1, 1);
    b->draw_flat_rect(ox + 0, oy + 0, 40, 40, rgb15(5, 25, 5));
    b->draw_flat_rect(ox + 20, oy + 20, 40, 40, rgb15(25, 5, 5));
    raw_mod(b);
    b->draw_textured_rect(ox + 10, oy + 30, 54, 34, 0, 0, 0, 0, uint16_t(kPage15));
}

void fills(const RenderBackend* b, int ox, int oy) {
    b->set_mask_bits(1, 1);  // fills ignore both
    b->fill_rect(ox + 0, oy + 0, 32, 64, rgb15(7, 14, 21));
    b->fill_rect(ox + 40, oy + 8, 16, 16, rgb15(31, 31, 31));
    b->fill_rect(ox + 40, oy + 40, 0, 16, rgb15(31, 0, 0));  // empty
}

void copies(const RenderBackend* b, int ox, int oy) {
    // The target begins 8 pixels inside the 32-pixel source, so the result depends on the order in
    // which pixels are read and written, and the renderers have to agree on it.
    b->copy_rect(ox + 0, oy + 0, ox + 8, oy + 0, 32, 8);     // overlapping along the row
    b->copy_rect(ox + 0, oy + 20, ox + 4, oy + 16, 32, 16);  // overlapping, upward
    b->set_mask_bits(1, 0);
    b->copy_rect(ox + 40, oy + 40, ox + 10, oy + 40, 20, 20);
    b->set_mask_bits(0, 1);
    // The source, columns 0 to 23, includes part of the block just copied to columns 10 to 29, so
    // it also carries mask bits set by the previous copy.
    b->copy_rect(ox + 0, oy + 40, ox + 40, oy + 40, 24, 24);  // masked background pixels stay
}

void lines(const RenderBackend* b, int ox, int oy) {
    b->draw_line(ox + 2, oy + 2, ox + 60, oy + 2, rgb15(31, 31, 31));
    b->draw_line(ox + 5, oy + 5, ox + 5, oy + 60, rgb15(31, 0, 31));
    // Odd lengths along the major axis: no step falls exactly half-way between two rows, where
    // rasterisers may break the tie either way.
    b->draw_shaded_line(ox + 10, oy + 62, rgb15(0, 0, 0), ox + 63, oy + 50, rgb15(31, 20, 10));
    b->draw_line(ox + 61, oy + 10, ox + 20, oy + 40, rgb15(2, 30, 4));
    b->set_semi_transparency(1, 1);
    // Crosses the slanted line above near column 34, so the blend also runs over a pixel that
    // another line has just drawn.
    b->draw_line(ox + 10, oy + 30, ox + 60, oy + 30, rgb15(8, 8, 8));
}

void mixed_batches(const RenderBackend* b, int ox, int oy) {
    // Opaque textured, semi-transparent textured and flat primitives interleaved: draw order.
    raw_mod(b);
    quad(b, ox + 0, oy + 0, 48, 48, 0, 0, 48, 48, CLUT4_X, CLUT4_Y, kPage4);
    b->set_semi_transparency(1, 0);
    quad(b, ox + 16, oy + 16, 48, 48, 0, 0, 48, 48, 0, 0, kPage15);
    // Blending goes off again while the shapes still overlap. A renderer that groups primitives by
    // state must nevertheless put the flat square over both quads, and the last small quad over
    // the first.
    b->set_semi_transparency(0, 0);
    b->draw_flat_rect(ox + 24, oy + 24, 16, 16, rgb15(0, 31, 31));
    quad(b, ox + 30, oy + 0, 16, 16, 0, 0, 16, 16, CLUT8_X, CLUT8_Y, kPage8);
}

// The edits stay in VRAM, since nothing is seeded again between cases. Cases after this one in the
// table sample the changed 15-bit page, so moving this case changes their pictures as well.
void draw_into_textures(const RenderBackend* b, int ox, int oy) {
    // Draw, fill and copy into a texture page and a CLUT, then sample them: the sampled texels
    // must be the ones just written.
    b->set_draw_area(640, 0, 1023, 511);
    // Reaches texels 8 to 15 each way of the 15-bit page at x 768. The wider draw area set just
    // before is needed, as the cell's own would clip this away.
    b->draw_flat_rect(768 + 8, 8, 8, 8, rgb15(31, 0, 0));
    b->set_draw_area(ox, oy, ox + 63, oy + 63);
    b->copy_rect(ox + 0, oy + 48, 768 + 32, 32, 16, 16);  // untouched background into the page
    // Turns entries 2 and 3 of the 4-bit palette green. The page holding the indices is unchanged,
    // so a renderer that keeps decoded textures has to notice the palette write by itself.
    b->fill_rect(CLUT4_X + 2, CLUT4_Y, 2, 1, rgb15(0, 31, 0));
    raw_mod(b);
    b->draw_textured_rect(ox + 0, oy + 0, 32, 32, 0, 0, 0, 0, uint16_t(kPage15));
    b->draw_textured_rect(ox + 32, oy + 0, 32, 32, 0, 0, CLUT4_X, CLUT4_Y, uint16_t(kPage4));
    b->draw_textured_rect(ox + 0, oy + 32, 64, 16, 16, 16, 0, 0, uint16_t(kPage15));
}

// Sub-pixel positions in 16.16 VRAM pixels.
int sub(int whole, double fraction) { return int((double(whole) + fraction) * 65536.0); }

void precise_vertices(const RenderBackend* b, int ox, int oy) {
    // The precise corners come before the draw they belong to, in the same vertex order as its
    // whole-pixel corners. Each is a 16.16 value: 10.25 is passed as 671744.
    b->set_precise_triangle(1, sub(ox + 2, 0.25), sub(oy + 3, 0.5), sub(ox + 60, 0.75), sub(oy + 8, 0.25),
                            sub(ox + 19, 0.5), sub(oy + 50, 0.75));
    b->draw_flat_triangle(ox + 2, oy + 3, ox + 60, oy + 8, ox + 19, oy + 50, rgb15(28, 9, 3));
    b->set_precise_triangle(1, sub(ox + 62, 0.5), sub(oy + 20, 0.25), sub(ox + 62, 0.5), sub(oy + 62, 0.5),
                            sub(ox + 21, 0.75), sub(oy + 62, 0.5));
    b->draw_gouraud_triangle(ox + 62, oy + 20, rgb15(31, 0, 0), ox + 62, oy + 62, rgb15(0, 31, 0), ox + 21, oy + 62,
                             rgb15(0, 0, 31));
    raw_mod(b);
    b->set_precise_triangle(1, sub(ox + 1, 0.5), sub(oy + 30, 0.5), sub(ox + 40, 0.25), sub(oy + 33, 0.75),
                            sub(ox + 4, 0.75), sub(oy + 63, 0.25));
    b->draw_textured_triangle(ox + 1, oy + 30, 0, 0, ox + 40, oy + 33, 39, 0, ox + 4, oy + 63, 0, 33, 0, 0,
                              uint16_t(kPage15));
}

// A quad whose right side lies twice as far as its left (perspective weight q halves).
void perspective_quads(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    // One weight per vertex, in draw order: 1 on the left, 0.5 on the right. Halfway along the top
    // edge u is (63 * 0.5 / 2) / 0.75 = 21, where plain interpolation would give 31.5.
    b->set_perspective_triangle(1, 1.0f, 0.5f, 1.0f);
    b->draw_textured_triangle(ox + 0, oy + 0, 0, 0, ox + 63, oy + 0, 63, 0, ox + 0, oy + 63, 0, 63, 0, 0,
                              uint16_t(kPage15));
    // This triangle starts at the top right, hence the changed order. The two shared corners must
    // keep the weights they had above, or the texture would break along the diagonal.
    b->set_perspective_triangle(1, 0.5f, 1.0f, 0.5f);
    b->draw_textured_triangle(ox + 63, oy + 0, 63, 0, ox + 0, oy + 63, 0, 63, ox + 63, oy + 63, 63, 63, 0, 0,
                              uint16_t(kPage15));
}

void bilinear(const RenderBackend* b, int ox, int oy) {
    raw_mod(b);
    b->set_texture_filter(1);
    b->draw_textured_rect_scaled(ox + 0, oy + 0, 64, 32, 0, 0, 32, 16, 0, 0, uint16_t(kPage15));
    // Magnifies texels 8 to 40 by 8 to 24 twofold through the palette. The filter has to mix
    // looked-up colours, as a mix of 8-bit indices would point at unrelated entries.
    b->draw_textured_rect_scaled(ox + 0, oy + 32, 64, 32, 8, 8, 40, 24, CLUT8_X, CLUT8_Y, uint16_t(kPage8));
}

// An entry's position is both its cell number and its place in the drawing order. The flags name
// the differences renderer_corpus_compare accepts for that cell; the casts are needed because
// combining enum values gives an integer. A flag that is broader than necessary hides real
// differences in its case.
const CorpusCase kCases[] = {
    {"flat triangles", CORPUS_EDGE, flat_triangles},
    {"flat semi 0", CORPUS_EDGE, flat_semi<0>},
    {"flat semi 1", CORPUS_EDGE, flat_semi<1>},
    {"flat semi 2", CORPUS_EDGE, flat_semi<2>},
    {"flat semi 3", CorpusTolerance(CORPUS_EDGE | CORPUS_CHANNEL_1), flat_semi<3>},
    {"gouraud", CorpusTolerance(CORPUS_SAMPLED | CORPUS_CHANNEL_1), gouraud},
    {"gouraud semi", CorpusTolerance(CORPUS_SAMPLED | CORPUS_CHANNEL_1), gouraud_semi},
    {"flat rectangles", CORPUS_EXACT, flat_rects},
    {"4-bit sprites", CORPUS_TEXEL_MASK, sprite4_raw},
    {"8-bit sprites", CORPUS_TEXEL_MASK, sprite8_raw},
    {"15-bit sprites", CORPUS_TEXEL_MASK, sprite15_raw},
    {"modulated sprites", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_MODULATION), sprite_modulated},
    {"sprite semi 0", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), sprite_semi<0>},
    {"sprite semi 1", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), sprite_semi<1>},
    {"sprite semi 2", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), sprite_semi<2>},
    {"sprite semi 3", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), sprite_semi<3>},
    {"textured quads", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_EDGE), quads_raw},
    {"textured quads semi", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1 | CORPUS_EDGE), quads_semi},
    {"textured triangles", CorpusTolerance(CORPUS_SAMPLED | CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), textured_triangles_raw},
    {"shaded textured", CorpusTolerance(CORPUS_SAMPLED | CORPUS_TEXEL_MASK | CORPUS_MODULATION), shaded_textured},
    {"scaled rectangles", CORPUS_TEXEL_MASK, scaled_rects},
    {"texture window", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_EDGE), texture_window},
    {"texture window 15-bit", CORPUS_TEXEL_MASK, texture_window_15},
    {"set mask then check", CORPUS_EDGE, set_mask_then_check},
    {"check mask semi", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), check_mask_semi},
    {"set and check", CORPUS_TEXEL_MASK, set_and_check},
    {"fills", CORPUS_EXACT, fills},
    {"copies", CORPUS_EXACT, copies},
    {"lines", CorpusTolerance(CORPUS_CHANNEL_1 | CORPUS_EDGE), lines},
    {"mixed batches", CorpusTolerance(CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1 | CORPUS_EDGE), mixed_batches},
    {"drawing into textures", CORPUS_TEXEL_MASK, draw_into_textures},
    {"precise vertices", CorpusTolerance(CORPUS_SAMPLED | CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), precise_vertices},
    {"perspective", CorpusTolerance(CORPUS_SAMPLED | CORPUS_TEXEL_MASK | CORPUS_CHANNEL_1), perspective_quads},
    {"bilinear", CorpusTolerance(CORPUS_SAMPLED | CORPUS_TEXEL_MASK | CORPUS_FILTERED), bilinear},
};
constexpr int kCaseCount = int(sizeof(kCases) / sizeof(kCases[0]));
static_assert(kCaseCount <= CORPUS_COLUMNS * CORPUS_ROWS, "every case has a cell");

}  // namespace

int renderer_corpus_count(void) { return kCaseCount; }
// The index is not checked and must lie between 0 and renderer_corpus_count() - 1.
const CorpusCase& renderer_corpus_case(int index) { return kCases[index]; }

// Cells fill the grid row by row from (0, CORPUS_TOP). cell_index does the reverse, so a change of
// layout has to be made in both.
void renderer_corpus_cell(int index, int* ox, int* oy) {
    *ox = (index % CORPUS_COLUMNS) * CORPUS_CELL;
    *oy = CORPUS_TOP + (index / CORPUS_COLUMNS) * CORPUS_CELL;
}

// Undoes the blend, mask, window, modulation and filter settings a previous case may have left, so
// that a case starts from known values. The draw area corners are inclusive, which is why callers
// pass the last pixel and not one past it. The offset is zero because cases add their cell's
// origin themselves.
void renderer_corpus_reset_state(const RenderBackend* b, int x0, int y0, int x1, int y1) {
    b->set_semi_transparency(0, 0);
    b->set_mask_bits(0, 0);
    b->set_texture_window(0);
    b->set_color_modulation(128, 128, 128, 0);
    b->set_texture_filter(0);
    b->set_draw_area(x0, y0, x1, y1);
    b->set_draw_offset(0, 0);
}

void renderer_corpus_seed(const RenderBackend* b) {
    std::vector<uint16_t> words;
    words.resize(16 * 64);
    for (int v = 0; v < 64; ++v)
        for (int w = 0; w < 16; ++w) {
            uint16_t word = 0;
            // Packs four indices into a word with the leftmost texel in the lowest bits: indices
            // 1, 2, 3, 4 give 0x4321.
            for (int k = 0; k < 4; ++k) word |= uint16_t(tex4_index(w * 4 + k, v) << (4 * k));
            words[size_t(v * 16 + w)] = word;
        }
    upload(b, TEX4_PAGE_INDEX * 64, 0, 16, 64, words);
    // The buffer is resized for each upload so that its words match the rectangle exactly. Here a
    // word holds two texels, the left one in the low byte.
    words.assign(32 * 64, 0);
    for (int v = 0; v < 64; ++v)
        for (int w = 0; w < 32; ++w)
            words[size_t(v * 32 + w)] = uint16_t(tex8_index(w * 2, v) | tex8_index(w * 2 + 1, v) << 8);
    upload(b, TEX8_PAGE_INDEX * 64, 0, 32, 64, words);
    words.assign(64 * 64, 0);
    for (int v = 0; v < 64; ++v)
        for (int u = 0; u < 64; ++u) words[size_t(v * 64 + u)] = tex15_texel(u, v);
    upload(b, TEX15_PAGE_INDEX * 64, 0, 64, 64, words);
    words.assign(16, 0);
    for (int i = 0; i < 16; ++i) words[size_t(i)] = clut4_entry(i);
    upload(b, CLUT4_X, CLUT4_Y, 16, 1, words);
    words.assign(256, 0);
    for (int i = 0; i < 256; ++i) words[size_t(i)] = clut8_entry(i);
    upload(b, CLUT8_X, CLUT8_Y, 256, 1, words);
    // The background of the cell area, in row bands as a game's uploads would come.
    const int width = CORPUS_COLUMNS * CORPUS_CELL, height = CORPUS_ROWS * CORPUS_CELL;
    words.assign(size_t(width) * CORPUS_CELL, 0);
    for (int band = 0; band < CORPUS_ROWS; ++band) {
        // The pattern is given absolute rows, not rows within the band, so the bands join without
        // a seam and match what the comparison computes later.
        for (int y = 0; y < CORPUS_CELL; ++y)
            for (int x = 0; x < width; ++x)
                words[size_t(y * width + x)] = background(x, CORPUS_TOP + band * CORPUS_CELL + y);
        upload(b, 0, CORPUS_TOP + band * CORPUS_CELL, width, CORPUS_CELL, words);
    }
    (void)height;
}

// Seeds the textures and background once, then gives each case its own clip rectangle and fresh
// state before drawing it. To compare two renderers, run this on each with its own VRAM and pass
// both images to renderer_corpus_compare. The seed must come first, because cases sample and blend
// with what it uploads.
void renderer_corpus_run(const RenderBackend* b) {
    renderer_corpus_seed(b);
    for (int i = 0; i < kCaseCount; ++i) {
        int ox, oy;
        renderer_corpus_cell(i, &ox, &oy);
        renderer_corpus_reset_state(b, ox, oy, ox + CORPUS_CELL - 1, oy + CORPUS_CELL - 1);
        kCases[i].run(b, ox, oy);
    }
    // Fills that wrap around VRAM's edges land in the free band, the corners and the right edge.
    renderer_corpus_reset_state(b, 0, 0, 1023, 511);
    // Ten rows from 505 run to 514, so the last three continue at rows 0 to 2; the columns pass
    // 1023 in the same way.
    b->fill_rect(1010, 505, 20, 10, rgb15(31, 16, 8));
    b->fill_rect(-8, 480, 16, 4, rgb15(2, 31, 2));
    b->fill_rect(900, 200, 1500, 3, rgb15(9, 9, 31));
}

namespace {

// The case whose cell holds (x, y), or -1.
int cell_index(int x, int y) {
    // A negative x is not caught here, so callers must rule it out first, as near_neighbour does.
    if (x >= CORPUS_COLUMNS * CORPUS_CELL || y < CORPUS_TOP || y >= CORPUS_TOP + CORPUS_ROWS * CORPUS_CELL) return -1;
    const int index = (y - CORPUS_TOP) / CORPUS_CELL * CORPUS_COLUMNS + x / CORPUS_CELL;
    // Grid cells after the last case count as outside, and there the comparison allows no
    // difference at all.
    return index < kCaseCount ? index : -1;
}

bool within_tolerance(int32_t tol, uint16_t e, uint16_t a) {
    // Bit 15 has to match, with one exception in one direction: under CORPUS_TEXEL_MASK the actual
    // word may have it where the expected one does not. Expected 1234 with actual 9234 passes this
    // step; the reverse fails.
    if ((e & 0x8000) != (a & 0x8000) && !((tol & CORPUS_TEXEL_MASK) && (a & 0x8000))) return false;
    for (int shift = 0; shift < 15; shift += 5) {
        const int de = std::abs(int((e >> shift) & 31) - int((a >> shift) & 31));
        // The widest flag present wins and the allowances do not add up. Each channel is judged
        // alone: red 31 against 29 is a difference of 2, accepted with CORPUS_MODULATION but not
        // with CORPUS_CHANNEL_1.
        const int allowed = (tol & CORPUS_FILTERED) ? 8 : (tol & CORPUS_MODULATION) ? 2 : (tol & CORPUS_CHANNEL_1) ? 1 : 0;
        if (de > allowed) return false;
    }
    return true;
}

// Whether a word is within tolerance of one of the expected words around (x, y) in the same cell.
bool near_neighbour(int32_t tol, const uint16_t* expected, int x, int y, uint16_t a) {
    // Neighbours in another cell are skipped, so the picture of an adjoining case can't excuse a
    // wrong pixel at the border.
    const int index = cell_index(x, y);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= 1024 || ny >= 512 || cell_index(nx, ny) != index)
                continue;
            if (within_tolerance(tol, expected[ny * 1024 + nx], a)) return true;
        }
    return false;
}

}  // namespace

// Pixels of a sampled case that may be off by more than the neighbourhood allows.
constexpr int64_t kSampledBudget = int64_t(CORPUS_CELL) * CORPUS_CELL * CORPUS_SAMPLED_SLACK / 100;

// Both images are 1024 x 512 words. A differing pixel is tried against the case's tolerance, then
// for sampled cases against its neighbours, then charged to the cell's budget; only when all of
// these fail is it reported. A second pass over the sampled cases compares how much of each cell
// was drawn.
CorpusDiff renderer_corpus_compare(const uint16_t* expected, const uint16_t* actual) {
    CorpusDiff diff;
    // The extra slot at the end counts pixels that belong to no case.
    diff.per_case.assign(size_t(kCaseCount) + 1, 0);
    std::vector<int64_t> edge(size_t(kCaseCount), 0), drawn_e(size_t(kCaseCount), 0), drawn_a(size_t(kCaseCount), 0);
    auto note = [&diff](int index, int x, int y, uint16_t e, uint16_t a) {
        ++diff.beyond_tolerance;
        ++diff.per_case[index >= 0 ? size_t(index) : size_t(kCaseCount)];
        // Only the first 40 differences are kept as text, while the counters above go on counting.
        if (diff.first.size() < 40) {
            char line[160];
            std::snprintf(line, sizeof line, "(%d,%d) %s: expected %04X, got %04X", x, y,
                          index >= 0 ? kCases[index].name : "outside the cells", e, a);
            diff.first.push_back(line);
        }
    };
    for (int y = 0; y < 512; ++y) {
        for (int x = 0; x < 1024; ++x) {
            const uint16_t e = expected[y * 1024 + x], a = actual[y * 1024 + x];
            const int index = cell_index(x, y);
            const int32_t tol = index >= 0 ? kCases[index].tolerance : CORPUS_EXACT;
            if (tol & CORPUS_SAMPLED) {
                // Counted before the equality test below, because matching pixels belong to the
                // drawn area too. A shape pixel that happens to equal the background is not
                // counted, on either side.
                drawn_e[size_t(index)] += e != background(x, y);
                drawn_a[size_t(index)] += a != background(x, y);
            }
            if (e == a) continue;
            if (within_tolerance(tol, e, a) || ((tol & CORPUS_SAMPLED) && near_neighbour(tol, expected, x, y, a))) {
                ++diff.within_tolerance;
            } else if ((tol & CORPUS_SAMPLED) && edge[size_t(index)] < kSampledBudget) {
                // Budgets are spent in scan order. Once a cell's is used up, further pixels of
                // this kind are reported, so a few stray edge pixels pass but a misplaced shape
                // does not.
                ++edge[size_t(index)];
                ++diff.within_tolerance;
            } else if (!(tol & CORPUS_SAMPLED) && (tol & CORPUS_EDGE) && edge[size_t(index)] < CORPUS_EDGE_BUDGET) {
                ++edge[size_t(index)];
                ++diff.within_tolerance;
            } else {
                note(index, x, y, e, a);
            }
        }
    }
    for (int i = 0; i < kCaseCount; ++i) {
        if (!(kCases[i].tolerance & CORPUS_SAMPLED)) continue;
        const int64_t e = drawn_e[size_t(i)], a = drawn_a[size_t(i)];
        // Compares the two drawn areas as a percentage of the expected one, without dividing. If
        // the reference drew nothing, a single drawn pixel is already too much.
        if (std::abs(e - a) * 100 > e * CORPUS_SAMPLED_SLACK) {
            int ox, oy;
            renderer_corpus_cell(i, &ox, &oy);
            // Reuses the pixel report with the cell's origin as position and the two pixel counts
            // in place of colours, printed in hex: 2000 drawn pixels appear as 07D0.
            note(i, ox, oy, uint16_t(e), uint16_t(a));
        }
    }
    return diff;
}

// Expects a result of renderer_corpus_compare, whose per_case has one slot more than there are
// cases; the loop runs to the count inclusive to reach it. The text is empty when nothing went
// beyond tolerance.
std::string renderer_corpus_report(const CorpusDiff& d) {
    std::string text;
    for (const std::string& line : d.first) text += line + "\n";
    for (int i = 0; i <= renderer_corpus_count(); ++i)
        if (d.per_case[size_t(i)])
            text += std::string(i < renderer_corpus_count() ? renderer_corpus_case(i).name : "outside") + ": " +
                    std::to_string(d.per_case[size_t(i)]) + "\n";
    return text;
}

std::string renderer_corpus_describe_cell(int index, const uint16_t* expected, const uint16_t* actual) {
    int ox, oy;
    renderer_corpus_cell(index, &ox, &oy);
    std::string out;
    char line[64];
    for (int y = oy; y < oy + CORPUS_CELL; ++y)
        for (int x = ox; x < ox + CORPUS_CELL; ++x) {
            const uint16_t e = expected[y * 1024 + x], a = actual[y * 1024 + x];
            const int32_t tol = kCases[index].tolerance;
            // The same tests as in the comparison but without its budgets, so this also lists
            // pixels that were let through there as edge noise.
            if (e == a || within_tolerance(tol, e, a) || ((tol & CORPUS_SAMPLED) && near_neighbour(tol, expected, x, y, a)))
                continue;
            std::snprintf(line, sizeof line, "  (%d,%d) %04X %04X\n", x - ox, y - oy, e, a);
            out += line;
        }
    return out;
}

/* Movie filters */

std::vector<uint32_t> renderer_corpus_fmv_frame(void) {
    std::vector<uint32_t> frame(size_t(CORPUS_FMV_W) * CORPUS_FMV_H);
    for (int y = 0; y < CORPUS_FMV_H; ++y)
        for (int x = 0; x < CORPUS_FMV_W; ++x) {
            uint32_t r, g, b;
            if (x < CORPUS_FMV_W / 2) {  // blocks of 3 x 3 texels: hard edges
                // The block number runs diagonally through red, green, blue and yellow, so
                // neighbouring blocks always differ and each border is a hard step.
                const int k = (x / 3 + y / 3) % 4;
                r = k == 0 || k == 3 ? 255 : 0;
                g = k == 1 || k == 3 ? 255 : 0;
                b = k == 2 ? 255 : 40;
            } else {  // ramps
                r = uint32_t((x - CORPUS_FMV_W / 2) * 255 / (CORPUS_FMV_W / 2 - 1));
                g = uint32_t(y * 255 / (CORPUS_FMV_H - 1));
                // Blue alternates from pixel to pixel, the finest detail the frame can hold, so
                // any blending between texels shows there.
                b = (x + y) % 2 ? 200 : 60;
            }
            frame[size_t(y) * CORPUS_FMV_W + size_t(x)] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return frame;
}

namespace {

// Colours stay in floating point until the final rounding, so intermediate steps add no rounding
// of their own.
struct Rgb {
    double c[3];
};

// Positions outside the frame repeat its edge texel, which lets the filters take taps beyond the
// border without checks of their own.
Rgb texel(const std::vector<uint32_t>& f, int x, int y) {
    x = std::clamp(x, 0, CORPUS_FMV_W - 1);
    y = std::clamp(y, 0, CORPUS_FMV_H - 1);
    const uint32_t p = f[size_t(y) * CORPUS_FMV_W + size_t(x)];
    return Rgb{{double(p >> 16 & 255), double(p >> 8 & 255), double(p & 255)}};
}

// Bilinear lookup at texel-space position (px, py), clamped to the edge.
Rgb bilinear_at(const std::vector<uint32_t>& f, double px, double py) {
    // Texel centres lie at half positions, hence the shift: px 3.5 gives texel 3 alone, and px 4.0
    // gives equal parts of texels 3 and 4.
    const double sx = px - 0.5, sy = py - 0.5;
    const int x0 = int(std::floor(sx)), y0 = int(std::floor(sy));
    const double fx = sx - x0, fy = sy - y0;
    Rgb out{};
    const Rgb a = texel(f, x0, y0), b = texel(f, x0 + 1, y0), c = texel(f, x0, y0 + 1), d = texel(f, x0 + 1, y0 + 1);
    for (int i = 0; i < 3; ++i)
        out.c[i] = (a.c[i] * (1 - fx) + b.c[i] * fx) * (1 - fy) + (c.c[i] * (1 - fx) + d.c[i] * fx) * fy;
    return out;
}

// Catmull-Rom weights (a = -0.5) of the four taps around t1 at fraction f.
void cubic_weights(double f, double w[4]) {
    // At f = 0 the weights are 0, 1, 0, 0, so a texel centre is reproduced exactly. At f = 0.5
    // they are -0.0625, 0.5625, 0.5625, -0.0625, which add up to 1; the negative outer ones can
    // push a result outside 0 to 255.
    w[0] = f * (-0.5 + f * (1.0 - 0.5 * f));
    w[1] = 1.0 + f * f * (-2.5 + 1.5 * f);
    w[2] = f * (0.5 + f * (2.0 - 1.5 * f));
    w[3] = f * f * (-0.5 + 0.5 * f);
}

// Moves a position toward its texel's centre so that a bilinear lookup blends only in a narrow
// strip between texels. At scale 4 the band is 0.375: position 10.2 becomes 10.5, the pure texel,
// while 10.95 becomes 10.8. A scale of 1 or less gives no band and leaves the position as it was,
// apart from the final clamp.
double sharp_axis(double pos, double scale, double lo, double hi) {
    scale = std::max(scale, 1.0);
    const double tf = std::floor(pos), cd = pos - tf - 0.5, band = 0.5 - 0.5 / scale;
    const double f = (cd - std::clamp(cd, -band, band)) * scale + 0.5;
    return std::clamp(tf + f, lo, hi);
}

}  // namespace

std::vector<uint32_t> renderer_corpus_fmv_expected(int filter, int out_w, int out_h) {
    const std::vector<uint32_t> f = renderer_corpus_fmv_frame();
    std::vector<uint32_t> out(size_t(out_w) * size_t(out_h));
    const double W = CORPUS_FMV_W, H = CORPUS_FMV_H;
    for (int Y = 0; Y < out_h; ++Y)
        for (int X = 0; X < out_w; ++X) {
            // Texel-space position: texel centres at the window's edges.
            const double px = 0.5 + (X + 0.5) / out_w * (W - 1), py = 0.5 + (Y + 0.5) / out_h * (H - 1);
            Rgb c{};
            if (filter == 0) {
                // The texel whose square contains the position, with no blending.
                c = texel(f, int(std::floor(px)), int(std::floor(py)));
            } else if (filter == 1) {
                c = bilinear_at(f, px, py);
            } else if (filter == 2) {
                // The scales are output pixels per texel; W and H are doubles, so the divisions
                // keep their fractions.
                c = bilinear_at(f, sharp_axis(px, out_w / W, 0.5, W - 0.5), sharp_axis(py, out_h / H, 0.5, H - 0.5));
            } else {
                // The nearest texel centre at or before the position, so the fractions passed to
                // cubic_weights lie from 0 up to but not including 1.
                const double tx = std::floor(px - 0.5) + 0.5, ty = std::floor(py - 0.5) + 0.5;
                double wx[4], wy[4];
                cubic_weights(px - tx, wx);
                cubic_weights(py - ty, wy);
                const int x1 = int(tx - 0.5), y1 = int(ty - 0.5);
                for (int j = 0; j < 4; ++j)
                    for (int i = 0; i < 4; ++i) {
                        // Taps run from one texel before the base to two after it, on both axes.
                        const Rgb t = texel(f, x1 - 1 + i, y1 - 1 + j);
                        for (int k = 0; k < 3; ++k) c.c[k] += t.c[k] * wx[i] * wy[j];
                    }
            }
            uint32_t p = 0;
            // Clamping is needed because the cubic filter can overshoot. Red goes in first and
            // ends up highest, giving 0x00RRGGBB with an empty top byte, unlike the source frame.
            for (int k = 0; k < 3; ++k) p = p << 8 | uint32_t(std::clamp(std::lround(c.c[k]), 0L, 255L));
            out[size_t(Y) * size_t(out_w) + size_t(X)] = p;
        }
    return out;
}

// Counts pixels, not channels: the inner loop stops at the first channel that is off by more than
// the tolerance. The top byte is not compared, so an alpha value there does not matter.
int64_t renderer_corpus_fmv_differences(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual,
                                        int tolerance) {
    int64_t n = 0;
    for (size_t i = 0; i < expected.size() && i < actual.size(); ++i)
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int(expected[i] >> shift & 255) - int(actual[i] >> shift & 255);
            if (d > tolerance || d < -tolerance) {
                ++n;
                break;
            }
        }
    // If the sizes differ, each pixel without a partner counts as a difference, so a short or
    // empty picture can't pass as equal.
    return n + int64_t(expected.size() > actual.size() ? expected.size() - actual.size() : actual.size() - expected.size());
}

