// The launcher's home view and game panel (see launcher_dashboard.h).
#include "launcher/launcher_dashboard.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_save_panel.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Draws the launcher's home page anew each frame. draw_dashboard looks up the panels that the
// profile lists, picks a one-column or two-column layout by window width, and calls each panel's
// draw function. The game panel stacks the box art, the verdict on the chosen media, the button
// that requests the file picker and, for some games, the save row. Panel draw functions receive
// only the model and the theme, so the two flags below carry the layout's choice to fill the
// height and must be set before the call they are meant for.
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

const char* const kDash = "\xE2\x80\x94";  // an em dash for a value that is not known
const ImVec4 kFailedRed(0.945f, 0.322f, 0.322f, 1.0f);

// The size tests also protect the callers, which divide by width and height to keep the aspect
// ratio.
bool loaded(const LauncherTexture* t) { return t && t->id && t->width > 0 && t->height > 0; }
ImTextureID tex_id(const LauncherTexture* t) { return reinterpret_cast<ImTextureID>(uintptr_t(t->id)); }

// An empty noun in the profile counts as missing, so button texts never end in a blank.
const char* media_noun(const LauncherModel* m) {
    return m->profile && m->profile->media_noun && m->profile->media_noun[0] ? m->profile->media_noun : "ROM";
}

// ImGui adds its item spacing as well, so the visible distance is usually more than h.
void gap(float h) { ImGui::Dummy(ImVec2(0, h)); }

// The stylised cartridge that stands in for missing box art.
void draw_placeholder(const LauncherTheme* th, float width, float height) {
    const float avail = ImGui::GetContentRegionAvail().x;
    // The card is 0.72 times as wide as it is high unless the column is narrower: a height of 300
    // gives 216.
    const float w = std::min(avail, 0.72f * height);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, ImVec2(p.x + w, p.y + height), theme_colour_u32(th, kThPanelRaised), 6);
    dl->AddRect(p, ImVec2(p.x + w, p.y + height), theme_colour_u32(th, kThBorder), 6, 0, 1);
    // The cartridge scales with the card: for w = 216 it is about 112 wide and 117 high.
    const float bw = 0.52f * w, bh = 1.04f * bw;
    const ImVec2 b(p.x + (w - bw) * 0.5f, p.y + (height - bh) * 0.5f);
    dl->AddRectFilled(b, ImVec2(b.x + bw, b.y + bh), theme_colour_u32(th, kThAccentDim), 0.1f * bw);
    // Three tabs, each 12% of the cartridge wide with gaps of 12%. They run from 20% to 80%, so
    // the row is centred, and they stick out 5% above the top edge.
    for (float at : {0.20f, 0.44f, 0.68f})
        dl->AddRectFilled(ImVec2(b.x + at * bw, b.y - 0.05f * bh), ImVec2(b.x + (at + 0.12f) * bw, b.y + 0.10f * bh),
                          theme_colour_u32(th, kThAccent), 0.03f * bw);
    dl->AddRectFilled(ImVec2(b.x + 0.16f * bw, b.y + 0.30f * bh), ImVec2(b.x + bw - 0.16f * bw, b.y + bh - 0.16f * bh),
                      theme_colour_u32(th, kThPanel), 0.04f * bw);
    // Draw list shapes take no layout space; this reserves the room so that the next widget lands
    // below the card.
    ImGui::Dummy(ImVec2(w, height));
    (void)width;
}

void draw_art(const LauncherTheme* th, float W, float H) {
    const LauncherTexture* art = launcher_shell_art().boxart;
    if (!loaded(art)) return draw_placeholder(th, W, H);
    const float aw = float(art->width), ah = float(art->height);
    // The width the art would have at full height H. If that exceeds W the width limits the size
    // instead: 600x400 art in a 268x300 box gives wide = 450, so it is drawn 268 wide and about
    // 179 high.
    const float wide = H / ah * aw;
    const ImVec2 size(std::min(W, wide), W < wide ? W / aw * ah : H);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (W - size.x) * 0.5f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddImageRounded(tex_id(art), p, ImVec2(p.x + size.x, p.y + size.y), ImVec2(0, 0), ImVec2(1, 1),
                        IM_COL32_WHITE, 4);
    dl->AddRect(p, ImVec2(p.x + size.x, p.y + size.y), theme_colour_u32(th, kThBorder), 4, 0, 1);
    ImGui::Dummy(size);
}

