// The "save" panel and its memory-card tiles (see launcher_save_panel.h).
#include "launcher/launcher_save_panel.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <imgui.h>

#include "base/user_file.h"
#include "launcher/launcher_console_options.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_dashboard.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_platform.h"
#include "launcher/launcher_settings_view.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// Draws the launcher's save panel with ImGui: memory-card tiles when the profile's save_kind is 2,
// otherwise a password row, a battery-save row or both. For cards, draw_save_panel takes columns
// and width from save_tile_layout, opens two nested child windows per slot and has
// draw_memcard_slot fill them. s_fill carries the decision to stretch the tiles from the panel to
// the slots; g_save_fill_h asks for it and is cleared after drawing, so it has to be set again for
// each frame. Button presses go to the launcher model or a file picker, and the password being
// edited lives in file-level variables between frames.
constexpr float kPictureH = 108;
constexpr float kPictureAspect = 37.0f / 41.0f;  // width over height of the card picture
constexpr float kFillMinH = 180;
constexpr int kSlots = int(MIRVEK_MEMCARD_SLOTS);
const char* const kCardPatterns[] = {"*.mcd", "*.mcr", "*.mc"};
// Passed along with the pattern array, so the two have to change together.
constexpr int kCardPatternCount = 3;

// Every tile fills only while the height left is worth it.
bool s_fill;

const char* const kSramPatterns[] = {"*.srm", "*.sav"};
constexpr int kSramPatternCount = 2;
// The rows below write 168 for two button widths (2 * 84), so a change to kRowButtonW has to be
// made there too.
constexpr float kRowButtonW = 84, kRowButtonH = 30, kValueX = 76;
constexpr int kPasswordBufBytes = 128;

// The password row's editing state, for the process.
bool s_pw_editing;
// Separate from the model's password text, so Cancel can drop an edit without undoing anything.
// Holds 127 bytes and the terminator.
char s_pw_buf[kPasswordBufBytes];

bool has_text(const char* s) { return s && s[0]; }

bool valid_slot(int slot) { return slot >= 0 && slot < kSlots; }

}  // namespace

SaveTileLayout save_tile_layout(float avail_w, float gap, int slots) {
    // Clamped first because slots is the upper bound of the next clamp, which must not be below 1.
    slots = std::clamp(slots, 1, kSlots);
    SaveTileLayout out;
    // n tiles need n widths and n - 1 gaps, so adding one gap to the available width makes a plain
    // division work. With tiles 200 wide and a gap of 10, 410 gives 420 / 210 = 2 columns, while
    // 409 gives 1.
    out.columns = std::clamp(int((avail_w + gap) / (kSaveTileW + gap)), 1, slots);
    // Only a single column may shrink below the normal tile width.
    out.tile_w = out.columns == 1 && avail_w < kSaveTileW ? avail_w : kSaveTileW;
    return out;
}

void save_card_name(const LauncherModel* m, int slot, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    // Cleared before the checks, so a null model or a bad slot leaves an empty string. Slot 0
    // without a path reads "Memory Card 1".
    out[0] = 0;
    if (!m || !valid_slot(slot)) return;
    const char* path = m->settings.memcard_path[slot];
    if (!path[0]) {
        std::snprintf(out, out_size, "Memory Card %d", slot + 1);
        return;
    }
    const char* base = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\') base = c + 1;
    std::snprintf(out, out_size, "%.*s", int(kCardNameMax), base);
}

uint16_t save_card_used_mask(const LauncherModel* m, int slot) {
    if (!m || !valid_slot(slot)) return 0;
    // Keeps bits 0 to 14, one for each of the 15 blocks: a mask of 0x8003 becomes 0x0003 and shows
    // as "2 / 15". An inspected card is answered here before the new and unusable flags are looked
    // at.
    if (m->memcard_inspected[slot]) return uint16_t(m->memcard_block_mask[slot] & 0x7FFF);
    // Has to come before the sample pattern, or a new or unusable card would show blocks in use.
    if (m->memcard_new[slot] || m->memcard_unusable[slot]) return 0;
    // Nothing read the card (no inspect hook on this game): a sample pattern stands in.
    return slot == 0 ? uint16_t((1u << 0) | (1u << 2) | (1u << 5)) : uint16_t((1u << 0) | (1u << 3));
}

