// OpenGL renderer internals shared by its units (gl_context, gl_draw, gl_upload, gl_wide,
// gl_present): the one module state and the steps one unit asks of another. Only
// renderers/gl_*.cpp and gpu_gl_renderer.cpp include this.
//
// State flows as the hardware renderer model describes: CPU-side writes land in CPU VRAM through
// the software renderer and queue upload rectangles; primitives collect in the flat or the
// textured batch and reach the scaled VRAM target when a batch is flushed; packs refresh the raw
// VRAM image where the target is newer; readbacks copy the raw image into CPU VRAM.
#pragma once

#include <cstdint>

#include "renderers/gl_api.h"
#include "renderers/gpu_gl_renderer.h"
#include "renderers/hw_renderer_model.h"
#include "renderers/osd_sources.h"

struct SDL_Window;

enum : int32_t {
    GL_FLAT_FLOATS = 6,       // x, y, r, g, b, a
    GL_TEX_FLOATS = 20,       // the textured layout
    GL_FLUSH_REASONS = 7,     // textured batch flush reasons 0..6
    GL_PRESENT_TILE_ROWS = 32,  // 16 x 16 VRAM tiles: 32 rows of 64
    GL_PRESENT_FORCED = 8,    // presents drawn after an invalidation whatever changed
};

// One program and the uniform locations it uses (-1 where a program has no such uniform).
struct GlProgram {
    GLuint id;
    GLint u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;
    GLint u_vram, u_semipass, u_semimode, u_twin, u_maskset, u_filter;
    GLint u_src, u_stp_pass, u_src_div, u_src_off;
    GLint u_hr, u_scale;
    GLint u_tex, u_uv_rect, u_tex_size, u_sharp_scale;
    GLint u_prev, u_curr, u_alpha, u_blend_mode;
};

enum GlProgramId : int32_t {
    GL_PROG_PRESENT = 0,  // nearest or bilinear
    GL_PROG_PRESENT_SHARP,
    GL_PROG_PRESENT_BICUBIC,
    GL_PROG_INTERP,
    GL_PROG_GEOMETRY,
    GL_PROG_TEXTURED,
    GL_PROG_BLIT,
    GL_PROG_PACK,
    GL_PROG_STENCIL,
    GL_PROG_COUNT,
};

// A colour texture with a depth/stencil renderbuffer behind one framebuffer.
struct GlTarget {
    GLuint tex, depth_stencil, fbo;
};

// The textured batch's key (semi -1 opaque, 0..3 two-pass blending, 4 dual-source).
struct GlTexKey {
    int32_t semi, set_mask, filter, gate;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
};

// A texture the on-screen images are uploaded into, and the size it has.
struct GlOsdTexture {
    GLuint id;
    int32_t w, h;
};

struct GlState {
    /* Context and images (gl_context.cpp). */
    SDL_Window* window;
    void* context;            // SDL_GLContext
    int32_t scale;            // in use, fixed for a context's life
    int32_t scale_request;    // taken at the next context creation
    int32_t swap_interval;
    int32_t raster_ok;        // programs, images and framebuffers exist
    GlProgram prog[GL_PROG_COUNT];
    GlTarget vram;            // scaled VRAM target with the mask-bit stencil
    GLuint scratch_tex, scratch_fbo;
    GLuint staging_tex;       // upload staging image, RGBA8 1024 x 512
    GLuint raw_tex, raw_fbo;  // raw VRAM image, R16UI 1024 x 512
    GLuint vao_flat, vbo_flat, vao_tex, vbo_tex, vao_blit, vbo_blit, vao_empty, vao_present;
    GLuint present_tex;
    int32_t present_tex_w, present_tex_h;
    GLuint history_tex[3];
    uint32_t* convert;        // 1024 x 512 RGBA8 conversion buffer

    /* Model state. */
    uint16_t* cpu_vram;
    HwUploadList uploads;
    HwDirtyRect pack_dirty;
    int32_t gpu_dirty;
    int32_t stencil_valid;
    int32_t cpu_auth_dual;
    HwDepth24 d24;

    /* Drawing state shadowed from the setters (gl_draw.cpp). */
    int32_t semi_on, semi_mode;
    int32_t set_mask, check_mask;
    int32_t tw_mask_x, tw_mask_y, tw_off_x, tw_off_y;
    int32_t mod_r, mod_g, mod_b, mod_raw;
    int32_t filter;
    HwRect draw_area;
    int32_t precise_valid;
    float precise_x[3], precise_y[3];
    int32_t persp_valid;
    float persp_q[3];

