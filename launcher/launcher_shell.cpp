// The page shell. Every frame: backdrop, the full-window host window, the top bar, the divider,
// the current view's body, then the confirmation modals in a fixed order. Modals are ImGui popups
// that open in any frame their model flag is set; the BIOS and FMV ones also close themselves in
// the first frame their flag is clear, so the model can close them from outside.
#include "launcher/launcher_shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_assist_tools.h"
#include "launcher/launcher_console_panels.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_footer.h"
#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods_view.h"
#include "launcher/launcher_netplay_dialogs.h"
#include "launcher/launcher_netplay_page.h"
#include "launcher/launcher_netplay_room.h"
#include "launcher/launcher_panels.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_user_writes.h"
#include "launcher/launcher_widgets.h"
#include "launcher/launcher_wizard.h"

// Draws one launcher frame from the model and passes clicks back as model calls or flag changes.
// draw_ui runs the parts in layout order: the top bar and divider move the cursor down, draw_body
// takes what is left after reserving room for the refusal text and the footer, and those two
// follow. The view number in the model selects both the top bar's buttons and the body. The
// prompts defined here share begin_modal, which opens them from model flags, so a prompt stays
// away only once its flag is clear. The art in s_art is the one thing kept here between frames.
static LauncherShellArt s_art;

// Copies the struct but not the textures it points to, so these must stay alive for as long as
// frames are drawn with them.
void launcher_shell_set_art(const LauncherShellArt& art) { s_art = art; }
const LauncherShellArt& launcher_shell_art(void) { return s_art; }

// The size test also protects the scale calculations, which divide by width and height.
static bool loaded(const LauncherTexture* t) { return t && t->id && t->width > 0 && t->height > 0; }
// Reads the texture without a null test, so callers check it with loaded first.
static ImTextureID tex_id(const LauncherTexture* t) { return reinterpret_cast<ImTextureID>(uintptr_t(t->id)); }

static void draw_backdrop(const LauncherTheme* th) {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 p = vp->Pos, size = vp->Size;
    // The background list is drawn behind all windows; it shows because the host window is created
    // without a background of its own.
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const float mid = p.y + 0.42f * size.y;
    const ImU32 bg = theme_colour_u32(th, kThBg), raised = theme_colour_u32(th, kThBgRaised);
    // Corner colours go clockwise from the top left, so this band runs from the base colour at the
    // top to the raised one at mid, and the next band runs back again.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, mid), bg, bg, raised, raised);
    dl->AddRectFilledMultiColor(ImVec2(p.x, mid), ImVec2(p.x + size.x, p.y + size.y), raised, raised, bg, bg);
    // The far end is the accent colour at zero alpha, so the glow fades only in opacity over its
    // 90 pixels, without a shift in hue.
    const ImU32 glow = theme_colour_u32(th, kThAccent, 0.1f), clear = theme_colour_u32(th, kThAccent, 0.0f);
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + size.x, p.y + 90), glow, glow, clear, clear);
}