float save_card_picture_h(bool fill, float tile_w, float avail_h) {
    if (!fill) return kPictureH;
    // Half the tile width is taken as the picture's width and turned into a height by the inverse
    // of kPictureAspect. A tile 260 wide with 400 of height left gives min(144, 290) = 144; with
    // only 180 left, min(144, 70) = 70 is raised to 92.
    return std::clamp(std::min(tile_w * 0.5f * 41.0f / 37.0f, avail_h - 110.0f), 92.0f, 200.0f);
}

void draw_memcard_slot(LauncherModel* m, const LauncherTheme& th, int slot) {
    if (!m || !valid_slot(slot)) return;
    ImGui::PushID(slot);
    const uint16_t mask = save_card_used_mask(m, slot);
    int used = 0;
    for (int b = 0; b < kLauncherMemcardBlocks; b++) used += (mask >> b) & 1;
    const bool enabled = m->settings.memcard_enabled[slot] != 0;

    const ImVec2 top = ImGui::GetCursorPos();
    // Measured before anything is drawn in the tile, while the whole content region is still free.
    const float H = save_card_picture_h(s_fill, ImGui::GetContentRegionAvail().x, ImGui::GetContentRegionAvail().y);
    const LauncherTexture* pic = launcher_controller_art().memcard;
    float pic_w = H * kPictureAspect;
    if (pic && pic->id && pic->width > 0 && pic->height > 0) {
        pic_w = H * float(pic->width) / float(pic->height);
        ImGui::Image(reinterpret_cast<ImTextureID>(uintptr_t(pic->id)), ImVec2(pic_w, H));
    } else {
        // Takes the place of a missing texture so the text beside it keeps its position: at a
        // height of 108 it is about 97 wide.
        ImGui::Dummy(ImVec2(pic_w, H));
    }
    const float text_x = pic_w + top.x + 14;
    ImGui::SetCursorPos(ImVec2(text_x, top.y));
    // ImGui flips this local copy; the model changes only through the toggle call. The rest of the
    // tile uses `enabled`, so its colours follow on the next frame.
    bool on = enabled;
    if (ImGui::Checkbox("Enabled", &on)) launcher_model_toggle_memcard(m, slot);
    char name[kCardNameMax + 1 + 16];
    save_card_name(m, slot, name, sizeof name);
    const float name_y = top.y + ImGui::GetFrameHeight() + 10;
    ImGui::SetCursorPos(ImVec2(text_x, name_y));
    ImGui::TextColored(theme_colour(&th, enabled ? kThAccent : kThTextDim), "%s", name);
    ImGui::SetCursorPos(ImVec2(text_x, name_y + ImGui::GetTextLineHeight() + 6));
    if (m->memcard_unusable[slot])
        ImGui::TextColored(theme_colour(&th, kThWarn), "Cannot be used");
    else
        ImGui::TextColored(theme_colour(&th, kThTextDim), "%d / 15", used);

    // The text column moved the cursor, so it is set back to the left edge below the picture.
    ImGui::SetCursorPos(ImVec2(top.x, top.y + H + 14));
    // A disabled card stays usable; it is only drawn faded.
    ImGui::PushStyleVar(ImGuiStyleVar_Alpha, ImGui::GetStyle().Alpha * (enabled ? 1.0f : 0.4f));
    const float avail = ImGui::GetContentRegionAvail().x;
    // 15 cells have 14 gaps of 4 between them, which makes 56. A width of 260 gives (260 - 56) /
    // 15 = 13.6; from 326 upwards the cell stays at 18.
    const float cell = std::max(1.0f, std::min(18.0f, (avail - 56) / 15));
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // GetColorU32 applies the current style alpha, so these colours must be computed after the
    // push above for the blocks to fade as well.
    const ImU32 used_col = ImGui::GetColorU32(theme_colour(&th, kThAccent));
    const ImU32 free_col = ImGui::GetColorU32(theme_colour(&th, kThControl));
    const ImU32 edge = ImGui::GetColorU32(theme_colour(&th, kThBorder));
    for (int b = 0; b < kLauncherMemcardBlocks; b++) {
        const ImVec2 a(at.x + b * (cell + 4), at.y);
        const ImVec2 z(a.x + cell, a.y + cell);
        dl->AddRectFilled(a, z, (mask >> b) & 1 ? used_col : free_col, 3);
        dl->AddRect(a, z, edge, 3, 0, 1);
    }
    // Drawing through the draw list does not move the layout cursor, so this reserves the strip's
    // space; without it the note and buttons would be drawn over the blocks.
    ImGui::Dummy(ImVec2(15 * cell + 56, cell));
    if (m->memcard_note[slot][0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(theme_colour(&th, kThWarn), "%s", m->memcard_note[slot]);
        ImGui::PopTextWrapPos();
    }

    // In a filled tile the spacer takes the height left except 32 for the buttons, which pushes
    // them towards the bottom edge. It is never less than 16.
    ImGui::Dummy(ImVec2(0, s_fill ? std::max(ImGui::GetContentRegionAvail().y - 32, 16.0f) : 16.0f));
    const float space_s = th.sizes[kThSpaceS];
    // Two buttons share the width less one gap: 260 with a gap of 8 gives 126 each.
    const float bw = (ImGui::GetContentRegionAvail().x - space_s) * 0.5f;
    // Without a desktop dialog both open the built-in browser, as the disc and BIOS buttons do.
    if (ImGui::Button("Browse", ImVec2(bw, 32)))
        request_file_picker(m, kBuiltinPickMemcard, "Select memory card image", kCardPatterns, kCardPatternCount,
                            "PS1 memory card (.mcd .mcr .mc)", false, slot);
    ImGui::SameLine(0, space_s);
    if (ImGui::Button("New", ImVec2(bw, 32)))
        request_file_picker(m, kBuiltinPickNewMemcard, "Create new memory card", kCardPatterns, kCardPatternCount,
                            "PS1 memory card (.mcd)", false, slot);
    // The fading covers the blocks, the note and the buttons; the checkbox, name and count were
    // drawn before it began.
    ImGui::PopStyleVar();
    ImGui::PopID();
}

bool save_row_password_kept(const LauncherModel* m) {
    return m && (has_text(m->info.password_save_path) || has_text(m->info.password_text_path));
}

void save_row_file_text(const char* name, float width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    std::snprintf(out, out_size, "%s", name ? name : "");
    if (ImGui::CalcTextSize(out).x <= width) return;
    // Tries ever shorter beginnings of the name, each measured with the ellipsis attached, and
    // stops at the first that fits. If none does, the ellipsis alone remains.
    for (int keep = int(std::strlen(name)) - 1; keep >= 0; keep--) {
        std::snprintf(out, out_size, "%.*s\u2026", keep, name);
        if (ImGui::CalcTextSize(out).x <= width) return;
    }
}

// Right-aligns the next n buttons of the row (84 wide, space_s apart) in the current line.
static void to_row_buttons(const LauncherTheme& th, int n) {
    // Two buttons with a spacing of 8 need 2 * 84 + 8 = 176, so with a right edge at 600 they
    // start at 424. The maximum below keeps a narrow window from pushing the start left of the
    // cursor.
    const float need = float(n) * kRowButtonW + float(n - 1) * th.sizes[kThSpaceS];
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - need));
}

