// OpenGL renderer: the seven shader programs, their sources and their uniform lookup.
//
// Positions are VRAM pixels everywhere. The vertex stages shift them by u_shift (0.5 / s - 1/64)
// so that the rasteriser's pixel-centre sampling lands a hair right of and below the PS1's
// integer grid: coverage then follows the PS1's top-left rule and interpolated texture
// coordinates equal the PS1's at each pixel. Row 0 of VRAM is row 0 of every image.
#include <cstdio>
#include <string>

#include "renderers/gl_internal.h"

using namespace glfn;

namespace {

// The x transform shared by the geometry and textured stages: the backdrop stretch of the second
// draw into a wide surface (u_xscale 1: none; negative: an edge stretch by -u_xscale), then the
// mapping into the target.
#define GL_X_TRANSFORM                                                                       \
    "uniform float u_shift, u_xoff, u_xhalf, u_xscale, u_xcenter;\n"                          \
    "float stretch_x(float x) {\n"                                                            \
    "    if (u_xscale > 0.0) return (x - u_xcenter) * u_xscale + u_xcenter;\n"                \
    "    float s = -u_xscale, d = x - u_xcenter, keep = u_xhalf / s;\n"                       \
    "    if (abs(d) <= keep) return x;\n"                                                     \
    "    return u_xcenter + sign(d) * (keep + (abs(d) - keep) * s);\n"                        \
    "}\n"                                                                                     \
    "vec4 map_vram(vec2 p) {\n"                                                               \
    "    return vec4((stretch_x(p.x) + u_shift + u_xoff) / u_xhalf - 1.0,\n"                  \
    "                (p.y + u_shift) / 256.0 - 1.0, 0.0, 1.0);\n"                             \
    "}\n"

// Vertices 0, 1 and 2 give p (0,0), (2,0) and (0,2), that is corners (-1,-1), (3,-1) and (-1,3):
// one triangle that covers the viewport without a diagonal seam. The 1.0 - p.y turns the image
// over, so the first v of u_uv_rect lands at the top of the window, where row 0 of VRAM belongs.
const char* kFullScreenUvVs =
    "#version 330\n"
    "uniform vec4 u_uv_rect;\n"
    "out vec2 v_uv;\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "    v_uv = vec2(mix(u_uv_rect.x, u_uv_rect.z, p.x), mix(u_uv_rect.y, u_uv_rect.w, 1.0 - p.y));\n"
    "}\n";

// The same triangle without uv. The stages used with it address texels by gl_FragCoord, so rows
// are copied in place and not turned over.
const char* kFullScreenVs =
    "#version 330\n"
    "void main() {\n"
    "    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));\n"
    "    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);\n"
    "}\n";

// The present filter is chosen when the program is built (PRESENT_FILTER 0 plain, 1 sharp
// bilinear, 2 bicubic), not by a uniform: a software rasteriser runs every side of a branch for
// every pixel, so one program with all three would sample the picture eleven times per pixel.
const char* kPresentFs =
    "uniform sampler2D u_tex;\n"
    "uniform vec4 u_uv_rect;\n"
    "uniform vec2 u_tex_size, u_sharp_scale;\n"
    "in vec2 v_uv;\n"
    "out vec4 o_col;\n"
    "vec4 sharp_bilinear(vec2 uv) {\n"
    "    vec2 scale = max(u_sharp_scale, vec2(1.0));\n"
    "    vec2 texel = uv * u_tex_size, tf = floor(texel), cd = (texel - tf) - 0.5;\n"
    "    vec2 band = 0.5 - 0.5 / scale;\n"
    "    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;\n"
    "    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw), hi = max(u_uv_rect.xy, u_uv_rect.zw);\n"
    "    return texture(u_tex, clamp((tf + f) / u_tex_size, lo, hi));\n"
    "}\n"
    "vec4 bicubic(vec2 uv) {\n"
    "    vec2 pos = uv * u_tex_size, t1 = floor(pos - 0.5) + 0.5, f = pos - t1;\n"
    "    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));\n"
    "    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);\n"
    "    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));\n"
    "    vec2 w3 = f * f * (-0.5 + 0.5 * f);\n"
    "    vec2 w12 = w1 + w2;\n"
    "    vec2 t0 = (t1 - 1.0) / u_tex_size, t3 = (t1 + 2.0) / u_tex_size;\n"
    "    vec2 t12 = (t1 + w2 / w12) / u_tex_size;\n"
    "    vec4 c = texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y + texture(u_tex, vec2(t12.x, t0.y)) * w12.x * w0.y\n"
    "           + texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y\n"
    "           + texture(u_tex, vec2(t0.x, t12.y)) * w0.x * w12.y + texture(u_tex, t12) * w12.x * w12.y\n"
    "           + texture(u_tex, vec2(t3.x, t12.y)) * w3.x * w12.y\n"
    "           + texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y + texture(u_tex, vec2(t12.x, t3.y)) * w12.x * w3.y\n"
    "           + texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;\n"
    "    return c;\n"
    "}\n"
    "void main() {\n"
    "#if PRESENT_FILTER == 1\n"
    "    o_col = sharp_bilinear(v_uv);\n"
    "#elif PRESENT_FILTER == 2\n"
    "    o_col = bicubic(v_uv);\n"
    "#else\n"
    "    o_col = texture(u_tex, v_uv);\n"
    "#endif\n"
    "    o_col.a = 1.0;\n"
    "}\n";

// Mode 1 avoids ghosts of moving objects. Where the largest channel difference is below 0.08 the
// frames are mixed by u_alpha; above 0.20 the nearer frame is taken whole, with a smooth change
// between. At u_alpha 0.25, a difference of 0.05 mixes a quarter of the current frame, 0.14 gives
// 0.125, and 0.30 shows only the previous one. Any other mode is a plain mix.
const char* kInterpFs =
    "#version 330\n"
    "uniform sampler2D u_prev, u_curr;\n"
    "uniform float u_alpha;\n"
    "uniform int u_blend_mode;\n"
    "in vec2 v_uv;\n"
    "out vec4 o_col;\n"
    "void main() {\n"
    "    vec4 p = texture(u_prev, v_uv), c = texture(u_curr, v_uv);\n"
    "    float a = u_alpha;\n"
    "    if (u_blend_mode == 1) {\n"
    "        vec3 d = abs(c.rgb - p.rgb);\n"
    "        float change = max(d.r, max(d.g, d.b));\n"
    "        a = mix(step(0.5, u_alpha), u_alpha, 1.0 - smoothstep(0.08, 0.20, change));\n"
    "    }\n"
    "    o_col = vec4(mix(p.rgb, c.rgb, a), 1.0);\n"
    "}\n";

// In the edge stretch the middle stays as it is and only the rest is widened: with u_xhalf 200 and
// u_xscale -1.25, keep is 160, so a point 150 from the centre stays and one at 180 moves to 160 +
// 20 * 1.25 = 185. Without the stretch and offsets, x 0 maps to -1 and 2 * u_xhalf to 1.
const char* kGeometryVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec4 a_col;\n"
    "noperspective out vec4 v_col;\n" GL_X_TRANSFORM
    "void main() {\n"
    "    gl_Position = map_vram(a_pos);\n"
    "    v_col = a_col;\n"
    "}\n";

// Alpha in the VRAM image stands for the mask bit, which the pack stage reads as set from 0.5 up,
// so the vertex colour's alpha decides the bit that is stored.
const char* kGeometryFs =
    "#version 330\n"
    "noperspective in vec4 v_col;\n"
    "out vec4 o_col;\n"
    "void main() { o_col = v_col; }\n";

// With a_q above 0 the position is multiplied by w = 1 / a_q. The division by w restores the same
// place on screen, but makes the smooth v_uvp perspective-correct, while v_uv and v_col stay
// linear as noperspective. The flat values come from one vertex of the triangle, so all three must
// carry the same ones; round removes any float error before the conversion to int.
const char* kTexturedVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "layout(location = 1) in vec2 a_uv;\n"
    "layout(location = 2) in vec4 a_col;\n"
    "layout(location = 3) in vec2 a_tpage;\n"
    "layout(location = 4) in vec2 a_clut;\n"
    "layout(location = 5) in float a_depth;\n"
    "layout(location = 6) in float a_raw;\n"
    "layout(location = 7) in vec4 a_limits;\n"
    "layout(location = 8) in float a_semi;\n"
    "layout(location = 9) in float a_q;\n"
    "flat out ivec2 v_tpage;\n"
    "flat out ivec2 v_clut;\n"
    "flat out int v_depth, v_raw, v_semi, v_persp;\n"
    "flat out ivec4 v_limits;\n"
    "noperspective out vec2 v_uv;\n"
    "smooth out vec2 v_uvp;\n"
    "noperspective out vec4 v_col;\n" GL_X_TRANSFORM
    "void main() {\n"
    "    float w = a_q > 0.0 ? 1.0 / a_q : 1.0;\n"
    "    gl_Position = map_vram(a_pos) * w;\n"
    "    v_uv = a_uv;\n"
    "    v_uvp = a_uv;\n"
    "    v_col = a_col;\n"
    "    v_tpage = ivec2(round(a_tpage));\n"
    "    v_clut = ivec2(round(a_clut));\n"
    "    v_depth = int(round(a_depth));\n"
    "    v_raw = int(round(a_raw));\n"
    "    v_semi = int(round(a_semi));\n"
    "    v_persp = a_q > 0.0 ? 1 : 0;\n"
    "    v_limits = ivec4(round(a_limits));\n"
    "}\n";

// Reads texels from the 16-bit VRAM image. At depth 0 a word holds four indices, so u 5 reads word
// 1, bits 4 to 7; at depth 1 it holds two, so u 5 reads word 2, the high byte. A texel of 0 is
// transparent. Filtering gives transparent neighbours no weight and divides by the sum, so they do
// not darken edges. Semi pass 1 keeps texels with bit 15 clear, pass 2 those with it set. Colour
// is doubled after modulation, so a vertex colour near 0.5 leaves the texel unchanged.
const char* kTexturedFs =
    "#version 330\n"
    "uniform usampler2D u_vram;\n"
    "uniform int u_semipass, u_semimode, u_maskset, u_filter;\n"
    "uniform ivec4 u_twin;\n"
    "uniform float u_shift;\n"
    "flat in ivec2 v_tpage;\n"
    "flat in ivec2 v_clut;\n"
    "flat in int v_depth, v_raw, v_semi, v_persp;\n"
    "flat in ivec4 v_limits;\n"
    "noperspective in vec2 v_uv;\n"
    "smooth in vec2 v_uvp;\n"
    "noperspective in vec4 v_col;\n"
    "out vec4 frag;\n"
    "out vec4 blend_factor;\n"
    "uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }\n"
    "uint texel_at(ivec2 t) {\n"
    "    int u = t.x & 255, v = t.y & 255;\n"
    "    if (u_twin.x != 0 || u_twin.y != 0) {\n"
    "        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);\n"
    "        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);\n"
    "    } else {\n"
    "        u = clamp(u, v_limits.x, v_limits.z);\n"
    "        v = clamp(v, v_limits.y, v_limits.w);\n"
    "    }\n"
    "    if (v_depth == 0) {\n"
    "        uint w = vram_at(v_tpage.x + (u >> 2), v_tpage.y + v);\n"
    "        int index = int((w >> uint((u & 3) * 4)) & 15u);\n"
    "        return vram_at(v_clut.x + index, v_clut.y);\n"
    "    }\n"
    "    if (v_depth == 1) {\n"
    "        uint w = vram_at(v_tpage.x + (u >> 1), v_tpage.y + v);\n"
    "        int index = int((w >> uint((u & 1) * 8)) & 255u);\n"
    "        return vram_at(v_clut.x + index, v_clut.y);\n"
    "    }\n"
    "    return vram_at(v_tpage.x + u, v_tpage.y + v);\n"
    "}\n"
    "vec3 texel_rgb(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }\n"
    "void main() {\n"
    "    vec2 uv = v_persp != 0 ? v_uvp : v_uv;\n"
    "    vec3 rgb;\n"
    "    float stp;\n"
    "    if (u_filter == 0) {\n"
    "        uint t = texel_at(ivec2(floor(uv)));\n"
    "        if (t == 0u) discard;\n"
    "        rgb = texel_rgb(t);\n"
    "        stp = (t & 0x8000u) != 0u ? 1.0 : 0.0;\n"
    "    } else {\n"
    "        uv += vec2(u_shift);\n"
    "        ivec2 base = ivec2(floor(uv));\n"
    "        vec2 f = fract(uv) - 0.5;\n"
    "        ivec2 side = ivec2(f.x >= 0.0 ? 1 : -1, f.y >= 0.0 ? 1 : -1);\n"
    "        vec2 a = abs(f);\n"
    "        uint t00 = texel_at(base);\n"
    "        if (t00 == 0u) discard;\n"
    "        uint t10 = texel_at(base + ivec2(side.x, 0));\n"
    "        uint t01 = texel_at(base + ivec2(0, side.y));\n"
    "        uint t11 = texel_at(base + side);\n"
    "        float w00 = (1.0 - a.x) * (1.0 - a.y), w10 = a.x * (1.0 - a.y), w01 = (1.0 - a.x) * a.y, w11 = a.x * a.y;\n"
    "        if (t10 == 0u) w10 = 0.0;\n"
    "        if (t01 == 0u) w01 = 0.0;\n"
    "        if (t11 == 0u) w11 = 0.0;\n"
    "        float sum = w00 + w10 + w01 + w11;\n"
    "        rgb = (texel_rgb(t00) * w00 + texel_rgb(t10) * w10 + texel_rgb(t01) * w01 + texel_rgb(t11) * w11) / sum;\n"
    "        float s = (((t00 & 0x8000u) != 0u ? w00 : 0.0) + ((t10 & 0x8000u) != 0u ? w10 : 0.0)\n"
    "                 + ((t01 & 0x8000u) != 0u ? w01 : 0.0) + ((t11 & 0x8000u) != 0u ? w11 : 0.0)) / sum;\n"
    "        stp = s >= 0.5 ? 1.0 : 0.0;\n"
    "    }\n"
    "    if (u_semipass == 1 && stp > 0.5) discard;\n"
    "    if (u_semipass == 2 && stp < 0.5) discard;\n"
    "    if (v_raw == 0) rgb = clamp(rgb * v_col.rgb * 2.0, 0.0, 1.0);\n"
    "    float factor = 0.0;\n"
    "    if (u_semimode == 4 && stp > 0.5) {\n"
    "        if (v_semi == 1) { rgb *= 0.5; factor = 0.5; }\n"
    "        else if (v_semi == 4) { rgb *= 0.25; factor = 1.0; }\n"
    "        else if (v_semi == 2) { factor = 1.0; }\n"
    "    }\n"
    "    frag = vec4(rgb, (stp > 0.5 || u_maskset != 0) ? 1.0 : 0.0);\n"
    "    blend_factor = vec4(0.0, 0.0, 0.0, factor);\n"
    "}\n";

// Maps straight to a whole 1024 x 512 VRAM target, with no stretch or wide offset: x 1024 gives
// 1024 / 512 - 1 = 1.
const char* kBlitVs =
    "#version 330\n"
    "layout(location = 0) in vec2 a_pos;\n"
    "uniform float u_shift;\n"
    "void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }\n";

// Integer division lets several target pixels read one source texel: with u_src_div 4, columns 8
// to 11 all read texel 2 plus the offset. Pass 1 keeps pixels with the mask bit clear, pass 2
// those with it set, any other value both. u_maskset forces the bit on in what is written, but
// does not change which pixels a pass keeps.
const char* kBlitFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "uniform int u_stp_pass, u_maskset;\n"
    "uniform int u_src_div;\n"
    "uniform ivec2 u_src_off;\n"
    "out vec4 o_col;\n"
    "void main() {\n"
    "    vec4 c = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_src_div + u_src_off, 0);\n"
    "    bool stp = c.a >= 0.5;\n"
    "    if (u_stp_pass == 1 && stp) discard;\n"
    "    if (u_stp_pass == 2 && !stp) discard;\n"
    "    o_col = vec4(c.rgb, (stp || u_maskset != 0) ? 1.0 : 0.0);\n"
    "}\n";

// Turns the scaled image back into 16-bit words, taking the first pixel of each u_scale x u_scale
// block without averaging. A 5-bit value survives the trip through 8 bits: 16 is stored as 132,
// and 132 >> 3 is 16 again. Full red with the mask bit set packs to 0x801F.
const char* kPackFs =
    "#version 330\n"
    "uniform sampler2D u_hr;\n"
    "uniform int u_scale;\n"
    "out uint o_pix;\n"
    "void main() {\n"
    "    vec4 c = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_scale, 0);\n"
    "    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;\n"
    "    o_pix = q.r | (q.g << 5u) | (q.b << 10u) | (c.a >= 0.5 ? 0x8000u : 0u);\n"
    "}\n";

// Discarded fragments leave the stencil untouched, so only pixels whose mask bit is set in the
// source get marked. Source and target are read at the same coordinates and must therefore have
// the same scale.
const char* kStencilFs =
    "#version 330\n"
    "uniform sampler2D u_src;\n"
    "out vec4 o_col;\n"
    "void main() {\n"
    "    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;\n"
    "    o_col = vec4(0.0);\n"
    "}\n";

// Returns 0 on failure, with the shader already deleted, so the caller only has to clean up stages
// that did compile. The source must end in a zero byte, as no length is passed.
GLuint compile_stage(GLenum kind, const char* src) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &src, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        std::printf("krovaneth: GL shader compile failed: %s\n", log);
        glDeleteShader(s);
        return 0;
    }
    return s;
}