// Lays out brand image and title on the left, then places the buttons by absolute position on the
// right. The cursor is finally put back under the title group, so the buttons have no effect on
// where the divider starts.
static void draw_top_bar(LauncherModel* m, const LauncherTheme* th) {
    const ImVec2 top = ImGui::GetCursorPos();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float text_h = ImGui::GetTextLineHeight();
    // Estimates the height of the title group before it is drawn: the title at 1.55 scale, one
    // spacing and one normal line. With 16-pixel text and a spacing of 4 that is 44.8, so an image
    // 32 high is moved down by 6.4.
    const float group_h = text_h * 1.55f + style.ItemSpacing.y + text_h;
    if (loaded(s_art.brand)) {
        const bool named = m->profile && m->profile->brand_image && m->profile->brand_image[0];
        float box_w = 44, box_h = 33;
        if (named) {
            box_h = 32;
            // A profile's own image is fitted to a height of 32 and a width of at most 130. At
            // 400x100 it is drawn 128x32; at 800x100 the width limit wins and it becomes
            // 130x16.25.
            box_w = std::min(130.0f, 32.0f * float(s_art.brand->width) / float(s_art.brand->height));
        }
        const float scale =
            std::min(box_w / float(s_art.brand->width), box_h / float(s_art.brand->height));
        const ImVec2 size(float(s_art.brand->width) * scale, float(s_art.brand->height) * scale);
        ImGui::SetCursorPos(ImVec2(top.x, top.y + std::max(0.0f, (group_h - size.y) / 2)));
        ImGui::Image(tex_id(s_art.brand), size);
        ImGui::SameLine(0, 12);
        // The image was moved down to centre it, and SameLine keeps that height, so the title has
        // to be brought back to the top.
        ImGui::SetCursorPosY(top.y);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(m->title[0] ? m->title : "Unknown Game");
    // The font scale belongs to the window and would otherwise enlarge everything drawn after the
    // title.
    ImGui::SetWindowFontScale(1.0f);
    if (loaded(s_art.wordmark)) {
        ImGui::Dummy(ImVec2(0, 2));
        // Fits the wordmark into 240x20 without changing its proportions; a 480x20 image is drawn
        // 240x10.
        const float scale =
            std::min(240.0f / float(s_art.wordmark->width), 20.0f / float(s_art.wordmark->height));
        ImGui::Image(tex_id(s_art.wordmark),
                     ImVec2(float(s_art.wordmark->width) * scale, float(s_art.wordmark->height) * scale));
    } else if (s_art.wordmark && s_art.wordmark->id) {
        // A wordmark that has an id but no usable size still gets its full box, so the rows below
        // keep their place.
        ImGui::Dummy(ImVec2(240, 20));
    } else if (m->platform_name[0]) {
        ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, kThTextDim));
        ImGui::TextUnformatted(m->platform_name);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    const float below = ImGui::GetCursorPosY();

    const float right = ImGui::GetWindowContentRegionMax().x;
    const float y = top.y + 6;
    const ImVec2 size(kTopBarButtonW, kTopBarButtonH);
    if (m->view == 0) {
        struct {
            const char* label;
            int view;
        } buttons[4];
        // Settings is there in every case and the other three depend on the game, so n runs from 1
        // to 4 and fits the array. A fifth button needs a larger array.
        int n = 0;
        buttons[n++] = {"Settings", 1};
        if (m->info.mod_provider) buttons[n++] = {"Mods", 4};
        if (m->info.offers_assist_tools) buttons[n++] = {"Assist Tools", 5};
        if (m->info.credits_text && m->info.credits_text[0]) buttons[n++] = {"Credits", 6};
        // n buttons have n - 1 gaps between them; taking this width from the right edge keeps the
        // row right-aligned whichever buttons are present.
        const float row = float(n) * kTopBarButtonW + float(n - 1) * kTopBarButtonGap;
        ImGui::SetCursorPos(ImVec2(right - row, y));
        for (int i = 0; i < n; i++) {
            if (i) ImGui::SameLine(0, kTopBarButtonGap);
            if (ImGui::Button(buttons[i].label, size)) launcher_model_set_view(m, buttons[i].view);
        }
    } else {
        ImGui::SetCursorPos(ImVec2(right - kTopBarButtonW, y));
        if (ImGui::Button("< Back", size)) launcher_model_set_view(m, 0);
        if (m->view == kLauncherViewNetplay && m->netplay_available) {
            ImGui::SetCursorPos(ImVec2(right - kTopBarButtonW - kTopBarButtonGap - kPlayerNameButtonW, y));
            char label[96];
            // ImGui does not display what follows ##; it only takes part in the widget's id.
            std::snprintf(label, sizeof label, "%s##player_name_button",
                          m->np_player_name[0] ? m->np_player_name : "Set player name");
            if (ImGui::Button(label, ImVec2(kPlayerNameButtonW, kTopBarButtonH))) {
                // The dialog works on a copy, so cancelling need not undo anything in the name
                // itself. The size is that of the edit buffer, so np_player_name must not be the
                // smaller of the two.
                std::memcpy(m->np_player_name_edit, m->np_player_name, sizeof m->np_player_name_edit);
                // player_name_modal runs later in the same frame and opens on this flag.
                m->np_open_player_name = 1;
            }
        }
    }
    ImGui::SetCursorPos(ImVec2(top.x, below));
}

