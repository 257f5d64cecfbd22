// The settings editors: every cycle walked from each listed value and from values off its list,
// offer flags that keep an editor from touching its field, toggles, deltas, labels, and the view
// mode and aspect cycles over every combination of labels, ratio mask and offers.
#include "launcher/launcher_settings_editors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Builds the model that nearly every test starts from. Window size, renderer and supersampling are
// offered here, so their editors work without further setup; other offers stay 0 and a test sets
// them itself. The tests change m->info afterwards, never the local info, which is gone once this
// returns.
std::unique_ptr<LauncherModel> psx_model() {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.offers_window_size = info.offers_renderer = info.offers_supersampling = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    return m;
}

using Field = int32_t* (*)(LauncherModel*);
using Offer = int32_t* (*)(LauncherModel*);
using Editor = void (*)(LauncherModel*);

// One expectation: the value before the edit and the value after it.
struct Step {
    int32_t from, to;
};

// One row of the cycle table. The editor, the field it changes and the offer flag that guards it
// are plain function pointers, so the same loops can drive every editor and reset the field
// between steps.
struct CycleCase {
    const char* name;
    Editor cycle;
    Field field;
    Offer offer;  // null: the editor needs no offer
    std::vector<Step> steps;
};

// Turns a member expression into a function that returns its address. The lambda captures nothing,
// so it converts to Field or Offer, and the spelled-out return type makes the build fail for a
// field that is not an int32_t.
#define FIELD(expr) [](LauncherModel* m) -> int32_t* { return &m->expr; }

// Each row first walks the list round to its start, then tries values off the list. What those do
// differs by editor: scale 7 and rate 22050 go to the first entry; width 1366 acts like the first
// entry and so goes on to the second, 1280; interval 2 acts like 15 and goes to 30; deadzone 7
// moves up to the next multiple of 5, which is 10. A new value in an editor's list needs its steps
// changed here as well.
std::vector<CycleCase> cycle_cases() {
    return {
        {"scale", launcher_model_cycle_scale, FIELD(settings.window_scale), nullptr,
         {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 1}, {0, 1}, {-4, 1}, {7, 1}}},
        {"freq", launcher_model_cycle_freq, FIELD(settings.audio_rate), nullptr,
         {{32000, 44100}, {44100, 48000}, {48000, 32040}, {32040, 32000}, {22050, 32000}, {0, 32000}}},
        {"window size", launcher_model_cycle_window_size, FIELD(settings.window_width), nullptr,
         {{960, 1280}, {1280, 1600}, {1600, 1920}, {1920, 960}, {1366, 1280}, {0, 1280}}},
        {"supersampling", launcher_model_cycle_supersampling, FIELD(settings.supersampling), nullptr,
         {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {0, 2}, {-1, 2}, {5, 1}, {9, 1}}},
        {"anti-aliasing", launcher_model_cycle_aa, FIELD(settings.antialiasing), nullptr,
         {{0, 2}, {2, 4}, {4, 8}, {8, 0}, {3, 0}, {16, 0}, {-2, 0}}},
        {"fmv filter", launcher_model_cycle_fmv_filter, FIELD(settings.fmv_filter), FIELD(info.offers_fmv_filter),
         {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {0, 1}, {5, 1}}},
        {"interpolation rate", launcher_model_cycle_interp_fps, FIELD(settings.interp_fps), nullptr,
         {{0, 90}, {90, 120}, {120, 144}, {144, 165}, {165, 240}, {240, 0}, {60, 90}, {-1, 90}}},
        {"rewind depth", launcher_model_cycle_rewind_depth, FIELD(settings.rewind_depth), FIELD(info.offers_rewind),
         {{50, 100}, {100, 150}, {150, 200}, {200, 50}, {75, 100}, {0, 100}}},
        {"rewind interval", launcher_model_cycle_rewind_interval, FIELD(settings.rewind_interval),
         FIELD(info.offers_rewind),
         {{1, 4}, {4, 8}, {8, 12}, {12, 15}, {15, 30}, {30, 1}, {2, 30}, {0, 30}}},
        {"vsync", launcher_model_cycle_vsync, FIELD(settings.vsync), FIELD(info.offers_vsync),
         {{1, 2}, {2, 3}, {3, 1}, {0, 2}, {7, 2}}},
        {"fullscreen", launcher_model_cycle_fullscreen, FIELD(settings.fullscreen), nullptr,
         {{0, 1}, {1, 2}, {2, 0}, {-1, 1}, {-9, 1}, {3, 0}}},
        {"screen kind", launcher_model_cycle_screen_kind, FIELD(settings.screen_kind), nullptr,
         {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {-1, 1}, {5, 2}}},
        {"deadzone", launcher_model_cycle_deadzone_pct, FIELD(settings.deadzone_pct[0]), nullptr,
         {{0, 5}, {5, 10}, {45, 50}, {50, 0}, {48, 50}, {-3, 5}, {7, 10}, {99, 0}}},
    };
}

