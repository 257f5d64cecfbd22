// A corpus of GPU primitives for comparing renderer backends: the same calls are made on two
// backends' tables and their VRAM afterwards is compared word for word.
//
// renderer_corpus_run seeds VRAM with textures, CLUTs and a background through vram_transfer_in,
// then runs every case in its own 64 x 64 cell of the top-left 640 x 448 area (below a 16-row
// band kept free for wrapped fills). Each case starts from the reset drawing state: draw area =
// its cell, no semi-transparency, mask bits off, no texture window, neutral modulation, nearest
// filtering. Textures live at x >= 640; the cells never sample each other.
//
// Each case carries a tolerance class: exact cases must match word for word; the others may
// differ in the ways a hardware rasteriser legitimately differs from the software one
// (renderer_corpus_compare tells which).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/gpu_render.h"

// Tolerances are flags.
enum CorpusTolerance : int32_t {
    CORPUS_EXACT = 0,
    // Colours interpolated across a primitive (Gouraud shading, modulated textures): each 5-bit
    // channel may differ by 1; coverage must match.
    CORPUS_CHANNEL_1 = 1,
    // Textured pixels: the hardware renderers write a texel's STP bit as the pixel's mask bit,
    // the software renderer writes set-mask alone. Bit 15 may be set where the software left it
    // clear.
    CORPUS_TEXEL_MASK = 2,
    // Triangles and lines: a few pixels along edges and at sharp apexes are covered by one
    // rasteriser and not the other (the software renderer walks edges at integer rows, the
    // hardware samples a hair below and right of each pixel position), a line step half-way
    // between rows may go either way, and the software renderer's span-end interpolation in
    // single precision can land a texel short (u = 47 x (1 / 47) = 0.99999994). Up to
    // CORPUS_EDGE_BUDGET such pixels per case.
    CORPUS_EDGE = 4,
    // Attributes that change along both axes of a triangle (Gouraud colours, texture coordinates
    // of rotated, sub-pixel or perspective triangles): the software renderer interpolates between
    // edge points snapped to whole pixels, the hardware at each pixel, so a pixel may take its
    // neighbour's value. Each word must be within the case's channel tolerance of the expected
    // word at its place or at one of its eight neighbours; up to CORPUS_SAMPLED_SLACK percent of
    // the cell may be off further (a texel one step over where the texture changes from texel to
    // texel), and the numbers of pixels drawn must agree within CORPUS_SAMPLED_SLACK percent.
    CORPUS_SAMPLED = 8,
    // Modulated textures: the software renderer keeps 5 bits of the modulation colour
    // ((texel x (m >> 3)) >> 4), the hardware 8 (texel / 31 x m / 255 x 2): channels may differ by 2.
    CORPUS_MODULATION = 16,
    // Bilinear filtering: at an internal scale above 1 the pixel kept for VRAM is sampled a
    // quarter pixel from where the software renderer samples, between texels that may be far
    // apart in colour: channels may differ by 8.
    CORPUS_FILTERED = 32,
};

enum : int32_t { CORPUS_EDGE_BUDGET = 48, CORPUS_SAMPLED_SLACK = 3 };

struct CorpusCase {
    const char* name;
    CorpusTolerance tolerance;
    // ox, oy: the cell's top-left corner in VRAM.
    void (*run)(const RenderBackend* b, int ox, int oy);
};

enum : int32_t {
    CORPUS_CELL = 64,
    CORPUS_COLUMNS = 10,
    CORPUS_TOP = 16,  // rows above the cells, for wrapped fills
    CORPUS_ROWS = 7,
};

int renderer_corpus_count(void);
const CorpusCase& renderer_corpus_case(int index);
// The cell of a case: top-left corner.
void renderer_corpus_cell(int index, int* ox, int* oy);

// Resets the drawing state as every case expects it, with the draw area x0..x1, y0..y1.
void renderer_corpus_reset_state(const RenderBackend* b, int x0, int y0, int x1, int y1);
// Seeds textures, CLUTs and backgrounds (VRAM must already be bound through b->init).
void renderer_corpus_seed(const RenderBackend* b);
// Seeds and runs every case, then the band cases (wrapped fills and copies across cells).
void renderer_corpus_run(const RenderBackend* b);

// Differences between two VRAM images (1024 x 512 words), each judged by the tolerance of the case
// whose cell holds it (outside every cell: exact).
struct CorpusDiff {
    // Everything judged: per-case tolerances applied, budgets and drawn-pixel counts checked.
    int64_t beyond_tolerance = 0;   // words that differ more than their case allows
    int64_t within_tolerance = 0;   // words that differ but within their case's tolerance
    std::vector<std::string> first;  // descriptions of the first differences beyond tolerance
    std::vector<int64_t> per_case;   // differences beyond tolerance per case (outside: last entry)
};
CorpusDiff renderer_corpus_compare(const uint16_t* expected, const uint16_t* actual);

// The first differences beyond tolerance, then each case that has any with its count.
std::string renderer_corpus_report(const CorpusDiff& d);

// Writes the differences of one case's cell as a text grid (expected/actual words) for debugging.
std::string renderer_corpus_describe_cell(int index, const uint16_t* expected, const uint16_t* actual);

// The movie filters of a presented CPU frame (nearest, bilinear, sharp bilinear, bicubic), for
// comparing a presenter's window with the filters' own formulas. The frame has hard colour edges
// and smooth ramps, so that the four filters give visibly different pictures when magnified.
enum : int32_t { CORPUS_FMV_W = 64, CORPUS_FMV_H = 192, CORPUS_FMV_FILTERS = 4 };
// 0xFFRRGGBB pixels, CORPUS_FMV_W x CORPUS_FMV_H.
std::vector<uint32_t> renderer_corpus_fmv_frame(void);
// The 0xRRGGBB picture that filter 0..3 gives when the frame fills out_w x out_h window pixels
// with texel centres at the window's edges (the presenter's half-texel inset).
std::vector<uint32_t> renderer_corpus_fmv_expected(int filter, int out_w, int out_h);
// Pixels whose channels differ by more than tolerance (of 255).
int64_t renderer_corpus_fmv_differences(const std::vector<uint32_t>& expected, const std::vector<uint32_t>& actual,
                                        int tolerance);