void label_cell(const LauncherTheme* th, const char* text) {
    ImGui::TableNextColumn();
    ImGui::TextColored(theme_colour(th, kThTextDim), "%s", text);
}

void meta_table(const LauncherModel* m, const LauncherTheme* th, bool region_row) {
    // EndTable may be called only when BeginTable returned true, hence the early return.
    if (!ImGui::BeginTable("meta", 2)) return;
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    if (region_row && m->disc.region[0]) {
        label_cell(th, "Region");
        ImGui::TableNextColumn();
        ImGui::TextUnformatted(m->disc.region);
    }
    label_cell(th, "File");
    ImGui::TableNextColumn();
    ImGui::TextUnformatted(m->rom_chosen && m->rom_name[0] ? m->rom_name : "(none)");
    ImGui::EndTable();
}

}  // namespace

// Every path writes role, so it must not be null. It receives a theme colour index, or -1 for a
// rejected disc, whose red lies outside the theme. The verdict is read only once media has been
// chosen.
const char* launcher_verdict_headline(const LauncherModel* m, int* role) {
    if (!m->rom_chosen) {
        *role = kThTextDim;
        return "No disc selected";
    }
    switch (m->disc.verdict) {
        case kDiscVerified: *role = kThOk; return "Disc verified";
        case kDiscUsableWithWarning: *role = kThWarn; return "Disc verified (warnings)";
        case kDiscRejected: *role = -1; return "Disc verification failed";
        default: *role = kThWarn; return "Disc not recognized";
    }
}

// A warning wrapped within width, below what comes before it.
void warning_lines(const LauncherTheme* th, const char* text, float width) {
    gap(4);
    // The wrap position is a window-local x, not a width, so the cursor's x has to be added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
    ImGui::TextColored(theme_colour(th, kThWarn), "%s", text);
    ImGui::PopTextWrapPos();
}

void draw_verdict_block(const LauncherModel* m, const LauncherTheme* th, float width) {
    int role = kThTextDim;
    const char* headline = launcher_verdict_headline(m, &role);
    const LauncherShellArt& art = launcher_shell_art();
    // An unrecognized disc shares the icon of the empty state; the headline tells the two apart.
    const LauncherTexture* icon = !m->rom_chosen                             ? art.verdict_none
                                  : m->disc.verdict == kDiscVerified          ? art.verdict_ok
                                  : m->disc.verdict == kDiscUsableWithWarning ? art.verdict_warn
                                  : m->disc.verdict == kDiscRejected          ? art.verdict_bad
                                                                              : art.verdict_none;
    const float ih = 1.35f * ImGui::GetTextLineHeight();
    const float iw = loaded(icon) ? ih * float(icon->width) / float(icon->height) : ih;
    const float tw = ImGui::CalcTextSize(headline).x;
    // Centres icon, gap and headline as one group: with width 300, icon 20 and text 100 the indent
    // is 87. The lower bound of 0 keeps a long headline from starting left of the panel.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (width - iw - 6 - tw) * 0.5f));
    if (loaded(icon)) {
        ImGui::Image(tex_id(icon), ImVec2(iw, ih));
    } else if (m->rom_chosen) {
        // Stands in for an icon that did not load. Only a fully verified disc passes true, so one
        // with warnings gets the other mark.
        state_mark(m->disc.verdict == kDiscVerified, th);
    } else {
        // Keeps the icon's room, because the SameLine below needs an item to follow.
        ImGui::Dummy(ImVec2(iw, ih));
    }
    ImGui::SameLine(0, 6);
    ImGui::TextColored(role < 0 ? kFailedRed : theme_colour(th, role), "%s", headline);
    gap(8);

    if (ImGui::BeginTable("verdict_checklist", 3)) {
        ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
        ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn("m", ImGuiTableColumnFlags_WidthFixed, 28);
        const bool media = m->rom_chosen != 0;
        // Until media is chosen each row shows a dash and no mark, whatever the disc record still
        // holds.
        const auto row = [&](const char* label, const char* value, bool ok) {
            label_cell(th, label);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(media ? value : kDash);
            ImGui::TableNextColumn();
            if (media) state_mark(ok, th);
        };
        // A readable disc that is refused is refused for its serial.
        const bool wrong_serial = m->disc.verdict == kDiscRejected && m->disc.readable;
        // A serial that was read can still fail: for a readable but rejected disc the value is
        // shown with a failing mark. If the disc is unreadable, the ISO header row carries the
        // failure.
        row("Serial", m->disc.serial[0] ? m->disc.serial : kDash, m->disc.serial[0] != 0 && !wrong_serial);
        row("Region", m->disc.region[0] ? m->disc.region : kDash, m->disc.region[0] != 0);
        row("ISO header", m->disc.readable ? "OK" : "Mismatch", m->disc.readable != 0);
        // The row matters only for netplay, and its mark comes from netplay_ok rather than from
        // the count, so a known number of tracks may still be marked as failing.
        if (m->netplay_available && (m->disc.track_count >= 1 || m->disc.message[0])) {
            char tracks[16];
            std::snprintf(tracks, sizeof tracks, "%d", m->disc.track_count);
            row("Tracks", m->disc.track_count >= 1 ? tracks : kDash, m->disc.netplay_ok != 0);
        }
        ImGui::EndTable();
    }
    const bool refused = m->disc.verdict == kDiscRejected;
    // The message appears for a refusal or for a netplay problem. On a disc accepted without
    // netplay it stays hidden.
    if (m->rom_chosen && m->disc.message[0] && (refused || (m->netplay_available && !m->disc.netplay_ok)))
        warning_lines(th, m->disc.message, width);
    // Not tied to rom_chosen, so a refused pick is explained even when no media is loaded.
    if (m->rom_refusal[0]) warning_lines(th, m->rom_refusal, width);
}