// Every step gets a new model, so no result depends on the step before it. The offer is switched
// on first, because without it the guarded editors leave the field as it is.
TEST(LauncherSettingsEditors, EveryCycleFromEveryListedAndOffListValue) {
    for (const CycleCase& c : cycle_cases()) {
        for (const Step& step : c.steps) {
            auto m = psx_model();
            if (c.offer) *c.offer(m.get()) = 1;
            *c.field(m.get()) = step.from;
            c.cycle(m.get());
            EXPECT_EQ(*c.field(m.get()), step.to) << c.name << " from " << step.from;
        }
    }
}

// The same steps with the offer off. An editor must check its offer before it corrects a value:
// fmv filter 5, for instance, has to stay 5 and not turn into 1.
TEST(LauncherSettingsEditors, ACycleWithoutItsOfferLeavesEvenAnInvalidValue) {
    for (const CycleCase& c : cycle_cases()) {
        // Editors without an offer flag of their own have nothing to switch off.
        if (!c.offer) continue;
        for (const Step& step : c.steps) {
            auto m = psx_model();
            *c.offer(m.get()) = 0;
            *c.field(m.get()) = step.from;
            c.cycle(m.get());
            EXPECT_EQ(*c.field(m.get()), step.from) << c.name << " from " << step.from;
        }
    }
}

// Player 0's value decides and is written to both: 20 goes to 25, and player 1's 80 is overwritten
// with 25 instead of being stepped by itself. The third entry keeps its 33.
TEST(LauncherSettingsEditors, DeadzoneCycleSetsBothFirstPlayers) {
    auto m = psx_model();
    m->settings.deadzone_pct[0] = 20;
    m->settings.deadzone_pct[1] = 80;
    m->settings.deadzone_pct[2] = 33;
    launcher_model_cycle_deadzone_pct(m.get());
    EXPECT_EQ(m->settings.deadzone_pct[0], 25);
    EXPECT_EQ(m->settings.deadzone_pct[1], 25);
    EXPECT_EQ(m->settings.deadzone_pct[2], 33);
}

// Covers the editors whose length comes from the game's own labels. The count is the modulus for
// the step, so it must be set together with the label pointer.
TEST(LauncherSettingsEditors, ListCyclesWrapAndNeedTheirLabels) {
    static const char* const kLanguages[] = {"English", "Deutsch", "Français"};
    static const char* const kLayouts[] = {"Stacked", "Side by side"};
    static const char* const kRenderers[] = {"Software", "OpenGL", "Vulkan"};
    const struct {
        const char* name;
        Editor cycle;
        Field field;
        // Pointers to members let one loop fill in whichever label list and count belongs to the
        // editor under test.
        const char* const* MirvekLauncherCGameInfo::*labels;
        int32_t MirvekLauncherCGameInfo::*count;
        const char* const* list;
        int size;
    } kCases[] = {
        {"language", launcher_model_cycle_language, FIELD(settings.language), &MirvekLauncherCGameInfo::language_labels,
         &MirvekLauncherCGameInfo::language_count, kLanguages, 3},
        {"layout", launcher_model_cycle_display_layout, FIELD(settings.display_layout),
         &MirvekLauncherCGameInfo::display_layout_labels, &MirvekLauncherCGameInfo::display_layout_count, kLayouts, 2},
        {"renderer", launcher_model_toggle_renderer, FIELD(settings.renderer),
         &MirvekLauncherCGameInfo::renderer_labels, &MirvekLauncherCGameInfo::renderer_count, kRenderers, 3},
    };
    for (const auto& c : kCases) {
        // A negative value counts as 0 and steps to 1. A value above the range is stepped first
        // and then wrapped: 7 gives (7 + 1) % 3 = 2, and with two labels 5 gives (5 + 1) % 2 = 0.
        const std::vector<Step> steps = c.size == 3 ? std::vector<Step>{{0, 1}, {1, 2}, {2, 0}, {-4, 1}, {7, 2}}
                                                    : std::vector<Step>{{0, 1}, {1, 0}, {-1, 1}, {5, 0}};
        for (const Step& step : steps) {
            auto m = psx_model();
            m->info.*c.labels = c.list;
            m->info.*c.count = c.size;
            *c.field(m.get()) = step.from;
            c.cycle(m.get());
            EXPECT_EQ(*c.field(m.get()), step.to) << c.name << " from " << step.from;
        }
    }
    // Without labels, languages and layouts stay; the renderer toggles between software and OpenGL.
    auto m = psx_model();
    // Values off any list are used here, so that a correction would show as well as a step.
    m->settings.language = 5;
    m->settings.display_layout = -2;
    launcher_model_cycle_language(m.get());
    launcher_model_cycle_display_layout(m.get());
    EXPECT_EQ(m->settings.language, 5);
    EXPECT_EQ(m->settings.display_layout, -2);
    m->settings.renderer = 0;
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 1);
    // With only two choices, any value other than 0 counts as on and goes back to 0, so 4 does not
    // become 5.
    m->settings.renderer = 4;
    launcher_model_toggle_renderer(m.get());
    EXPECT_EQ(m->settings.renderer, 0);
}

