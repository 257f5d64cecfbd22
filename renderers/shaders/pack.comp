// Pack: rewrites raw 16-bit VRAM pixels from the top-left sample of their block in the scaled
// target, one invocation per VRAM pixel.
#version 450
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform Push {
    int u_scale;
    int u_x0;
    int u_y0;
} pc;
uint channel5(float c) { return uint(c * 255.0 + 0.5) >> 3; }
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.u_x0, pc.u_y0);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 c = texelFetch(u_src, p * pc.u_scale, 0);
    uint word = channel5(c.r) | (channel5(c.g) << 5) | (channel5(c.b) << 10) | (c.a >= 0.5 ? 0x8000u : 0u);
    imageStore(u_raw, p, uvec4(word, 0u, 0u, 0u));
}
