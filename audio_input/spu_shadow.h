// SPU shadow mix: the high-quality option's switch, the tap that spu_render fills for it, and the
// post-processing of the canonical output.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { SPU_SHADOW_TAP_FRAMES = 2048, SPU_SHADOW_VOICES = 24 };

// One voice as the shadow mix needs it: the four decoded samples around the play position
// (block indices sample_idx - 1 .. sample_idx + 2, limited to the block), the pitch fraction, the
// envelope and the effective volumes halved. Inactive voices carry only their volumes.
struct SpuShadowVoice {
    int16_t p0, p1, p2, p3;
    float frac;
    uint16_t env;
    int16_t vol_half_l, vol_half_r;
    uint8_t active;
};

struct SpuShadowTapFrame {
    SpuShadowVoice voice[SPU_SHADOW_VOICES];
    int16_t main_half_l, main_half_r;
    uint32_t enabled;  // ctrl bit 15
};

// The user's high-quality SPU setting; start-up sets it before spu_init.
void spu_shadow_set_enabled(int on);
// Whether spu_render fills the tap and hands its output over.
int spu_shadow_enabled(void);
// Starts the shadow mix over; returns whether it is enabled. spu_init calls it.
int spu_shadow_reset(void);
// Post-processes spu_render's final output (may replace it).
void spu_shadow_process(int16_t* out, int32_t count);

}  // extern "C"