// A toggle turns 0 into 1 and everything else into 0, so stored values such as 2 or -1 come back
// into range with one press. Toggles with an offer are tried a second time with the offer off and
// must then leave the same starting value alone.
TEST(LauncherSettingsEditors, TogglesAndTheirOffers) {
    const struct {
        const char* name;
        Editor toggle;
        Field field;
        Offer offer;
    } kCases[] = {
        {"linear filter", launcher_model_toggle_filter, FIELD(settings.linear_filter), nullptr},
        {"affine filter", launcher_model_toggle_affine_filter, FIELD(settings.affine_filter),
         FIELD(info.offers_affine_filter)},
        {"widescreen", launcher_model_toggle_widescreen, FIELD(settings.widescreen), FIELD(info.offers_widescreen)},
        {"adaptive view", launcher_model_toggle_adaptive_view, FIELD(settings.adaptive_view),
         FIELD(info.offers_adaptive_view)},
        {"texture filter", launcher_model_toggle_texture_filter, FIELD(settings.texture_filter), nullptr},
        {"geometry correction", launcher_model_toggle_geometry_correction, FIELD(settings.geometry_correction), nullptr},
        {"perspective", launcher_model_toggle_perspective_texturing, FIELD(settings.perspective_texturing), nullptr},
        {"frame interpolation", launcher_model_toggle_frame_interp, FIELD(settings.frame_interp), nullptr},
        {"spu hq", launcher_model_toggle_spu_hq, FIELD(settings.spu_hq), nullptr},
        {"skip fmv", launcher_model_toggle_skip_fmv, FIELD(settings.skip_fmv), nullptr},
        {"turbo loads", launcher_model_toggle_turbo_loads, FIELD(settings.turbo_loads), nullptr},
        {"fullscreen", launcher_model_toggle_fullscreen, FIELD(settings.fullscreen), nullptr},
    };
    const Step kSteps[] = {{0, 1}, {1, 0}, {2, 0}, {-1, 0}};
    for (const auto& c : kCases) {
        for (const Step& step : kSteps) {
            auto m = psx_model();
            if (c.offer) *c.offer(m.get()) = 1;
            *c.field(m.get()) = step.from;
            c.toggle(m.get());
            EXPECT_EQ(*c.field(m.get()), step.to) << c.name << " from " << step.from;
            // The rest of the loop body is the refusal check, which only makes sense for a toggle
            // that has an offer to withdraw.
            if (!c.offer) continue;
            *c.offer(m.get()) = 0;
            *c.field(m.get()) = step.from;
            c.toggle(m.get());
            EXPECT_EQ(*c.field(m.get()), step.from) << c.name << " without its offer";
        }
    }
}

// The three-way filter is kept in two flags: linear_filter, sharp_fractional, or neither for
// "Nearest". Both editors write these flags, so the test checks that they do not end up set
// together while the three-way filter is offered.
TEST(LauncherSettingsEditors, ScalingFilterCycleAndTheLinearToggle) {
    auto m = psx_model();
    // A reference into the model, so the checks below see what each editor has just written.
    MirvekLauncherCSettings& s = m->settings;
    launcher_model_cycle_scaling_filter(m.get());  // not offered
    EXPECT_EQ(s.linear_filter, 0);
    EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), "Nearest");
    m->info.offers_scaling_filter = 1;
    // The walk starts from "Nearest", so three steps make a full round and the fourth shows that
    // it begins again.
    const char* const kOrder[] = {"Linear", "Sharp fractional", "Nearest", "Linear"};
    for (const char* want : kOrder) {
        launcher_model_cycle_scaling_filter(m.get());
        EXPECT_STREQ(launcher_model_scaling_filter_label(m.get()), want);
        EXPECT_FALSE(s.linear_filter && s.sharp_fractional);
    }
    // Switching linear on clears sharp only when the three-way filter is offered.
    s.linear_filter = 0;
    s.sharp_fractional = 1;
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(s.linear_filter, 1);
    EXPECT_EQ(s.sharp_fractional, 0);
    // Without the three-way filter, the linear toggle touches only its own flag and
    // sharp_fractional stays at 1.
    m->info.offers_scaling_filter = 0;
    s.linear_filter = 0;
    s.sharp_fractional = 1;
    launcher_model_toggle_filter(m.get());
    EXPECT_EQ(s.sharp_fractional, 1);
    EXPECT_STREQ(launcher_model_scaling_filter_label(nullptr), "Nearest");
}