static void draw_divider(const LauncherTheme* th) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetMainViewport()->Size.x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = theme_colour_u32(th, kThAccentText, 0.9f), right = theme_colour_u32(th, kThAccentText, 0.15f);
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), left, right, right, left);
    // Lays three growing boxes over the left half of the line for a soft glow. n = 3 reaches 6
    // pixels out at alpha 0.017, n = 2 reaches 4 at 0.033 and n = 1 reaches 2 at 0.05, so it is
    // strongest near the line.
    for (int n = 3; n >= 1; n--) {
        const float g = 2.0f * float(n);
        dl->AddRectFilled(ImVec2(p.x - g, p.y - g), ImVec2(p.x + w * 0.5f + g, p.y + 2 + g),
                          theme_colour_u32(th, kThAccentText, float(4 - n) * 0.05f / 3.0f), g);
    }
    // Draw-list shapes do not move the cursor, so the line's 2 pixels are reserved by hand,
    // followed by the gap above the body.
    ImGui::Dummy(ImVec2(0, 2));
    ImGui::Dummy(ImVec2(0, 12));
}

static void draw_credits(const LauncherModel* m, const LauncherTheme* th) {
    ImGui::BeginChild("credits_page", ImVec2(0, 0), true);
    eyebrow_tracked("CREDITS");
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, kThText));
    const char* text = m->info.credits_text;
    // The text goes through "%s" so that percent signs in it are not read as format codes.
    ImGui::TextWrapped("%s", text && text[0] ? text : "Credits have not been supplied for this title.");
    ImGui::PopStyleColor();
    ImGui::EndChild();
}

// PLAY's refusal for the mods, when there is one: wrapped across the window above the footer,
// where PLAY was pressed, whatever the view. Its height, or 0 when there is none.
static const char* play_refusal(const LauncherModel* m) {
    // The single test behind both the measured height and the drawn text, so the space reserved
    // and the space used agree. It gives null in the Netplay view even when PLAY was refused.
    return m->mod_play_refused && m->mod_status[0] && m->view != kLauncherViewNetplay ? m->mod_status : nullptr;
}

static float play_refusal_height(const LauncherModel* m) {
    const char* text = play_refusal(m);
    if (!text) return 0.0f;
    // Measured in the host window before the body opens its child, because the text is later
    // wrapped to that same window's width.
    const float width = ImGui::GetContentRegionAvail().x;
    return ImGui::CalcTextSize(text, nullptr, false, width).y + ImGui::GetStyle().ItemSpacing.y;
}

static void draw_play_refusal(const LauncherModel* m, const LauncherTheme* th) {
    const char* text = play_refusal(m);
    if (!text) return;
    // A wrap position of 0 means the right edge of the content area, which matches the width used
    // by play_refusal_height.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(theme_colour(th, kThWarn), "%s", text);
    ImGui::PopTextWrapPos();
}

