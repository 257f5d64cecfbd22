// Quadrilaterals and triangle precision. Quad drawing is not built yet: quad commands are
// accepted and draw nothing. No precise vertices or perspective weights exist yet, so every
// triangle is drawn from its integer vertices.
#include "gpu/gpu_quads.h"

#include "gpu/gpu_render.h"

void gp0_exec_mono_quad(void) {}
void gp0_exec_textured_quad(void) {}
void gp0_exec_shaded_quad(void) {}
void gp0_exec_shaded_textured_quad(void) {}

// A triangle never inherits the previous one's data.
void prepare_precise_triangle(int, int, int, const int*, const int*) {
    gr_set_perspective_triangle(0, 0, 0, 0);
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
}

void prepare_texture_triangle(int, int, int) { gr_set_perspective_triangle(0, 0, 0, 0); }