// Volume stays within 0 to 100 and widescreen cells within 1 to 16, however large the delta is.
TEST(LauncherSettingsEditors, DeltasClamp) {
    auto m = psx_model();
    const struct {
        // The most negative int is written as -0x7fffffff - 1 because its positive counterpart
        // does not fit in an int.
        int from, delta, to;
    } kVolume[] = {{50, 10, 60}, {95, 10, 100}, {5, -10, 0}, {0, 0x7fffffff, 100}, {100, -0x7fffffff - 1, 0}};
    for (const auto& c : kVolume) {
        m->settings.volume = c.from;
        launcher_model_volume_delta(m.get(), c.delta);
        EXPECT_EQ(m->settings.volume, c.to) << c.from << " + " << c.delta;
    }
    // Widescreen cells only with a profile that offers them; 0 counts as 8.
    m->settings.ws_cells = 0;
    // The profile in use does not offer the cells yet, so the stored 0 must stay 0 and not turn
    // into 9.
    launcher_model_ws_cells_delta(m.get(), 1);
    EXPECT_EQ(m->settings.ws_cells, 0);
    // Copies the stock profile and changes one flag in the copy, leaving the shared one as it is
    // for the other tests. It is static because the model keeps only a pointer to it.
    static const LauncherSystemProfile kWide = [] {
        LauncherSystemProfile p = kSystemProfilePsx;
        p.ws_cells_offered = 1;
        return p;
    }();
    m->profile = &kWide;
    const struct {
        // Only 0 stands for 8, which gives 9 and 7 for one step up or down. Other values are added
        // to as they are and then clamped: -5 + 2 = -3 ends at 1, where a negative counted as 8
        // would have given 10.
        int from, delta, to;
    } kCells[] = {{0, 1, 9}, {0, -1, 7}, {16, 1, 16}, {1, -1, 1}, {3, -40, 1}, {-5, 2, 1}};
    for (const auto& c : kCells) {
        m->settings.ws_cells = c.from;
        launcher_model_ws_cells_delta(m.get(), c.delta);
        EXPECT_EQ(m->settings.ws_cells, c.to) << c.from << " + " << c.delta;
    }
}

// Setting a path has side effects on two other settings: a non-empty one also selects renderer 1
// and backend code 2. Without the offer the path is not even stored.
TEST(LauncherSettingsEditors, ShaderPathChoosesOpenGlAndTheShaderBackend) {
    auto m = psx_model();
    m->settings.renderer = 0;
    launcher_model_set_shader_path(m.get(), "/presets/crt.slangp");  // not offered
    EXPECT_STREQ(m->settings.shader_path, "");
    m->info.offers_shader = 1;
    launcher_model_set_shader_path(m.get(), "/presets/crt.slangp");
    EXPECT_STREQ(m->settings.shader_path, "/presets/crt.slangp");
    EXPECT_EQ(m->settings.renderer, 1);
    EXPECT_EQ(m->settings.backend_code, 2);
    // Put back to 0 so that the next call, with a null path, would show if it still switched the
    // renderer or the backend.
    m->settings.renderer = 0;
    m->settings.backend_code = 0;
    launcher_model_set_shader_path(m.get(), nullptr);  // empty: the renderer is left alone
    EXPECT_STREQ(m->settings.shader_path, "");
    EXPECT_EQ(m->settings.renderer, 0);
    EXPECT_EQ(m->settings.backend_code, 0);
    // A path longer than the field is cut to 511 characters, and the result is still terminated,
    // as strlen() needs.
    const std::string long_path(700, 'p');
    launcher_model_set_shader_path(m.get(), long_path.c_str());
    EXPECT_EQ(std::strlen(m->settings.shader_path), 511u);
    launcher_model_clear_shader_path(m.get());
    EXPECT_STREQ(m->settings.shader_path, "");
}

// The function answers 1 only when the correction is switched on and the factor is below 2. A
// factor of 0 counts like 1, and a correction that is off is not reported as inert.
TEST(LauncherSettingsEditors, GeometryCorrectionIsInertWithoutSupersampling) {
    auto m = psx_model();
    const struct {
        int on, factor, inert;
    } kCases[] = {{1, 1, 1}, {1, 0, 1}, {1, 2, 0}, {0, 1, 0}};
    for (const auto& c : kCases) {
        m->settings.geometry_correction = c.on;
        m->settings.supersampling = c.factor;
        EXPECT_EQ(launcher_model_geometry_correction_inert(m.get()), c.inert) << c.on << " " << c.factor;
    }
    EXPECT_EQ(launcher_model_geometry_correction_inert(nullptr), 0);
}

