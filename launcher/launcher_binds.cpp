// The bindings layer (see the header): loading by profile, labels, routing of captures and
// resets, the host hotkeys in config.ini and the SNES gamepad map.
//
// Hotkeys and the SNES map are read by one small scanner of config.ini (for_each_entry) and
// written through the INI key writer, which changes only the one line, so the runtime's hotkey
// reader and the user's comments keep what they own.
#include "launcher/launcher_binds.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "audio_input/sdl_compat.h"
#include "launcher/keybinds.h"
#include "launcher/launcher_console_binds.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_model_internal.h"
#include "launcher/psx_binds.h"
#include "launcher/psx_pad_binds.h"

// Entry i here, kHotkeyDef[i] and the model's hotkey_texts[i] describe the same hotkey, so an
// entry added or moved in one table must be added or moved in the other. The names are the keys
// looked up in section KeyMap.
const char* const kHotkeyKey[kLauncherHotkeyCount] = {
    "Fullscreen",    "Reset",         "Pause",         "PauseDimmed", "Turbo",      "WindowBigger",
    "WindowSmaller", "VolumeUp",      "VolumeDown",    "DisplayPerf", "ToggleRenderer",
    "SolarBrighter", "SolarDimmer",   "SolarLive",     "Rewind",      "SaveStateMenu",
};
// An empty string means the hotkey has no default binding. These texts are used for each key that
// config.ini does not mention.
const char* const kHotkeyDef[kLauncherHotkeyCount] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "", "", "Keypad +", "Keypad -", "F", "R", "", "", "", "F8", "F7",
};

namespace {

// The Max values count characters without the terminating zero, so the buffers are declared one
// larger.
enum { kPathMax = 1023, kSnesButtons = 12, kSnesEntryMax = 47, kSnesLineMax = 767, kHotkeyTextMax = 63 };

// Generic store rows, as indexes into its buttons (a b x y l r start select up down left right ...).
const int kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// The same order as the SNES rows with x and y (2 and 3) left out: row 6 is l at index 4, row 9 is
// select at index 7.
const int kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};

// SNES gamepad map: positions up, down, left, right, select, start, a, b, x, y, l, r.
const char* const kSnesGamepadDefaultControls[kSnesButtons] = {
    "DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start", "B", "A", "Y", "X", "Lb", "Rb",
};
// Controller-view rows (up, down, left, right, a, b, x, y, l, r, start, select) to map positions.
const int kSnesUiToGamepadConfig[kSnesButtons] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
// Indexed by SDL's game controller button code, 0 (A) to 14 (right on the D-pad), so the order
// must follow SDL's enumeration.
const char* const kSnesButtonControl[15] = {
    "A", "B", "X", "Y", "Back", "Guide", "Start", "L3", "R3", "Lb", "Rb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};
// SDL's axis codes for the two triggers, the only axes that the SNES map accepts.
enum { kAxisTriggerLeft = 4, kAxisTriggerRight = 5 };

// A fixed array type, so that a whole map is a plain SnesEntry[kSnesButtons] on the stack and each
// entry has a known size.
typedef char SnesEntry[kSnesEntryMax + 1];

}  // namespace

// The three paths are empty until launcher_binds_load runs. Later changes write to whatever file
// was remembered here, not to one named by the caller.
static char g_launcher_config_path[kPathMax + 1];
static char g_launcher_keybinds_path[kPathMax + 1];
static char s_input_ini_path[kPathMax + 1];
// Indexed by table, then 0-based player, then row. Go through launcher_binds_set_label and
// launcher_binds_label, which check the ranges and turn the 1-based player into an index.
static char s_labels[3][kLauncherBindPlayers][kLauncherBindRows][kLauncherBindLabelMax + 1];

// A missing model, profile or id reads as "", which matches no profile name tested here, so
// callers may compare without checking for null first.
static const char* profile_id(const LauncherModel* m) { return m && m->profile && m->profile->id ? m->profile->id : ""; }
static bool profile_is(const LauncherModel* m, const char* id) { return !std::strcmp(profile_id(m), id); }


// Maps a view row to the generic store's button index. Any profile other than GBA gets the twelve
// SNES rows. Callers must keep the row below *count, as the returned array has no more elements
// than that.
static const int* generic_rows(const LauncherModel* m, int* count) {
    if (profile_is(m, "gba")) {
        *count = 10;
        return kGbaKbIndex;
    }
    *count = 12;
    return kKbIndexSnes;
}

