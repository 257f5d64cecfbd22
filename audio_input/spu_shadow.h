// SPU shadow mix: the high-quality option. Beside the canonical integer mix, spu_render records a
// tap of every voice; from it a floating-point mix with cubic interpolation and no intermediate
// clamping is computed. A verifier compares the two over windows of 65,536 samples (about 1.5 s)
// and lets the shadow replace the output only while it trusts it; when they drift apart it falls
// back to the canonical mix and says so on stderr. The shadow covers the voices only (no reverb,
// CD audio or noise), so sound that relies on those makes it fall back.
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

enum : uint32_t { SHADOW_POINTS = 1024, SHADOW_DECIMATION = 64, SHADOW_REASON_BYTES = 160 };

struct ShadowVerifier {
    float ema[4];  // running means of |canon L|, |canon R|, |shadow L|, |shadow R|
    float canon_points[SHADOW_POINTS][2];
    float shadow_points[SHADOW_POINTS][2];
    uint32_t point_count;
    uint32_t decim_count;
    uint32_t strikes;      // bad windows while active
    float gain;            // applied to the shadow mix
    uint8_t calibrated;
    float cal_ratio[3];
    uint32_t cal_count;
    uint8_t active;        // the shadow replaces the output
    uint32_t needed_good;  // good windows in a row needed to activate
    uint32_t good_run;
    uint64_t degrade_count;
    char reason[SHADOW_REASON_BYTES];  // the last fallback, until reported
    float last_corr, last_ratio;
};

struct SpuShadowInfo {
    uint32_t processed;
    uint32_t active;
    uint64_t degrade_count;
    float last_corr, last_ratio, gain;
    char reason[SHADOW_REASON_BYTES];
};

void spu_shadow_get_info(SpuShadowInfo* out);
// All 0, gain 1, one good window needed.
void shadow_verifier_init(ShadowVerifier* v);
// One sample pair (full scale 1.0): 0 no verdict, 1 a good window ended, 2 a bad one.
int shadow_verifier_judge(ShadowVerifier* v, float canon_l, float canon_r, float shadow_l, float shadow_r);

}  // extern "C"
