// The Dashboard's player cards and the input source list (see launcher_controller_cards.h).
#include "launcher/launcher_controller_cards.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_netplay_api.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Draws one card per visible player and builds the gamepad list that a source combo offers. The
// run loop hands in the pictures and the polled pads through the setters, and everything else is
// read from the model while drawing. draw_controller_cards lays out the grid and draw_card fills
// one cell; its combo calls draw_source_selectables, which gets its rows from
// launcher_source_entries and writes a choice back through the model and binds calls. The pads
// must be set before drawing, because the list tells connected from remembered gamepads by
// searching s_pads.
static LauncherControllerArt s_art;
// Borrowed from the caller: the array must stay valid until the next launcher_controller_set_pads,
// since launcher_controller_pad_at hands out pointers into it.
static const LauncherGamepadInfo* s_pads;
static int s_pad_count;

// Copies the struct but not the textures it points to, so those must outlive the drawing.
void launcher_controller_set_art(const LauncherControllerArt& art) { s_art = art; }
const LauncherControllerArt& launcher_controller_art(void) { return s_art; }

// A null array forces the count to 0, so the loops over s_pads never touch the pointer.
void launcher_controller_set_pads(const LauncherGamepadInfo* pads, int count) {
    s_pads = pads;
    s_pad_count = pads ? std::clamp(count, 0, int(kLauncherPadSlots)) : 0;
}
int launcher_controller_pad_count(void) { return s_pad_count; }
const LauncherGamepadInfo* launcher_controller_pad_at(int index) {
    return index >= 0 && index < s_pad_count ? &s_pads[index] : nullptr;
}

namespace {

constexpr float kCardMinW = 300;

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && !std::strcmp(m->profile->id, "psx"); }
// "Gamepad" counts as no name at all, so a better stored name can win over it and shown_name can
// replace it.
bool placeholder_name(const char* n) { return !n || !n[0] || !std::strcmp(n, "Gamepad"); }
const char* shown_name(const char* n) { return placeholder_name(n) ? "Controller" : n; }

// N is deduced from the destination array, so a longer source is cut to N - 1 bytes and still
// terminated; null gives an empty string.
template <size_t N>
void copy(char (&dst)[N], const char* src) {
    std::snprintf(dst, N, "%s", src ? src : "");
}

// An empty GUID matches nothing, and when two pads share a GUID the first in poll order wins.
const LauncherGamepadInfo* connected_with_guid(const char* guid) {
    if (!guid || !guid[0]) return nullptr;
    for (int i = 0; i < s_pad_count; i++)
        if (!std::strcmp(s_pads[i].guid, guid)) return &s_pads[i];
    return nullptr;
}

bool listed(const LauncherSourceEntry* out, int n, const char* guid) {
    for (int i = 0; i < n; i++)
        if (!std::strcmp(out[i].guid, guid)) return true;
    return false;
}

bool loaded(const LauncherTexture* t) { return t && t->id; }

}  // namespace