static void draw_body(LauncherModel* m, const LauncherTheme* th, float window_width) {
    // Keeps 92 pixels for the footer plus the height of the refusal. With 600 available and a
    // refusal of 40 the body gets 468; in a very small window it stays at 80.
    const float h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92 - play_refusal_height(m));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild("body", ImVec2(0, h), false);
    // BeginChild has already used the colour, so it is popped here and panels inside the body keep
    // the theme's own child background.
    ImGui::PopStyleColor();
    // The numbers must match those the top bar passes to launcher_model_set_view. A view with no
    // branch here, or the controller view without a profile or a matching panel, leaves the body
    // empty.
    if (m->view == 0) {
        draw_dashboard(m, th, window_width);
    } else if (m->view == 1) {
        draw_settings(m, *th);
    } else if (m->view == kLauncherViewController && m->profile) {
        if (const LauncherPanel* p = find_composed(&m->profile->controller_view_panels, "controller_config", m))
            p->draw(m, th);
    } else if (m->view == 4) {
        draw_mods_view(m, th);
    } else if (m->view == kLauncherViewNetplay) {
        draw_netplay(m, th);
    } else if (m->view == 5) {
        draw_assist_tools(m, *th);
    } else if (m->view == 6) {
        draw_credits(m, th);
    }
    // Due whatever BeginChild returned, unlike EndPopup, which is called only after a successful
    // begin.
    ImGui::EndChild();
}

/* ---------------------------------------------------------------------------------------------
 * Modals.
 * ------------------------------------------------------------------------------------------- */