TEST(LauncherSettingsEditors, NumericLabels) {
    using Label = const char* (*)(const LauncherModel*);
    // Pairs each label function with a stored value and its text. Values off the list get the text
    // of the entry they stand for, and this has to agree with the cycles: rewind interval 2 reads
    // "15" and cycles to 30, rewind depth 75 reads "50" and cycles to 100. Anti-aliasing 3 is an
    // exception, since it reads "On", which names no factor. A label reads the setting without
    // correcting it.
    const struct {
        Label label;
        Field field;
        int32_t value;
        const char* text;
    } kCases[] = {
        {launcher_model_scale_label, FIELD(settings.window_scale), 3, "3x"},
        {launcher_model_scale_label, FIELD(settings.window_scale), 0, "1x"},
        {launcher_model_scale_label, FIELD(settings.window_scale), -2, "1x"},
        {launcher_model_freq_label, FIELD(settings.audio_rate), 44100, "44100 Hz"},
        {launcher_model_supersampling_label, FIELD(settings.supersampling), 1, "1x"},
        {launcher_model_supersampling_label, FIELD(settings.supersampling), -3, "1x"},
        {launcher_model_supersampling_label, FIELD(settings.supersampling), 3, "3x"},
        {launcher_model_supersampling_label, FIELD(settings.supersampling), 9, "4x"},
        {launcher_model_aa_label, FIELD(settings.antialiasing), 0, "Off"},
        {launcher_model_aa_label, FIELD(settings.antialiasing), 4, "4x"},
        {launcher_model_aa_label, FIELD(settings.antialiasing), 8, "8x"},
        {launcher_model_aa_label, FIELD(settings.antialiasing), 3, "On"},
        {launcher_model_texture_filter_label, FIELD(settings.texture_filter), 0, "Nearest"},
        {launcher_model_texture_filter_label, FIELD(settings.texture_filter), 7, "Bilinear"},
        {launcher_model_fmv_filter_label, FIELD(settings.fmv_filter), 1, "Nearest"},
        {launcher_model_fmv_filter_label, FIELD(settings.fmv_filter), 2, "Bilinear"},
        {launcher_model_fmv_filter_label, FIELD(settings.fmv_filter), 3, "Sharp"},
        {launcher_model_fmv_filter_label, FIELD(settings.fmv_filter), 0, "Bicubic"},
        {launcher_model_interp_fps_label, FIELD(settings.interp_fps), 0, "Display refresh"},
        {launcher_model_interp_fps_label, FIELD(settings.interp_fps), 144, "144 fps"},
        {launcher_model_rewind_depth_label, FIELD(settings.rewind_depth), 150, "150"},
        {launcher_model_rewind_depth_label, FIELD(settings.rewind_depth), 75, "50"},
        {launcher_model_rewind_interval_label, FIELD(settings.rewind_interval), 30, "30"},
        {launcher_model_rewind_interval_label, FIELD(settings.rewind_interval), 2, "15"},
        {launcher_model_vsync_label, FIELD(settings.vsync), 2, "Off"},
        {launcher_model_vsync_label, FIELD(settings.vsync), 3, "Adaptive"},
        {launcher_model_vsync_label, FIELD(settings.vsync), 9, "On"},
        {launcher_model_fullscreen_label, FIELD(settings.fullscreen), 1, "Borderless"},
        {launcher_model_fullscreen_label, FIELD(settings.fullscreen), 5, "Exclusive"},
        {launcher_model_fullscreen_label, FIELD(settings.fullscreen), -1, "Off"},
        {launcher_model_screen_kind_label, FIELD(settings.screen_kind), 2, "Composite"},
        {launcher_model_screen_kind_label, FIELD(settings.screen_kind), 9, "Trinitron"},
        {launcher_model_deadzone_pct_label, FIELD(settings.deadzone_pct[0]), 35, "35%"},
        {launcher_model_deadzone_pct_label, FIELD(settings.deadzone_pct[0]), 80, "50%"},
        {launcher_model_ws_cells_label, FIELD(settings.ws_cells), 0, "8 cells"},
        {launcher_model_ws_cells_label, FIELD(settings.ws_cells), 40, "16 cells"},
        {launcher_model_renderer_label, FIELD(settings.renderer), 0, "Software"},
        {launcher_model_renderer_label, FIELD(settings.renderer), 3, "OpenGL"},
    };
    for (const auto& c : kCases) {
        // A new model for each row keeps the other settings at their defaults, so only the one
        // field can decide the text.
        auto m = psx_model();
        *c.field(m.get()) = c.value;
        EXPECT_STREQ(c.label(m.get()), c.text) << c.text;
    }
    // A null model reads as zeroed settings.
    EXPECT_STREQ(launcher_model_fmv_filter_label(nullptr), "Bicubic");
    // Zero is not one of the listed vsync values 1 to 3 and reads as "On", the same text that 9
    // gets.
    EXPECT_STREQ(launcher_model_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_model_display_layout_label(nullptr), "Default");
    EXPECT_STREQ(launcher_model_language_label(nullptr), "");
}

// The height follows from width and ratio with the fraction dropped: 1280 * 9 / 21 = 548.57 gives
// 548, and 1600 gives 685. Aspect 5 counts as 21:9 and -1 as 4:3, while a width of 0 or less falls
// back to 960.
TEST(LauncherSettingsEditors, WindowSizeLabelUsesTheMultiplicationSign) {
    const struct {
        int width, aspect;
        const char* text;
    } kCases[] = {
        {1280, 2, "1280 \u00d7 548"}, {1280, 1, "1280 \u00d7 720"}, {1280, 0, "1280 \u00d7 960"},
        {1600, 5, "1600 \u00d7 685"}, {0, 0, "960 \u00d7 720"},     {-5, 1, "960 \u00d7 540"},
        {1920, -1, "1920 \u00d7 1440"},
    };
    for (const auto& c : kCases) {
        auto m = psx_model();
        m->settings.window_width = c.width;
        m->settings.aspect = c.aspect;
        EXPECT_STREQ(launcher_model_window_size_label(m.get()), c.text) << c.width << " " << c.aspect;
    }
    // The sign is U+00D7 in UTF-8, not the letter x.
    auto m = psx_model();
    m->settings.window_width = 960;
    EXPECT_NE(std::string(launcher_model_window_size_label(m.get())).find("\xC3\x97"), std::string::npos);
}