// Asks every program for every name. One that a program does not use gets -1, which glUniform
// calls ignore, so drawing code can set uniforms without knowing which program has them.
void lookup_uniforms(GlProgram* p) {
    const GLuint id = p->id;
    // Program 0 is not queried, since GL would raise an error; its locations are all -1.
    auto at = [id](const char* name) { return id ? glGetUniformLocation(id, name) : -1; };
    p->u_shift = at("u_shift");
    p->u_xoff = at("u_xoff");
    p->u_xhalf = at("u_xhalf");
    p->u_xscale = at("u_xscale");
    p->u_xcenter = at("u_xcenter");
    p->u_vram = at("u_vram");
    p->u_semipass = at("u_semipass");
    p->u_semimode = at("u_semimode");
    p->u_twin = at("u_twin");
    p->u_maskset = at("u_maskset");
    p->u_filter = at("u_filter");
    p->u_src = at("u_src");
    p->u_stp_pass = at("u_stp_pass");
    p->u_src_div = at("u_src_div");
    p->u_src_off = at("u_src_off");
    p->u_hr = at("u_hr");
    p->u_scale = at("u_scale");
    p->u_tex = at("u_tex");
    p->u_uv_rect = at("u_uv_rect");
    p->u_tex_size = at("u_tex_size");
    p->u_sharp_scale = at("u_sharp_scale");
    p->u_prev = at("u_prev");
    p->u_curr = at("u_curr");
    p->u_alpha = at("u_alpha");
    p->u_blend_mode = at("u_blend_mode");
}

