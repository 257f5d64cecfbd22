// The launcher's file picker: the one entry point the game panel, the BIOS button and the setup
// wizard call for a file. The desktop's native dialog is used when one can run and the user has
// not switched it off (MIRVEK_UI_BUILTIN_FILE_PICKER); otherwise a browser inside the launcher
// window: a folder field, Up and Home, a filtered and sorted listing, a file field, confirm and
// cancel. The chosen path goes to the model by kind. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

enum BuiltinPickerKind : int32_t {
    kBuiltinPickGame = 0,
    kBuiltinPickBios = 1,
    kBuiltinPickToolchainZip = 2,
    kBuiltinPickMemcard = 3,     // an existing card image for the picker's slot
    kBuiltinPickNewMemcard = 4,  // where a new card is created for the picker's slot
    kBuiltinPickModPackage = 5,  // a mod package the game's mod provider installs
};

enum : int32_t { kPickerPathBytes = 1024, kPickerTitleBytes = 96, kPickerErrorBytes = 256, kPickBufBytes = 4096 };

struct BuiltinRomPicker {
    bool open;
    bool embedded;  // drawn by its caller (the setup wizard), not in the shell's modal
    bool focus_file;
    BuiltinPickerKind kind;
    int32_t slot;  // the memory-card slot of the card kinds
    char title[kPickerTitleBytes];
    char dir[kPickerPathBytes];
    char selected[kPickerPathBytes];
    char error[kPickerErrorBytes];
    std::vector<std::string> patterns;
    std::string filter_label;
};

struct PickerEntry {
    std::string path;
    bool is_dir;
};

extern BuiltinRomPicker g_rom_picker;

// Asks for a file of that kind (patterns such as "*.cue", may be null; the title may be empty).
// The card kinds name their slot; the new-card kind asks the desktop for a file to save.
void request_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title, const char* const* patterns,
                         int pattern_count, const char* filter_label, bool embedded, int32_t slot = 0);
// Resets and opens the built-in browser.
void open_builtin_file_picker(LauncherModel* model, BuiltinPickerKind kind, const char* title,
                              const char* const* patterns, int pattern_count, const char* filter_label, bool embedded);
// One frame of the browser; in_popup: it sits in a popup that it closes when it finishes.
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup);
// The shell's modal host of a browser that is open and not embedded (every frame).
void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme* theme);
// The browser's file filter over the picker's patterns (every file with none).
bool builtin_picker_matches(const std::string& path);
// The folder's entries as the browser lists them: folders, and files the filter accepts, folders
// first, each group by lowered name. *error gets the failure text (unset on success; a folder the
// user may not read is an empty listing without error).
std::vector<PickerEntry> builtin_picker_list(const std::string& dir, const char** error);
// "Use selected file": the File field must name an existing regular file the filter accepts (for
// a new card: a name the filter accepts in an existing folder, not a folder itself); then it is
// delivered and the browser closes (true), otherwise the kind's error line shows (false).
bool builtin_picker_use_selected(LauncherModel* model, bool in_popup);
// Hands a chosen path to the model by kind (nothing without a model).
void builtin_picker_deliver(LauncherModel* model, BuiltinPickerKind kind, const char* path);