// An index outside a list takes the nearest end: language 9 of 3 reads as the last, renderer -3 as
// the first. An absent list or a null entry gives an empty text instead of a null pointer, so
// callers can print the result directly.
TEST(LauncherSettingsEditors, ListLabelsAreClamped) {
    static const char* const kLanguages[] = {"English", nullptr, "Français"};
    static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};
    static const char* const kKinds[] = {"Flat", "Curved"};
    auto m = psx_model();
    EXPECT_STREQ(launcher_model_language_label(m.get()), "");
    m->info.language_labels = kLanguages;
    m->info.language_count = 3;
    m->settings.language = 9;
    EXPECT_STREQ(launcher_model_language_label(m.get()), "Français");
    m->settings.language = 1;
    EXPECT_STREQ(launcher_model_language_label(m.get()), "");  // a null label
    m->info.renderer_labels = kRenderers;
    m->info.renderer_count = 2;
    m->settings.renderer = -3;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "Software");
    m->settings.renderer = 5;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL (Recommended)");
    // A profile's own screen kinds and default renderer names.
    static const LauncherSystemProfile kCustom = [] {
        LauncherSystemProfile p = kSystemProfilePsx;
        p.screen_kind_labels = {kKinds, 2};
        p.default_renderer_labels = {kRenderers, 2};
        return p;
    }();
    m->profile = &kCustom;
    // The game's own labels come first, so they must be removed before the profile's default names
    // are used.
    m->info.renderer_labels = nullptr;
    m->info.renderer_count = 0;
    m->settings.renderer = 4;
    EXPECT_STREQ(launcher_model_renderer_label(m.get()), "OpenGL (Recommended)");
    // With two kinds, 1 is the last and wraps to 0; the stock list has four and would go on to 2.
    m->settings.screen_kind = 1;
    launcher_model_cycle_screen_kind(m.get());
    EXPECT_EQ(m->settings.screen_kind, 0);
    m->settings.screen_kind = 6;
    EXPECT_STREQ(launcher_model_screen_kind_label(m.get()), "Curved");
}

/* ---------------------------------------------------------------------------------------------
 * View mode and aspect.
 * ------------------------------------------------------------------------------------------- */

struct ViewMode {
    // One view mode is spread over these three settings, so tests set and compare them together.
    // An editor that changes the right one but disturbs another is then caught.
    int aspect, widescreen, adaptive;
};

// Writes all three fields, values out of range included, without going through an editor that
// might correct them.
void set_view_mode(LauncherModel* m, ViewMode v) {
    m->settings.aspect = v.aspect;
    m->settings.widescreen = v.widescreen;
    m->settings.adaptive_view = v.adaptive;
}

// Checks the fields one by one, so that a failure names the wrong one; where tells which table row
// it came from.
void expect_view_mode(const LauncherModel* m, ViewMode v, const std::string& where) {
    EXPECT_EQ(m->settings.aspect, v.aspect) << where;
    EXPECT_EQ(m->settings.widescreen, v.widescreen) << where;
    EXPECT_EQ(m->settings.adaptive_view, v.adaptive) << where;
}

// Without labels or a ratio mask the round is native, fixed 16:9, adaptive, and back. A mode that
// is not offered is passed over, so with only adaptive offered native goes straight to it. With
// nothing offered a stored widescreen flag is cleared, and aspect plays no part and stays 0.
TEST(LauncherSettingsViewMode, PlainCycleSkipsWhatIsNotOffered) {
    const struct {
        int wide, adaptive;
        ViewMode from, to;
        const char* label_after;
    } kCases[] = {
        {1, 1, {0, 0, 0}, {0, 1, 0}, "16:9 fixed"},
        {1, 1, {0, 1, 0}, {0, 0, 1}, "Adaptive"},
        {1, 1, {0, 0, 1}, {0, 0, 0}, "Native"},
        {0, 1, {0, 0, 0}, {0, 0, 1}, "Adaptive"},
        {1, 0, {0, 1, 0}, {0, 0, 0}, "Native"},
        {0, 0, {0, 0, 0}, {0, 0, 0}, "Native"},
        {0, 0, {0, 1, 0}, {0, 0, 0}, "Native"},
    };
    for (const auto& c : kCases) {
        auto m = psx_model();
        m->info.offers_widescreen = c.wide;
        m->info.offers_adaptive_view = c.adaptive;
        set_view_mode(m.get(), c.from);
        launcher_model_cycle_view_mode(m.get());
        // Puts both offers and both starting flags into the message, for example "offers 11 from
        // 10".
        const std::string where = "offers " + std::to_string(c.wide) + std::to_string(c.adaptive) + " from " +
                                  std::to_string(c.from.widescreen) + std::to_string(c.from.adaptive);
        expect_view_mode(m.get(), c.to, where);
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), c.label_after) << where;
    }
}

