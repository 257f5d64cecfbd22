// OpenGL renderer: the context on the SDL window, the images of the hardware renderer model with
// their framebuffers, and the vertex arrays. Creation runs once per session; the internal scale
// is fixed for the context's life. A failure anywhere in the pipeline leaves no context and the
// software renderer in charge.
#include <cstdio>
#include <cstdlib>

#include "audio_input/sdl_compat.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"

using namespace glfn;

// Built by a lambda so that fields whose resting value is not zero get it before any context
// exists; all the others start zeroed by GlState{}. In wide_base and wide_cur, -1 marks no entry,
// as 0 is a valid index or position. The draw area's corners are inclusive, hence the minus 1 on
// both sides.
GlState g_gl = [] {
    GlState s{};
    s.scale = 1;
    s.scale_request = 1;
    s.swap_interval = 1;
    s.flat_semi = -2;
    s.wide_cur = -1;
    s.wide_fast = 1;
    for (int32_t& b : s.wide_base) b = -1;
    s.aspect_num = 4;
    s.aspect_den = 3;
    s.last_path = -1;
    s.stencil_valid = 1;
    s.draw_area = HwRect{0, 0, HW_VRAM_W - 1, HW_VRAM_H - 1};
    hw_up_init(&s.uploads, HW_GL_UPLOAD_CAP);
    return s;
}();

// Nearest filtering without mipmaps is a need as well as a look: GL's default minifying filter
// expects mipmaps, and an integer format such as GL_R16UI cannot be sampled with linear filtering.
// Null pixels reserve storage with undefined content, so callers must clear or fill it. Leaves
// texture 0 bound on the active unit.
GLuint gl_make_texture(GLenum internal_format, int w, int h, GLenum format, GLenum type) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(internal_format), w, h, 0, format, type, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
}

// A framebuffer over a colour texture and, when given, a depth/stencil renderbuffer.
static GLuint make_fbo(GLuint tex, GLuint depth_stencil) {
    GLuint fbo = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    if (depth_stencil)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_stencil);
    // Completeness is checked while the framebuffer is still bound, as the query looks at the
    // binding. On failure only the framebuffer is deleted; the texture and renderbuffer still
    // belong to the caller.
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("krovaneth: GL FBO incomplete (0x%X)\n", unsigned(status));
        glDeleteFramebuffers(1, &fbo);
        return 0;
    }
    return fbo;
}

