// The Settings view's layout and the display panel's rows.
#include "launcher/launcher_settings_view.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_settings_editors.h"
#include "launcher/launcher_shader_presets.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

constexpr float kHoverDelay = 0.40f;  // seconds before a delayed tooltip shows
// Height of a settings column whose panel does not grow with its content.
constexpr float kFixedPanelH = 240;
constexpr int kChildNameBytes = 48;

// Hover state for delayed tooltips: the item the wait belongs to and the time it began. There is
// one pair for all controls, as only one item is waited on at a time.
ImGuiID s_tip_item;
double s_tip_since;
const char* s_tip_shown;
// A stack of storage keys for nested growing children. The begin call pushes the key and the end
// call pops it to know where to store the measured height.
ImGuiID s_grow_keys[kGrowingChildDepth];
int s_grow_depth;
// Starts at -1, which no frame count equals, so no tooltip is reported before the first one was
// drawn.
int s_tip_frame = -1;

// Needs a non-null model; a missing profile or id simply counts as another profile.
bool psx_profile(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }

// A button showing a value; true on a click.
bool value_button(const char* scope, const char* value, float width) {
    // ImGui derives a button's identity from its text, and here the text is a value. The scope
    // keeps two buttons apart when both show the same one, such as "Off" for fullscreen and for
    // antialiasing.
    if (scope) ImGui::PushID(scope);
    const bool clicked = ImGui::Button(value, ImVec2(width, 30));
    if (scope) ImGui::PopID();
    return clicked;
}

bool flag_checkbox(const char* id, int32_t value) {
    // ImGui changes only this local copy. The stored value moves when the caller reacts to the
    // returned click by calling the matching editor, so the editor's rules always apply.
    bool on = value != 0;
    return ImGui::Checkbox(id, &on);
}

}  // namespace

void begin_growing_child(const char* id, float width, bool border, int window_flags) {
    const ImGuiID key = ImGui::GetID(id);
    // Last frame's height is kept in the parent window's storage, which is why it is read before
    // the child begins. The default 0 makes ImGui give the child the remaining height.
    const float h = ImGui::GetStateStorage()->GetFloat(key, 0);
    // Children nested deeper than the array are still counted, so that begin and end stay paired,
    // but their key is not kept and their height is never stored.
    if (s_grow_depth < kGrowingChildDepth) s_grow_keys[s_grow_depth] = key;
    s_grow_depth++;
    // Until the content was measured once the child takes the rest of the space. This ImGui
    // skips the items of a child scrolled wholly out of sight, which would leave it unmeasured
    // (and a sliver) for good; with auto-resize asked for it lays them out anyway. The size given
    // here still wins over the auto-fit.
    ImGui::BeginChild(id, ImVec2(width, h), border,
                      window_flags | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_AlwaysAutoResize);
}

void end_growing_child(void) {
    // Must be read before EndChild, while the child is the current window. The cursor already
    // stands one item spacing below the last item; that is taken off and the bottom padding added.
    // A cursor at 208 with spacing 8 and padding 10 gives 210.
    const float h = ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + ImGui::GetCurrentWindow()->WindowPadding.y;
    ImGui::EndChild();
    if (s_grow_depth <= 0) return;
    s_grow_depth--;
    // The parent is current again here, so this reaches the same storage the begin call reads next
    // frame. The floor of 1 keeps an empty child from storing 0, which would mean "take the
    // remaining space".
    if (s_grow_depth < kGrowingChildDepth) ImGui::GetStateStorage()->SetFloat(s_grow_keys[s_grow_depth], std::max(1.0f, h));
}

