// The launcher's file picker (see launcher_file_picker.h).
#include "launcher/launcher_file_picker.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_mods_view.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace fs = std::filesystem;

// Lets the user choose a file, through the desktop's native dialog or a browser drawn with ImGui,
// and hands the path to the launcher's model. request_file_picker tries the native dialog first
// and otherwise fills g_rom_picker through open_builtin_file_picker. The draw functions then show
// and edit that state each frame until builtin_picker_use_selected accepts a path or Cancel closes
// the browser. Both routes end in builtin_picker_deliver, which picks the action by kind. There is
// one shared state, so opening a browser replaces whatever an earlier one held.
BuiltinRomPicker g_rom_picker;

namespace {

const char* kFreshTitle = "Select game file";

// Cuts src to fit and always terminates dst; a null src gives an empty string. src must not lie
// inside dst, since snprintf does not allow overlap.
void copy_text(char* dst, size_t size, const char* src) {
    std::snprintf(dst, size, "%s", src ? src : "");
}

// Works byte by byte. The cast matters because tolower is undefined for a negative char, which
// bytes of a non-ASCII file name can be.
std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The error_code form turns a failed lookup into false instead of an exception. Symbolic links are
// followed, so a link to a file counts as one.
bool is_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

bool is_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

// The kinds that use g_rom_picker.slot; the others ignore it.
bool is_card_kind(BuiltinPickerKind kind) { return kind == kBuiltinPickMemcard || kind == kBuiltinPickNewMemcard; }

const char* default_title(BuiltinPickerKind kind) {
    switch (kind) {
    case kBuiltinPickBios: return "Select BIOS file";
    case kBuiltinPickToolchainZip: return "Select toolchain zip";
    case kBuiltinPickMemcard: return "Select memory card image";
    case kBuiltinPickNewMemcard: return "Create new memory card";
    case kBuiltinPickModPackage: return "Install Mod Package";
    default: return kFreshTitle;
    }
}

const char* refusal(BuiltinPickerKind kind) {
    if (kind == kBuiltinPickBios) return "Select an existing BIOS image (.bin / .rom).";
    if (kind == kBuiltinPickToolchainZip) return "Select an existing toolchain .zip archive.";
    if (kind == kBuiltinPickMemcard) return "Select an existing memory card image (.mcd / .mcr / .mc).";
    if (kind == kBuiltinPickNewMemcard) return "Name the new card (.mcd) in a folder that exists.";
    if (kind == kBuiltinPickModPackage) return "Select an existing mod package file.";
    return "Select an existing file matching this game's file types.";
}

// The native dialog may be used unless the switch names the built-in browser.
bool native_allowed(void) {
    // Unset, empty, "0", "false" and "FALSE" allow the native dialog. The comparison is exact, so
    // other text, "1" but also "False", forces the built-in browser.
    const char* v = std::getenv("MIRVEK_UI_BUILTIN_FILE_PICKER");
    return !v || !v[0] || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0 || std::strcmp(v, "FALSE") == 0;
}

// Where the browser starts when no current choice names a file.
std::string start_folder(void) {
    // The folder that holds the AppImage comes first, then HOME, then the working directory. A
    // bare file name has an empty parent and falls through to HOME.
    if (const char* app = std::getenv("MIRVEK_APPIMAGE_PATH"); app && app[0]) {
        const fs::path parent = fs::path(app).parent_path();
        std::error_code ec;
        if (!parent.empty() && fs::exists(parent, ec)) return parent.string();
    }
    if (const char* home = std::getenv("HOME"); home && home[0]) return home;
    std::error_code ec;
    return fs::current_path(ec).string();
}

// Clears the selection along with the error, so a file chosen in the folder being left cannot be
// confirmed from the new one. For a new card this also drops the suggested name.
void enter_folder(const std::string& dir) {
    copy_text(g_rom_picker.dir, sizeof g_rom_picker.dir, dir.c_str());
    g_rom_picker.selected[0] = '\0';
    g_rom_picker.error[0] = '\0';
}

// in_popup must be true only while drawing inside the modal, because CloseCurrentPopup acts on the
// popup being drawn. The rest of the state, kind and slot included, stays for the delivery that
// follows.
void close_picker(bool in_popup) {
    g_rom_picker.open = false;
    if (in_popup) ImGui::CloseCurrentPopup();
}

ImVec4 role(const LauncherTheme* th, int r) {
    return th ? theme_colour(th, r) : ImGui::GetStyleColorVec4(ImGuiCol_Text);
}

}  // namespace