// Fills the list in up to three passes, then marks taken entries. Each pass checks the room left
// and listed() before it appends, so an earlier pass decides the name and id of a GUID that a
// later one meets again. Two connected pads with the same GUID therefore share one row.
int launcher_source_entries(const LauncherModel* m, int p, LauncherSourceEntry* out, int max) {
    if (!m || !out || p < 0 || p >= int(MIRVEK_PLAYERS_MAX)) return 0;
    // A negative max becomes 0 and a large one is cut to kSourceEntriesMax; out must have room for
    // max entries.
    max = std::clamp(max, 0, int(kSourceEntriesMax));
    int n = 0;
    if (is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known && n < max; i++) {
            char guid[kSourceGuidCap] = {}, name[kSourceNameCap] = {};
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name) || !guid[0]) continue;
            if (listed(out, n, guid)) continue;
            LauncherSourceEntry& e = out[n++];
            // The caller's array may be uninitialised, so the entry is reset first. A remembered
            // gamepad that is not plugged in keeps id, connected and taken at 0.
            e = LauncherSourceEntry{};
            copy(e.guid, guid);
            const LauncherGamepadInfo* pad = connected_with_guid(guid);
            const char* use = name;
            if (pad) {
                e.connected = 1;
                e.id = pad->id;
                // The live name replaces the stored one unless the user's custom name is set or
                // the live name is a placeholder: stored "Pad A" with live "Gamepad" stays "Pad
                // A".
                if (!launcher_binds_psx_name_is_custom(guid) && !placeholder_name(pad->name)) use = pad->name;
            }
            copy(e.name, shown_name(use));
        }
        const char* own = m->settings.pad_device[p];
        // Keeps the player's current gamepad in the list even when it is unplugged and not
        // remembered, so the open combo still has a row to show as selected.
        if (n < max && m->settings.input_source[p] == kLauncherSourceGamepad && own[0] && !listed(out, n, own)) {
            LauncherSourceEntry& e = out[n++];
            e = LauncherSourceEntry{};
            copy(e.guid, own);
            const LauncherGamepadInfo* pad = connected_with_guid(own);
            e.connected = pad ? 1 : 0;
            e.id = pad ? pad->id : m->player_pad_id[p];
            copy(e.name, shown_name(m->player_pad_name[p]));
        }
    }
    // For profiles other than psx this is the sole source of entries, so there only connected pads
    // are listed.
    for (int i = 0; i < s_pad_count && n < max; i++) {
        if (listed(out, n, s_pads[i].guid)) continue;
        LauncherSourceEntry& e = out[n++];
        e = LauncherSourceEntry{};
        copy(e.guid, s_pads[i].guid);
        copy(e.name, shown_name(s_pads[i].name));
        e.id = s_pads[i].id;
        e.connected = 1;
    }
    // Players beyond the visible count do not reserve a gamepad, and p itself is skipped so that
    // the player's own device stays choosable.
    const int visible = std::min(launcher_model_visible_player_count(m), int(MIRVEK_PLAYERS_MAX));
    for (int i = 0; i < n; i++)
        for (int q = 0; q < visible; q++)
            if (q != p && m->settings.input_source[q] == kLauncherSourceGamepad &&
                !std::strcmp(m->settings.pad_device[q], out[i].guid))
                out[i].taken = 1;
    return n;
}

