// The generic keybinds store (see the header). Reading does not reset the keys first: buttons the
// file does not mention keep what they had.
#include "launcher/keybinds.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "audio_input/input_config.h"
#include "audio_input/sdl_compat.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_user_writes.h"

namespace {

// Keeps two players' keys in s_binds and translates between SDL scancodes and the key names in an
// INI file. mirvekui_keybinds_init fixes the path in s_ini_path, then loads the file into s_binds
// or, if there is none, writes the current keys out. Setting or resetting keys touches only
// s_binds until mirvekui_keybinds_save writes both players in full. mirvekui_keybinds_read_player
// turns a key state array into a button mask from the same records.
enum { kPathMax = 511, kLinePiece = 255, kAliasMax = 31 };

// The position here is the button index throughout: KeybindsPlayer::keys, kDefaultPlayer1 and
// kMaskBit follow the same order.
const char* const kButtonNames[kKeybindsButtons] = {
    "a", "b", "x", "y", "l", "r", "start", "select", "up", "down", "left", "right", "l2", "r2", "l3", "r3",
};
const KeybindsPlayer kDefaultPlayer1 = {{27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0}};

// Its lines start with # or are empty, so read_file skips the whole text.
const char kHeader[] =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player.\n"
    "\n";

struct Alias {
    const char* name;
    int32_t code;
};
// Names must be lower case, since key_code lowers the value before it compares.
const Alias kAliases[] = {
    {"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44},  {"lshift", 225},    {"rshift", 229},
    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},        {"backspace", 42},
};

// Mask bits of the buttons (bit 0 r ... bit 11 b); -1 for those outside the SNES set.
const int kMaskBit[kKeybindsButtons] = {3, 11, 2, 10, 1, 0, 8, 9, 7, 6, 5, 4, -1, -1, -1, -1};

}  // namespace

// Player 2's empty initializer gives zeros, which mean unbound.
static KeybindsPlayer s_binds[kKeybindsPlayers] = {kDefaultPlayer1, {}};
static char s_ini_path[kPathMax + 1];

static KeybindsPlayer& player_record(int player) { return s_binds[player == 2 ? 1 : 0]; }

static int32_t key_code(const std::string& value) {
    if (value.empty()) return 0;
    // SDL's own names are tried first, then the aliases. "None" matches neither and so ends as 0,
    // unbound.
    const SDL_Scancode scancode = SDL_GetScancodeFromName(value.c_str());
    if (scancode != SDL_SCANCODE_UNKNOWN) return int32_t(scancode);
    // Cutting to 31 characters loses no match, as the longest alias has 9.
    const std::string name = ini_lower(value.substr(0, kAliasMax));
    for (const Alias& alias : kAliases)
        if (name == alias.name) return alias.code;
    return 0;
}

static const char* key_name(int32_t code) {
    // The range is checked before the code goes to SDL. A code without a name is saved as "None"
    // and so loads as unbound.
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return name && name[0] ? name : "None";
}

static void read_file(FILE* f) {
    int player = -1;
    char piece[kLinePiece + 1];
    // A line longer than 255 characters arrives in pieces, each parsed as a line of its own.
    while (std::fgets(piece, sizeof piece, f)) {
        const std::string line = trim_copy(piece);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // "[player1]" has its closing bracket at 8, so 7 characters are taken; without a
            // bracket the rest of the line is the name. The match is case-sensitive, and after any
            // other name bindings are skipped until the next player section.
            const std::string name = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            player = name == "player1" ? 0 : name == "player2" ? 1 : -1;
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || player < 0) continue;
        const std::string key = ini_lower(trim_copy(line.substr(0, eq)));
        // A key name that is not recognised gives 0, so the button becomes unbound instead of
        // keeping its old key. The last of several lines for a button wins.
        for (int i = 0; i < kKeybindsButtons; i++)
            if (key == kButtonNames[i]) s_binds[player].keys[i] = key_code(trim_copy(line.substr(eq + 1)));
    }
}

static void write_file(void) {
    std::string text = kHeader;
    char line[96];
    for (int p = 0; p < kKeybindsPlayers; p++) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int i = 0; i < kKeybindsButtons; i++) {
            // With the defaults, player 1's button 6 has code 40 and gives "start   = Return".
            std::snprintf(line, sizeof line, "%-7s = %s\n", kButtonNames[i], key_name(s_binds[p].keys[i]));
            text += line;
        }
        text += "\n";
    }
    if (launcher_write_user_file(s_ini_path, text.data(), text.size(), "the keyboard binds") == 0)
        std::printf("[Keybinds] Wrote %s\n", s_ini_path);
}

void mirvekui_keybinds_init(const char* path_hint) {
    const char* slash = path_hint ? std::strrchr(path_hint, '/') : nullptr;
    const char* backslash = path_hint ? std::strrchr(path_hint, '\\') : nullptr;
    // The last separator of either kind ends the directory.
    if (backslash > slash) slash = backslash;
    const size_t dir_length = slash ? size_t(slash - path_hint + 1) : 0;
    // "cfg/game.ini" has dir_length 4 and gives "cfg/keybinds.ini". A directory too long for the
    // buffer falls back to the working directory instead of giving a cut path.
    if (slash && dir_length + std::strlen("keybinds.ini") <= 510)
        std::snprintf(s_ini_path, sizeof s_ini_path, "%.*skeybinds.ini", int(dir_length), path_hint);
    else
        std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    bool exists = false;
    FILE* f = launcher_open_text_file(s_ini_path, "the default keys are used and the file is left as it is", &exists);
    if (!f) {
        // Only a missing file is written; one that exists but cannot be read stays the user's.
        if (!exists) write_file();
        return;
    }
    read_file(f);
    std::fclose(f);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

// Points at the live records, so later changes show through it.
const KeybindsPlayer* mirvekui_keybinds_get(void) { return s_binds; }
int mirvekui_keybinds_button_count(void) { return kKeybindsButtons; }

const char* mirvekui_keybinds_button_name(int index) {
    return index >= 0 && index < kKeybindsButtons ? kButtonNames[index] : "?";
}

int32_t mirvekui_keybinds_get_button(int player, int index) {
    return index >= 0 && index < kKeybindsButtons ? player_record(player).keys[index] : 0;
}

void mirvekui_keybinds_set_button(int player, int index, int32_t code) {
    if (index >= 0 && index < kKeybindsButtons) player_record(player).keys[index] = code;
}

void mirvekui_keybinds_reset_player(int player) {
    if (player == 2)
        s_binds[1] = KeybindsPlayer{};
    else
        s_binds[0] = kDefaultPlayer1;
}

void mirvekui_keybinds_save(void) {
    // Saving before a path has been set uses the working directory.
    if (!s_ini_path[0]) std::snprintf(s_ini_path, sizeof s_ini_path, "keybinds.ini");
    write_file();
}

uint32_t mirvekui_keybinds_read_player(const uint8_t* key_state, int player) {
    if (!key_state) return 0;
    const KeybindsPlayer& record = player_record(player);
    uint32_t mask = 0;
    for (int i = 0; i < kKeybindsButtons; i++) {
        const int32_t code = record.keys[i];
        // The range test bounds the index into key_state, which must have SDL_NUM_SCANCODES
        // entries, and the kMaskBit test avoids a shift by -1. With player 1's defaults, holding
        // key 27 presses "a", bit 3, so the mask is 8.
        if (kMaskBit[i] >= 0 && code > 0 && code < SDL_NUM_SCANCODES && key_state[code]) mask |= 1u << kMaskBit[i];
    }
    return mask;
}
