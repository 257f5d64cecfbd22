// OpenGL renderer. Not built yet: its table carries the name "opengl" and stands on the software
// table's operations, so a run that selects it behaves as the software path does.
#include "renderers/gpu_gl_renderer.h"

static const RenderBackend GL_BACKEND = [] {
    RenderBackend table = SW_BACKEND;
    table.name = "opengl";
    return table;
}();

const RenderBackend* gl_backend_get(void) { return &GL_BACKEND; }
