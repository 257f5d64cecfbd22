// Transfer pak tiles and dialog, and the solar sensor panel. Everything the panels show comes from
// the edited settings and the cartridge summaries the model keeps per port; every change goes
// through the model's accessory operations, and files are chosen with the native picker.
#include "launcher/launcher_console_panels.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "launcher/launcher_console_options.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

// Draws the cartridge tiles, the cartridge dialog and the light sensor panel with Dear ImGui,
// rebuilding them from the model on each call. A click on a tile only stores its port in
// g_tpak_open_req, where -1 means no request. draw_tpak_modal later takes that request, moves the
// port to g_tpak_modal_slot, opens the popup and draws its body while it stays open. The tiles and
// the dialog share the helpers that pick a picture and caption, so both describe a cartridge
// alike. The light panel keeps its half-typed codes in static buffers and passes them to the model
// only on saving.
int g_tpak_open_req = -1;
// Keeps the dialog's port while the popup is open, since the request itself is reset as soon as it
// is taken.
int g_tpak_modal_slot = 0;

// summary() views the model's byte buffer as this struct, so a larger struct would read past the
// buffer.
static_assert(sizeof(LauncherTpakSummary) <= kLauncherTpakSummaryBytes, "the model keeps a summary per port");

namespace {

// ImGui ids for the outer child of each port; kPid names the inner one. Both are indexed by port,
// so they need an entry for each.
const char* const kCid[MIRVEK_TPAK_PORTS] = {"tpc0", "tpc1", "tpc2", "tpc3"};
const char* const kPid[MIRVEK_TPAK_PORTS] = {"tpp0", "tpp1", "tpp2", "tpp3"};
// pick_into passes a pattern count of 2, so this list and the next must both hold two entries.
const char* const kGbPatterns[] = {"*.gb", "*.gbc"};
const char* const kSavPatterns[] = {"*.sav", "*.srm"};
const char kMiddot[] = "\xC2\xB7";
const char kCheck[] = "\xE2\x9C\x93";

// Borrowed from the caller and not copied, so the array must outlive the drawing. It is indexed by
// tpak_cart_picture, hence needs entries 0 to 4.
const LauncherTexture* s_carts;  // kTpakCartPictures, or null

// Postal code and country editors stay open across frames until saved or cancelled.
bool s_zip_editing;
// Room for 15 characters and the terminator. The stored setting stays unchanged while this is
// edited.
char s_zip_buf[16];
bool s_cc_editing;
char s_cc_buf[8];

bool port_declared(const LauncherModel* m, int port) { return m && port >= 0 && port < m->info.tpak_ports; }

// Null until an inspection has succeeded, so callers treat a failed inspection and an undeclared
// port alike.
const LauncherTpakSummary* summary(const LauncherModel* m, int port) {
    if (!port_declared(m, port) || !m->tpak_inspected[port]) return nullptr;
    return reinterpret_cast<const LauncherTpakSummary*>(m->tpak_summary[port]);
}

void cart_picture(int index, float max_w, float max_h, float avail) {
    static const LauncherTexture kNone{};
    image_fit_centered(s_carts ? s_carts[index] : kNone, max_w, max_h, avail);
}

// With 200 pixels free and text 80 wide, the cursor moves right by 60. Text wider than the space
// starts at the left edge. The "%s" keeps percent signs in a title from being read as formats.
void centred_text(const char* text, ImVec4 colour) {
    const float avail = ImGui::GetContentRegionAvail().x, w = ImGui::CalcTextSize(text).x;
    if (w < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - w) / 2);
    ImGui::TextColored(colour, "%s", text);
}

// Calls store only when the picker returns 1; with another result the model keeps its old path.
void pick_into(const char* title, const char* const* patterns, const char* label, LauncherModel* m, int port,
               void (*store)(LauncherModel*, int, const char*)) {
    char path[MIRVEK_PATH_CAP];
    if (launcher_pick_file(title, patterns, 2, label, path, sizeof path) == 1) store(m, port, path);
}

void pick_cartridge(LauncherModel* m, int port) {
    pick_into("Select Game Boy cartridge", kGbPatterns, "Game Boy cartridge (.gb .gbc)", m, port,
              launcher_model_set_tpak_rom);
}

}  // namespace

void launcher_console_set_art(const LauncherTexture* carts) { s_carts = carts; }