void draw_game_panel(LauncherModel* m, const LauncherTheme* th, bool fill) {
    // Filling: the rest of the column; otherwise sized to the contents. The art is sized from the
    // column's height either way, not from the measured panel, which would feed on itself.
    const float column_h = ImGui::GetContentRegionAvail().y - 2 * ImGui::GetStyle().WindowPadding.y;
    if (fill)
        ImGui::BeginChild("game", ImVec2(0, 0), true);
    else
        begin_growing_child("game", 0, true, 0);
    const float W = ImGui::GetContentRegionAvail().x;
    const bool disc = lm_disc_media(m);
    // The height kept free for everything except the art. A cartridge save adds 96 and a kept
    // password another 96, so a cartridge game goes from 198 to 294 to 390.
    float reserved = disc ? 318.0f : 198.0f;
    const bool cartridge_save = m->profile && m->profile->save_kind == 1;
    if (cartridge_save) reserved = disc ? 414.0f : 294.0f;
    if (save_row_password_kept(m)) reserved += 96.0f;
    // With 600 available and 318 reserved the art gets 282; with 700 it stops at 368. Below 566 it
    // stays at 248 and the contents grow past the available height.
    const float H = std::clamp((fill ? ImGui::GetContentRegionAvail().y : column_h) - reserved, 248.0f, 368.0f);
    draw_art(th, W, H);
    gap(10);
    const char* noun = media_noun(m);
    if (disc) {
        draw_verdict_block(m, th, W);
        gap(10);
        // The region row is left out because the checklist above already shows the region.
        meta_table(m, th, false);
    } else {
        // The model is asked for its verification only when a ROM is chosen; having none also ends
        // in the warning colour.
        const bool verified = m->rom_chosen && launcher_model_rom_verified(m);
        char line[96];
        if (!m->rom_chosen)
            std::snprintf(line, sizeof line, "No %s loaded", noun);
        else
            std::snprintf(line, sizeof line, verified ? "%s verified" : "%s not recognized", noun);
        state_mark(verified, th);
        ImGui::SameLine();
        ImGui::TextColored(theme_colour(th, verified ? kThOk : kThWarn), "%s", line);
        meta_table(m, th, true);
    }
    gap(12);
    char change[64], title[64];
    std::snprintf(change, sizeof change, "Change %s", noun);
    std::snprintf(title, sizeof title, "Select %s", noun);
    if (ImGui::Button(change, ImVec2(W, 34))) {
        // Without a profile the picker is requested with no patterns and no description.
        const LauncherTextList* pats = m->profile ? &m->profile->file_patterns : nullptr;
        request_file_picker(m, kBuiltinPickGame, title, pats ? pats->items : nullptr, pats ? pats->count : 0,
                            m->profile ? m->profile->picker_description : nullptr, false);
    }
    if (!disc && (cartridge_save || save_row_password_kept(m))) {
        gap(12);
        // The line is painted through the draw list and takes no space, so the gaps on both sides
        // of it make up the whole distance.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        ImGui::GetWindowDrawList()->AddLine(at, ImVec2(at.x + W, at.y), theme_colour_u32(th, kThBorder));
        gap(12);
        draw_save_row(m, *th);
    }
    // Must test the same flag as the opening above, since each kind of child has its own closing
    // call.
    if (fill)
        ImGui::EndChild();
    else
        end_growing_child();
}

