// Quadrilaterals and the per-triangle precision set-up of GP0 command execution.
//
// A quad is drawn as triangles A, B, C and C, B, D, each tested for size on its own; axis-aligned
// quads may become one rectangle instead. Before each triangle the renderer is told its precise
// sub-pixel vertices and perspective weights, or that it has none.
#pragma once

#include <cstdint>

extern "C" {

// Quad commands 28-2B, 2C-2F, 38-3B and 3C-3F; they read the command buffer directly.
void gp0_exec_mono_quad(void);
void gp0_exec_textured_quad(void);
void gp0_exec_shaded_quad(void);
void gp0_exec_shaded_textured_quad(void);

// Sub-pixel positions for the triangle whose vertex words sit at command-buffer indices ia, ib,
// ic, drawn at the final screen positions xs, ys.
void prepare_precise_triangle(int ia, int ib, int ic, const int xs[3], const int ys[3]);
// Perspective weights for a textured triangle with those vertex words.
void prepare_texture_triangle(int ia, int ib, int ic);

// Perspective texture correction (off by default).
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
// Triangles the software renderer drew with perspective weights.
uint32_t gpu_texture_correction_hits(void);

}  // extern "C"