// For 430 pixels, four ports and a gap of 10, each tile gets (430 - 30) / 4 = 100. Fewer than one
// port returns the full width and avoids dividing by zero.
float tpak_tile_width(float available, int ports, float gap) {
    if (ports < 1) return available;
    return (available - float(ports - 1) * gap) / float(ports);
}

// Kinds 1 to 4 select their own picture. An empty port, an unidentified cartridge or a kind
// outside that range falls back to picture 0.
int tpak_cart_picture(const LauncherModel* m, int port) {
    if (!port_declared(m, port) || !m->settings.tpak_rom_path[port][0]) return 0;
    const LauncherTpakSummary* s = summary(m, port);
    return s && s->identified && s->kind >= 1 && s->kind <= 4 ? s->kind : 0;
}

// Prefers the identified title and falls back to the ROM's file name. The title points into the
// model's summary buffer, so use it before the port is inspected again.
const char* tpak_cart_caption(const LauncherModel* m, int port) {
    if (!port_declared(m, port) || !m->settings.tpak_rom_path[port][0]) return "";
    const LauncherTpakSummary* s = summary(m, port);
    if (s && s->identified && s->title[0]) return s->title;
    return settings_last_component(m->settings.tpak_rom_path[port]);
}

// Needs a trainer name to show anything: a name alone is printed without an ID, while an ID alone
// counts as no save data.
void tpak_save_line(const LauncherModel* m, int port, char* out, size_t size) {
    if (!out || size == 0) return;
    const LauncherTpakSummary* s = summary(m, port);
    if (s && s->trainer_name[0] && s->trainer_id[0])
        std::snprintf(out, size, "Trainer %s  %s  ID %s", s->trainer_name, kMiddot, s->trainer_id);
    else if (s && s->trainer_name[0])
        std::snprintf(out, size, "Trainer %s", s->trainer_name);
    else
        std::snprintf(out, size, "No save data");
}

/* ---------------------------------------------------------------------------------------------
 * Transfer pak.
 * ------------------------------------------------------------------------------------------- */

void draw_tpak_panel(LauncherModel* m, const LauncherTheme& th) {
    // Caps the count at the length of kCid and kPid, even if the game declares more ports.
    const int n = std::min(m->info.tpak_ports, int(MIRVEK_TPAK_PORTS));
    if (n <= 0) return;
    const float gap = th.sizes[kThSpaceS];
    const float w = tpak_tile_width(ImGui::GetContentRegionAvail().x, n, gap);
    for (int i = 0; i < n; i++) {
        if (i) ImGui::SameLine(0, gap);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        begin_growing_child(kCid[i], w, false, 0);
        // The transparent background is meant for the outer child only; popping it here gives the
        // inner child the normal one.
        ImGui::PopStyleColor();
        begin_growing_child(kPid[i], 0, true, 0);
        draw_tpak_tile(m, th, i);
        end_growing_child();
        end_growing_child();
    }
}

void draw_tpak_tile(LauncherModel* m, const LauncherTheme& th, int port) {
    if (!port_declared(m, port)) return;
    // The tiles use the same button labels, so the port number is pushed to keep their ids apart.
    ImGui::PushID(port);
    char heading[32];
    std::snprintf(heading, sizeof heading, "TRANSFER PAK %d", port + 1);
    eyebrow_tracked(heading);
    const float w = ImGui::GetContentRegionAvail().x;
    const ImVec2 top = ImGui::GetCursorPos();
    cart_picture(tpak_cart_picture(m, port), 60, 66, w);
    // Goes back to the top of the picture and lays an invisible button over it, making the whole
    // area clickable. ImGui does not accept a zero-sized invisible button, hence the minimum width
    // of 1.
    ImGui::SetCursorPos(top);
    if (ImGui::InvisibleButton("cart_hit", ImVec2(std::max(1.0f, w), 66))) g_tpak_open_req = port;
    const bool has_rom = m->settings.tpak_rom_path[port][0] != 0;
    if (has_rom)
        centred_text(tpak_cart_caption(m, port), theme_colour(&th, kThText));
    else
        centred_text("Empty", theme_colour(&th, kThTextDim));
    ImGui::Dummy(ImVec2(0, 4));
    if (ImGui::Button(has_rom ? "Configure" : "Insert...", ImVec2(-1, 30))) g_tpak_open_req = port;
    ImGui::PopID();
}