    /* Batches. */
    float flat_verts[int32_t(HW_BATCH_VERTEX_CAP) * GL_FLAT_FLOATS];
    int32_t flat_count;
    int32_t flat_semi, flat_set_mask;  // key; semi -2 before the first batch
    float tex_verts[int32_t(HW_BATCH_VERTEX_CAP) * GL_TEX_FLOATS];
    int32_t tex_count;
    GlTexKey tex_key;
    uint64_t tex_batches, flush_reason[GL_FLUSH_REASONS], prims, tex_prims;

    /* Wide surfaces (gl_wide.cpp). */
    int32_t wide_w, wide_off;
    GlTarget wide[HW_WIDE_SLOTS];
    int32_t wide_base[HW_WIDE_SLOTS];
    int32_t wide_cur;         // slot of the current surface, -1 none
    int32_t wide_cur_base;
    int32_t wide_fast;

    /* Presentation (gl_present.cpp). */
    int32_t aspect_num, aspect_den;
    int32_t fmv_filter;
    int32_t last_path;
    int32_t last_x, last_y, last_w, last_h;
    int32_t forced_presents;
    uint64_t present_dirty[GL_PRESENT_TILE_ROWS];
    GlTarget hold;            // depth_stencil unused
    int32_t hold_w, hold_h, hold_kind, hold_force43, hold_linear, hold_bezel;
    GLuint bezel_tex;
    GlOsdTexture osd;
    uint64_t probe_skips, probe_swaps, probe_marks;

    /* Upload diagnostics: flushes, rectangles, pixels, conversion, texture and blit ticks. */
    uint64_t up_diag[6];
};

extern GlState g_gl;

/* The renderer-interface slots (GL_BACKEND, gpu_gl_renderer.cpp). */
void glb_init(uint16_t* vram);
void glb_set_scale(int scale);
int glb_scale(void);
void glb_set_texture_filter(int f);
int glb_texture_filter(void);
void glb_set_semi_transparency(int on, int mode);
void glb_set_mask_bits(int set, int check);
void glb_set_texture_window(uint32_t value);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int valid, int xa, int ya, int xb, int yb, int xc, int yc);
void glb_set_perspective_triangle(int on, float q0, float q1, float q2);
void glb_fill_rect(int x, int y, int w, int h, uint16_t colour);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t colour);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t page, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t colour);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y, uint16_t page);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t page);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t colour);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int glb_render_display(uint32_t* dst, int stride, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* dst, int stride, int x, int y, int w, int h);
void glb_vram_write(int x, int y, uint16_t value);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* words);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* words);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_offset(int x, int y);
void glb_wide_configure(int width, int offset);
void glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, uint16_t colour);
void glb_wide_clear_margins(int base, int y, int h, uint16_t colour, int sides);
int glb_render_wide_display(uint32_t* out, int stride, int base, int y, int h);
int glb_wide_dump_full(uint32_t* out, int max_pixels, int* out_w, int* out_h, int base);

/* gl_programs.cpp */
// The present and interpolation programs; the five drawing programs. 1 when all built.
int gl_programs_build_present(void);
int gl_programs_build_raster(void);
void gl_programs_delete(void);

/* gl_context.cpp */
// Builds one program from its two stages; 0 on a compile or link error (reported).
GLuint gl_build_program(const char* vertex_src, const char* fragment_src, const char* frag_out0,
                        const char* frag_out1);
// A texture with nearest filtering and clamp-to-edge wrapping.
GLuint gl_make_texture(GLenum internal_format, int w, int h, GLenum format, GLenum type);
// Creates texture, depth/stencil renderbuffer and framebuffer of w x h; 0 on an incomplete
// framebuffer (reported, everything deleted).
int gl_target_create(GlTarget* t, int w, int h);
void gl_target_delete(GlTarget* t);

/* gl_draw.cpp */
// One flat vertex: position, the 15-bit colour at 5-bit precision, alpha = mask bit.
void gl_flat_vertex(float* v, float x, float y, uint16_t colour, int mask);
// Two triangles covering x0..x1 by y0..y1.
void gl_quad_vertices(float x0, float y0, float x1, float y1, float out[12]);
void gl_flush_flat_batch(void);
void gl_flush_tex_batch(void);
void gl_flush_batches(void);
// Binds the scaled target with the draw-area scissor.
void gl_target_setup(void);
// Stencil state for a pass writing mask bit m under the current check-mask.
void gl_stencil_for(int m);
// Unbinds and resets what a draw set.
void gl_draw_restore(void);
// Resets the drawing state and batches (context creation).
void gl_draw_reset(void);

