// OpenGL entry points: the pointers and their loading by name.
#include "renderers/gl_api.h"

#include "audio_input/sdl_compat.h"
#include "base/present_work.h"

namespace glfn {
// Each pointer starts null, so a GL call made through glfn before gl_api_load has reached that
// name jumps through a null pointer.
#define GL_API_DEFINE(type, name) type name = nullptr;
GL_API_FUNCTIONS(GL_API_DEFINE)
#undef GL_API_DEFINE
}  // namespace glfn

static void* sdl_proc_loader(const char* name) { return SDL_GL_GetProcAddress(name); }

// Initialised with a function address, so the default lookup is in place before any code can ask
// for a load.
static GlProcLoader s_loader = sdl_proc_loader;

// Passing null restores the SDL lookup. The new loader only matters to the next gl_api_load, since
// pointers already filled keep their values.
void gl_api_set_proc_loader(GlProcLoader loader) { s_loader = loader ? loader : sdl_proc_loader; }

// The entry points whose calls are the presentation's host work: each is counted (present_work.h)
// and passed on to the driver's own.
namespace {
// The driver's own addresses, saved by count_work_entry_points. The counted functions call through
// these, because the glfn names point back at the counted functions once the swap is done.
PFNGLUSEPROGRAMPROC s_use_program;
PFNGLREADPIXELSPROC s_read_pixels;
PFNGLTEXIMAGE2DPROC s_tex_image;
PFNGLTEXSUBIMAGE2DPROC s_tex_sub_image;
PFNGLFINISHPROC s_finish;
PFNGLCLIENTWAITSYNCPROC s_client_wait_sync;

void APIENTRY counted_use_program(GLuint program) {
    // Program 0 unbinds, so glUseProgram(0) reaches the driver without being counted as a bind.
    if (program) present_work_note(PresentWork::Bind);
    s_use_program(program);
}

void APIENTRY counted_read_pixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void* pixels) {
    present_work_note(PresentWork::Readback);
    s_read_pixels(x, y, w, h, format, type, pixels);
}

// A texture made without pixels is storage, not an upload.
void APIENTRY counted_tex_image(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                                GLenum format, GLenum type, const void* pixels) {
    if (pixels) present_work_note(PresentWork::Upload);
    s_tex_image(target, level, internal, w, h, border, format, type, pixels);
}

void APIENTRY counted_tex_sub_image(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                                    GLenum type, const void* pixels) {
    present_work_note(PresentWork::Upload);
    s_tex_sub_image(target, level, x, y, w, h, format, type, pixels);
}

void APIENTRY counted_finish(void) {
    present_work_note(PresentWork::Wait);
    s_finish();
}

GLenum APIENTRY counted_client_wait_sync(GLsync sync, GLbitfield flags, GLuint64 timeout) {
    // Noted for each call whatever the timeout, so a poll with timeout 0 counts as a wait too.
    present_work_note(PresentWork::Wait);
    return s_client_wait_sync(sync, flags, timeout);
}

// Takes over six of the loaded pointers. Both halves depend on order: the driver's address has to
// be saved before the glfn pointer is overwritten, or the counted function would call itself
// without end. For the same reason this must follow a fresh load each time. gl_api_load rewrites
// every glfn pointer with the looked-up address first, so a second load saves driver addresses
// again and not the wrappers.
void count_work_entry_points(void) {
    s_use_program = glfn::glUseProgram;
    s_read_pixels = glfn::glReadPixels;
    s_tex_image = glfn::glTexImage2D;
    s_tex_sub_image = glfn::glTexSubImage2D;
    s_finish = glfn::glFinish;
    s_client_wait_sync = glfn::glClientWaitSync;
    glfn::glUseProgram = counted_use_program;
    glfn::glReadPixels = counted_read_pixels;
    glfn::glTexImage2D = counted_tex_image;
    glfn::glTexSubImage2D = counted_tex_sub_image;
    glfn::glFinish = counted_finish;
    glfn::glClientWaitSync = counted_client_wait_sync;
}
}  // namespace

int gl_api_load(const char** missing) {
// The return inside the macro leaves gl_api_load itself at the first name not found. Names earlier
// in the list are then already filled, the failing one is null, later ones keep what they held,
// and the counting wrappers are not installed. *missing points to a string literal, so the caller
// may keep it and must not free it.
#define GL_API_LOAD(type, name)                                 \
    glfn::name = reinterpret_cast<type>(s_loader(#name));       \
    if (!glfn::name) {                                          \
        if (missing) *missing = #name;                          \
        return -1;                                              \
    }
    GL_API_FUNCTIONS(GL_API_LOAD)
#undef GL_API_LOAD
    count_work_entry_points();
    return 0;
}