// Returns 1 with a cleared target, or 0 with every handle back at zero. Framebuffer 0 is bound
// afterwards.
int gl_target_create(GlTarget* t, int w, int h) {
    *t = GlTarget{};
    t->tex = gl_make_texture(GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glGenRenderbuffers(1, &t->depth_stencil);
    glBindRenderbuffer(GL_RENDERBUFFER, t->depth_stencil);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    t->fbo = make_fbo(t->tex, t->depth_stencil);
    // gl_target_delete copes with a half-built target because it skips zero handles, so the
    // texture and renderbuffer made above are released here.
    if (!t->fbo) {
        gl_target_delete(t);
        return 0;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, t->fbo);
    // glClear obeys the scissor box and the colour and stencil masks, so all three are opened
    // first; otherwise settings left by earlier drawing could leave part of the new storage
    // undefined. They stay opened afterwards. The depth part is not cleared.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glStencilMask(0xFF);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// Zeroing the struct at the end makes a second call do nothing. The context that owns the handles
// must be current.
void gl_target_delete(GlTarget* t) {
    if (t->fbo) glDeleteFramebuffers(1, &t->fbo);
    if (t->tex) glDeleteTextures(1, &t->tex);
    if (t->depth_stencil) glDeleteRenderbuffers(1, &t->depth_stencil);
    *t = GlTarget{};
}

// A vertex array over one stream buffer; attrs: (location, components, float offset) triples.
static void make_vertex_array(GLuint* vao, GLuint* vbo, int stride_floats, const int (*attrs)[3], int n) {
    // Only names and layout are made here; no storage is given to the buffer. Offsets and strides
    // are counted in floats and turned into bytes by the factor 4, so an offset of 12 becomes byte
    // 48.
    glGenVertexArrays(1, vao);
    glBindVertexArray(*vao);
    glGenBuffers(1, vbo);
    glBindBuffer(GL_ARRAY_BUFFER, *vbo);
    for (int i = 0; i < n; ++i) {
        // glVertexAttribPointer records the buffer bound to GL_ARRAY_BUFFER in the vertex array,
        // so the buffer has to be bound before this loop and may be unbound after it.
        glEnableVertexAttribArray(GLuint(attrs[i][0]));
        glVertexAttribPointer(GLuint(attrs[i][0]), attrs[i][1], GL_FLOAT, GL_FALSE, stride_floats * 4,
                              reinterpret_cast<const void*>(intptr_t(attrs[i][2] * 4)));
    }
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

static void set_transform_uniforms(const GlProgram& p) {
    // Uniform calls act on the program in use, so it is bound first, and it is left bound for the
    // caller to reset.
    glUseProgram(p.id);
    // Half an output pixel in native units, less 1/64. At scale 1 that is 0.5 - 0.015625 =
    // 0.484375; at scale 4 it is 0.125 - 0.015625 = 0.109375. It depends on g_gl.scale, so the
    // scale must be settled before this runs.
    glUniform1f(p.u_shift, 0.5f / float(g_gl.scale) - 1.0f / 64.0f);
    glUniform1f(p.u_xoff, 0.0f);
    glUniform1f(p.u_xhalf, 512.0f);
    glUniform1f(p.u_xscale, 1.0f);
    glUniform1f(p.u_xcenter, 0.0f);
}

// Steps 5 to 9 of creation: entry points, programs, images, framebuffers and vertex arrays.
static int build_pipeline(void) {
    GlState& g = g_gl;
    const char* missing = nullptr;
    // Has to come first: every GL call below, including those in the helpers, goes through the
    // pointers this fills.
    if (gl_api_load(&missing) != 0) {
        std::printf("krovaneth: GL entry point missing: %s\n", missing);
        return 0;
    }
    // A one-pixel placeholder gives the name valid storage. The recorded size stays 0 by 0, so it
    // does not describe a real image yet.
    g.present_tex = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);
    g.present_tex_w = g.present_tex_h = 0;
    if (!gl_programs_build_present()) return 0;
    glGenVertexArrays(1, &g.vao_present);
    for (GLuint& t : g.history_tex) t = gl_make_texture(GL_RGBA8, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE);

    // The request becomes the scale in force here, before the raster programs and the images that
    // are sized by it. Changing scale_request later has no effect until a pipeline is built again.
    g.scale = g.scale_request;
    if (!gl_programs_build_raster()) return 0;

    const int s = g.scale;
    // Four bytes for each native VRAM pixel, unaffected by the scale. This is CPU memory and
    // outlives the context, so a buffer kept from an earlier failed attempt is reused;
    // gl_renderer_shutdown frees it.
    if (!g.convert) g.convert = static_cast<uint32_t*>(std::malloc(size_t(HW_VRAM_W) * HW_VRAM_H * 4));
    if (!g.convert) return 0;
    g.scratch_tex = gl_make_texture(GL_RGBA8, HW_VRAM_W * s, HW_VRAM_H * s, GL_RGBA, GL_UNSIGNED_BYTE);
    g.staging_tex = gl_make_texture(GL_RGBA8, HW_VRAM_W, HW_VRAM_H, GL_RGBA, GL_UNSIGNED_BYTE);
    // Holds unconverted 16-bit VRAM words as integers, at native size. Integer formats need
    // GL_RED_INTEGER for their transfers, as plain GL_RED would be rejected.
    g.raw_tex = gl_make_texture(GL_R16UI, HW_VRAM_W, HW_VRAM_H, GL_RED_INTEGER, GL_UNSIGNED_SHORT);
    const uint32_t zero_rgba = 0;
    const uint16_t zero_raw = 0;
    glBindTexture(GL_TEXTURE_2D, g.staging_tex);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &zero_rgba);
    glBindTexture(GL_TEXTURE_2D, g.raw_tex);
    // Rows of 16-bit pixels need not be a multiple of GL's default four bytes: this single pixel
    // is 2 bytes. The setting belongs to the context and stays at 1 for later uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 1, 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT, &zero_raw);
    glBindTexture(GL_TEXTURE_2D, 0);
    glFinish();
    if (!gl_target_create(&g.vram, HW_VRAM_W * s, HW_VRAM_H * s)) return 0;
    g.raw_fbo = make_fbo(g.raw_tex, 0);
    g.scratch_fbo = make_fbo(g.scratch_tex, 0);
    // A failure from here back returns without deleting anything, because the caller destroys the
    // whole context and its objects with it.
    if (!g.raw_fbo || !g.scratch_fbo) return 0;
    set_transform_uniforms(g.prog[GL_PROG_GEOMETRY]);
    set_transform_uniforms(g.prog[GL_PROG_TEXTURED]);
    glUseProgram(g.prog[GL_PROG_BLIT].id);
    glUniform1f(g.prog[GL_PROG_BLIT].u_shift, 0.5f / float(s) - 1.0f / 64.0f);
    glUseProgram(0);

    // Each triple is location, component count and float offset, and must agree with the vertex
    // shader inputs and with the order in which vertices are written. Here two floats are followed
    // by four, so a vertex uses floats 0 to 5.
    static const int kFlat[][3] = {{0, 2, 0}, {1, 4, 2}};
    // The ten attributes pack without gaps: each offset is the previous offset plus its count, for
    // example 4 + 4 = 8, and the last one uses float 19. Inserting an attribute moves all that
    // follow.
    static const int kTex[][3] = {{0, 2, 0},  {1, 2, 2},  {2, 4, 4},  {3, 2, 8},  {4, 2, 10},
                                  {5, 1, 12}, {6, 1, 13}, {7, 4, 14}, {8, 1, 18}, {9, 1, 19}};
    static const int kBlit[][3] = {{0, 2, 0}};
    make_vertex_array(&g.vao_flat, &g.vbo_flat, GL_FLAT_FLOATS, kFlat, 2);
    make_vertex_array(&g.vao_tex, &g.vbo_tex, GL_TEX_FLOATS, kTex, 10);
    make_vertex_array(&g.vao_blit, &g.vbo_blit, 2, kBlit, 1);
    // Has no attributes enabled. Core profile GL requires a bound vertex array even for a draw
    // that reads no vertex data.
    glGenVertexArrays(1, &g.vao_empty);
    return 1;
}

// Only zeroes the stored names and deletes nothing in GL. Both callers run it after the context is
// gone, when the names mean nothing and could match unrelated objects in a later context. Settings
// such as scale_request and swap_interval, and the convert buffer, are kept.
static void forget_context_objects(void) {
    GlState& g = g_gl;
    g.raster_ok = 0;
    g.present_tex = 0;
    g.present_tex_w = g.present_tex_h = 0;
    g.osd = GlOsdTexture{};
    g.hold = GlTarget{};
    g.hold_w = g.hold_h = 0;
    g.hold_kind = 0;
    g.bezel_tex = 0;
    g.vram = GlTarget{};
    g.scratch_tex = g.scratch_fbo = g.staging_tex = g.raw_tex = g.raw_fbo = 0;
    g.vao_flat = g.vbo_flat = g.vao_tex = g.vbo_tex = g.vao_blit = g.vbo_blit = g.vao_empty = g.vao_present = 0;
    for (GLuint& t : g.history_tex) t = 0;
    for (GlTarget& t : g.wide) t = GlTarget{};
    for (int32_t& b : g.wide_base) b = -1;
    g.wide_cur = -1;
    for (GlProgram& p : g.prog) p = GlProgram{};
}

int gl_renderer_init_context(SDL_Window* window) {
    GlState& g = g_gl;
    g.window = window;
    g.present_tex_w = g.present_tex_h = 0;
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    SDL_GLContext ctx = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!ctx) {
        std::printf("krovaneth: GL context creation failed (%s)\n", window ? SDL_GetError() : "no window");
        return 0;
    }
    if (SDL_GL_MakeCurrent(window, ctx) != 0) {
        std::printf("krovaneth: MakeCurrent failed (%s)\n", SDL_GetError());
        SDL_GL_DeleteContext(ctx);
        return 0;
    }
    g.context = ctx;
    // A negative interval asks for adaptive sync, which drivers may refuse; ordinary sync is then
    // used and remembered. A refusal of 0 or a positive interval is ignored, and creation goes on.
    if (SDL_GL_SetSwapInterval(g.swap_interval) != 0 && g.swap_interval < 0) {
        g.swap_interval = 1;
        SDL_GL_SetSwapInterval(1);
    }
    // Base entry points are needed before the full load to report the version.
    auto get_string = reinterpret_cast<PFNGLGETSTRINGPROC>(SDL_GL_GetProcAddress("glGetString"));
    // Looked up straight from SDL, since the glfn pointers are still unfilled on a first start.
    // Depth testing and face culling are turned off once for the context.
    auto disable = reinterpret_cast<PFNGLDISABLEPROC>(SDL_GL_GetProcAddress("glDisable"));
    if (disable) {
        disable(GL_DEPTH_TEST);
        disable(GL_CULL_FACE);
    }
    const GLubyte* version = get_string ? get_string(GL_VERSION) : nullptr;
    std::printf("krovaneth: OpenGL context created (%s)\n", version ? reinterpret_cast<const char*>(version) : "?");

    if (!build_pipeline()) {
        std::printf("krovaneth: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
        // Deleting the context releases whatever part of the pipeline was built. The handles are
        // cleared after it, so both state queries below answer 0.
        SDL_GL_DeleteContext(ctx);
        g.context = nullptr;
        forget_context_objects();
        return 0;
    }
    // The scaled target starts cleared, and CPU VRAM is its first content.
    hw_up_init(&g.uploads, HW_GL_UPLOAD_CAP);
    // One inclusive rectangle over all of VRAM, queued as a pending upload. The count must be set
    // with it, since hw_up_init has just emptied the list.
    g.uploads.rects[0] = HwRect{0, 0, HW_VRAM_W - 1, HW_VRAM_H - 1};
    g.uploads.count = 1;
    g.pack_dirty.valid = 0;
    g.gpu_dirty = 0;
    g.stencil_valid = 1;
    g.wide_cur = -1;
    g.wide_w = g.wide_off = 0;
    for (int32_t& b : g.wide_base) b = -1;
    // Set only once the programs, images and upload list are ready, so
    // gl_renderer_raster_available never answers 1 for a half-built pipeline.
    g.raster_ok = 1;
    gl_draw_reset();
    gl_present_reset_state();
    if (g.cpu_auth_dual)
        std::printf("krovaneth: GL GPU pipeline ready (dual-raster, internal scale %dx, SW@1x authority, no FBO "
                    "readback)\n",
                    g.scale);
    else
        std::printf("krovaneth: GL GPU pipeline ready (internal scale %dx, mask-bit stencil, texture window, GPU "
                    "copy/upload)\n",
                    g.scale);
    return 1;
}

// Without a context the GL part is skipped and only CPU state is released, so it can follow a
// failed creation or an earlier shutdown.
void gl_renderer_shutdown(void) {
    GlState& g = g_gl;
    if (g.context) {
        gl_interp_shutdown();
        // The readback and the deletion need this context, so it is made current first. The
        // readback has to precede the deletion, as the images on the GPU are lost with the
        // context.
        SDL_GL_MakeCurrent(g.window, static_cast<SDL_GLContext>(g.context));
        gl_readback_if_wanted();
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(g.context));
        g.context = nullptr;
    }
    // Freeing null does nothing, and clearing the pointer lets the next build_pipeline allocate
    // afresh.
    std::free(g.convert);
    g.convert = nullptr;
    forget_context_objects();
    g.d24 = HwDepth24{};
}

int gl_renderer_has_context(void) { return g_gl.context != nullptr; }
int gl_renderer_raster_available(void) { return g_gl.raster_ok; }