const char* launcher_binds_keybinds_path(void) { return g_launcher_keybinds_path; }
// Falls back to the working directory while no path has been remembered.
const char* launcher_binds_input_ini_path(void) { return s_input_ini_path[0] ? s_input_ini_path : "input.ini"; }
static const char* hotkey_file(void) { return g_launcher_config_path[0] ? g_launcher_config_path : "config.ini"; }

// An out-of-range position is dropped silently, which lets callers pass rows on without a check of
// their own.
void launcher_binds_set_label(int player, int row, int table, const char* text) {
    if (player < 1 || player > kLauncherBindPlayers || row < 0 || row >= kLauncherBindRows || table < 0 || table > 2)
        return;
    lm_copy(s_labels[table][player - 1][row], text);
}

// The pointer leads into the layer's own table: the text under it changes with the next refill, so
// copy it if it must last.
const char* launcher_binds_label(int player, int row, int table) {
    if (player < 1 || player > kLauncherBindPlayers || row < 0 || row >= kLauncherBindRows || table < 0 || table > 2)
        return "";
    return s_labels[table][player - 1][row];
}

// Code 0 is the stores' "no key" and is answered here without asking for a name.
static const char* key_label(int32_t code) { return code ? psx_kb_code_name(code, "(unbound)") : "(unbound)"; }

const char* launcher_binds_key_label(int32_t code) { return key_label(code); }

/* ---------------------------------------------------------------------------------------------
 * Reading config.ini: the entries of one section.
 * ------------------------------------------------------------------------------------------- */

// Calls visit(key, value) for each "key = value" line of the section (name compared ignoring case,
// same length): the key without trailing blanks, the value cut at "#" and trimmed of blanks and
// tabs. visit returns false to stop.
template <typename Visit>
static void for_each_entry(const char* path, const char* section, Visit visit) {
    // read_whole hands over a buffer that this function must free. Each way out after a successful
    // read therefore passes the free at the end.
    size_t length = 0;
    std::string why;
    char* text = read_whole(path, &length, &why);
    if (!text) {
        // Said once a run: every section asks again.
        static std::string s_said;
        // A missing file is normal on a first run and stays silent. Other failures are printed,
        // but not again while the message is the same.
        if (errno != ENOENT && why != s_said) {
            std::fprintf(stderr, "launcher: %s; its key maps keep their defaults\n", why.c_str());
            s_said = why;
        }
        return;
    }
    // Entries ahead of the first section header belong to no section and are skipped.
    bool inside = false;
    size_t start = 0;
    while (start < length) {
        const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        // The last line may lack a newline; it then ends at the end of the text, and start moves
        // past length, which ends the loop.
        const size_t end = nl ? size_t(nl - text) : length;
        std::string line(text + start, end - start);
        start = end + 1;
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        // Only a line that begins with "#" is dropped whole; a "#" further on is dealt with when
        // the value is cut.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[KeyMap] x" the bracket closes at 7, so six characters from position 1 give
            // "KeyMap". Without a closing bracket the rest of the line is the name.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            // Each header sets the flag anew, so a section that appears twice in the file is read
            // in both places.
            inside = name.size() == std::strlen(section) && !strcasecmp(name.c_str(), section);
            continue;
        }
        // The split is at the first "=", so a value may itself contain one.
        const size_t eq = line.find('=');
        if (!inside || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = line.substr(eq + 1);
        // For an empty or all-blank value the search gives npos; min turns that into the full
        // size, and the value becomes empty.
        value.erase(0, std::min(value.size(), value.find_first_not_of(" \t")));
        // Without a "#" find gives npos and substr keeps everything. The cut comes before the
        // trailing trim so that blanks ahead of a comment go too.
        value = value.substr(0, value.find('#'));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        // Leaves the loop rather than the function, so the buffer is still freed.
        if (!visit(key, value)) break;
    }
    std::free(text);
}

// Defaults go in first and the file's entries replace them. The visitor never stops early, so of
// two lines with the same key the last wins, and a key with an empty value replaces its default
// with empty text.
static void load_hotkeys(LauncherModel* m) {
    for (int i = 0; i < kLauncherHotkeyCount; i++) lm_copy(m->hotkey_texts[i], kHotkeyDef[i]);
    for_each_entry(hotkey_file(), "KeyMap", [m](const std::string& key, const std::string& value) {
        for (int i = 0; i < kLauncherHotkeyCount; i++)
            if (key.size() == std::strlen(kHotkeyKey[i]) && !strcasecmp(key.c_str(), kHotkeyKey[i]))
                lm_copy(m->hotkey_texts[i], value.c_str());
        return true;
    });
}