static void draw_password_row(LauncherModel* m, const LauncherTheme& th) {
    const char* label = has_text(m->info.password_label) ? m->info.password_label : "Password";
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(&th, kThTextDim), "%s", label);
    ImGui::SameLine(0, th.sizes[kThSpaceL]);
    const float space_s = th.sizes[kThSpaceS];
    if (!s_pw_editing) {
        if (m->password_text[0])
            ImGui::TextUnformatted(m->password_text);
        else
            ImGui::TextColored(theme_colour(&th, kThTextDim), "(Not set)");
        to_row_buttons(th, 1);
        if (ImGui::Button("Edit##pw", ImVec2(kRowButtonW, kRowButtonH))) {
            // Each edit starts from the model's current text, which also discards whatever a
            // cancelled edit left in the buffer.
            std::snprintf(s_pw_buf, sizeof s_pw_buf, "%s", m->password_text);
            s_pw_editing = true;
        }
        return;
    }
    // Leaves room for Save and Cancel with a gap before each: 400 available and a spacing of 8
    // give 400 - 168 - 16 = 216. The field never gets narrower than 80.
    ImGui::SetNextItemWidth(std::max(80.0f, ImGui::GetContentRegionAvail().x - 168 - 2 * space_s));
    ImGui::InputText("##pwedit", s_pw_buf, sizeof s_pw_buf);
    ImGui::SameLine(0, space_s);
    if (ImGui::Button("Save##pw", ImVec2(kRowButtonW, kRowButtonH))) {
        launcher_model_password_commit(m, s_pw_buf);
        s_pw_editing = false;
    }
    ImGui::SameLine(0, space_s);
    if (ImGui::Button("Cancel##pw", ImVec2(kRowButtonW, kRowButtonH))) s_pw_editing = false;
}

