// OpenGL entry points of the OpenGL renderer, loaded by name once a context is current.
//
// Every function the renderer calls is a pointer in namespace glfn with the GL name, filled by
// gl_api_load through the window system's lookup (SDL_GL_GetProcAddress). Renderer sources say
// `using namespace glfn;` and call them as plain GL. Nothing here links libGL directly, so a
// driver lacking an entry point is found at load time rather than when the program starts.
#pragma once

#include <GL/glcorearb.h>

// The one list behind the pointers: each X(type, name) line is expanded three times, as an extern
// declaration below, and as a definition and a load step in gl_api.cpp. Adding a line is therefore
// enough to make a function callable, but it also makes it mandatory, since gl_api_load fails when
// any name here is not found. The name is turned into the lookup string, so it must be the exact
// GL spelling. The type must match too, because the loaded address is cast without a check. Every
// line but the last needs its trailing backslash.
#define GL_API_FUNCTIONS(X)                                                 \
    X(PFNGLGETSTRINGPROC, glGetString)                                      \
    X(PFNGLGETERRORPROC, glGetError)                                        \
    X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                  \
    X(PFNGLENABLEPROC, glEnable)                                            \
    X(PFNGLDISABLEPROC, glDisable)                                          \
    X(PFNGLVIEWPORTPROC, glViewport)                                        \
    X(PFNGLSCISSORPROC, glScissor)                                          \
    X(PFNGLCLEARPROC, glClear)                                              \
    X(PFNGLCLEARCOLORPROC, glClearColor)                                    \
    X(PFNGLCLEARSTENCILPROC, glClearStencil)                                \
    X(PFNGLCOLORMASKPROC, glColorMask)                                      \
    X(PFNGLSTENCILFUNCPROC, glStencilFunc)                                  \
    X(PFNGLSTENCILOPPROC, glStencilOp)                                      \
    X(PFNGLSTENCILMASKPROC, glStencilMask)                                  \
    X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                    \
    X(PFNGLLINEWIDTHPROC, glLineWidth)                                      \
    X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                  \
    X(PFNGLREADPIXELSPROC, glReadPixels)                                    \
    X(PFNGLREADBUFFERPROC, glReadBuffer)                                    \
    X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                    \
    X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                              \
    X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                              \
    X(PFNGLBINDTEXTUREPROC, glBindTexture)                                  \
    X(PFNGLGENTEXTURESPROC, glGenTextures)                                  \
    X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                            \
    X(PFNGLCOPYTEXSUBIMAGE2DPROC, glCopyTexSubImage2D)                      \
    X(PFNGLFINISHPROC, glFinish)                                            \
    X(PFNGLFLUSHPROC, glFlush)                                              \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                              \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                  \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                        \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                              \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                  \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                      \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                              \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                    \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                    \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                      \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                      \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                      \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                      \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                      \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                      \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                    \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                      \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)              \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                          \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                          \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                    \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                              \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                    \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                    \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                    \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                              \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                  \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)          \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)  \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                      \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                            \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                        \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                    \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                          \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                          \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)          \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                    \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                        \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                        \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                  \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                  \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                          \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)            \
    X(PFNGLCLEARBUFFERUIVPROC, glClearBufferuiv)

namespace glfn {
// For example, X(PFNGLCLEARPROC, glClear) becomes "extern PFNGLCLEARPROC glClear;", a pointer
// variable and not a function. Call syntax is the same for both, so renderer code reads like plain
// GL, while the value may still be null until a load has succeeded. The pointers are shared by the
// whole program, so a load for another context replaces them for every caller.
#define GL_API_DECLARE(type, name) extern type name;
// The list's order is also the load order, which decides the name reported when several entry
// points are absent: the earliest in the list. glUseProgram, glReadPixels, glTexImage2D,
// glTexSubImage2D, glFinish and glClientWaitSync must stay listed, as gl_api.cpp names them
// directly when it puts its counting functions in front of the driver's.
GL_API_FUNCTIONS(GL_API_DECLARE)
#undef GL_API_DECLARE
}  // namespace glfn

// The name lookup: SDL_GL_GetProcAddress unless replaced (tests replace it to take entry points
// away, as a driver without them would).
typedef void* (*GlProcLoader)(const char* name);
// Call this before gl_api_load, which asks the loader for each listed name in turn; a null result
// for any one ends the load with -1. Null as the argument brings the SDL lookup back, which is how
// a test undoes its replacement. The loader is kept in one static pointer without a lock, so it
// holds for later loads too, until it is set again.
void gl_api_set_proc_loader(GlProcLoader loader);

// Loads every entry point for the current context. Returns 0, or -1 with *missing naming the
// first entry point the driver does not have.
int gl_api_load(const char** missing);