void draw_dashboard(LauncherModel* m, const LauncherTheme* th, float window_width) {
    // A panel that is not found stays null and is skipped below; with no profile all five are null
    // and no panel is drawn.
    const LauncherTextList* list = m->profile ? &m->profile->dashboard_panels : nullptr;
    const LauncherPanel* game = list ? find_composed(list, "game", m) : nullptr;
    const LauncherPanel* ctrl = list ? find_composed(list, "controller", m) : nullptr;
    const LauncherPanel* save = list ? find_composed(list, "save", m) : nullptr;
    const LauncherPanel* tpak = list ? find_composed(list, "tpak", m) : nullptr;
    const LauncherPanel* ident = list ? find_composed(list, "identity", m) : nullptr;
    const float g = th->sizes[kThSpaceM];
    const ImVec4 clear(0, 0, 0, 0);

    if (window_width < float(kDashboardTwoColumnWidth)) {
        // The flag outlives the frame, so a window that was just narrowed may still carry true
        // from the two-column branch.
        g_game_fill_h = false;
        bool first = true;
        // This order is fixed and does not follow the profile's list. Spacing is added only
        // between panels that are really drawn.
        for (const LauncherPanel* p : {game, ctrl, ident, save, tpak}) {
            if (!p) continue;
            if (!first) ImGui::Spacing();
            p->draw(m, th);
            first = false;
        }
        return;
    }
    // The column children would otherwise paint their own background. The push comes after the
    // early return above, so it is always matched by the pop at the end.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, clear);
    if (save) {
        g_game_fill_h = false;
        ImGui::BeginChild("dash_l", ImVec2(float(kDashboardLeftColumn), 0), false);
        if (game) game->draw(m, th);
        ImGui::EndChild();
        if (ctrl) {
            ImGui::SameLine(0, g);
            // With one or two players the right column is a single child that scrolls controllers,
            // identity and save together.
            if (launcher_model_visible_player_count(m) < 3) {
                ImGui::BeginChild("dash_r", ImVec2(0, 0), false);
                ctrl->draw(m, th);
                if (ident) {
                    gap(g);
                    ident->draw(m, th);
                }
                gap(g);
                save->draw(m, th);
                ImGui::EndChild();
            } else {
                // From three players on, the outer child shows no scrollbar, since the controllers
                // scroll in a child of their own.
                ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y)), false,
                                  ImGuiWindowFlags_NoScrollbar);
                // Leaves 300 plus the gap for the save panel: 800 available with a gap of 16 gives
                // the controllers 484. The minimum of 100 keeps them usable in a low window.
                ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - g)),
                                  false);
                ctrl->draw(m, th);
                if (ident) {
                    gap(g);
                    ident->draw(m, th);
                }
                ImGui::EndChild();
                gap(g);
                // Raised for this one draw only; left set, it would also reach the save panel in
                // the other layouts.
                g_save_fill_h = true;
                save->draw(m, th);
                g_save_fill_h = false;
                ImGui::EndChild();
            }
        }
        if (tpak) {
            gap(g);
            tpak->draw(m, th);
        }
    } else {
        // The game panel may take the whole column only when no panel follows beneath the two
        // columns.
        g_game_fill_h = tpak == nullptr;
        ImGui::BeginChild("dash_l", ImVec2(float(kDashboardLeftColumn), 0), false);
        if (game) game->draw(m, th);
        ImGui::EndChild();
        ImGui::SameLine(0, g);
        ImGui::BeginChild("dash_r", ImVec2(0, 0), false);
        if (ctrl) ctrl->draw(m, th);
        if (ident) {
            gap(g);
            ident->draw(m, th);
        }
        ImGui::EndChild();
        if (tpak) {
            gap(g);
            tpak->draw(m, th);
        }
    }
    ImGui::PopStyleColor();
}