// The slot of the card kinds is not a parameter: it is read from g_rom_picker, so it must be set
// before this is called, even when the path came from the native dialog.
void builtin_picker_deliver(LauncherModel* model, BuiltinPickerKind kind, const char* path) {
    if (!model || !path) return;
    if (kind == kBuiltinPickBios) {
        launcher_model_request_bios_path(model, path);
    } else if (kind == kBuiltinPickToolchainZip) {
        // The archive is only remembered here, and an earlier setup error is cleared because it
        // belonged to the previous choice.
        copy_text(model->toolchain_zip_path, sizeof model->toolchain_zip_path, path);
        model->setup_error[0] = '\0';
    } else if (kind == kBuiltinPickMemcard) {
        launcher_model_set_memcard_path(model, g_rom_picker.slot, path);
    } else if (kind == kBuiltinPickNewMemcard) {
        launcher_model_new_memcard(model, g_rom_picker.slot, path);
    } else if (kind == kBuiltinPickModPackage) {
        launcher_mods_install_package(model, path);
    } else {
        launcher_model_set_rom(model, path);
    }
}

void request_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int pattern_count, const char* filter_label, bool embedded, int32_t slot) {
    // Stored before either route is taken: the native one reads it in builtin_picker_deliver, and
    // the built-in one carries it over its reset.
    g_rom_picker.slot = slot;
    if (native_allowed() && launcher_native_file_picker_available()) {
        static char s_pick_buf[kPickBufBytes];
        const int r = kind == kBuiltinPickNewMemcard
                          ? launcher_try_pick_save_file(title ? title : "", patterns, pattern_count, filter_label,
                                                        s_pick_buf, sizeof s_pick_buf)
                          : launcher_try_pick_file(title ? title : "", patterns, pattern_count, filter_label,
                                                   s_pick_buf, sizeof s_pick_buf);
        // 1 means a path is in the buffer. Results other than 1 and 0 fall through to the built-in
        // browser, so a native dialog that could not run still leaves the user a way to choose.
        if (r == 1) {
            builtin_picker_deliver(model, kind, s_pick_buf);
            return;
        }
        if (r == 0) return;  // cancelled, or a wrong file refused with the dialog's own warning
    }
    open_builtin_file_picker(model, kind, title, patterns, pattern_count, filter_label, embedded);
}

void open_builtin_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title,
                              const char* const* patterns, int pattern_count, const char* filter_label, bool embedded) {
    BuiltinRomPicker& p = g_rom_picker;
    const int32_t slot = p.slot;  // set by request_file_picker for the card kinds
    // Starts from a fresh state so that no pattern, error or selection of an earlier picker
    // remains; the slot is the one value saved across it.
    p = BuiltinRomPicker{};
    p.slot = slot;
    copy_text(p.title, sizeof p.title, kFreshTitle);
    p.open = true;
    p.kind = kind;
    p.embedded = embedded;
    copy_text(p.title, sizeof p.title, title && title[0] ? title : default_title(kind));
    // Patterns are copied into the state because the browser is drawn over later frames, when the
    // caller's array may be gone. A null array or null entry is skipped.
    for (int i = 0; patterns && i < pattern_count; i++)
        if (patterns[i]) p.patterns.emplace_back(patterns[i]);
    if (filter_label) p.filter_label = filter_label;

    std::string candidate;
    if (kind == kBuiltinPickBios && model && is_regular_file(model->settings.bios_path)) {
        candidate = model->settings.bios_path;
    } else if (kind == kBuiltinPickToolchainZip && model && is_regular_file(model->toolchain_zip_path)) {
        candidate = model->toolchain_zip_path;
    } else if (is_card_kind(kind) && model) {
        // The slot's card, or the folder beside it for a new one.
        const char* card = model->settings.memcard_path[std::clamp(int(slot), 0, int(MIRVEK_MEMCARD_SLOTS) - 1)];
        // A missing card leaves candidate empty, so the browser begins at start_folder. For a new
        // card only the folder is taken, which keeps the existing card from being preselected.
        if (is_regular_file(card))
            candidate = kind == kBuiltinPickMemcard ? std::string(card) : fs::path(card).parent_path().string();
    } else if (kind == kBuiltinPickGame) {
        // The disc already chosen wins over the hint from the environment, and either counts only
        // if the file still exists.
        if (model && is_regular_file(model->rom_path)) {
            candidate = model->rom_path;
        } else if (const char* hint = std::getenv("MIRVEK_DISC_HINT"); hint && is_regular_file(hint)) {
            candidate = hint;
        }
    }
    if (candidate.empty()) candidate = start_folder();
    // A candidate that is a file becomes the selection and its folder the one listed; a candidate
    // that is a folder is listed with nothing selected.
    if (is_regular_file(candidate)) {
        copy_text(p.selected, sizeof p.selected, candidate.c_str());
        candidate = fs::path(candidate).parent_path().string();
    }
    // Also catches an empty parent: for the relative path "game.bin" the selection is "game.bin",
    // the parent is "", and the working directory is listed.
    if (!is_folder(candidate)) {
        std::error_code ec;
        candidate = fs::current_path(ec).string();
    }
    copy_text(p.dir, sizeof p.dir, candidate.c_str());
    // Slots count from 0 and the names from 1, so slot 0 in /cards suggests /cards/card1_new.mcd.
    if (kind == kBuiltinPickNewMemcard && !p.selected[0])
        copy_text(p.selected, sizeof p.selected,
                  (fs::path(candidate) / ("card" + std::to_string(slot + 1) + "_new.mcd")).string().c_str());
    p.focus_file = true;
}

