// Flat geometry: VRAM-pixel positions mapped onto the target, colour passed on unchanged.
#version 450
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec4 a_col;
layout(location = 0) noperspective out vec4 v_col;
layout(push_constant) uniform Push {
    float u_shift;
    float u_xoff;
    float u_xhalf;
} pc;
void main() {
    v_col = a_col;
    gl_Position = vec4((a_pos.x + pc.u_shift + pc.u_xoff) / pc.u_xhalf - 1.0, (a_pos.y + pc.u_shift) / 256.0 - 1.0,
                       0.0, 1.0);
}
