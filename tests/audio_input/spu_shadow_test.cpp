// SPU shadow mix: the switch and its environment override, the verifier's windows (silence,
// activation, fallback with its growing good-window need, calibration of the gain) and the
// shadow replacing spu_render's output once trusted.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "audio_input/spu.h"
#include "audio_input/spu_shadow.h"
#include "audio_input/spu_state.h"
#include "tests/support/scoped_env.h"

namespace {

constexpr uint32_t kWindow = SHADOW_POINTS * SHADOW_DECIMATION;

// One window of a 441 Hz tone on the canonical side and `shadow_scale` times it on the shadow
// side; the verdict of the window's last sample.
int window(ShadowVerifier* v, float amplitude, float shadow_scale) {
    int verdict = 0;
    for (uint32_t i = 0; i < kWindow; i++) {
        const float x = amplitude * std::sin(float(i % 100) * 0.0628318f);
        const int r = shadow_verifier_judge(v, x, x, x * shadow_scale, x * shadow_scale);
        if (i + 1 < kWindow) {
            EXPECT_EQ(r, 0) << "verdicts come only at the window's end";
        }
        verdict = r;
    }
    return verdict;
}

TEST(SpuShadow, EnvironmentOverridesTheSetting) {
    struct Case {
        const char* value;
        int cfg;
        int expected;
    };
    for (const Case& c : {Case{"yes", 0, 1}, Case{"T", 0, 1}, Case{"1", 0, 1}, Case{"0", 1, 0}, Case{"", 1, 0},
                          Case{"no", 1, 0}, Case{nullptr, 1, 1}, Case{nullptr, 0, 0}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("PSX_AUDIO_SHADOW", c.value);
        spu_shadow_set_enabled(c.cfg);
        EXPECT_EQ(spu_shadow_enabled(), c.expected);
        EXPECT_EQ(spu_shadow_reset(), c.expected);
    }
    spu_shadow_set_enabled(0);
}

TEST(SpuShadow, SilenceNeverGivesAVerdict) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w = 0; w < 3; w++) EXPECT_EQ(window(&v, 0.001f, 1.0f), 0);
    EXPECT_EQ(v.active, 0);
    EXPECT_EQ(v.degrade_count, 0u);
}

TEST(SpuShadow, FallbacksNeedMoreGoodWindowsEachTime) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(window(&v, 0.3f, 1.0f), 1);  // calibration rules: ratio 1 is good
    EXPECT_EQ(v.active, 1);
    const uint32_t needs[] = {2, 4, 8, 16, 16};
    for (uint32_t k = 0; k < 5; k++) {
        SCOPED_TRACE(k);
        // A shadow missing most of the sound: three bad windows end it.
        for (int i = 0; i < 3; i++) EXPECT_EQ(window(&v, 0.3f, 0.1f), 2);
        EXPECT_EQ(v.active, 0);
        EXPECT_EQ(v.degrade_count, k + 1);
        EXPECT_EQ(v.needed_good, needs[k]);
        EXPECT_NE(std::string(v.reason).find("level ratio 0.10"), std::string::npos) << v.reason;
        v.reason[0] = '\0';
        for (uint32_t i = 0; i + 1 < needs[k]; i++) {
            EXPECT_EQ(window(&v, 0.3f, 1.0f), 1);
            EXPECT_EQ(v.active, 0);
        }
        EXPECT_EQ(window(&v, 0.3f, 1.0f), 1);
        EXPECT_EQ(v.active, 1);
    }
    // While active, good windows pay off strikes.
    EXPECT_EQ(window(&v, 0.3f, 0.1f), 2);
    EXPECT_EQ(window(&v, 0.3f, 0.1f), 2);
    EXPECT_EQ(window(&v, 0.3f, 1.0f), 1);
    EXPECT_EQ(window(&v, 0.3f, 0.1f), 2);
    EXPECT_EQ(v.active, 1);
}

TEST(SpuShadow, SteadyRatiosCalibrateTheGainOnce) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (float scale : {0.6f, 0.62f, 0.61f}) EXPECT_EQ(window(&v, 0.3f, scale), 0);
    EXPECT_EQ(v.calibrated, 1);
    EXPECT_NEAR(v.gain, 1.0f / 0.61f, 0.01f);
    EXPECT_EQ(v.cal_count, 3u);
    // Calibrated: the normal rules judge, a ratio of 0.61 is good.
    EXPECT_EQ(window(&v, 0.3f, 0.61f), 1);
}

TEST(SpuShadow, TrustedShadowReplacesTheRenderedVoices) {
    ScopedEnv env("PSX_AUDIO_SHADOW", "1");
    ASSERT_EQ(spu_init(), 1);
    // One voice holding a constant level: both mixes agree, so a steady window activates.
    for (uint32_t a = 0x1000; a < 0x1010; a++) spu_get_ram_ptr()[a] = 0x77;
    spu_get_ram_ptr()[0x1000] = 0x00;
    spu_get_ram_ptr()[0x1001] = 0x07;  // loop start, end, repeat
    const auto reg = [](uint32_t i, uint16_t v) { spu_write(SPU_REG_BASE + 2 * i, v); };
    reg(SPU_V_VOL_L, 0x3FFF);
    reg(SPU_V_VOL_R, 0x3FFF);
    reg(SPU_V_PITCH, 0x1000);
    reg(SPU_V_START, 0x1000 / 8);
    reg(SPU_V_ADSR_LO, 0x00FF);
    reg(SPU_V_ADSR_HI, 0x0000);
    reg(SPU_R_MAIN_L, 0x3FFF);
    reg(SPU_R_MAIN_R, 0x3FFF);
    reg(SPU_R_CTRL, SPU_CTRL_ENABLE);
    reg(SPU_R_KON_LO, 1);
    std::vector<int16_t> out(2 * 2048);
    SpuShadowInfo info{};
    for (int i = 0; i < 200 && !info.active; i++) {  // the first window holds the rise, the second is steady
        spu_render(out.data(), 2048);
        spu_shadow_get_info(&info);
    }
    EXPECT_EQ(info.processed, 1u);
    ASSERT_EQ(info.active, 1u) << info.last_ratio << " " << info.last_corr << " " << info.degrade_count;
    EXPECT_NEAR(info.last_ratio, 1.0f, 0.05f);
    spu_render(out.data(), 2048);
    EXPECT_NE(out[4000], 0);

    // The noise generator is not in the shadow: with the voice switched to noise the two mixes
    // part, and the shadow falls back, saying so once.
    reg(SPU_R_CTRL, SPU_CTRL_ENABLE | 0x3F00);  // fastest noise clock
    reg(SPU_R_NON_LO, 1);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 400 && info.active; i++) {
        spu_render(out.data(), 2048);
        spu_shadow_get_info(&info);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.active, 0u);
    EXPECT_EQ(info.degrade_count, 1u);
    EXPECT_EQ(err.find("[spu_shadow] DEGRADED: reverting to canon SPU mix"), 0u) << err;
    EXPECT_EQ(err.find("DEGRADED", 20), std::string::npos);
    EXPECT_NE(std::string(info.reason).find("(driver variant or unsupported feature)"), std::string::npos);
    spu_shadow_set_enabled(0);
}

}  // namespace