// Compares the file name alone, ignoring case. A star has meaning only at the start of a pattern,
// where the rest must end the name: "*.mcd" accepts "Save.MCD". Other patterns must equal the
// whole name. With no patterns every file passes.
bool builtin_picker_matches(const std::string& path) {
    const std::vector<std::string>& patterns = g_rom_picker.patterns;
    if (patterns.empty()) return true;
    const std::string name = lowered(fs::path(path).filename().string());
    for (const std::string& raw : patterns) {
        const std::string pat = lowered(raw);
        if (pat.empty() || pat == "*" || pat == "*.*") return true;
        if (pat[0] == '*') {
            const std::string tail = pat.substr(1);
            // The size test comes first because the subtraction is unsigned and would wrap for a
            // name shorter than the tail.
            if (name == pat || (name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0))
                return true;
        } else if (name == pat) {
            return true;
        }
    }
    return false;
}

// Returns the folders and the files the current patterns accept. *error is written only when
// opening fails for a reason other than permissions, so the caller must initialise it; a folder
// without read permission simply lists as empty.
std::vector<PickerEntry> builtin_picker_list(const std::string& dir, const char** error) {
    std::vector<PickerEntry> out;
    std::error_code ec;
    fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        if (ec != std::errc::permission_denied && error) *error = "Unable to open this folder.";
        return out;
    }
    // increment(ec) is used instead of ++, which would throw. If reading fails midway, the entries
    // found so far are kept.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code type_ec;
        fs::file_status st = e.symlink_status(type_ec);
        // An entry whose type cannot be read is left out by itself; type_ec is separate from ec so
        // that it does not end the loop.
        if (type_ec) continue;
        if (fs::is_symlink(st) || st.type() == fs::file_type::unknown) {
            st = e.status(type_ec);  // what the link leads to
            if (type_ec || !fs::exists(st)) continue;  // a broken link
        }
        const bool dir_entry = fs::is_directory(st);
        const std::string path = e.path().string();
        // Folders skip the pattern test, otherwise a filter such as "*.mcd" would leave no way to
        // move down the tree.
        if (dir_entry || builtin_picker_matches(path)) out.push_back(PickerEntry{path, dir_entry});
    }
    // Folders come before files, and within each group names are ordered without regard to case.
    std::sort(out.begin(), out.end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        return lowered(fs::path(a.path).filename().string()) < lowered(fs::path(b.path).filename().string());
    });
    return out;
}

// A new card's file: a name the filter accepts, not a folder, in a folder that exists.
bool new_card_path_ok(const std::string& path) {
    // The parent must not be empty, so a bare "new.mcd" is refused; the field needs the path with
    // its folder.
    if (path.empty() || is_folder(path) || !builtin_picker_matches(path)) return false;
    const fs::path parent = fs::path(path).parent_path();
    return !parent.empty() && is_folder(parent.string());
}

// Checks the text in the File field, which may have been typed rather than clicked. On refusal the
// picker stays open with a message for its kind and nothing is delivered.
bool builtin_picker_use_selected(LauncherModel* model, bool in_popup) {
    BuiltinRomPicker& p = g_rom_picker;
    const bool ok = p.kind == kBuiltinPickNewMemcard ? new_card_path_ok(p.selected)
                                                     : is_regular_file(p.selected) && builtin_picker_matches(p.selected);
    if (!ok) {
        copy_text(p.error, sizeof p.error, refusal(p.kind));
        return false;
    }
    // The path is copied and the picker closed before delivery, so that if the delivery opens a
    // picker again, neither the path in use nor the new open state is lost.
    const std::string chosen = p.selected;
    close_picker(in_popup);
    builtin_picker_deliver(model, p.kind, chosen.c_str());
    return true;
}

