// OpenGL renderer: the renderer-interface table of the OpenGL backend.
#pragma once

#include "gpu/gpu_render.h"

extern "C" {

// The "opengl" table; never null.
const RenderBackend* gl_backend_get(void);

}  // extern "C"