void draw_tpak_dialog_body(LauncherModel* m, const LauncherTheme& th, int port) {
    if (!port_declared(m, port)) return;
    ImGui::TextColored(theme_colour(&th, kThAccentText), "TRANSFER PAK  %s  PORT %d", kMiddot, port + 1);
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 6));
    cart_picture(tpak_cart_picture(m, port), 132, 138, ImGui::GetContentRegionAvail().x);
    ImGui::Dummy(ImVec2(0, 6));
    const float full = ImGui::GetContentRegionAvail().x;
    if (!m->settings.tpak_rom_path[port][0]) {
        centred_text("No cartridge inserted", theme_colour(&th, kThTextDim));
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button("Insert cartridge...", ImVec2(full, 32))) pick_cartridge(m, port);
    } else {
        centred_text(tpak_cart_caption(m, port), theme_colour(&th, kThText));
        char line[96];
        tpak_save_line(m, port, line, sizeof line);
        centred_text(line, theme_colour(&th, kThTextDim));
        ImGui::Dummy(ImVec2(0, 10));
        if (ImGui::Button("Change cartridge...", ImVec2(full, 32))) pick_cartridge(m, port);
        // Takes effect at once: the save row below already reads the emptied path in this frame,
        // and the branch for an empty port is drawn from the next.
        if (ImGui::Button("Remove cartridge", ImVec2(full, 28))) launcher_model_clear_tpak(m, port);
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::TextColored(theme_colour(&th, kThTextDim), "Battery save");
        const char* save = m->settings.tpak_save_path[port];
        char elided[kElideScratch];
        // An empty save path means the default, just as inspect_port passes null for it.
        elide_left(save[0] ? settings_last_component(save) : "Default (runtime chooses)", full, elided, sizeof elided);
        ImGui::TextUnformatted(elided);
        // With 408 pixels and a spacing of 8, each button gets 200.
        const float gap = ImGui::GetStyle().ItemSpacing.x, half = (full - gap) / 2;
        if (ImGui::Button("Browse save...", ImVec2(half, 26)))
            pick_into("Select battery save", kSavPatterns, "Battery save (.sav)", m, port, launcher_model_set_tpak_save);
        ImGui::SameLine();
        // Storing an empty path is what selects the default, and it inspects the cartridge again
        // without the old save.
        if (ImGui::Button("Use default", ImVec2(half, 26))) launcher_model_set_tpak_save(m, port, "");
    }
}