// Mask value 2 offers 16:9 and 4 offers 21:9, so 6 offers both; 4:3 needs no bit. Adaptive comes
// after the last ratio offered and keeps that ratio stored: with mask 6, aspect 2 stays 2 while
// adaptive goes to 1, and the next step clears both. An aspect off the range, such as -7, goes to
// 4:3 first.
TEST(LauncherSettingsViewMode, RatioMaskCycle) {
    const struct {
        uint32_t mask;
        int adaptive_offered;
        ViewMode from, to;
        const char* label_after;
    } kCases[] = {
        {6, 1, {0, 0, 0}, {1, 0, 0}, "16:9 (Widescreen)"},
        {6, 1, {1, 0, 0}, {2, 0, 0}, "21:9 (Ultrawide)"},
        {6, 1, {2, 0, 0}, {2, 0, 1}, "Adaptive"},
        {6, 1, {2, 0, 1}, {0, 0, 0}, "4:3 (Native)"},
        {6, 0, {2, 0, 0}, {0, 0, 0}, "4:3 (Native)"},
        {4, 0, {0, 0, 0}, {2, 0, 0}, "21:9 (Ultrawide)"},
        {2, 0, {1, 0, 0}, {0, 0, 0}, "4:3 (Native)"},
        {2, 1, {1, 0, 0}, {1, 0, 1}, "Adaptive"},
        {6, 1, {-1, 0, 0}, {0, 0, 0}, "4:3 (Native)"},
        {6, 1, {-7, 0, 0}, {0, 0, 0}, "4:3 (Native)"},
        {6, 0, {9, 0, 0}, {0, 0, 0}, "4:3 (Native)"},
        // Adaptive on but not offered: the ratio steps on as if it were off.
        {6, 0, {0, 0, 1}, {1, 0, 1}, "16:9 (Widescreen)"},
    };
    for (const auto& c : kCases) {
        auto m = psx_model();
        m->info.aspect_mask = c.mask;
        m->info.offers_adaptive_view = c.adaptive_offered;
        set_view_mode(m.get(), c.from);
        launcher_model_cycle_view_mode(m.get());
        // The mask and the starting values identify the row, as several rows share the same mask.
        const std::string where = "mask " + std::to_string(c.mask) + " from aspect " + std::to_string(c.from.aspect) +
                                  " adaptive " + std::to_string(c.from.adaptive);
        expect_view_mode(m.get(), c.to, where);
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), c.label_after) << where;
    }
}

// The game's labels replace the ratios, and adaptive comes after the last of them. From -2 the
// cycle behaves as it does from the last label: it switches adaptive on and leaves -2 stored, or
// goes to 0 when adaptive is not offered. An 8 without adaptive also goes to 0.
TEST(LauncherSettingsViewMode, GameViewModesThenAdaptive) {
    static const char* const kModes[] = {"Original", "Zoomed", "Stretched"};
    const struct {
        int adaptive_offered;
        ViewMode from, to;
        const char* label_after;
    } kCases[] = {
        {1, {0, 0, 0}, {1, 0, 0}, "Zoomed"},
        {1, {1, 0, 0}, {2, 0, 0}, "Stretched"},
        {1, {2, 0, 0}, {2, 0, 1}, "Adaptive"},
        {1, {2, 0, 1}, {0, 0, 0}, "Original"},
        {1, {-2, 0, 0}, {-2, 0, 1}, "Adaptive"},
        {0, {2, 0, 0}, {0, 0, 0}, "Original"},
        {0, {-2, 0, 0}, {0, 0, 0}, "Original"},
        {0, {0, 0, 1}, {1, 0, 1}, "Zoomed"},  // adaptive on but not offered: the step goes on
        {0, {8, 0, 0}, {0, 0, 0}, "Original"},
    };
    for (const auto& c : kCases) {
        auto m = psx_model();
        m->info.view_mode_labels = kModes;
        // The pointer and the count go together; the count is what makes 2 the last index.
        m->info.view_mode_count = 3;
        m->info.aspect_mask = 6;  // labels win over the mask
        m->info.offers_adaptive_view = c.adaptive_offered;
        set_view_mode(m.get(), c.from);
        launcher_model_cycle_view_mode(m.get());
        const std::string where = "offered " + std::to_string(c.adaptive_offered) + " from aspect " +
                                  std::to_string(c.from.aspect) + " adaptive " + std::to_string(c.from.adaptive);
        expect_view_mode(m.get(), c.to, where);
        EXPECT_STREQ(launcher_model_view_mode_label(m.get()), c.label_after) << where;
    }
    EXPECT_STREQ(launcher_model_view_mode_label(nullptr), "Native");
}