/* gl_upload.cpp */
// Flushes both batches and sends the pending upload rectangles (nothing when none are pending).
void gl_flush_cpu_upload(void);
void gl_pack_flush(void);
// Readback if wanted: GPU-dirty with rasterisation; refused under dual raster or netplay.
void gl_readback_if_wanted(void);
// Marks the present-dirty tiles of an inclusive rectangle.
void gl_present_mark(HwRect r);

/* gl_wide.cpp */
// The backdrop stretch of a second draw: x -> (x - centre) x scale + centre, or for an edge
// stretch only beyond centre +- (wide width / 2) / scale. Scale 1 when there is none.
struct GlStretch {
    float scale, centre;
    int edge;
};
GlStretch gl_backdrop_stretch(int gate, int wide_w, int wide_off, int base);
// Second draw of the pending vertices into the current wide surface (draw: issues the draw with
// the program already bound). gate: backdrop gate; x range of the vertices for the centre rule.
int gl_wide_second_draw_wanted(int textured, int gate, float x_min, float x_max);
// prims counts what a stretched second draw applies to (diagnostics).
void gl_wide_bind_for_second_draw(const GlProgram& p, int gate, int prims);
// 0 while the ablation switch keeps second draws from being issued.
int gl_wide_second_draw_drawn(void);
void gl_wide_unbind_second_draw(const GlProgram& p);
int gl_backdrop_gate(int is_line, const float* xs, int n);
void gl_wide_free_all(void);
// The surface of base, created in the first free slot when missing; -1 when none can be had.
void gl_wide_blit_center(int slot, int base);
int gl_wide_slot_for(int base);

/* gl_present.cpp */
// Present state of a new context: no last path, every tile dirty, no hold frame.
void gl_present_reset_state(void);
// The on-screen images of one present and where each goes in a W x H window (from the top-left).
struct GlOsdItem {
    OsdImage image;
    int x, y, w, h;
};
struct GlOsdFrame {
    GlOsdItem items[4];
    int count;
};
GlOsdFrame gl_osd_collect(int W, int H);
// The window's default framebuffer bound at W x H with scissor, stencil and blending off, cleared
// to black when asked.
void gl_bind_window(int W, int H, bool clear);
// Draws them over the bound default framebuffer, uploading each through tex, with the calling
// context's empty vertex array.
void gl_osd_draw(const GlOsdFrame& frame, GlOsdTexture* tex, GLuint vao, int W, int H);

/* gl_diag.cpp */
// Records a coherence event (kind 1 upload ... 11 diff); a drawn primitive (5) also marks its
// present-dirty tiles.
void gl_coherence_note(int kind, HwRect r);
// One present for the present ring. The window's back buffer holds the picture (not yet the
// on-screen images); source_fbo, when not 0, is read at source_x, source_y for the source probe.
struct GlPresentNote {
    int path;
    uint32_t frame;  // low 32 bits of the host frame counter
    int probe;       // gl_diag_present_probing()
    int src[4], viewport[4];  // viewport from the window's top-left
    int window_h;
    GLuint source_fbo;
    int source_x, source_y;
};
void gl_diag_present_note(const GlPresentNote& note);
// 1 while presents are probed (PSX_GL_PRESENT_PROBE).
int gl_diag_present_probing(void);
// A second draw stretched over the backdrop, of prims primitives.
void gl_diag_backdrop_note(int prims);
// At every VRAM or wide present, skipped or not: publishes the backdrop figures and latches the
// GPU's gate counters.
void gl_diag_present_latch(void);
// The ablation switch (gl_renderer_set_ws_ablate).
int gl_diag_ws_ablate(void);

/* gl_interp.cpp: the frame interpolation thread. */
// 1 while interpolation is enabled and not suspended (the VRAM and wide presents hand over).
int gl_interp_wanted(void);
// Captures the region (scaled pixels) of the source framebuffer; the on-screen images of the
// W x H window go with it. 1 when the thread now has two frames and presents, 0 when the caller
// must present itself.
int gl_interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force43, int path, int W, int H);
// Empties the history: the caller presents until two new captures arrive.
void gl_interp_reset_history(void);
// Stops the thread and releases its context (before the main context goes).
void gl_interp_shutdown(void);