void draw_tpak_modal(LauncherModel* m, const LauncherTheme& th) {
    static const char kTitle[] = "Transfer Pak";
    if (!m) return;
    // The popup is opened here and not in the tile because OpenPopup and BeginPopupModal must see
    // the same ImGui id stack, and the tiles draw inside children with a pushed id.
    if (g_tpak_open_req >= 0) {
        g_tpak_modal_slot = g_tpak_open_req;
        g_tpak_open_req = -1;
        ImGui::OpenPopup(kTitle);
        // Height 0 lets the window fit its content; the size is given only on the frame that opens
        // it.
        ImGui::SetNextWindowSize(ImVec2(440, 0));
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // When this returns false the popup is not showing, and EndPopup must not be called.
    if (!ImGui::BeginPopupModal(kTitle, nullptr,
                                ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove))
        return;
    const int port = g_tpak_modal_slot;
    // The declared ports may no longer include the remembered one. The popup has begun by now, so
    // EndPopup is still due before returning.
    if (!port_declared(m, port)) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    draw_tpak_dialog_body(m, th, port);
    ImGui::Dummy(ImVec2(0, 10));
    ImGui::Separator();
    ImGui::Dummy(ImVec2(0, 4));
    if (modal_cancel_button("Done", ImVec2(ImGui::GetContentRegionAvail().x, 30))) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

/* ---------------------------------------------------------------------------------------------
 * Solar sensor.
 * ------------------------------------------------------------------------------------------- */

namespace {

void label(const LauncherTheme& th, const char* text) {
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", text);
    ImGui::SameLine(0, th.sizes[kThSpaceM]);
}

// Puts the next width pixels against the right edge of the line.
void align_right(float width) {
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    // Moves only to the right: in a window too narrow for the control, it stays after its label
    // instead of covering it.
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

// One code row: the stored code (or the empty text) and "Edit"; while editing a field with
// "Save" and "Cancel". Enter or "Save" stores it.
void code_row(LauncherModel* m, const LauncherTheme& th, const char* name, const char* stored, const char* empty,
              bool empty_dim, bool& editing, char* buf, size_t cap, const char* field, float min_w,
              const char* edit, const char* save, const char* cancel, void (*store)(LauncherModel*, const char*)) {
    label(th, name);
    const float space_s = th.sizes[kThSpaceS];
    if (!editing) {
        if (stored[0])
            ImGui::TextColored(theme_colour(&th, kThText), "%s", stored);
        else
            ImGui::TextColored(theme_colour(&th, empty_dim ? kThTextDim : kThText), "%s", empty);
        ImGui::SameLine();
        align_right(78);
        if (ImGui::Button(edit, ImVec2(78, 28))) {
            // Each edit starts from the stored value, so text left over from a cancelled edit does
            // not come back.
            std::snprintf(buf, cap, "%s", stored);
            editing = true;
        }
        return;
    }
    // 156 is the two 78-pixel buttons. With 400 pixels free and a gap of 8, the field gets 400 -
    // 156 - 16 = 228, but not less than min_w.
    ImGui::SetNextItemWidth(std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * space_s));
    // With this flag the call returns true on Enter and not on each keystroke, so typing alone
    // does not store anything.
    bool commit = ImGui::InputText(field, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, space_s);
    if (ImGui::Button(save, ImVec2(78, 28))) commit = true;
    ImGui::SameLine(0, space_s);
    const bool cancelled = ImGui::Button(cancel, ImVec2(78, 28));
    if (commit) {
        store(m, buf);
        editing = false;
    } else if (cancelled) {
        editing = false;
    }
}

}  // namespace

void draw_solar_panel(LauncherModel* m, const LauncherTheme& th) {
    // A reference and not a copy, so a click on either source button below already decides which
    // controls this frame draws. The check marks, formatted before the buttons, move on the next
    // frame.
    const MirvekLauncherCSettings& s = m->settings;
    label(th, "Light source");
    align_right(2 * 96 + ImGui::GetStyle().ItemSpacing.x);
    char live[24], fixed[24];
    std::snprintf(live, sizeof live, "Live%s%s", s.solar_source == 0 ? " " : "", s.solar_source == 0 ? kCheck : "");
    std::snprintf(fixed, sizeof fixed, "Fixed%s%s", s.solar_source == 1 ? " " : "", s.solar_source == 1 ? kCheck : "");
    if (ImGui::Button(live, ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
    settings_item_tooltip("Read the current sunlight where you are.", false);
    ImGui::SameLine();
    if (ImGui::Button(fixed, ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
    settings_item_tooltip("Hold a chosen level. Makes no network request.", false);
    if (s.solar_source == 1) {
        ImGui::Dummy(ImVec2(0, 4));
        label(th, "Level");
        align_right(200);
        // The slider edits a local copy; the model changes through the setter, which uses the same
        // 0 to 8 range.
        int step = s.solar_manual_step;
        ImGui::SetNextItemWidth(200);
        if (ImGui::SliderInt("##solarlevel", &step, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, step);
        // The codes and the full-sun level belong to the live source, so the fixed one stops here.
        return;
    }
    code_row(m, th, "Postal code", s.solar_zip, "(not set \xE2\x80\x94 sensor stays dark)", true, s_zip_editing,
             s_zip_buf, sizeof s_zip_buf, "##solarzip", 80, "Edit", "Save", "Cancel", launcher_model_set_solar_zip);
    // ImGui hides the text after "##" but counts it in the id, which keeps these buttons distinct
    // from the postal code row's. The dimmed "us" is only displayed; nothing is stored until
    // saved.
    code_row(m, th, "Country", s.solar_country, "us", true, s_cc_editing, s_cc_buf, sizeof s_cc_buf, "##solarcc", 60,
             "Edit##cc", "Save##cc", "Cancel##cc", launcher_model_set_solar_country);
    label(th, "Full sun");
    align_right(200);
    // An unset value of 0 is shown as 900 without being stored; moving the slider stores it.
    int full_sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
    ImGui::SetNextItemWidth(200);
    if (ImGui::SliderInt("##solarfullsun", &full_sun, 300, 1200, "%d W/m\xC2\xB2"))
        launcher_model_set_solar_full_sun(m, full_sun);
    settings_item_tooltip("Irradiance that reads as a full gauge. Lower it in winter or at high latitude.", false);
}
