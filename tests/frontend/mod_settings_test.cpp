// The settings a mod plugin may choose: what each setter accepts, stores and says.
#include "frontend/mod_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "frontend/frontend_state.h"
#include "frontend/present_paths.h"
#include "gpu/gpu_render.h"

namespace {

// What one setter call gave back: its return value plus everything it wrote to each stream. The
// tests compare these with the exact message, so the wording and the choice of stream count as
// part of a setter's behaviour.
struct Said {
    int result;
    std::string out, err;
};

// Both streams are captured before the setter runs, and reading them in the return ends each
// capture. GoogleTest permits one active capture per stream, so a setter passed here must not
// itself go through call().
Said call(const std::function<int()>& setter) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int result = setter();
    return Said{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

class ModSettingsTest : public testing::Test {
protected:
    // Puts the globals the setters write into a known state. Tests also call it directly between
    // table rows, so it has to stay repeatable.
    void SetUp() override {
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_adaptive_view = 0;
        // About 16.6834 ms, deliberately distinct from the 16.6667 ms of 60 FPS, so an accepted 60
        // shows up as a change.
        g_frame_period_ms = 1000.0 / 59.94;
        g_video_vsync = 1;
        g_video_renderer = GR_BACKEND_SOFTWARE;
        g_frame_interpolation = g_frame_interpolation_fps = 0;
        // -1 stands for "no mod has chosen", which is distinct from 0 because 0 is an accepted
        // divisor and multiplier.
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        // The loop variable is a reference, so this writes the array itself rather than copies.
        for (int32_t& m : g_mod_controller_mode_override) m = -1;
        controller_policy_reset_all();
    }
    // The settings are process-wide globals, so they are reset here too and do not leak into later
    // tests.
    void TearDown() override { SetUp(); }
};

// Accepted ratios run from 4:3 to 32:9 inclusive. 5:4 (1.25) falls below, 33:9 (3.67) lies above,
// and a zero on either side is refused. 100:50 is refused although its value, 2.0, lies inside
// that range.
TEST_F(ModSettingsTest, DisplayAspects) {
    const struct {
        unsigned num, den;
        bool ok;
    } cases[] = {{16, 9, true}, {4, 3, true}, {32, 9, true}, {21, 9, true}, {33, 9, false},
                 {5, 4, false}, {100, 50, false}, {0, 3, false}, {16, 0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + ":" + std::to_string(c.den));
        SetUp();
        // Starts with the adaptive view on, so that an accepted fixed aspect can be seen to switch
        // it off and a rejected one to leave it alone.
        g_ws_adaptive_view = 1;
        const Said fixed = call([&] { return psx_mod_set_fixed_display_aspect(c.num, c.den); });
        EXPECT_EQ(fixed.result, c.ok ? 1 : 0);
        const std::string ratio = std::to_string(c.num) + ":" + std::to_string(c.den);
        if (c.ok) {
            EXPECT_EQ(fixed.out, "krovaneth: mod selected fixed display aspect " + ratio + "\n");
            EXPECT_EQ(g_video_aspect_num, int32_t(c.num));
            EXPECT_EQ(g_video_aspect_den, int32_t(c.den));
            EXPECT_EQ(g_ws_adaptive_view, 0);
        } else {
            EXPECT_EQ(fixed.err, "krovaneth: mod rejected invalid display aspect " + ratio + "\n");
            EXPECT_EQ(g_video_aspect_num, 4);
            EXPECT_EQ(g_ws_adaptive_view, 1);
        }
        // The fixed call may have changed the aspect and the view flag, so the adaptive half
        // starts again from 4:3 with the view off.
        SetUp();
        const Said adaptive = call([&] { return psx_mod_set_adaptive_display_aspect(c.num, c.den); });
        EXPECT_EQ(adaptive.result, c.ok ? 1 : 0);
        if (c.ok) {
            EXPECT_EQ(adaptive.out, "krovaneth: mod selected adaptive display aspect (initial 4:3, range 4:3 through " +
                                        ratio + ")\n");
            EXPECT_EQ(g_ws_adaptive_view, 1);
            // The requested ratio becomes the upper limit of the adaptive range, while the message
            // gives 4:3 as the starting aspect.
            EXPECT_EQ(g_ws_adaptive_max_num, int32_t(c.num));
        } else {
            EXPECT_EQ(adaptive.err, "krovaneth: mod rejected invalid adaptive display aspect " + ratio + "\n");
            EXPECT_EQ(g_ws_adaptive_view, 0);
        }
    }
}

// A rate of 0 is valid and means uncapped, stored as a period of 0.0. Vsync stays on at 60 but
// goes off at 75 and when uncapped. Rejected rates leave both period and vsync as they were.
TEST_F(ModSettingsTest, PacingAndInterpolationRates) {
    const struct {
        int fps;
        int result;
        double period;
        int vsync;
        const char* line;
    } vblank[] = {
        {60, 1, 1000.0 / 60, 1, "krovaneth: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n"},
        {75, 1, 1000.0 / 75, 0, "krovaneth: mod selected native guest VBlank pacing at 75 FPS (13.3333 ms/frame)\n"},
        {0, 1, 0.0, 0, "krovaneth: mod selected uncapped native guest VBlank pacing\n"},
        {59, 0, 1000.0 / 59.94, 1, "krovaneth: mod rejected invalid native VBlank rate 59 FPS\n"},
        {1001, 0, 1000.0 / 59.94, 1, "krovaneth: mod rejected invalid native VBlank rate 1001 FPS\n"},
    };
    for (const auto& c : vblank) {
        SCOPED_TRACE(c.fps);
        SetUp();
        const Said said = call([&] { return psx_mod_set_native_vblank_rate(c.fps); });
        EXPECT_EQ(said.result, c.result);
        // Accepted choices are reported on stdout and rejections on stderr, so the result decides
        // which stream must hold the line.
        EXPECT_EQ(c.result ? said.out : said.err, c.line);
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period);
        EXPECT_EQ(g_video_vsync, c.vsync);
    }

    // The last table row was a rejection, so vsync is still 1 and the renderer still software. The
    // checks below therefore show that interpolation itself changes both.
    Said said = call([] { return psx_mod_set_frame_interpolation(120); });
    EXPECT_EQ(said.out,
              "krovaneth: mod selected presentation-only interpolation at 120 FPS; guest timing remains stock\n");
    EXPECT_EQ(g_frame_interpolation, 1);
    EXPECT_EQ(g_frame_interpolation_fps, 120);
    EXPECT_EQ(g_video_renderer, GR_BACKEND_OPENGL);
    EXPECT_EQ(g_video_vsync, 0);
    // Here 0 is accepted as "follow the display refresh" and replaces the stored 120.
    said = call([] { return psx_mod_set_frame_interpolation(0); });
    EXPECT_EQ(said.out, "krovaneth: mod selected display-refresh presentation-only interpolation; guest timing "
                        "remains stock\n");
    said = call([] { return psx_mod_set_frame_interpolation(30); });
    EXPECT_EQ(said.err, "krovaneth: mod rejected invalid interpolated frame rate 30 FPS\n");
    // Still the 0 from the accepted call before, so the rejected 30 was not stored.
    EXPECT_EQ(g_frame_interpolation_fps, 0);

    EXPECT_EQ(call([] { return psx_mod_set_frame_interpolation_blend(0); }).out,
              "krovaneth: frame-interpolation blend = linear crossfade\n");
    EXPECT_EQ(call([] { return psx_mod_set_frame_interpolation_blend(1); }).out,
              "krovaneth: frame-interpolation blend = motion-adaptive clarity\n");
    EXPECT_EQ(call([] { return psx_mod_set_frame_interpolation_blend(2); }).err,
              "krovaneth: mod rejected invalid frame-interpolation blend 2\n");
}

TEST_F(ModSettingsTest, LoadingDiscAndControllerChoices) {
    // With divisor 0 the instant budget is what counts: 0 and 257 are refused and 8 is taken. None
    // of the refusals touches the stored divisor.
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(0, 0); }).err,
              "krovaneth: mod rejected disc speed (divisor 0, instant budget 0)\n");
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(2000, 5); }).result, 0);
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(0, 257); }).result, 0);
    EXPECT_EQ(g_mod_disc_speed_divisor, -1);
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(0, 8); }).result, 1);
    EXPECT_EQ(g_mod_disc_speed_divisor, 0);
    EXPECT_EQ(g_mod_disc_instant_rate, 8);
    EXPECT_EQ(call([] { return psx_mod_set_disc_speed(4, 99); }).result, 1);  // the budget is ignored
    EXPECT_EQ(g_mod_disc_speed_divisor, 4);
    // A non-zero divisor puts the budget back to -1, clearing the 8 stored just before.
    EXPECT_EQ(g_mod_disc_instant_rate, -1);

    EXPECT_EQ(call([] { return psx_mod_set_load_acceleration(1025, 0); }).err,
              "krovaneth: mod rejected load acceleration (multiplier 1025, release frames 0)\n");
    // A valid multiplier does not save the call: 61 release frames is one past the accepted 60,
    // and the multiplier is not stored on its own.
    EXPECT_EQ(call([] { return psx_mod_set_load_acceleration(8, 61); }).result, 0);
    EXPECT_EQ(g_mod_load_wall_multiplier, -1);
    const Said load = call([] { return psx_mod_set_load_acceleration(0, 60); });
    EXPECT_EQ(load.result, 1);
    // Unlike the other setters in this test whose output is checked on success, this one prints
    // nothing.
    EXPECT_EQ(load.out + load.err, "");
    EXPECT_EQ(g_mod_load_wall_multiplier, 0);
    EXPECT_EQ(g_mod_load_release_frames, 60);

    EXPECT_EQ(call([] { return psx_mod_set_auto_skip_fmv(1); }).out, "krovaneth: mod enabled automatic FMV skipping\n");
    EXPECT_EQ(g_auto_skip_fmv, 1);
    EXPECT_EQ(call([] { return psx_mod_set_auto_skip_fmv(0); }).out, "krovaneth: mod disabled automatic FMV skipping\n");
    EXPECT_EQ(call([] { return psx_mod_set_auto_skip_fmv(2); }).err,
              "krovaneth: mod rejected invalid auto-skip-FMV value 2\n");

    EXPECT_EQ(call([] { return psx_mod_set_controller_mode_override(5, 1); }).err,
              "krovaneth: mod rejected controller-mode override (player 5, mode 1)\n");
    EXPECT_EQ(call([] { return psx_mod_set_controller_mode_override(0, 3); }).result, 0);
    // Player indexes include 4 and modes include 2, while player 5 and mode 3 are refused above.
    EXPECT_EQ(call([] { return psx_mod_set_controller_mode_override(4, 2); }).result, 1);
    EXPECT_EQ(g_mod_controller_mode_override[4], 2);

    // The lambda captures nothing, so it can convert to a plain function pointer.
    auto policy = [](const ModControllerQuery*) -> uint32_t { return 2; };
    EXPECT_EQ(call([&] { return psx_mod_set_controller_presentation_policy(1, nullptr, 1, 0); }).err,
              "krovaneth: mod rejected controller-presentation policy (player 1, initial mode 1)\n");
    EXPECT_EQ(call([&] { return psx_mod_set_controller_presentation_policy(1, policy, 3, 0); }).result, 0);
    EXPECT_EQ(call([&] { return psx_mod_set_controller_presentation_policy(1, policy, 2, 7); }).result, 1);
    EXPECT_EQ(g_mod_controller_policy[1].initial_mode, 2);
    // The 7 passed in is stored as 1, so any non-zero value here reads back as a flag.
    EXPECT_EQ(g_mod_controller_policy[1].config_capable, 1);
    EXPECT_NE(g_mod_controller_policy[1].callback, nullptr);

    // The setter returns the value it stored, with 5 normalised to 1.
    EXPECT_EQ(psx_smooth_60fps_set(5), 1);
    EXPECT_EQ(g_smooth_60fps, 1);
    EXPECT_EQ(psx_smooth_60fps_set(0), 0);

    // Starting at 9 makes a written 0 distinguishable from an output left untouched.
    uint32_t enabled = 9, table = 9, movie = 9, hold = 9;
    const char* path = nullptr;
    // The config path is shared global state, so it is saved here and put back at the end.
    const char* kept = g_active_config_path;
    g_active_config_path = nullptr;
    debug_get_fmv_config(&enabled, &table, &movie, &hold, &path);
    // A null path is reported as the text "(null)", so the caller gets a printable string.
    EXPECT_STREQ(path, "(null)");
    EXPECT_EQ(enabled, 0u);
    // Every output pointer may be null; this call only has to return without crashing.
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);
    g_active_config_path = kept;
}

}  // namespace