// This cycle changes the ratio alone, with no adaptive step in between. A negative value is
// handled differently from the view-mode cycle: -5 counts as 0 and steps on to 1, where the
// view-mode cycle would go to 0.
TEST(LauncherSettingsViewMode, AspectCycleWithMasks) {
    const struct {
        uint32_t mask;
        std::vector<int> walk;  // from the first value, each cycle gives the next
    } kCases[] = {
        {4, {0, 2, 0}},       // 21:9 only
        {2, {0, 1, 0}},       // 16:9 only
        {6, {0, 1, 2, 0}},    // both
        {1, {0, 0}},          // 4:3 only (no ratio bit set)
        {6, {-5, 1, 2, 0}},   // a negative value goes to 1
        {4, {-1, 2, 0}},      // ... or on to 21:9 without 16:9
        {6, {7, 0}},          // above the range: capped, then wraps to 4:3
    };
    for (const auto& c : kCases) {
        auto m = psx_model();
        m->info.aspect_mask = c.mask;
        // Only the first value is stored by hand. Each later one is what the editor left behind,
        // so a wrong step also spoils the steps after it.
        m->settings.aspect = c.walk[0];
        for (size_t i = 1; i < c.walk.size(); i++) {
            launcher_model_cycle_aspect(m.get());
            EXPECT_EQ(m->settings.aspect, c.walk[i]) << "mask " << c.mask << " step " << i;
        }
    }
    // Without labels or a mask the aspect is left alone.
    auto m = psx_model();
    m->settings.aspect = 5;
    launcher_model_cycle_aspect(m.get());
    EXPECT_EQ(m->settings.aspect, 5);
}

// With labels the step wraps by their count: 4 gives (4 + 1) % 3 = 2, and -3 counts as 0 and gives
// 1. The second half checks when the cycle must hold still.
TEST(LauncherSettingsViewMode, AspectCycleWithLabelsAndTheFullscreenAdaptiveLock) {
    static const char* const kModes[] = {"Original", "Zoomed", "Stretched"};
    auto m = psx_model();
    m->info.view_mode_labels = kModes;
    m->info.view_mode_count = 3;
    const Step kSteps[] = {{0, 1}, {2, 0}, {-3, 1}, {4, 2}};
    for (const Step& step : kSteps) {
        m->settings.aspect = step.from;
        launcher_model_cycle_aspect(m.get());
        EXPECT_EQ(m->settings.aspect, step.to) << step.from;
    }
    // Relies on the loop above having ended with aspect 2, the third label.
    EXPECT_STREQ(launcher_model_aspect_label(m.get()), "Stretched");
    // Adaptive view in fullscreen owns the ratio: all three must hold to lock it.
    const struct {
        int offered, adaptive, fullscreen, locked;
    } kLocks[] = {{1, 1, 1, 1}, {0, 1, 1, 0}, {1, 0, 1, 0}, {1, 1, 0, 0}};
    // The first row sets all three conditions and each later row drops one of them, so a lock that
    // forgot a condition would fail on the row that drops it.
    for (const auto& c : kLocks) {
        m->info.offers_adaptive_view = c.offered;
        m->settings.adaptive_view = c.adaptive;
        m->settings.fullscreen = c.fullscreen;
        // Starts from 0 each time: a locked cycle leaves 0 and a free one gives 1, so the two
        // outcomes cannot be confused.
        m->settings.aspect = 0;
        launcher_model_cycle_aspect(m.get());
        EXPECT_EQ(m->settings.aspect, c.locked ? 0 : 1) << c.offered << c.adaptive << c.fullscreen;
    }
}

// Ratio 0 is offered whatever the mask; ratio n otherwise needs bit n. With mask 4 that means 2
// but not 1, and with mask 2 it includes 1. Indexes outside 0 to 2 are answered with 0.
TEST(LauncherSettingsViewMode, AspectOfferedAndLabels) {
    auto m = psx_model();
    m->info.aspect_mask = 4;
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 0), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 1), 0);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 2), 1);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 3), 0);
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), -1), 0);
    m->info.aspect_mask = 2;
    EXPECT_EQ(launcher_model_aspect_offered(m.get(), 1), 1);
    const struct {
        int aspect;
        const char* text;
    } kCases[] = {{0, "4:3 (Native)"}, {1, "16:9 (Widescreen)"}, {2, "21:9 (Ultrawide)"}, {9, "21:9 (Ultrawide)"},
                  {-4, "4:3 (Native)"}};
    // Aspects outside the range take the label of the nearest end: 9 reads as 21:9 and -4 as 4:3.
    for (const auto& c : kCases) {
        m->settings.aspect = c.aspect;
        EXPECT_STREQ(launcher_model_aspect_label(m.get()), c.text);
    }
    // The view-mode label of a masked game, with adaptive offered but off, is the ratio's.
    m->info.offers_adaptive_view = 1;
    m->settings.adaptive_view = 0;
    m->settings.aspect = 1;
    EXPECT_STREQ(launcher_model_view_mode_label(m.get()), "16:9 (Widescreen)");
}

// The editors called here return nothing to compare, so for them the test passes if no call
// touches the null pointer. The functions with a result fall back to fixed answers.
TEST(LauncherSettingsEditors, NullModelIsIgnored) {
    for (const CycleCase& c : cycle_cases()) c.cycle(nullptr);
    launcher_model_cycle_view_mode(nullptr);
    launcher_model_cycle_aspect(nullptr);
    launcher_model_volume_delta(nullptr, 5);
    launcher_model_ws_cells_delta(nullptr, 5);
    launcher_model_set_shader_path(nullptr, "x");
    EXPECT_EQ(launcher_model_aspect_offered(nullptr, 0), 0);
    // The text is the same as for a model with width 0 and aspect 0: 960 wide at 4:3 gives 720.
    EXPECT_STREQ(launcher_model_window_size_label(nullptr), "960 \u00d7 720");
}

}  // namespace