void draw_source_selectables(LauncherModel* m, int p) {
    if (!m || p < 0 || p >= int(MIRVEK_PLAYERS_MAX)) return;
    const bool psx = is_psx(m);
    // Read once before the rows are drawn, so the frame in which a choice is made still highlights
    // the old source.
    const int src = m->settings.input_source[p];
    if (ImGui::Selectable("None", src == kLauncherSourceNone)) {
        launcher_model_set_source(m, p, kLauncherSourceNone, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    // Only the first player gets the mouse variant. Both rows stand for the keyboard source, so
    // mouse_enabled decides which one is highlighted.
    if (m->info.offers_mouse && p == 0) {
        const bool kb = src == kLauncherSourceKeyboard;
        if (ImGui::Selectable("Keyboard + Mouse", kb && m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 1);
        if (ImGui::Selectable("Keyboard", kb && !m->settings.mouse_enabled)) launcher_model_set_mouse_source(m, 0);
    } else if (ImGui::Selectable("Keyboard", src == kLauncherSourceKeyboard)) {
        launcher_model_set_source(m, p, kLauncherSourceKeyboard, 0, nullptr, nullptr);
        if (psx) launcher_binds_refresh(m);
    }
    LauncherSourceEntry entries[kSourceEntriesMax];
    const int n = launcher_source_entries(m, p, entries, kSourceEntriesMax);
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable("(no gamepad connected)", false);
        ImGui::EndDisabled();
        return;
    }
    for (int i = 0; i < n; i++) {
        const LauncherSourceEntry& e = entries[i];
        // The longest label fits: 63 bytes of name, 15 of " (disconnected)", 7 of "##src31" and
        // the terminator make 86 of 96. The index after ## keeps rows with equal names apart for
        // ImGui.
        char label[kSourceNameCap + 32];
        if (e.connected)
            std::snprintf(label, sizeof label, "%s##src%d", e.name, i);
        else
            std::snprintf(label, sizeof label, "%s (disconnected)##src%d", e.name, i);
        const bool selected = src == kLauncherSourceGamepad && !std::strcmp(m->settings.pad_device[p], e.guid);
        ImGui::BeginDisabled(e.taken != 0);
        if (ImGui::Selectable(label, selected)) {
            // The source is set before the two binding calls, which are given no GUID and can see
            // the choice only through the model.
            launcher_model_set_source(m, p, kLauncherSourceGamepad, e.id, e.name, e.guid);
            if (psx) {
                launcher_binds_apply_psx_pad_profile(m, p);
                launcher_binds_refresh(m);
            }
        }
        ImGui::EndDisabled();
    }
}

// Tries the active launch's local slot, then looks up the player's name among the members, and
// falls back to seat 1. Slots count from 0, so local slot 2 gives seat 3.
int launcher_cards_netplay_seat(const LauncherModel* m) {
    if (!m || !m->netplay_available || !m->netplay_callbacks) return 1;
    const MirvekLauncherCNetplayCallbacks* cb = m->netplay_callbacks;
    if (cb->fill_launch) {
        MirvekLauncherCNetplayLaunch launch{};
        if (cb->fill_launch(cb->user, &launch) && launch.active && launch.local_slot >= 0) return launch.local_slot + 1;
    }
    const char* name = m->np_player_name;
    if (!name[0] && cb->player_name) name = cb->player_name(cb->user);
    if (name && name[0] && cb->member_count && cb->member_get) {
        const int count = cb->member_count(cb->user);
        for (int i = 0; i < count; i++) {
            MirvekLauncherCNetplayMember member;
            // Cleared for each member so that a field the callback leaves unset reads as zero.
            std::memset(&member, 0, sizeof member);
            if (!cb->member_get(cb->user, i, &member)) continue;
            // A member without a slot takes its seat from its list position: index 1 with slot -1
            // gives seat 2.
            if (!std::strcmp(member.name, name)) return member.slot >= 0 ? member.slot + 1 : i + 1;
        }
    }
    return 1;
}

static void draw_card(LauncherModel* m, const LauncherTheme& th, int p) {
    const float w = ImGui::GetContentRegionAvail().x;
    char heading[48];
    if (p == 0 && m->netplay_available)
        std::snprintf(heading, sizeof heading, "PLAYER %d / NETPLAY", launcher_cards_netplay_seat(m));
    else
        std::snprintf(heading, sizeof heading, "PLAYER %d", p + 1);
    eyebrow_tracked(heading);

    const bool analog_allowed = m->info.pad_mode_per_player != 0;
    const bool has_analog_pic = m->profile && m->profile->pad_analog_image && m->profile->pad_analog_image[0];
    // The picture depends on the profile and the default mode, not on the player's chosen
    // pad_mode. The digital one appears only when modes are not set per player and the default is
    // 2.
    const LauncherTexture* pic = !has_analog_pic                                       ? s_art.pad
                                 : (!analog_allowed && m->info.default_pad_mode == 2) ? s_art.pad_digital
                                                                                      : s_art.pad_analog;
    if (loaded(pic))
        image_fit_centered(*pic, 120, 78, w);
    else
        ImGui::Dummy(ImVec2(120, 78));
    ImGui::Dummy(ImVec2(0, 6));

    const int src = m->settings.input_source[p];
    if (m->info.offers_pad_mode && analog_allowed) {
        static const LauncherPadMode kDefaultPair[2] = {{1, "Analog", 0}, {2, "D-Pad", 0}};
        const bool table = m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
        const LauncherPadMode* rows = table ? m->profile->pad_modes : kDefaultPair;
        // At most eight buttons share the row. With w = 300 and two modes, each is (300 - 4) / 2 =
        // 148 wide.
        const int k = table ? std::min(m->profile->pad_mode_count, 8) : 2;
        const float bw = (w - (k - 1) * 4.0f) / k;
        for (int i = 0; i < k; i++) {
            ImGui::PushID(i);
            if (i) ImGui::SameLine(0, 4);
            const bool current = int64_t(rows[i].id) == m->settings.pad_mode[p];
            // Only the built-in pair locks Analog for a keyboard player; modes from a profile's
            // table stay choosable. A locked button also loses its accent when it is the current
            // mode.
            const bool locked = !table && rows[i].id == 1 && src == kLauncherSourceKeyboard;
            ImGui::PushStyleColor(ImGuiCol_Button, theme_colour(&th, current && !locked ? kThAccent : kThControl));
            ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_colour(&th, current && !locked ? kThAccent : kThControlHover));
            ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_colour(&th, kThAccent));
            ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(&th, locked ? kThTextDim : current ? kThOnAccent : kThText));
            ImGui::BeginDisabled(locked);
            if (ImGui::Button(rows[i].label ? rows[i].label : "", ImVec2(bw, 28)))
                launcher_model_set_pad_mode(m, p, int(rows[i].id));
            ImGui::EndDisabled();
            ImGui::PopStyleColor(4);
            ImGui::PopID();
        }
        ImGui::Dummy(ImVec2(0, 6));
    }

    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##src", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    const float space_s = th.sizes[kThSpaceS];
    const float half = (w - space_s) * 0.5f;
    if (ImGui::Button("Configure", ImVec2(half, 32))) launcher_model_open_config(m, p);
    ImGui::SameLine(0, space_s);
    const bool connected = src != kLauncherSourceNone;
    const char* text = connected ? "connected" : "not assigned";
    const float line = ImGui::GetTextLineHeight();
    ImVec2 cur = ImGui::GetCursorPos();
    // Centres the dot and text in the right half; 18 is the 10 wide dot plus the gap of 8. With
    // half = 146 and text 82 wide, the offset is (146 - 100) / 2 = 23. The lower bound of 0 keeps
    // long text from sliding back over the button.
    cur.x += std::max(0.0f, (half - (ImGui::CalcTextSize(text).x + 18)) * 0.5f);
    cur.y += (32 - line) * 0.5f;
    ImGui::SetCursorPos(cur);
    // The draw list wants screen coordinates while cur is window-local, so the position is read
    // again after the cursor has moved.
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ImU32 col = ImGui::GetColorU32(theme_colour(&th, connected ? kThOk : kThTextDim));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (connected)
        dl->AddCircleFilled(ImVec2(at.x + 5, at.y + line * 0.5f), 5, col);
    else
        dl->AddCircle(ImVec2(at.x + 5, at.y + line * 0.5f), 5, col, 0, 1.5f);
    // Draw list shapes take no layout space, so this reserves the circle's width before the text
    // follows.
    ImGui::Dummy(ImVec2(10, line));
    ImGui::SameLine(0, 8);
    ImGui::TextColored(theme_colour(&th, connected ? kThOk : kThTextDim), "%s", text);
}

