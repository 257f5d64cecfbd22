// The few OpenGL entry points the launcher itself calls (the frame clear, textures, the frame
// capture), looked up through SDL once the launcher's context is current. The launcher links no
// GL library, as the renderers do not.
#pragma once

#include <GL/glcorearb.h>

#define LAUNCHER_GL_FUNCTIONS(X)                    \
    X(PFNGLVIEWPORTPROC, glViewport)                \
    X(PFNGLCLEARCOLORPROC, glClearColor)            \
    X(PFNGLCLEARPROC, glClear)                      \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)          \
    X(PFNGLREADPIXELSPROC, glReadPixels)            \
    X(PFNGLGENTEXTURESPROC, glGenTextures)          \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)          \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)      \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)            \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)

namespace launcher_gl {
#define LAUNCHER_GL_DECLARE(type, name) extern type name;
LAUNCHER_GL_FUNCTIONS(LAUNCHER_GL_DECLARE)
#undef LAUNCHER_GL_DECLARE
}  // namespace launcher_gl

// Looks every entry point up in the current context: 0, or -1 with the missing name.
int launcher_gl_load(const char** missing);
// Forgets them when the context goes, so nothing calls into a context that no longer exists.
void launcher_gl_unload(void);
