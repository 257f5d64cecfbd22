// The settings editors (see the header for the family's shape).
//
// Each editor is a one-liner over three shapes: toggle_field, a step through a fixed sequence
// (next_in_sequence: a value not in it jumps to the sequence's entry point) and a step through a
// list of labels (next_label: wraps, a negative value goes to the second entry). The view mode is
// the one editor with a real algorithm: aspect, widescreen and adaptive view together form one
// cycle whose steps depend on what the game offers.
#include "launcher/launcher_settings_editors.h"

#include <cstdio>

#include "launcher/launcher_model_internal.h"

// A null model reads as a zeroed one, so labels of a null model are those of zero settings.
static const LauncherModel s_zero_model{};

// The result is the caller's model or the shared zeroed one, so a label function can read settings
// without testing m. Pointers inside the zeroed model, such as profile, are null and still need
// their own test.
static const LauncherModel& readable(const LauncherModel* m) { return m ? *m : s_zero_model; }

// Writes exactly 0 or 1: a stored 7 becomes 0 and the next call makes it 1. The pointer is not
// tested here, so callers check the model before taking a field's address.
static void toggle_field(int32_t* field) { *field = *field ? 0 : 1; }

// The entry after value in seq (wrapping); entry when value is not in seq.
template <int N>
static int next_in_sequence(const int (&seq)[N], int value, int entry) {
    // The order of the array is the order of the steps, and the modulo closes the ring. With {0,
    // 2, 4, 8}, a value of 8 sits at index 3 and (3 + 1) % 4 gives 0 again; a value of 3 matches
    // nothing and yields entry.
    for (int i = 0; i < N; i++)
        if (seq[i] == value) return seq[(i + 1) % N];
    return entry;
}

template <int N>
static bool in_sequence(const int (&seq)[N], int value) {
    // The rewind labels use this to tell a stored value that the cycle knows from one they must
    // replace with a default text.
    for (int v : seq)
        if (v == value) return true;
    return false;
}

// The next index of a list of count entries (count > 0): wraps; a negative index goes to 1.
static int next_label(int index, int count) { return index < 0 ? 1 % count : (index + 1) % count; }

// Clamps instead of wrapping, so a stale index still gives a text: with three items, index 9 shows
// the last and -1 the first. A missing list, an empty one and a null item all read as an empty
// string.
static const char* list_entry(const char* const* items, int count, int index) {
    if (!items || count <= 0) return "";
    const char* item = items[lm_clamp(index, 0, count - 1)];
    return item ? item : "";
}

static const int kWindowScales[] = {1, 2, 3, 4, 5, 6};
// The order is deliberately not ascending for the cycle: 48000 steps to 32040, which then wraps to
// 32000.
static const int kAudioRates[] = {32000, 44100, 48000, 32040};
static const int kWindowWidths[] = {960, 1280, 1600, 1920};
static const int kSupersampling[] = {1, 2, 3, 4};
static const int kAntialiasing[] = {0, 2, 4, 8};
static const int kFmvFilters[] = {1, 2, 3, 4};
static const int kInterpRates[] = {0, 90, 120, 144, 165, 240};
static const int kRewindDepths[] = {50, 100, 150, 200};
static const int kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
static const int kVsyncModes[] = {1, 2, 3};
static const int kFullscreenModes[] = {0, 1, 2};
// Indexed by the aspect setting. The label functions clamp that index to 0..2, so a name added
// here stays out of reach until those clamps and the ratio cycles know it too.
static const char* const kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
static const char* const kScreenKindNames[] = {"Raw", "CRT", "Composite", "Trinitron"};
static const char* const kFullscreenNames[] = {"Off", "Borderless", "Exclusive"};
// Each bit's position equals the aspect value it allows. 4:3 has no bit of its own here because it
// counts as offered whatever the mask holds.
enum : uint32_t { kAspectWideBit = 1u << 1, kAspectUltrawideBit = 1u << 2 };
enum { kDeadzoneMax = 50, kDeadzoneStep = 5, kWsCellsDefault = 8, kWsCellsMax = 16 };