void settings_item_tooltip(const char* text, bool delayed, float wrap_width) {
    // Refers to the item submitted last, so the call belongs directly after its control. Disabled
    // items are accepted too, because a greyed-out control is where an explanation is needed.
    if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
    if (delayed) {
        // Restart the wait whenever the pointer moves to another item.
        const ImGuiID item = ImGui::GetItemID();
        const double now = ImGui::GetTime();
        if (item != s_tip_item) {
            s_tip_item = item;
            s_tip_since = now;
        }
        // Until the wait is over nothing is drawn and the record of the shown tooltip stays
        // untouched.
        if (now - s_tip_since < kHoverDelay) return;
    }
    // Only the pointer is kept, so the text must outlive the frame; the callers in the display
    // rows pass constants. The frame number beside it makes the record expire by itself.
    s_tip_shown = text;
    s_tip_frame = ImGui::GetFrameCount();
    ImGui::BeginTooltip();
    if (wrap_width > 0) ImGui::PushTextWrapPos(wrap_width);
    ImGui::TextUnformatted(text);
    if (wrap_width > 0) ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

const char* settings_tooltip_shown(void) {
    // The context is tested first because asking ImGui for the frame count needs one. A tooltip
    // from an earlier frame gives null.
    return ImGui::GetCurrentContext() && s_tip_frame == ImGui::GetFrameCount() ? s_tip_shown : nullptr;
}

const char* settings_last_component(const char* path) {
    if (!path) return "";
    const char* last = path;
    // Both separators count on every platform: "packs/hd" and "packs\hd" give "hd". A path ending
    // in a separator gives an empty string.
    for (const char* p = path; *p; p++)
        if (*p == '/' || *p == '\\') last = p + 1;
    return last;
}

int display_full_layout(const LauncherModel* m) {
    if (!m) return 0;
    const MirvekLauncherCGameInfo& i = m->info;
    // Lists the offers whose rows exist only in the full layout. A new row added to that layout
    // alone needs its offer here, or a game with no other of these offers gets the compact layout
    // and never shows it.
    return i.offers_window_size || i.offers_renderer || i.offers_supersampling || i.offers_antialiasing ||
                   i.offers_texture_filter || i.offers_screen_kind || i.offers_fmv_filter || i.offers_frame_interp ||
                   i.offers_skip_fmv || i.offers_perspective_texturing || i.offers_rewind || i.offers_vsync
               ? 1
               : 0;
}

int display_panel_grows(const LauncherModel* m) {
    if (!m) return 0;
    const MirvekLauncherCGameInfo& i = m->info;
    // Adds the optional rows that the compact layout can draw as well. Without any of them the
    // panel has few rows and keeps the fixed height.
    return display_full_layout(m) || i.offers_integer_scale || i.offers_hdpack || i.offers_scaling_filter ||
                   i.offers_affine_filter || i.offers_shader || i.display_layout_count > 0
               ? 1
               : 0;
}

int audio_panel_grows(const LauncherModel* m) {
    if (!m) return 0;
    return m->info.offers_spu_hq || m->info.language_count > 0 || m->info.audio_device_count > 0 ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Display panel rows.
 * ------------------------------------------------------------------------------------------- */

static constexpr const char* kTipSupersampling =
    "Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
    "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.";
static constexpr const char* kTipPerspective =
    "Interpolates textures with perspective, which stops large floors and walls from warping as the camera moves.\n\n"
    "Applied only to polygons the runtime can prove came from the 3D pipeline, so 2D art and menus are left alone.";
// The \xE2\x80\x94 bytes are U+2014, an em dash, in UTF-8. The space after each one also ends the
// hex escape, which would otherwise take in a following letter from a to f.
static constexpr const char* kTipVsync =
    "On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
    "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh rate.\n\n"
    "The runtime still paces frames to the console's own rate either way, so Off does not run the game fast.";
static constexpr const char* kTipRewindDepth =
    "How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nTakes effect on the next launch.";
static constexpr const char* kTipRewindInterval =
    "Frames between rewind snapshots (1 / 4 / 8 / 12 / 15).\nFMV still densifies toward 4 when this is sparser.\n"
    "Takes effect on the next launch.";
static constexpr const char* kTipFmvHardPixels = "Antialiasing is off, so video is presented with hard pixels.";

static void draw_full_layout(LauncherModel* m, const LauncherTheme& th) {
    const MirvekLauncherCGameInfo& i = m->info;
    // A reference to the live settings, not a copy: a click handled in one row is already visible
    // to the rows below it in the same frame.
    const MirvekLauncherCSettings& s = m->settings;
    if (i.offers_window_size) {
        row_label("Window size", &th);
        if (value_button(nullptr, launcher_model_window_size_label(m), 150)) launcher_model_cycle_window_size(m);
    } else {
        row_label("Window scale", &th);
        if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
    }
    if (i.offers_integer_scale) {
        row_label("Integer scaling", &th);
        if (flag_checkbox("##intscale", s.integer_scale)) launcher_model_toggle_integer_scale(m);
    }
    if (i.offers_renderer) {
        row_label("Renderer", &th);
        if (value_button(nullptr, launcher_model_renderer_label(m), 220)) launcher_model_toggle_renderer(m);
    }
    if (i.offers_supersampling) {
        row_label("Supersampling", &th);
        if (value_button("supersampling", launcher_model_supersampling_label(m), 120))
            launcher_model_cycle_supersampling(m);
        settings_item_tooltip(kTipSupersampling, true);
    }
    row_label("Fullscreen", &th);
    if (value_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
    if (i.display_layout_count > 0) {
        row_label("Screen layout", &th);
        if (value_button("screen_layout", launcher_model_display_layout_label(m), 180))
            launcher_model_cycle_display_layout(m);
    }
    // Exactly one filter row is drawn. The three-way scaling filter comes first since it already
    // includes linear, then texture filtering, and the plain linear switch is the fallback.
    if (i.offers_scaling_filter) {
        row_label("Scaling filter", &th);
        if (value_button(nullptr, launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
    } else if (i.offers_texture_filter) {
        row_label("Texture filtering", &th);
        if (value_button(nullptr, launcher_model_texture_filter_label(m), 120)) launcher_model_toggle_texture_filter(m);
    } else {
        row_label("Linear filtering", &th);
        if (flag_checkbox("##filter", s.linear_filter)) launcher_model_toggle_filter(m);
    }
    if (i.offers_antialiasing) {
        row_label("Antialiasing", &th);
        if (value_button("antialiasing", launcher_model_aa_label(m), 90)) launcher_model_cycle_aa(m);
    }
    if (i.offers_fmv_filter) {
        row_label("FMV filtering", &th);
        if (i.offers_antialiasing && s.antialiasing == 0) {
            // Without antialiasing the movie goes out with hard pixels whatever the filter says.
            ImGui::BeginDisabled();
            // The text is fixed and the click result is dropped. The stored filter is left as it
            // is and shows again once antialiasing is switched on.
            value_button("fmv_filter", "Nearest", 120);
            ImGui::EndDisabled();
            settings_item_tooltip(kTipFmvHardPixels, false);
        } else if (value_button("fmv_filter", launcher_model_fmv_filter_label(m), 120)) {
            launcher_model_cycle_fmv_filter(m);
        }
    }
    if (i.offers_affine_filter) {
        row_label("Affine background smoothing", &th);
        if (flag_checkbox("##affine_filter", s.affine_filter)) launcher_model_toggle_affine_filter(m);
    }
    draw_shader_row(m, th, 0);
    if (i.offers_perspective_texturing) {
        row_label("Perspective textures", &th);
        if (flag_checkbox("##persptex", s.perspective_texturing)) launcher_model_toggle_perspective_texturing(m);
        settings_item_tooltip(kTipPerspective, false, 420);
    }
    if (i.offers_screen_kind) {
        row_label("Screen model", &th);
        if (value_button(nullptr, launcher_model_screen_kind_label(m), 220)) launcher_model_cycle_screen_kind(m);
    }
    // Hidden while renderer 0 is selected, but the stored switch survives and returns with another
    // renderer. As the renderer row comes earlier, a change there takes effect here at once.
    if (i.offers_frame_interp && s.renderer != 0) {
        row_label("Frame interpolation", &th);
        if (flag_checkbox("##fi", s.frame_interp)) launcher_model_toggle_frame_interp(m);
        // Read after the checkbox was handled, so the target row appears or disappears in the
        // frame of the click.
        if (m->settings.frame_interp) {
            row_label("Presentation target", &th);
            if (value_button(nullptr, launcher_model_interp_fps_label(m), 150)) launcher_model_cycle_interp_fps(m);
        }
    }
    if (i.offers_vsync) {
        row_label("VSync", &th);
        if (value_button(nullptr, launcher_model_vsync_label(m), 120)) launcher_model_cycle_vsync(m);
        settings_item_tooltip(kTipVsync, true, 420);
    }
    if (i.offers_skip_fmv) {
        row_label("Skip FMVs", &th);
        if (flag_checkbox("##skipfmv", s.skip_fmv)) launcher_model_toggle_skip_fmv(m);
    }
    if (i.offers_rewind) {
        row_label("Rewind buffer", &th);
        if (value_button(nullptr, launcher_model_rewind_depth_label(m), 100)) launcher_model_cycle_rewind_depth(m);
        settings_item_tooltip(kTipRewindDepth, true);
        row_label("Rewind interval", &th);
        if (value_button(nullptr, launcher_model_rewind_interval_label(m), 100))
            launcher_model_cycle_rewind_interval(m);
        settings_item_tooltip(kTipRewindInterval, true);
    }
    if (i.offers_hdpack) {
        if (flag_checkbox("HD textures", s.hdpack_enabled)) launcher_model_toggle_hdpack(m);
        ImGui::SameLine(0, 14);
        const char* dir = m->settings.hdpack_dir;
        char elided[kElideScratch];
        // Only the folder's own name is shown, cut to the width left on the line; the tooltip
        // below gives the full path.
        elide_left(dir[0] ? settings_last_component(dir) : "(none selected)", ImGui::GetContentRegionAvail().x, elided,
                   sizeof elided);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", elided);
        if (dir[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
    }
}

// The compact HD texture pack row: the switch, the whole folder and a folder picker.
static void draw_compact_hdpack(LauncherModel* m, const LauncherTheme& th) {
    const float space_s = th.sizes[kThSpaceS];
    if (flag_checkbox("HD texture pack", m->settings.hdpack_enabled)) launcher_model_toggle_hdpack(m);
    ImGui::SameLine(0, 14);
    const char* dir = m->settings.hdpack_dir;
    char elided[kElideScratch];
    // Leaves room for the 78-wide button and a gap, but never less than 50 for the text. With 400
    // left and a gap of 8, the path gets 314.
    elide_left(dir[0] ? dir : "(not set)", std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - space_s), elided,
               sizeof elided);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", elided);
    ImGui::SameLine();
    // Aligns the button with the right edge. Taking the larger position keeps it after the text
    // when the line is too narrow, instead of on top of it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    if (ImGui::Button("Browse", ImVec2(78, 30))) {
        char picked[512];
        // The folder changes only when the picker reports success; otherwise the old one stays.
        if (launcher_pick_folder("Select HD pack folder (contains hires.txt)", picked, sizeof picked))
            launcher_model_set_hdpack_dir(m, picked);
    }
}

static void draw_compact_layout(LauncherModel* m, const LauncherTheme& th) {
    const MirvekLauncherCGameInfo& i = m->info;
    // The label column is as wide as the longest label that is drawn, so a long one such as the
    // affine row's does not push the controls aside when it is absent. The texts measured here
    // must match those given to row_label.
    float widest = ImGui::CalcTextSize("Linear filtering").x;
    if (i.offers_scaling_filter) widest = std::max(widest, ImGui::CalcTextSize("Scaling filter").x);
    if (i.offers_affine_filter) widest = std::max(widest, ImGui::CalcTextSize("Affine background smoothing").x);
    if (i.offers_shader) widest = std::max(widest, ImGui::CalcTextSize("Shader").x);
    if (i.offers_integer_scale) widest = std::max(widest, ImGui::CalcTextSize("Integer scaling").x);
    const float column = 18 + widest;
    row_label("Window scale", &th, column);
    if (value_button("window_scale", launcher_model_scale_label(m), 120)) launcher_model_cycle_scale(m);
    row_label("Fullscreen", &th, column);
    if (value_button("fullscreen", launcher_model_fullscreen_label(m), 120)) launcher_model_cycle_fullscreen(m);
    if (i.display_layout_count > 0) {
        row_label("Screen layout", &th, column);
        if (value_button("screen_layout", launcher_model_display_layout_label(m), 180))
            launcher_model_cycle_display_layout(m);
    }
    if (i.offers_integer_scale) {
        row_label("Integer scaling", &th, column);
        if (flag_checkbox("##intscale", m->settings.integer_scale)) launcher_model_toggle_integer_scale(m);
    }
    if (i.offers_scaling_filter) {
        row_label("Scaling filter", &th, column);
        if (value_button(nullptr, launcher_model_scaling_filter_label(m), 180)) launcher_model_cycle_scaling_filter(m);
    } else {
        row_label("Linear filtering", &th, column);
        if (flag_checkbox("##filter", m->settings.linear_filter)) launcher_model_toggle_filter(m);
    }
    if (i.offers_affine_filter) {
        row_label("Affine background smoothing", &th, column);
        if (flag_checkbox("##affine_filter", m->settings.affine_filter)) launcher_model_toggle_affine_filter(m);
    }
    draw_shader_row(m, th, column);
    if (i.offers_hdpack) draw_compact_hdpack(m, th);
}

void draw_display_controls(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    eyebrow_tracked("DISPLAY");
    if (display_full_layout(m))
        draw_full_layout(m, th);
    else
        draw_compact_layout(m, th);
}

/* ---------------------------------------------------------------------------------------------
 * The page.
 * ------------------------------------------------------------------------------------------- */

// A transparent child of the column width: fixed height, or growing with its content.
static bool s_column_grows;
static void begin_column_child(const char* name, float width, bool grows) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Remembers which kind of child was opened so that end_column_child can close it the same way.
    // There is a single flag, so columns follow one another and must not be nested.
    s_column_grows = grows;
    if (grows)
        begin_growing_child(name, width, false, 0);
    else
        ImGui::BeginChild(name, ImVec2(width, kFixedPanelH), false);
}

static float end_column_child(void) {
    if (s_column_grows)
        end_growing_child();
    else
        ImGui::EndChild();
    ImGui::PopStyleColor();
    // After the child is closed it is ImGui's last item, so this is its bottom edge in screen
    // coordinates, which the page uses to stack panels.
    return ImGui::GetItemRectMax().y;
}

// Places the profile's panels: video on the left, audio on the right, then the remaining listed
// panels in list order below audio, and finally hotkeys across the full width if the loop did not
// draw them. Positions are tracked by hand because the two columns end at different heights.
void draw_settings(LauncherModel* m, const LauncherTheme& th) {
    if (!m || !m->profile) return;
    const float space_m = th.sizes[kThSpaceM];
    // Two equal columns with one gap between them: 1016 available with a gap of 16 gives 500 each.
    const float half = (ImGui::GetContentRegionAvail().x - space_m) * 0.5f;
    const LauncherTextList* list = &m->profile->settings_panels;
    const LauncherPanel* video = find_composed(list, "video", m);
    const LauncherPanel* audio = find_composed(list, "audio", m);
    const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
    const bool psx = psx_profile(m);
    const ImVec2 start = ImGui::GetCursorScreenPos();

    float left_bottom = 0;
    if (video) {
        begin_column_child("set_l", half, display_panel_grows(m));
        video->draw(m, &th);
        left_bottom = end_column_child();
    }
    bool right = false;
    float right_x = start.x, right_bottom = 0;
    if (audio) {
        // Without a video panel there is nothing to sit beside, so audio takes the left edge and
        // right_x becomes that position.
        if (video) ImGui::SameLine(0, space_m);
        right_x = ImGui::GetCursorScreenPos().x;
        begin_column_child("set_r", half, audio_panel_grows(m));
        audio->draw(m, &th);
        right_bottom = end_column_child();
        right = true;
    }

    bool stacked = false, hotkeys_drawn = false;
    for (int n = 0; list->items && n < list->count; n++) {
        const char* id = list->items[n];
        // Video and audio already have their places above; empty entries are skipped as well.
        if (!id || !id[0] || !std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
        const LauncherPanel* panel = nullptr;
        if (!std::strcmp(id, "hotkeys")) {
            // Only the "psx" profile stacks hotkeys in the right column; for the others the entry
            // is passed over here and handled after the loop.
            if (!psx) continue;
            panel = hotkeys;
        } else {
            panel = find_composed(list, id, m);
            // Any other panel is drawn by this loop only when it is assigned to column 1.
            if (panel && panel->column != 1) panel = nullptr;
        }
        if (!panel) continue;
        if (!std::strcmp(id, "hotkeys")) hotkeys_drawn = true;
        if (right) {
            char name[kChildNameBytes];
            // Each stacked panel needs its own child name, because the measured height is stored
            // under it. The buffer holds 47 characters, which leaves 41 for the id after the
            // prefix.
            std::snprintf(name, sizeof name, "set_r_%s", id);
            // The cursor is set outright, since after a child it returns to the left edge of the
            // page. Updating right_bottom afterwards lets the next panel continue below this one.
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + space_m));
            begin_column_child(name, half, true);
            panel->draw(m, &th);
            right_bottom = end_column_child();
            stacked = true;
        } else {
            // With no audio panel there is no right column, so the panel is drawn in the normal
            // flow at the page's own width.
            panel->draw(m, &th);
        }
    }
    // Stacking leaves the cursor under the right column only, which may be the shorter one. Moving
    // it below the taller keeps whatever follows from overlapping: bottoms of 500 and 620 with a
    // gap of 16 continue at 636.
    if (right && stacked) ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(left_bottom, right_bottom) + space_m));
    // Other profiles keep their hotkeys in a full-width panel below both columns.
    if (hotkeys && !hotkeys_drawn) hotkeys->draw(m, &th);
}