// Opens the popup while its flag is set and begins it centred, every frame, so that a window made
// smaller keeps the whole question in view; false when it is not showing.
static bool begin_modal(const char* title, bool flag) {
    // The popup is opened only if it is not open yet, since opening it again each frame would
    // restart it. With the flag clear the begin below still runs, which gives callers the chance
    // to close a popup left open.
    if (flag && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

static void wrapped(const char* text) {
    // Wraps 460 pixels to the right of the cursor. The prompts size themselves to their content,
    // so they need a fixed text width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
}

static void wrapped_in(const LauncherTheme* th, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(th, role));
    wrapped(text);
    ImGui::PopStyleColor();
}

static bool button(const char* label, float width) { return ImGui::Button(label, ImVec2(width, 32)); }

// Returns null when generating is possible, otherwise the text for the tooltip. A missing hook is
// reported before a missing disc: without a hook the first message appears even when a disc is
// chosen, and with a hook but no disc the last one does.
const char* launcher_shell_generate_block_reason(const LauncherModel* m) {
    if (!m) return "Select a disc image first";
    const bool hook = m->info.prepare_generate || m->info.prepare_disc;
    if (m->rom_chosen && m->rom_path[0] && hook) return nullptr;
    if (!hook)
        return "Generate is unavailable (project/SDK not found).\nLaunch from VinTarO, or run the game from its "
               "source tree (src/current).";
    return "Select a disc image first";
}

// "Generate & rebuild…": disabled with its reason as a tooltip; true on a click while enabled.
static bool generate_button(const LauncherModel* m) {
    const char* reason = launcher_shell_generate_block_reason(m);
    if (reason) ImGui::BeginDisabled();
    const bool clicked = button("Generate & rebuild\xE2\x80\xA6", 200);
    if (reason) {
        ImGui::EndDisabled();
        // Disabled items normally count as not hovered, so without this flag the reason would not
        // appear.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", reason);
    }
    return clicked && !reason;
}

// Shared by both BIOS prompts; draws nothing for a known file or an empty status, so no stray gap
// is left.
static void bios_warning(const LauncherModel* m, const LauncherTheme* th, bool unknown) {
    if (unknown && m->bios_status[0]) {
        ImGui::Dummy(ImVec2(0, 6));
        wrapped_in(th, kThWarn, m->bios_status);
    }
}

// A write of the user's binds, hotkeys or profiles that failed: a notice along the window's foot,
// over the pages, for a few seconds.
static void write_notice(const LauncherTheme* th) {
    const char* text = launcher_write_notice_frame();
    if (!text[0]) return;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    const ImVec2 size = ImGui::CalcTextSize(text);
    // Centred, with the text's lower edge 24 pixels above the window's foot: in a window 800 wide,
    // text 200 wide starts at 300.
    const ImVec2 at(vp->Pos.x + (vp->Size.x - size.x) * 0.5f, vp->Pos.y + vp->Size.y - size.y - 24.0f);
    // The foreground list lies over every window, open prompts included, and takes no part in
    // layout or input.
    ImDrawList* draw = ImGui::GetForegroundDrawList();
    draw->AddRectFilled(ImVec2(at.x - 12, at.y - 8), ImVec2(at.x + size.x + 12, at.y + size.y + 8), IM_COL32(24, 24, 24, 235), 6.0f);
    draw->AddText(at, ImGui::GetColorU32(theme_colour(th, kThWarn)), text);
}

static void switch_bios_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_modal("Switch BIOS?", m->bios_confirm_open)) return;
    // CloseCurrentPopup works only between begin and end, which is why the popup is begun once
    // more after its flag was cleared.
    if (!m->bios_confirm_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    // Only a file whose digest is a known retail dump is called one.
    if (m->bios_pending_unknown)
        wrapped("This file is not a known retail BIOS (its CRC-32 matches no validated dump), and it is not compiled "
                "into the current build. Generate & rebuild would emit BIOS C from it and rebuild the game binary "
                "with your current disc and toolchain; a file that is no BIOS dump will not boot. OpenBIOS switches "
                "never need this \xE2\x80\x94 use Use OpenBIOS instead.");
    else
        wrapped("This retail BIOS is not compiled into the current build yet. Generate & rebuild will emit its BIOS "
                "C and rebuild the game binary with your current disc and toolchain. OpenBIOS switches never need "
                "this \xE2\x80\x94 use Use OpenBIOS instead.");
    ImGui::Dummy(ImVec2(0, 8));
    // An empty path stands for OpenBIOS, here and in the request made by the Use OpenBIOS button.
    if (m->bios_pending_path[0]) {
        wrapped_in(th, kThTextDim, "Selected:");
        wrapped(m->bios_pending_path);
    } else {
        wrapped_in(th, kThTextDim, "Selected: OpenBIOS");
    }
    bios_warning(m, th, m->bios_pending_unknown != 0);
    ImGui::Dummy(ImVec2(0, 12));
    // None of the buttons closes the popup directly. It goes away in a later frame, once the model
    // has cleared bios_confirm_open; while the flag stays set, the question stays open.
    if (generate_button(m)) launcher_model_bios_confirm_accept(m);
    ImGui::SameLine();
    if (button("Use OpenBIOS", 130)) {
        // The pending choice is dropped before the new request is made; the other way round, the
        // cancel would act on a model the request had already changed.
        launcher_model_bios_confirm_cancel(m);
        launcher_model_request_bios_path(m, "");
    }
    ImGui::SameLine();
    if (modal_cancel_button("Cancel", ImVec2(100, 32))) launcher_model_bios_confirm_cancel(m);
    ImGui::EndPopup();
}

