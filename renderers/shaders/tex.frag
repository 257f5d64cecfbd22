// Textured geometry: fetches 4-, 8- or 15-bit texels from the raw 16-bit VRAM image (CLUT lookups
// included), applies the texture window or the primitive's UV limits, discards transparent texels
// (value 0), selects the texels of the current pass by their STP bit, modulates and writes the
// mask bit into alpha.
#version 450
layout(set = 0, binding = 0) uniform usampler2D u_vram;
layout(location = 0) noperspective in vec2 v_uv;
layout(location = 1) smooth in vec2 v_uvp;
layout(location = 2) noperspective in vec4 v_col;
layout(location = 3) flat in ivec2 v_page;
layout(location = 4) flat in ivec2 v_clut;
layout(location = 5) flat in int v_depth;
layout(location = 6) flat in int v_raw;
layout(location = 7) flat in ivec4 v_lim;
layout(location = 8) flat in int v_persp;
layout(location = 0) out vec4 o_col;
layout(push_constant) uniform Push {
    float u_shift;
    float u_xoff;
    float u_xhalf;
    int u_semipass;
    int u_maskset;
    int u_filter;
    int u_pad0;
    int u_pad1;
    ivec4 u_twin;
} pc;

uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel_at(ivec2 t) {
    int u = t.x & 255;
    int v = t.y & 255;
    if (pc.u_twin.x != 0 || pc.u_twin.y != 0) {
        u = (u & ~(pc.u_twin.x * 8)) | ((pc.u_twin.z & pc.u_twin.x) * 8);
        v = (v & ~(pc.u_twin.y * 8)) | ((pc.u_twin.w & pc.u_twin.y) * 8);
    } else {
        u = clamp(u, v_lim.x, v_lim.z);
        v = clamp(v, v_lim.y, v_lim.w);
    }
    if (v_depth == 0) {
        uint word = vram_at(v_page.x + (u >> 2), v_page.y + v);
        uint index = (word >> uint((u & 3) * 4)) & 15u;
        return vram_at(v_clut.x + int(index), v_clut.y);
    }
    if (v_depth == 1) {
        uint word = vram_at(v_page.x + (u >> 1), v_page.y + v);
        uint index = (word >> uint((u & 1) * 8)) & 255u;
        return vram_at(v_clut.x + int(index), v_clut.y);
    }
    return vram_at(v_page.x + u, v_page.y + v);
}

vec3 texel_rgb(uint t) { return vec3(float(t & 31u), float((t >> 5) & 31u), float((t >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uvp : v_uv;
    vec3 rgb;
    float stp;
    if (pc.u_filter == 0) {
        uint t = texel_at(ivec2(floor(uv)));
        if (t == 0u) discard;
        rgb = texel_rgb(t);
        stp = (t & 0x8000u) != 0u ? 1.0 : 0.0;
    } else {
        vec2 p = uv + vec2(pc.u_shift);
        ivec2 base = ivec2(floor(p));
        vec2 f = fract(p) - 0.5;
        ivec2 side = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 a = abs(f);
        uint t00 = texel_at(base);
        if (t00 == 0u) discard;
        uint t10 = texel_at(base + ivec2(side.x, 0));
        uint t01 = texel_at(base + ivec2(0, side.y));
        uint t11 = texel_at(base + side);
        float w00 = (1.0 - a.x) * (1.0 - a.y);
        float w10 = t10 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float w01 = t01 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float w11 = t11 == 0u ? 0.0 : a.x * a.y;
        float sum = w00 + w10 + w01 + w11;
        rgb = (texel_rgb(t00) * w00 + texel_rgb(t10) * w10 + texel_rgb(t01) * w01 + texel_rgb(t11) * w11) / sum;
        float s = (float((t00 >> 15) & 1u) * w00 + float((t10 >> 15) & 1u) * w10 + float((t01 >> 15) & 1u) * w01 +
                   float((t11 >> 15) & 1u) * w11) / sum;
        stp = s >= 0.5 ? 1.0 : 0.0;
    }
    if (pc.u_semipass == 1 && stp != 0.0) discard;
    if (pc.u_semipass == 2 && stp == 0.0) discard;
    if (v_raw == 0) rgb = clamp(rgb * v_col.rgb * 2.0, 0.0, 1.0);
    o_col = vec4(rgb, (stp != 0.0 || pc.u_maskset == 1) ? 1.0 : 0.0);
}