/* ---------------------------------------------------------------------------------------------
 * The SNES gamepad map.
 * ------------------------------------------------------------------------------------------- */

static const char* snes_map_key(int player) { return player == 2 ? "ControlsP2" : "Controls"; }

// Fills all twelve positions: defaults first, then as many as the line lists. "X, ,Y" gives "X",
// an empty (unbound) entry and "Y", and leaves positions 3 to 11 at their defaults.
static void read_snes_map(int player, SnesEntry* entries) {
    for (int i = 0; i < kSnesButtons; i++) lm_copy(entries[i], kSnesGamepadDefaultControls[i]);
    const char* wanted = snes_map_key(player);
    for_each_entry(hotkey_file(), "GamepadMap", [&](const std::string& key, const std::string& value) {
        // Returning true goes on to the next line; the other player's map is in the same section.
        if (key.size() != std::strlen(wanted) || strcasecmp(key.c_str(), wanted) != 0) return true;
        size_t start = 0;
        // start may equal the size after a trailing comma; that still counts as one empty entry,
        // and substr accepts this position.
        for (int i = 0; i < kSnesButtons && start <= value.size(); i++) {
            const size_t comma = value.find(',', start);
            std::string entry = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            entry.erase(0, std::min(entry.size(), entry.find_first_not_of(" \t")));
            while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t' || entry.back() == '\r'))
                entry.pop_back();
            lm_copy(entries[i], entry.c_str());
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        // The first matching line decides and ends the scan, unlike the hotkeys, where the last
        // one does.
        return false;
    });
}

// Writes the whole list as one value, since the position in the list is what names the button. An
// empty entry keeps its place between the commas.
static void write_snes_map(int player, const SnesEntry* entries) {
    std::string joined;
    for (int i = 0; i < kSnesButtons; i++) {
        if (i) joined += ", ";
        joined += entries[i];
    }
    // Twelve entries of 47 characters and eleven separators of two make 586, so a full map fits
    // within this limit.
    if (joined.size() > kSnesLineMax) joined.resize(kSnesLineMax);
    launcher_ini_kv_write(hotkey_file(), "GamepadMap", snes_map_key(player), joined.c_str());
}

// Names without a row in the table, such as "A" or one typed by hand, are shown as they are. The
// result may then point into the caller's entry, so it must be copied before that entry goes away.
static const char* snes_entry_label(const char* entry) {
    static const struct {
        const char* entry;
        const char* label;
    } kNames[] = {
        {"L1", "L1"},      {"Lb", "L1"},       {"R1", "R1"},         {"Rb", "R1"},
        {"L2", "L2"},      {"R2", "R2"},       {"L3", "L3"},         {"R3", "R3"},
        {"Back", "Back"},  {"Guide", "Guide"}, {"Start", "Start"},   {"DpadUp", "D-Pad Up"},
        {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
    };
    if (!entry[0]) return "(unbound)";
    for (const auto& n : kNames)
        if (!strcasecmp(entry, n.entry)) return n.label;
    return entry;
}

// Turns a capture into a control name and stores it. The caller must have checked that row is 0 to
// 11, as it indexes the position table directly.
static void set_snes_pad(int player, int row, int kind, int code, int sign) {
    const char* control = nullptr;
    if (kind == kPsxPadKindButton && code >= 0 && code < 15) control = kSnesButtonControl[code];
    // A trigger counts only when its axis moves in the positive direction. Stick axes and unknown
    // codes leave control null, and the capture is ignored without touching the file.
    if (kind == kPsxPadKindAxis && sign > 0 && code == kAxisTriggerLeft) control = "L2";
    if (kind == kPsxPadKindAxis && sign > 0 && code == kAxisTriggerRight) control = "R2";
    if (!control) return;
    // The file holds all twelve positions in one line, so the current map is read first; writing
    // only the captured control would lose the other eleven.
    SnesEntry entries[kSnesButtons];
    read_snes_map(player, entries);
    // A capture for row 10 (start) goes to position 5, as the view lists start after the shoulder
    // buttons and the file before the face buttons.
    lm_copy(entries[kSnesUiToGamepadConfig[row]], control);
    write_snes_map(player, entries);
    launcher_binds_set_label(player, row, kLauncherBindLabelPad, snes_entry_label(control));
}

/* ---------------------------------------------------------------------------------------------
 * Labels.
 * ------------------------------------------------------------------------------------------- */

void launcher_binds_refill_player(LauncherModel* m, int player) {
    if (!m || player < 1 || player > kLauncherBindPlayers) return;
    if (profile_is(m, "psx")) {
        // The pad column follows the device assigned to the player, not the player number, so it
        // has to be refilled when the assignment changes.
        const char* guid = m->settings.pad_device[player - 1];
        for (int row = 0; row < kLauncherBindRows; row++) {
            const char* kb = g_launcher_keybinds_path;
            // The PS1 store counts players from 0, the labels from 1.
            launcher_binds_set_label(player, row, kLauncherBindLabelKey, key_label(mvu_psx_binds_get_slot(kb, player - 1, row, 0)));
            launcher_binds_set_label(player, row, kLauncherBindLabelAltKey,
                                     key_label(mvu_psx_binds_get_slot(kb, player - 1, row, 1)));
            char pad[kLauncherBindLabelMax + 1];
            mvu_psx_pad_binds_label(launcher_binds_input_ini_path(), guid, row, pad, sizeof pad);
            launcher_binds_set_label(player, row, kLauncherBindLabelPad, pad);
        }
        return;
    }
    if (console_binds_serves(m)) return console_binds_refill_player(m, player);
    // The generic store is used for players 1 and 2 only; the labels of the others stay as
    // launcher_binds_load cleared them.
    if (player > 2) return;
    int rows = 0;
    const int* index = generic_rows(m, &rows);
    for (int row = 0; row < rows; row++)
        launcher_binds_set_label(player, row, kLauncherBindLabelKey, key_label(mirvekui_keybinds_get_button(player, index[row])));
    // Of the profiles that reach this point, only SNES has a gamepad map, so the pad column stays
    // empty for the rest.
    if (!profile_is(m, "snes")) return;
    SnesEntry entries[kSnesButtons];
    read_snes_map(player, entries);
    for (int row = 0; row < kSnesButtons; row++)
        launcher_binds_set_label(player, row, kLauncherBindLabelPad, snes_entry_label(entries[kSnesUiToGamepadConfig[row]]));
}

// A null model is harmless here, because the refill of each player returns at once.
void launcher_binds_refresh(LauncherModel* m) {
    for (int player = 1; player <= kLauncherBindPlayers; player++) launcher_binds_refill_player(m, player);
}

/* ---------------------------------------------------------------------------------------------
 * Loading.
 * ------------------------------------------------------------------------------------------- */

static void remember_paths(const char* config_path, const char* keybinds_path) {
    lm_copy(g_launcher_config_path, config_path);
    lm_copy(g_launcher_keybinds_path, keybinds_path);
    // The search runs on the remembered copy, since the length below is measured from the start of
    // that same buffer.
    const char* slash = std::strrchr(g_launcher_keybinds_path, '/');
    // The precision keeps the slash: for "cfg/keybinds.ini" it is at 3, so four characters are
    // taken and the result is "cfg/input.ini".
    if (slash)
        std::snprintf(s_input_ini_path, sizeof s_input_ini_path, "%.*sinput.ini", int(slash - g_launcher_keybinds_path + 1),
                      g_launcher_keybinds_path);
    else
        lm_copy(s_input_ini_path, "input.ini");
}

// The order matters: paths first, because the stores are opened through them, then the store of
// the profile, then the labels read from it. With a null model the paths are still remembered and
// the labels cleared.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path) {
    remember_paths(config_path, keybinds_path);
    // A refill writes only the rows its profile has, so labels of a previously loaded profile
    // would otherwise remain in the rest.
    std::memset(s_labels, 0, sizeof s_labels);
    if (!m) return;
    if (profile_is(m, "psx")) {
        mvu_psx_binds_init(g_launcher_keybinds_path);
        mvu_psx_pad_binds_init(launcher_binds_input_ini_path());
        launcher_binds_hydrate_psx_pad_names(m);
    } else if (console_binds_serves(m)) {
        console_binds_load(m);
    } else {
        // The generic store gets no path: the remembered keybinds path is not used for SNES, GBA
        // and the other profiles that end up here.
        mirvekui_keybinds_init(nullptr);
    }
    launcher_binds_refresh(m);
    // The hotkeys belong to the host and are loaded whatever the profile is.
    load_hotkeys(m);
}

/* ---------------------------------------------------------------------------------------------
 * Changes.
 * ------------------------------------------------------------------------------------------- */

void launcher_binds_set_button_slot(LauncherModel* m, int player, int row, int slot, int32_t code) {
    if (!profile_is(m, "psx") || player < 1 || player > kLauncherBindPlayers || row < 0 || row >= kLauncherBindRows)
        return;
    // Follows the store's slot rule, so that the label changes in the column of the key that was
    // set.
    const int table = slot == 1 ? kLauncherBindLabelAltKey : kLauncherBindLabelKey;
    mvu_psx_binds_set_slot(g_launcher_keybinds_path, player - 1, row, slot, code);
    launcher_binds_set_label(player, row, table, key_label(code));
}

// Chooses the store in the same order as the refill: PS1, then the consoles with their own store,
// then the generic one. Keep the two in step, or a key would be saved in one store and its label
// read from another.
void launcher_binds_set_button(LauncherModel* m, int player, int row, int32_t code) {
    if (!m || !m->profile) return;
    if (profile_is(m, "psx")) return launcher_binds_set_button_slot(m, player, row, 0, code);
    if (console_binds_serves(m)) return console_binds_set_button(m, player, row, code);
    if (player < 1 || player > 2) return;
    int rows = 0;
    const int* index = generic_rows(m, &rows);
    // Guards the index table: a GBA row of 10 would read past its ten elements.
    if (row < 0 || row >= rows) return;
    mirvekui_keybinds_set_button(player, index[row], code);
    // The setter and the save are separate calls in the generic store; the save follows at once so
    // that the change reaches the file.
    mirvekui_keybinds_save();
    launcher_binds_set_label(player, row, kLauncherBindLabelKey, key_label(code));
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int row, int kind, int code, int sign) {
    if (!m || player < 1 || player > kLauncherBindPlayers) return;
    if (profile_is(m, "psx")) return launcher_binds_set_psx_pad_button(m, player, row, kind, code, sign);
    if (profile_is(m, "snes") && player <= 2 && row >= 0 && row < kSnesButtons) set_snes_pad(player, row, kind, code, sign);
    // Reached by SNES as well, where it does nothing: only the Genesis profile takes captures by
    // this route.
    console_binds_set_pad_button(m, player, row, kind, code, sign);
}

// Resets what the player is using. For PS1 that is either the mapping of the assigned gamepad or,
// with no device assigned, the player's keyboard keys, never both.
void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!m || !m->profile || player < 1 || player > kLauncherBindPlayers) return;
    if (profile_is(m, "psx")) {
        const char* guid = m->settings.pad_device[player - 1];
        if (guid[0])
            mvu_psx_pad_binds_reset(launcher_binds_input_ini_path(), guid);
        else
            mvu_psx_binds_reset(g_launcher_keybinds_path, player - 1);
    } else {
        // Returns directly because the console route refreshes its labels itself.
        if (console_binds_serves(m)) return console_binds_reset_player(m, player);
        if (player > 2) return;
        mirvekui_keybinds_reset_player(player);
        mirvekui_keybinds_save();
        if (profile_is(m, "snes")) {
            SnesEntry entries[kSnesButtons];
            // The defaults are written out in full, replacing the player's line.
            for (int i = 0; i < kSnesButtons; i++) lm_copy(entries[i], kSnesGamepadDefaultControls[i]);
            write_snes_map(player, entries);
        }
    }
    // Labels are read back from the stores after the reset instead of being set one by one.
    launcher_binds_refill_player(m, player);
}

