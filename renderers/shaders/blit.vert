// Blit: the two triangles of a VRAM-pixel rectangle (x1, y1 exclusive), from the vertex index.
#version 450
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
const ivec2 kCorner[6] = ivec2[6](ivec2(0, 0), ivec2(1, 0), ivec2(0, 1), ivec2(1, 0), ivec2(0, 1), ivec2(1, 1));
void main() {
    ivec2 c = kCorner[gl_VertexIndex];
    float x = float(c.x == 0 ? pc.u_rect.x : pc.u_rect.z);
    float y = float(c.y == 0 ? pc.u_rect.y : pc.u_rect.w);
    gl_Position = vec4((x + pc.u_shift) / 512.0 - 1.0, (y + pc.u_shift) / 256.0 - 1.0, 0.0, 1.0);
}