// Asks about the BIOS already selected in the settings, where switch_bios_modal asks about a
// pending one. The buttons only call the model, and the popup closes when bios_play_prompt_open is
// clear.
static void bios_play_modal(LauncherModel* m, const LauncherTheme* th) {
    if (!begin_modal("BIOS not ready to Play", m->bios_play_prompt_open)) return;
    if (!m->bios_play_prompt_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    wrapped(m->bios_crc_warning
                ? "The selected BIOS file is not a known retail BIOS and is not compiled into this build. Generate & "
                  "rebuild with it (same disc and toolchain), switch to OpenBIOS to Play without rebuilding, or "
                  "cancel and keep the current selection."
                : "The selected retail BIOS is not compiled into this build. Generate & rebuild with it (same disc "
                  "and toolchain), switch to OpenBIOS to Play without rebuilding, or cancel and keep the current "
                  "selection.");
    ImGui::Dummy(ImVec2(0, 8));
    if (m->settings.bios_path[0]) {
        wrapped_in(th, kThTextDim, "Current selection:");
        wrapped(m->settings.bios_path);
    } else {
        wrapped_in(th, kThTextDim, "Current selection: OpenBIOS");
    }
    bios_warning(m, th, m->bios_crc_warning != 0);
    ImGui::Dummy(ImVec2(0, 12));
    if (generate_button(m)) launcher_model_bios_play_generate(m);
    ImGui::SameLine();
    if (button("Use OpenBIOS", 130)) launcher_model_bios_play_use_openbios(m);
    ImGui::SameLine();
    if (modal_cancel_button("Cancel", ImVec2(100, 32))) launcher_model_bios_play_cancel(m);
    ImGui::EndPopup();
}

// The two FMV optimisation prompts: main text, a warning, a note, then accept and cancel.
struct FmvPrompt {
    // Also the popup's ImGui id, so the two prompts need different titles.
    const char* title;
    const char* text;
    const char* warning;
    const char* note;
    const char* accept;
    // In pixels, to suit the length of the accept label; the height is fixed by button.
    float accept_width;
};

// Draws either prompt from its table entry. The caller passes the flag together with the two model
// functions that answer it; these have to clear that flag, because begin_modal opens the popup
// again in any frame where it is set.
static void fmv_modal(LauncherModel* m, const LauncherTheme* th, const FmvPrompt& p, bool open,
                      void (*accept)(LauncherModel*), void (*cancel)(LauncherModel*)) {
    if (!begin_modal(p.title, open)) return;
    if (!open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    wrapped(p.text);
    ImGui::Dummy(ImVec2(0, 8));
    wrapped_in(th, kThWarn, p.warning);
    ImGui::Dummy(ImVec2(0, 6));
    wrapped_in(th, kThTextDim, p.note);
    ImGui::Dummy(ImVec2(0, 12));
    if (button(p.accept, p.accept_width)) accept(m);
    ImGui::SameLine();
    if (modal_cancel_button("Cancel", ImVec2(100, 32))) cancel(m);
    ImGui::EndPopup();
}

// Filled by position, so the strings must stay in the field order of FmvPrompt; they are all of
// one type and the compiler would not notice a swap.
static const FmvPrompt kPgoPrompt = {
    "Optimize FMV Playback?",
    "This will rebuild an instrumented binary, run the intro FMV in PGO training mode (video window open \xE2\x80\x94 "
    "do not close or interact with it), then rebuild the game with those profiles. Existing generated C is reused; "
    "the setup wizard is not run.",
    "Expect several minutes. Keep this launcher open until training finishes, then the optimized binary relaunches.",
    "Each peer may run this independently for rollback netplay. Digests must still match.",
    "Start training",
    160,
};

static const FmvPrompt kFmvTimingPrompt = {
    "Apply FMV Timing Opt?",
    "This regenerates game C from game.toml (including load_charge_batch for VLC leaves), then rebuilds. It does not "
    "disable load-delay and does not run PGO training.",
    "Expect a few minutes for generate + rebuild. The launcher will relaunch the new binary when done.",
    "Both peers need the same load_charge_batch setting for matching rollback digests.",
    "Generate & rebuild",
    180,
};

// Closed by its own buttons straight after the model call, without waiting for the flag. The flag
// must still be cleared by those calls, or begin_modal brings the question back in the next frame.
static void skip_modal(LauncherModel* m) {
    if (!begin_modal("Skip the launcher on boot?", m->confirm_skip_launcher)) return;
    wrapped("The launcher will no longer appear: the game boots straight in. Run the game with the --launcher option "
            "(or clear skip_launcher in the [launcher] table of settings.toml) to bring it back.");
    ImGui::Dummy(ImVec2(0, 8));
    if (modal_cancel_button("Cancel")) {
        launcher_model_skip_cancel(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Skip on Boot")) {
        launcher_model_skip_confirm(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Edits np_player_name_edit, which the top bar's name button filled before setting the flag. The
// result is handed to np_player_name_save or np_player_name_cancel, and the popup closes in the
// same frame.
static void player_name_modal(LauncherModel* m) {
    if (!begin_modal("Player Name", m->np_open_player_name != 0)) return;
    if (!m->np_open_player_name) {  // answered elsewhere
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SetNextItemWidth(320);
    // With this flag the field returns true only when Enter is pressed, not on each change.
    const bool enter = ImGui::InputText("##player_name", m->np_player_name_edit, sizeof m->np_player_name_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    bool close = false;
    if (modal_cancel_button("Cancel", ImVec2(120, 0))) {
        np_player_name_cancel(m);
        close = true;
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!m->np_player_name_edit[0]);
    const bool save = ImGui::Button("Save", ImVec2(120, 0));
    ImGui::EndDisabled();
    // The name is tested again because Enter bypasses the disabled Save button. Testing close
    // first lets Cancel win if both happen in one frame, so only one of the two model functions
    // runs.
    if (!close && (save || enter) && m->np_player_name_edit[0]) {
        np_player_name_save(m);
        close = true;
    }
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Works like skip_modal: either button calls the model and closes the popup at once, and the model
// call has to clear confirm_restore_defaults.
static void restore_modal(LauncherModel* m) {
    if (!begin_modal("Restore default settings?", m->confirm_restore_defaults)) return;
    wrapped("This resets display, audio, controller, and launcher choices. Your selected ROM, SRAM, and save states "
            "are not changed.");
    ImGui::Dummy(ImVec2(0, 8));
    if (modal_cancel_button("Cancel")) {
        launcher_model_cancel_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button("Restore Defaults")) {
        launcher_model_restore_defaults(m);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Call once per frame between ImGui's NewFrame and Render. A null model or theme draws nothing at
// all, not even the backdrop.
void draw_ui(LauncherModel* m, const LauncherTheme* th, float window_width) {
    if (!m || !th) return;
    draw_backdrop(th);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // Set every frame, so the host window follows the viewport when it is moved or resized.
    ImGui::SetNextWindowPos(vp->Pos);
    ImGui::SetNextWindowSize(vp->Size);
    // The last of these flags keeps the host window behind other windows when it is clicked; it
    // covers the whole viewport and would hide them.
    const ImGuiWindowFlags host = ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoTitleBar |
                                  ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
                                  ImGuiWindowFlags_NoBringToFrontOnFocus;
    ImGui::Begin("##launcher", nullptr, host);
    draw_top_bar(m, th);
    draw_divider(th);
    draw_body(m, th, window_width);
    // Must stay between the body and the footer, because draw_body left room for it at exactly
    // this place.
    draw_play_refusal(m, th);
    draw_footer(m, th);
    // The prompts are called in every frame, open or not, since each of them tests its own flag.
    // They come after the page, so a flag set by a click in the top bar is seen in the same frame.
    draw_setup_wizard_modal(m, th);
    switch_bios_modal(m, th);
    bios_play_modal(m, th);
    fmv_modal(m, th, kPgoPrompt, m->confirm_pgo != 0, launcher_model_pgo_confirm_accept,
              launcher_model_pgo_confirm_cancel);
    fmv_modal(m, th, kFmvTimingPrompt, m->confirm_fmv_timing != 0, launcher_model_fmv_timing_confirm_accept,
              launcher_model_fmv_timing_confirm_cancel);
    skip_modal(m);
    restore_modal(m);
    draw_tpak_modal(m, *th);
    draw_builtin_picker_modal(m, th);
    player_name_modal(m);
    draw_netplay_page_modals(m, th);
    draw_netplay_host_modal(m, th);
    draw_netplay_direct_modal(m, th);
    draw_netplay_room_modal(m, th);
    write_notice(th);
    // Pairs with Begin and is due on every path past it, so no early return may be added in
    // between.
    ImGui::End();
}