// Builds the text in the fixed order Ctrl, Alt, Shift, key, so F5 with Shift and Ctrl held gives
// "Ctrl+Shift+F5". Left and right modifiers count alike, and other modifier bits are ignored.
void launcher_binds_set_hotkey(LauncherModel* m, int hotkey, int32_t keycode, uint32_t modifiers) {
    if (!m || hotkey < 0 || hotkey >= kLauncherHotkeyCount) return;
    char text[kHotkeyTextMax + 1] = "";
    // Keycode 0 and a key that SDL cannot name both leave the text empty, which unbinds the
    // hotkey; modifiers alone are never stored.
    const char* name = keycode ? SDL_GetKeyName(SDL_Keycode(keycode)) : "";
    if (name && name[0])
        std::snprintf(text, sizeof text, "%s%s%s%s", (modifiers & KMOD_CTRL) ? "Ctrl+" : "",
                      (modifiers & KMOD_ALT) ? "Alt+" : "", (modifiers & KMOD_SHIFT) ? "Shift+" : "", name);
    launcher_ini_kv_write(hotkey_file(), "KeyMap", kHotkeyKey[hotkey], text);
    // The file gets the empty text, the model the readable "(unbound)".
    lm_copy(m->hotkey_texts[hotkey], text[0] ? text : "(unbound)");
}

int launcher_binds_wants_pad_capture(const LauncherModel* m, int player) {
    if (!m || player < 1 || player > kLauncherBindPlayers) return 0;
    return profile_is(m, "n64") && m->settings.input_source[player - 1] == 2;
}