/* ---------------------------------------------------------------------------------------------
 * Window and scaling.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_cycle_scale(LauncherModel* m) {
    // Both ends of the range lead to 1: 6 wraps to it, and a value outside 1..6 enters there.
    if (m) m->settings.window_scale = next_in_sequence(kWindowScales, m->settings.window_scale, 1);
}

const char* launcher_model_scale_label(const LauncherModel* m) {
    static char s_text[16];
    const int scale = readable(m).settings.window_scale;
    // Only values of zero or less are replaced. A scale above 6 is printed as stored, for example
    // "9x", until the next cycle brings it back to 1.
    std::snprintf(s_text, sizeof s_text, "%dx", scale <= 0 ? 1 : scale);
    return s_text;
}

void launcher_model_toggle_filter(LauncherModel* m) {
    if (!m) return;
    toggle_field(&m->settings.linear_filter);
    // Sharp fractional outranks linear in the label and in the cycle, so it has to go off when
    // linear comes on, or the switch would have no visible result. Turning linear off leaves it
    // alone.
    if (m->settings.linear_filter && m->info.offers_scaling_filter) m->settings.sharp_fractional = 0;
}

void launcher_model_cycle_scaling_filter(LauncherModel* m) {
    if (!m || !m->info.offers_scaling_filter) return;
    MirvekLauncherCSettings& s = m->settings;
    // Sharp fractional is tested first, in the same order as the label. If both flags are set, the
    // label says "Sharp fractional" and this step clears both, which lands on nearest.
    if (s.sharp_fractional) {  // sharp fractional -> nearest
        s.linear_filter = s.sharp_fractional = 0;
    } else if (s.linear_filter) {  // linear -> sharp fractional
        s.linear_filter = 0;
        s.sharp_fractional = 1;
    } else {  // nearest -> linear
        s.linear_filter = 1;
    }
}

const char* launcher_model_scaling_filter_label(const LauncherModel* m) {
    const MirvekLauncherCSettings& s = readable(m).settings;
    return s.sharp_fractional ? "Sharp fractional" : s.linear_filter ? "Linear" : "Nearest";
}

void launcher_model_toggle_affine_filter(LauncherModel* m) {
    if (m && m->info.offers_affine_filter) toggle_field(&m->settings.affine_filter);
}

void launcher_model_cycle_fullscreen(LauncherModel* m) {
    if (!m) return;
    const int mode = m->settings.fullscreen;
    // The label clamps a negative mode to "Off", so the step from there goes to 1, the one after
    // off. A mode above 2 is shown as "Exclusive" and goes to 0, as 2 itself does.
    m->settings.fullscreen = mode < 0 ? 1 : next_in_sequence(kFullscreenModes, mode, 0);
}

const char* launcher_model_fullscreen_label(const LauncherModel* m) {
    return kFullscreenNames[lm_clamp(readable(m).settings.fullscreen, 0, 2)];
}

void launcher_model_toggle_fullscreen(LauncherModel* m) {
    // A two-way switch beside the three-way cycle: borderless and exclusive both go to off, and
    // switching on picks borderless (1), so an earlier exclusive choice is not restored.
    if (m) m->settings.fullscreen = m->settings.fullscreen == 0 ? 1 : 0;
}

void launcher_model_cycle_window_size(LauncherModel* m) {
    // The entry point is 1280 because the label shows an unset width as 960; the first click then
    // moves to the size after the one on screen.
    if (m) m->settings.window_width = next_in_sequence(kWindowWidths, m->settings.window_width, 1280);
}

// Width by the height the aspect gives it (integer arithmetic, rounding down).
const char* launcher_model_window_size_label(const LauncherModel* m) {
    static char s_text[48];
    const MirvekLauncherCSettings& s = readable(m).settings;
    const int width = s.window_width <= 0 ? 960 : s.window_width;
    // The product is formed in 64 bits, since width * 9 could overflow an int for a very large
    // stored width. For 1280 the heights are 960 at 4:3, 720 at 16:9 and 548 at 21:9 (11520 / 21,
    // fraction dropped).
    const long long w = width;
    const long long height = s.aspect == 1 ? w * 9 / 16 : s.aspect >= 2 ? w * 9 / 21 : w * 3 / 4;
    std::snprintf(s_text, sizeof s_text, "%d \xC3\x97 %lld", width, height);  // U+00D7 multiplication sign
    return s_text;
}

/* ---------------------------------------------------------------------------------------------
 * View mode.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_toggle_widescreen(LauncherModel* m) {
    if (m && m->info.offers_widescreen) toggle_field(&m->settings.widescreen);
}

void launcher_model_toggle_adaptive_view(LauncherModel* m) {
    if (m && m->info.offers_adaptive_view) toggle_field(&m->settings.adaptive_view);
}

// The game's own view modes: each label in turn, then adaptive view when offered.
static void cycle_view_mode_labels(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    const bool adaptive_offered = m->info.offers_adaptive_view != 0;
    // Leaving adaptive view always restarts at the first label. The flag counts only while the
    // game offers adaptive view; a leftover flag without the offer is ignored and the labels step
    // as usual.
    if (s.adaptive_view && adaptive_offered) {
        s.adaptive_view = 0;
        s.aspect = 0;
        return;
    }
    // With three labels and adaptive view offered the cycle runs 0, 1, 2, adaptive, 0. A negative
    // aspect or one past the end takes the same exit as the last label. Aspect keeps its value
    // while adaptive view is on.
    if (s.aspect >= 0 && s.aspect + 1 < m->info.view_mode_count) {
        s.aspect++;
    } else if (adaptive_offered) {
        s.adaptive_view = 1;
    } else {
        s.aspect = 0;
    }
}

// No ratios at all: native, widescreen, adaptive, each only when offered.
static void cycle_view_mode_plain(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    const bool wide_offered = m->info.offers_widescreen != 0;
    const bool adaptive_offered = m->info.offers_adaptive_view != 0;
    // The starting point must be read before the two flags are cleared below. Adaptive outranks
    // widescreen, so with both set the cycle counts as standing on adaptive and goes to native.
    const bool from_native = !s.adaptive_view && !s.widescreen;
    const bool from_wide = !s.adaptive_view && s.widescreen;
    s.widescreen = 0;
    s.adaptive_view = 0;
    // When nothing matches, both flags stay 0, which is native. With only adaptive view offered,
    // native skips widescreen and goes straight to adaptive; with neither offered, every step ends
    // on native.
    if (from_native && wide_offered) {
        s.widescreen = 1;
    } else if ((from_native || from_wide) && adaptive_offered) {
        s.adaptive_view = 1;
    }
}

// The offered ratios in order 4:3, 16:9, 21:9, then adaptive view when offered.
static void cycle_view_mode_ratios(LauncherModel* m) {
    MirvekLauncherCSettings& s = m->settings;
    const uint32_t mask = m->info.aspect_mask;
    const bool adaptive_offered = m->info.offers_adaptive_view != 0;
    if (s.adaptive_view && adaptive_offered) {
        s.aspect = 0;
        s.adaptive_view = 0;
        return;
    }
    // A negative aspect is only brought back to 4:3, without moving on, so that click spends
    // itself on the repair.
    if (s.aspect < 0) {
        s.aspect = 0;
        return;
    }
    if (s.aspect == 0 && (mask & kAspectWideBit)) {
        s.aspect = 1;
        return;
    }
    // Accepting 0 as well as 1 lets the cycle jump over 16:9 when it is not offered: with only the
    // 21:9 bit set, 0 fails the test above and goes to 2 here.
    if (s.aspect <= 1 && (mask & kAspectUltrawideBit)) {
        s.aspect = 2;
        return;
    }
    // Reached from the last offered ratio, and also from any aspect above 1. Without adaptive view
    // the ring closes at 4:3; with it, aspect is kept until the next step resets it.
    if (adaptive_offered)
        s.adaptive_view = 1;
    else
        s.aspect = 0;
}

void launcher_model_cycle_view_mode(LauncherModel* m) {
    if (!m) return;
    // The game's labels win over the ratio mask, and the mask over the plain flags. The label
    // function below decides in the same order; if the two differed, the button would show one
    // setting while a click changed another.
    if (m->info.view_mode_labels && m->info.view_mode_count > 0)
        cycle_view_mode_labels(m);
    else if (m->info.aspect_mask)
        cycle_view_mode_ratios(m);
    else
        cycle_view_mode_plain(m);
}

const char* launcher_model_view_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    const MirvekLauncherCGameInfo& info = m->info;
    const MirvekLauncherCSettings& s = m->settings;
    // Adaptive view is checked before aspect because the cycles leave the old aspect in place when
    // they switch it on.
    if (info.offers_adaptive_view && s.adaptive_view) return "Adaptive";
    if (info.view_mode_labels && info.view_mode_count > 0)
        return list_entry(info.view_mode_labels, info.view_mode_count, s.aspect);
    if (info.aspect_mask) return kAspectNames[lm_clamp(s.aspect, 0, 2)];
    return s.widescreen ? "16:9 fixed" : "Native";
}

int launcher_model_aspect_offered(const LauncherModel* m, int kind) {
    if (!m) return 0;
    switch (kind) {
    // 4:3 is offered for any non-null model, even with an empty mask. Kinds outside 0..2 are never
    // offered.
    case 0: return 1;
    case 1: return (m->info.aspect_mask & kAspectWideBit) != 0;
    case 2: return (m->info.aspect_mask & kAspectUltrawideBit) != 0;
    default: return 0;
    }
}

void launcher_model_cycle_aspect(LauncherModel* m) {
    if (!m) return;
    const MirvekLauncherCGameInfo& info = m->info;
    MirvekLauncherCSettings& s = m->settings;
    // Adaptive view in fullscreen picks the ratio itself.
    if (info.offers_adaptive_view && s.adaptive_view && s.fullscreen) return;
    if (info.view_mode_labels && info.view_mode_count > 0) {
        s.aspect = next_label(s.aspect, info.view_mode_count);
        return;
    }
    if (!info.aspect_mask) return;
    // The next index is capped at 3 so that the modulo sends 2 and everything above it to 0. An
    // aspect of 0 gives candidate 1, 1 gives 2, and a negative one counts as 4:3 and gives 1.
    const int next = s.aspect < 0 ? 1 : (s.aspect + 1 > 3 ? 3 : s.aspect + 1);
    const int candidate = next % 3;
    // A candidate of 1 without the 16:9 bit falls into the last branch, which tries 21:9 and
    // otherwise returns to 4:3. With only the 21:9 bit set the cycle is therefore 0, 2, 0.
    if (candidate == 0)
        s.aspect = 0;
    else if (candidate == 1 && (info.aspect_mask & kAspectWideBit))
        s.aspect = 1;
    else
        s.aspect = (info.aspect_mask & kAspectUltrawideBit) ? 2 : 0;
}

const char* launcher_model_aspect_label(const LauncherModel* m) {
    const LauncherModel& r = readable(m);
    // Reports the stored aspect alone; unlike the view mode label it takes no notice of adaptive
    // view.
    if (r.info.view_mode_labels && r.info.view_mode_count > 0)
        return list_entry(r.info.view_mode_labels, r.info.view_mode_count, r.settings.aspect);
    return kAspectNames[lm_clamp(r.settings.aspect, 0, 2)];
}

void launcher_model_cycle_display_layout(LauncherModel* m) {
    if (!m || !m->info.display_layout_labels || m->info.display_layout_count <= 0) return;
    m->settings.display_layout = next_label(m->settings.display_layout, m->info.display_layout_count);
}

const char* launcher_model_display_layout_label(const LauncherModel* m) {
    if (!m || !m->info.display_layout_labels || m->info.display_layout_count <= 0) return "Default";
    return list_entry(m->info.display_layout_labels, m->info.display_layout_count, m->settings.display_layout);
}

void launcher_model_ws_cells_delta(LauncherModel* m, int delta) {
    if (!m || !m->profile || !m->profile->ws_cells_offered) return;
    // Zero means "not set" and counts as 8, so a delta of 1 from there gives 9. The sum is 64-bit
    // so that a large delta is clamped to 1..16 rather than overflowing, and the result is never 0
    // again.
    const long long cells = (m->settings.ws_cells == 0 ? kWsCellsDefault : m->settings.ws_cells) + (long long)delta;
    m->settings.ws_cells = cells < 1 ? 1 : cells > kWsCellsMax ? kWsCellsMax : int32_t(cells);
}

const char* launcher_model_ws_cells_label(const LauncherModel* m) {
    static char s_text[16];
    const int cells = readable(m).settings.ws_cells;
    std::snprintf(s_text, sizeof s_text, "%d cells", cells == 0 ? int(kWsCellsDefault) : lm_clamp(cells, 1, kWsCellsMax));
    return s_text;
}

/* ---------------------------------------------------------------------------------------------
 * Renderer and picture.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_toggle_renderer(LauncherModel* m) {
    if (!m) return;
    // With a list from the game the setting is an index into it. Otherwise it is a plain switch,
    // where zero and nonzero are the two renderers.
    if (m->info.renderer_labels && m->info.renderer_count > 0)
        m->settings.renderer = next_label(m->settings.renderer, m->info.renderer_count);
    else
        toggle_field(&m->settings.renderer);
}

const char* launcher_model_renderer_label(const LauncherModel* m) {
    const LauncherModel& r = readable(m);
    const int renderer = r.settings.renderer;
    if (r.info.renderer_labels && r.info.renderer_count > 0)
        return list_entry(r.info.renderer_labels, r.info.renderer_count, renderer);
    // The profile's names describe the two-way switch, so any nonzero renderer reads entry 1. This
    // matches the toggle, which looks only at the game's own list.
    if (r.profile && r.profile->default_renderer_labels.items && r.profile->default_renderer_labels.count > 0)
        return list_entry(r.profile->default_renderer_labels.items, r.profile->default_renderer_labels.count,
                          renderer == 0 ? 0 : 1);
    return renderer == 0 ? "Software" : "OpenGL";
}

void launcher_model_cycle_supersampling(LauncherModel* m) {
    if (!m) return;
    const int factor = m->settings.supersampling;
    // Zero or less is shown as "1x", so the step from there is to 2. From 4, or from anything
    // larger (shown as "4x"), it goes back to 1.
    m->settings.supersampling = factor <= 0 ? 2 : next_in_sequence(kSupersampling, factor, 1);
}

const char* launcher_model_supersampling_label(const LauncherModel* m) {
    static char s_text[16];
    const int factor = readable(m).settings.supersampling;
    if (factor <= 1) return "1x";
    std::snprintf(s_text, sizeof s_text, "%dx", factor > 4 ? 4 : factor);
    return s_text;
}

void launcher_model_cycle_aa(LauncherModel* m) {
    if (m) m->settings.antialiasing = next_in_sequence(kAntialiasing, m->settings.antialiasing, 0);
}

const char* launcher_model_aa_label(const LauncherModel* m) {
    switch (readable(m).settings.antialiasing) {
    case 0: return "Off";
    case 2: return "2x";
    case 4: return "4x";
    case 8: return "8x";
    // A value outside the sequence, such as 16, reads "On"; the next cycle takes it to 0.
    default: return "On";
    }
}

void launcher_model_toggle_texture_filter(LauncherModel* m) {
    if (m) toggle_field(&m->settings.texture_filter);
}

const char* launcher_model_texture_filter_label(const LauncherModel* m) {
    return readable(m).settings.texture_filter == 0 ? "Nearest" : "Bilinear";
}

void launcher_model_cycle_fmv_filter(LauncherModel* m) {
    if (m && m->info.offers_fmv_filter) m->settings.fmv_filter = next_in_sequence(kFmvFilters, m->settings.fmv_filter, 1);
}

const char* launcher_model_fmv_filter_label(const LauncherModel* m) {
    switch (readable(m).settings.fmv_filter) {
    case 1: return "Nearest";
    case 2: return "Bilinear";
    case 3: return "Sharp";
    // Bicubic covers 4 and also an unset 0. The cycle takes both to 1, so the button moves from
    // "Bicubic" to "Nearest" in either case.
    default: return "Bicubic";
    }
}

void launcher_model_set_shader_path(LauncherModel* m, const char* path) {
    if (!m || !m->info.offers_shader) return;
    lm_copy(m->settings.shader_path, path);
    // The stored copy is tested, not the argument, so an empty path leaves renderer and backend as
    // they were. Clearing the preset later does not undo these two choices either.
    if (m->settings.shader_path[0]) {
        m->settings.renderer = 1;
        m->settings.backend_code = 2;
    }
}

void launcher_model_clear_shader_path(LauncherModel* m) {
    if (m && m->info.offers_shader) m->settings.shader_path[0] = 0;
}

void launcher_model_toggle_geometry_correction(LauncherModel* m) {
    if (m) toggle_field(&m->settings.geometry_correction);
}

void launcher_model_toggle_perspective_texturing(LauncherModel* m) {
    if (m) toggle_field(&m->settings.perspective_texturing);
}

int launcher_model_geometry_correction_inert(const LauncherModel* m) {
    return m && m->settings.geometry_correction && m->settings.supersampling < 2;
}

// The fallback of 4 is the number of names in kScreenKindNames, and the label clamps to 0..3 for
// the same reason; the three change together. The list test is also the one the label uses, so
// cycle and label refer to the same names.
static int screen_kind_count(const LauncherModel& m) {
    return m.profile && m.profile->screen_kind_labels.items && m.profile->screen_kind_labels.count > 0
               ? m.profile->screen_kind_labels.count
               : 4;
}

void launcher_model_cycle_screen_kind(LauncherModel* m) {
    if (m) m->settings.screen_kind = next_label(m->settings.screen_kind, screen_kind_count(*m));
}

const char* launcher_model_screen_kind_label(const LauncherModel* m) {
    const LauncherModel& r = readable(m);
    if (r.profile && r.profile->screen_kind_labels.items && r.profile->screen_kind_labels.count > 0)
        return list_entry(r.profile->screen_kind_labels.items, r.profile->screen_kind_labels.count, r.settings.screen_kind);
    return kScreenKindNames[lm_clamp(r.settings.screen_kind, 0, 3)];
}

void launcher_model_toggle_frame_interp(LauncherModel* m) {
    if (m) toggle_field(&m->settings.frame_interp);
}

void launcher_model_cycle_interp_fps(LauncherModel* m) {
    // 240 wraps to 0, the display's own refresh rate, and 0 steps to 90. A rate that is not
    // listed, such as 60, also enters at 90.
    if (m) m->settings.interp_fps = next_in_sequence(kInterpRates, m->settings.interp_fps, 90);
}

const char* launcher_model_interp_fps_label(const LauncherModel* m) {
    static char s_text[24];
    const int fps = readable(m).settings.interp_fps;
    if (fps == 0) return "Display refresh";
    std::snprintf(s_text, sizeof s_text, "%d fps", fps);
    return s_text;
}

void launcher_model_cycle_vsync(LauncherModel* m) {
    // The label reads an unset 0 as "On", so it enters at 2 ("Off"), just as a stored 1 does.
    if (m && m->info.offers_vsync) m->settings.vsync = next_in_sequence(kVsyncModes, m->settings.vsync, 2);
}

const char* launcher_model_vsync_label(const LauncherModel* m) {
    switch (readable(m).settings.vsync) {
    case 2: return "Off";
    case 3: return "Adaptive";
    default: return "On";
    }
}

/* ---------------------------------------------------------------------------------------------
 * Sound and system.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_cycle_freq(LauncherModel* m) {
    if (m) m->settings.audio_rate = next_in_sequence(kAudioRates, m->settings.audio_rate, 32000);
}

const char* launcher_model_freq_label(const LauncherModel* m) {
    static char s_text[24];
    std::snprintf(s_text, sizeof s_text, "%d Hz", readable(m).settings.audio_rate);
    return s_text;
}

void launcher_model_volume_delta(LauncherModel* m, int delta) {
    if (!m) return;
    // Added in 64 bits so that an extreme delta cannot overflow before the clamp to 0..100; 95
    // plus 10 gives 100.
    const long long volume = (long long)m->settings.volume + delta;
    m->settings.volume = volume < 0 ? 0 : volume > 100 ? 100 : int32_t(volume);
}

void launcher_model_toggle_spu_hq(LauncherModel* m) {
    if (m) toggle_field(&m->settings.spu_hq);
}

void launcher_model_cycle_rewind_depth(LauncherModel* m) {
    if (m && m->info.offers_rewind)
        m->settings.rewind_depth = next_in_sequence(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_model_rewind_depth_label(const LauncherModel* m) {
    static char s_text[16];
    const int depth = readable(m).settings.rewind_depth;
    // An unlisted depth is shown as 50, and the cycle sends it to 100, the step after 50, so the
    // first click looks like an ordinary one.
    std::snprintf(s_text, sizeof s_text, "%d", in_sequence(kRewindDepths, depth) ? depth : 50);
    return s_text;
}

void launcher_model_cycle_rewind_interval(LauncherModel* m) {
    if (m && m->info.offers_rewind)
        m->settings.rewind_interval = next_in_sequence(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_model_rewind_interval_label(const LauncherModel* m) {
    static char s_text[16];
    const int interval = readable(m).settings.rewind_interval;
    // The same pairing as for the depth: an unlisted interval is shown as 15 and the cycle takes
    // it to 30, the step after 15.
    std::snprintf(s_text, sizeof s_text, "%d", in_sequence(kRewindIntervals, interval) ? interval : 15);
    return s_text;
}

void launcher_model_toggle_skip_fmv(LauncherModel* m) {
    if (m) toggle_field(&m->settings.skip_fmv);
}

void launcher_model_toggle_turbo_loads(LauncherModel* m) {
    if (m) toggle_field(&m->settings.turbo_loads);
}

void launcher_model_cycle_language(LauncherModel* m) {
    if (!m || !m->info.language_labels || m->info.language_count <= 0) return;
    m->settings.language = next_label(m->settings.language, m->info.language_count);
}

const char* launcher_model_language_label(const LauncherModel* m) {
    if (!m) return "";
    return list_entry(m->info.language_labels, m->info.language_count, m->settings.language);
}

/* ---------------------------------------------------------------------------------------------
 * Deadzone.
 * ------------------------------------------------------------------------------------------- */