void draw_controller_cards(LauncherModel* m, const LauncherTheme& th) {
    if (!m || m->info.hide_controller_panel) return;
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, int(MIRVEK_PLAYERS_MAX));
    const float gap = th.sizes[kThSpaceM];
    const float w = ImGui::GetContentRegionAvail().x;
    // The added gap makes up for the last card having none after it. With w = 1000 and gap = 12,
    // 1012 / 312 gives 3 columns, each (1000 - 24) / 3 = 325 wide; two players would get 2
    // columns.
    const int columns = std::clamp(int((w + gap) / (kCardMinW + gap)), 1, n);
    float card_w = (w - (columns - 1) * gap) / columns;
    if (card_w < 1) card_w = w;
    for (int p = 0; p < n; p++) {
        if (p % columns != 0)
            ImGui::SameLine(0, gap);
        else if (p > 0)
            ImGui::Dummy(ImVec2(0, gap));
        ImGui::PushID(p);
        char outer[16], inner[16];
        std::snprintf(outer, sizeof outer, "pc%d", p);
        std::snprintf(inner, sizeof inner, "player%d", p);
        // The transparent background is meant for the outer child alone, so the colour is popped
        // before the inner, visible card begins.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        begin_growing_child(outer, card_w, false, 0);
        ImGui::PopStyleColor();
        begin_growing_child(inner, card_w, true, 0);
        draw_card(m, th, p);
        end_growing_child();
        end_growing_child();
        ImGui::PopID();
    }
}