// Fills the slot even after a failed build, with id 0 and all locations -1, so users can test the
// id. A program already in the slot is not deleted here; gl_programs_delete has to run before a
// rebuild.
int build_into(GlProgramId id, const char* vs, const char* fs, const char* out0, const char* out1) {
    GlProgram& p = g_gl.prog[id];
    p.id = gl_build_program(vs, fs, out0, out1);
    lookup_uniforms(&p);
    return p.id != 0;
}

}  // namespace

// Compiles and links one program and returns its name, or 0 with the reason printed. Both stages
// are compiled before either is checked, so one run reports the errors of both.
GLuint gl_build_program(const char* vertex_src, const char* fragment_src, const char* frag_out0,
                        const char* frag_out1) {
    const GLuint vs = compile_stage(GL_VERTEX_SHADER, vertex_src);
    const GLuint fs = compile_stage(GL_FRAGMENT_SHADER, fragment_src);
    if (!vs || !fs) {
        if (vs) glDeleteShader(vs);
        if (fs) glDeleteShader(fs);
        return 0;
    }
    const GLuint prog = glCreateProgram();
    glAttachShader(prog, vs);
    glAttachShader(prog, fs);
    // Output bindings take effect only at link time, so they have to be set before glLinkProgram.
    // Both names share colour number 0: index 0 is the colour itself, index 1 the second source
    // for blending. With null names the single output is placed by the linker.
    if (frag_out0) glBindFragDataLocationIndexed(prog, 0, 0, frag_out0);
    if (frag_out1) glBindFragDataLocationIndexed(prog, 0, 1, frag_out1);
    glLinkProgram(prog);
    // The shaders are still attached, so GL only flags them here and frees them together with the
    // program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(prog, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[1024] = {0};
        glGetProgramInfoLog(prog, sizeof log, nullptr, log);
        std::printf("krovaneth: GL program link failed: %s\n", log);
        glDeleteProgram(prog);
        return 0;
    }
    return prog;
}