void launcher_model_cycle_deadzone_pct(LauncherModel* m) {
    if (!m) return;
    // Clamps, rounds down to a multiple of 5, then adds one step: 12 becomes 10 and then 15. From
    // 50 the sum is 55, which is past the limit and restarts at 0.
    int pct = lm_clamp(m->settings.deadzone_pct[0], 0, kDeadzoneMax) / kDeadzoneStep * kDeadzoneStep + kDeadzoneStep;
    if (pct > kDeadzoneMax) pct = 0;
    // The first player's value drives the step and is written to both entries, so a differing
    // second value is lost on the first click.
    m->settings.deadzone_pct[0] = m->settings.deadzone_pct[1] = pct;
}

const char* launcher_model_deadzone_pct_label(const LauncherModel* m) {
    static char s_text[16];
    std::snprintf(s_text, sizeof s_text, "%d%%", lm_clamp(readable(m).settings.deadzone_pct[0], 0, kDeadzoneMax));
    return s_text;
}

void launcher_model_toggle_integer_scale(LauncherModel* m) {
    if (m && m->info.offers_integer_scale) toggle_field(&m->settings.integer_scale);
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
    if (m && m->info.offers_hdpack) toggle_field(&m->settings.hdpack_enabled);
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* dir) {
    // A null folder is stored as an empty string, which clears the setting.
    if (m && m->info.offers_hdpack) lm_copy(m->settings.hdpack_dir, dir ? dir : "");
}

void launcher_model_toggle_msu1(LauncherModel* m) {
    if (m && m->info.offers_msu1) toggle_field(&m->settings.msu1_enabled);
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* dir) {
    if (m && m->info.offers_msu1) lm_copy(m->settings.msu1_dir, dir ? dir : "");
}
