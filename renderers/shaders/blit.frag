// Blit: each target pixel takes its source texel exactly; the texel's mask bit (alpha) selects
// the pass, and the written alpha is the new mask bit.
#version 450
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(location = 0) out vec4 o_col;
layout(push_constant) uniform Push {
    float u_shift;
    int u_stp_pass;
    int u_maskset;
    int u_src_div;
    ivec2 u_src_off;
    int u_pad0;
    int u_pad1;
    ivec4 u_rect;
} pc;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 t = texelFetch(u_src, p / pc.u_src_div + pc.u_src_off, 0);
    bool stp = t.a >= 0.5;
    if (pc.u_stp_pass == 1 && stp) discard;
    if (pc.u_stp_pass == 2 && !stp) discard;
    o_col = vec4(t.rgb, (stp || pc.u_maskset != 0) ? 1.0 : 0.0);
}