// Draws the browser into the current window, so it serves both the modal and an embedded page;
// in_popup only decides how closing is done.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup) {
    BuiltinRomPicker& p = g_rom_picker;
    ImGui::TextColored(role(theme, kThAccent), "%s", p.title);
    ImGui::TextColored(role(theme, kThTextDim), "Built-in browser (no desktop file-picker service required)");
    if (!p.filter_label.empty()) ImGui::TextColored(role(theme, kThTextDim), "Showing: %s", p.filter_label.c_str());
    ImGui::Dummy(ImVec2(0, 6));

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("Folder");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500);
    if (ImGui::InputText("##builtin_picker_directory", p.dir, sizeof p.dir, ImGuiInputTextFlags_EnterReturnsTrue)) {
        // Enter settles only the message. The list below reads p.dir on every frame, and the
        // selection is kept, unlike with Up or Home.
        if (is_folder(p.dir))
            p.error[0] = '\0';
        else
            copy_text(p.error, sizeof p.error, "That folder does not exist or cannot be opened.");
    }
    if (ImGui::Button("Up", ImVec2(82, 30))) {
        // The listing has no ".." entry, so this is the way upward. The parent of "/" is "/"
        // itself, and a single relative name has an empty parent, which is ignored.
        const std::string parent = fs::path(p.dir).parent_path().string();
        if (!parent.empty()) enter_folder(parent);
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        if (const char* home = std::getenv("HOME")) enter_folder(home);
    }

    const char* list_error = nullptr;
    // The folder is read again on each frame drawn, so files that appear or vanish show up without
    // a refresh.
    const std::vector<PickerEntry> entries = builtin_picker_list(p.dir, &list_error);
    // A message already on show, such as a refusal, is not replaced by the listing's.
    if (list_error && !p.error[0]) copy_text(p.error, sizeof p.error, list_error);
    ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
    // A clicked folder is entered after the list is finished, because enter_folder clears
    // p.selected, which the remaining rows still compare with.
    std::string enter;
    for (const PickerEntry& e : entries) {
        const std::string name = fs::path(e.path).filename().string();
        // ImGui hides what follows "##" but uses it in the widget's ID, so the full path keeps
        // rows distinct even if their visible names agree.
        const std::string label = (e.is_dir ? "[Folder] " + name : name) + "##" + e.path;
        const bool selected = !e.is_dir && e.path == p.selected;
        if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
            // One click enters a folder. A click on a file only selects it; confirming takes the
            // button below.
            if (e.is_dir) {
                enter = e.path;
            } else {
                copy_text(p.selected, sizeof p.selected, e.path.c_str());
                p.error[0] = '\0';
            }
        }
    }
    ImGui::EndChild();
    if (!enter.empty()) enter_folder(enter);

    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted("File");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    // SetKeyboardFocusHere applies to the next widget, so it must stand right before the field.
    // The flag is dropped at once, or the field would take the focus back every frame.
    if (p.focus_file) {
        ImGui::SetKeyboardFocusHere();
        p.focus_file = false;
    }
    ImGui::InputText("##builtin_picker_selected", p.selected, sizeof p.selected);
    if (p.error[0]) ImGui::TextColored(role(theme, kThWarn), "%s", p.error);
    ImGui::Dummy(ImVec2(0, 6));

    if (ImGui::Button("Use selected file", ImVec2(180, 34))) builtin_picker_use_selected(model, in_popup);
    ImGui::SameLine();
    if (modal_cancel_button("Cancel", ImVec2(110, 34))) close_picker(in_popup);
}

void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme) {
    // An embedded picker is left to the page that hosts it, which would otherwise compete with a
    // modal over the same state.
    if (!g_rom_picker.open || g_rom_picker.embedded) return;
    const BuiltinPickerKind kind = g_rom_picker.kind;
    // These strings identify the popup and must stay the same from frame to frame, so they depend
    // on the kind alone. The caller's own title is shown inside, from p.title.
    const char* title = kind == kBuiltinPickBios             ? "Select BIOS file##builtin"
                        : kind == kBuiltinPickToolchainZip   ? "Select toolchain zip##builtin"
                        : kind == kBuiltinPickMemcard        ? "Select memory card image##builtin"
                        : kind == kBuiltinPickNewMemcard     ? "Create new memory card##builtin"
                        : kind == kBuiltinPickModPackage     ? "Install Mod Package##builtin"
                                                             : "Select game file##builtin";
    // The open flag rules: while it is set, a popup that ImGui has closed is opened again, so
    // closing must go through close_picker.
    if (!ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the centre of the
    // viewport, whatever height the contents need.
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(720, 0));
    if (ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoMove)) {
        draw_builtin_rom_picker_contents(model, theme, true);
        ImGui::EndPopup();
    }
}