// Failures are gathered with &= so that the remaining programs are still built and their errors
// printed. gl_renderer_present tests only the plain program, which is the first one made here.
int gl_programs_build_present(void) {
    int ok = 1;
    for (int filter = 0; filter < 3; ++filter) {
        // GLSL wants #version before anything else, so the define goes after it and kPresentFs
        // carries no version line of its own.
        std::string fs = "#version 330\n#define PRESENT_FILTER " + std::to_string(filter) + "\n";
        fs += kPresentFs;
        // The three filters take consecutive slots from GL_PROG_PRESENT on; draw_textured_in adds
        // its sharp value to the same base, so this order has to match the PRESENT_FILTER numbers.
        ok &= build_into(GlProgramId(GL_PROG_PRESENT + filter), kFullScreenUvVs, fs.c_str(), nullptr, nullptr);
    }
    ok &= build_into(GL_PROG_INTERP, kFullScreenUvVs, kInterpFs, nullptr, nullptr);
    return ok;
}

int gl_programs_build_raster(void) {
    int ok = build_into(GL_PROG_GEOMETRY, kGeometryVs, kGeometryFs, nullptr, nullptr);
    // The only program with two outputs. The names must match those declared in kTexturedFs:
    // blend_factor carries a factor in its alpha, so semi-transparency can differ from pixel to
    // pixel within one draw.
    ok &= build_into(GL_PROG_TEXTURED, kTexturedVs, kTexturedFs, "frag", "blend_factor");
    ok &= build_into(GL_PROG_BLIT, kBlitVs, kBlitFs, nullptr, nullptr);
    // The pack and stencil stages work on whole viewports, so they use the plain full-screen
    // triangle and need no vertex data.
    ok &= build_into(GL_PROG_PACK, kFullScreenVs, kPackFs, nullptr, nullptr);
    ok &= build_into(GL_PROG_STENCIL, kFullScreenVs, kStencilFs, nullptr, nullptr);
    return ok;
}

// Needs the GL context to be current still. Slots that were never built have id 0 and are passed
// over, so it can be called after a partly failed build or twice in a row.
void gl_programs_delete(void) {
    for (GlProgram& p : g_gl.prog) {
        if (p.id) glDeleteProgram(p.id);
        p = GlProgram{};
        // Location 0 can be a real uniform, so an emptied slot gets -1 everywhere through the
        // lookup with id 0, which makes no GL call.
        lookup_uniforms(&p);
    }
}