void draw_save_row(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    ImGui::PushID("save_row");
    if (save_row_password_kept(m)) {
        draw_password_row(m, th);
        // A game that keeps only a password ends here. With neither a password nor a save path,
        // the row below is still drawn and reads "no save yet".
        if (!has_text(m->info.save_path)) {
            ImGui::PopID();
            return;
        }
        ImGui::Dummy(ImVec2(0, 4));
    }
    const float space_s = th.sizes[kThSpaceS];
    // Taken before the label, so the value starts 76 to the right of the row's start however wide
    // the label is.
    const float row_x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(theme_colour(&th, kThTextDim), "Save");
    ImGui::SameLine(row_x + kValueX);
    // Asked on every frame: a named pipe or a device at the path is no save, and is never waited on.
    bool have_save = false;
    if (has_text(m->info.save_path)) {
        const int fd = user_file_open(m->info.save_path);
        have_save = fd >= 0;
        // The file is opened only as a test. Left open, it would use up one more descriptor on
        // every frame.
        if (have_save) close(fd);
    }
    if (have_save) {
        const char* base = m->info.save_path;
        for (const char* c = base; *c; c++)
            if (*c == '/' || *c == '\\') base = c + 1;
        char shown[256];
        save_row_file_text(base, ImGui::GetContentRegionAvail().x - (168 + space_s) - th.sizes[kThSpaceM], shown,
                           sizeof shown);
        ImGui::TextUnformatted(shown);
    } else {
        ImGui::TextColored(theme_colour(&th, kThTextDim), "no save yet");
    }
    to_row_buttons(th, 2);
    if (ImGui::Button("Import", ImVec2(kRowButtonW, kRowButtonH))) {
        char path[512] = {};
        if (launcher_pick_file("Import SRAM save", kSramPatterns, kSramPatternCount, "Battery save (.srm .sav)", path,
                               sizeof path))
            launcher_model_import_sram(m, path);
    }
    ImGui::SameLine(0, space_s);
    // Clear needs an existing save; Import stays available without one.
    ImGui::BeginDisabled(!have_save);
    if (ImGui::Button("Clear", ImVec2(kRowButtonW, kRowButtonH))) launcher_model_clear_sram(m);
    ImGui::EndDisabled();
    ImGui::PopID();
}

void draw_save_panel(LauncherModel* m, const LauncherTheme& th) {
    if (!m) return;
    // A missing profile is treated like a game without memory cards.
    if (!m->profile || m->profile->save_kind != 2) {
        begin_growing_child("save", 0, true, 0);
        eyebrow_tracked("SAVES");
        draw_save_row(m, th);
        end_growing_child();
        g_save_fill_h = false;
        return;
    }
    const int n = kSlots;
    const float gap = th.sizes[kThSpaceS];
    const SaveTileLayout lay = save_tile_layout(ImGui::GetContentRegionAvail().x, gap, n);
    // Decided once before the first tile, so the height used by one tile cannot switch the next to
    // the other mode.
    s_fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > kFillMinH;
    for (int slot = 0; slot < n; slot++) {
        char outer[16], tile[16];
        std::snprintf(outer, sizeof outer, "mcc%d", slot);
        std::snprintf(tile, sizeof tile, "mcp%d", slot);
        // The transparent background has to be set while the two child windows are opened and is
        // popped before their contents are drawn.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (s_fill) {
            ImGui::BeginChild(outer, ImVec2(lay.tile_w, ImGui::GetContentRegionAvail().y), false);
            ImGui::BeginChild(tile, ImVec2(lay.tile_w, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
        } else {
            begin_growing_child(outer, lay.tile_w, false, 0);
            begin_growing_child(tile, lay.tile_w, true, 0);
        }
        ImGui::PopStyleColor();
        draw_memcard_slot(m, th, slot);
        // Children must be closed by the same kind of call that opened them, so s_fill must not
        // change between the two branches.
        if (s_fill) {
            ImGui::EndChild();
            ImGui::EndChild();
        } else {
            end_growing_child();
            end_growing_child();
        }
        if (slot + 1 < n) {
            // With two columns, slot 0 is followed by SameLine and slot 1 by a vertical gap that
            // starts a new row. Nothing follows the last tile.
            if ((slot + 1) % lay.columns != 0)
                ImGui::SameLine(0, gap);
            else
                ImGui::Dummy(ImVec2(0, gap));
        }
    }
    // Reset so that a draw_memcard_slot call from outside this panel gets the fixed picture
    // height.
    s_fill = false;
    g_save_fill_h = false;
}
