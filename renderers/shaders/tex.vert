// Textured geometry: position as the flat stage, the texture description passed flat, uv both
// affine and (when the vertex has a perspective weight) perspective-correct.
#version 450
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_page;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_lim;
layout(location = 8) in float a_q;
layout(location = 0) noperspective out vec2 v_uv;
layout(location = 1) smooth out vec2 v_uvp;
layout(location = 2) noperspective out vec4 v_col;
layout(location = 3) flat out ivec2 v_page;
layout(location = 4) flat out ivec2 v_clut;
layout(location = 5) flat out int v_depth;
layout(location = 6) flat out int v_raw;
layout(location = 7) flat out ivec4 v_lim;
layout(location = 8) flat out int v_persp;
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
void main() {
    v_uv = a_uv;
    v_uvp = a_uv;
    v_col = a_col;
    v_page = ivec2(a_page + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_lim = ivec4(floor(a_lim + 0.5));
    v_persp = a_q > 0.0 ? 1 : 0;
    float x = (a_pos.x + pc.u_shift + pc.u_xoff) / pc.u_xhalf - 1.0;
    float y = (a_pos.y + pc.u_shift) / 256.0 - 1.0;
    if (a_q > 0.0) {
        float w = 1.0 / a_q;
        gl_Position = vec4(x * w, y * w, 0.0, w);
    } else {
        gl_Position = vec4(x, y, 0.0, 1.0);
    }
}
