// Keyboard bindings (see psx_keybinds.h).
//
// Two tables of codes, primary and second, 5 players x 24 inputs; every player starts with the
// same default column. The file is read over the tables: a [playerN] header selects a player's
// row, "name = primary[, second]" sets one input, and a player left without any primary binding
// gets the defaults back. Writing goes through a temporary file and a rename, so the launcher's
// save never leaves half a file.
#include "audio_input/psx_keybinds.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "audio_input/sdl_compat.h"
#include "base/atomic_file.h"
#include "base/user_file.h"

namespace {

// Turns keyboard and mouse state into a pad's button word and stick bytes, and keeps the bindings
// in an ini file. s_buttons sets the order of the inputs, and the two static tables are indexed by
// player - 1 and that order; sampling reads them, while the editors and the file reader change
// them. Names become codes in name_to_scancode on the way in, and codes become names in code_name
// on the way out. psx_keybinds_init should come first, since it fixes the path that later saves
// use. The editors touch memory alone; psx_keybinds_save puts the result on disk.
struct KeybindInput {
    const char* name;
    const char* label;
    uint16_t bit;  // console bit, 0 for stick directions
};

// The SLOT_ values are indexes into s_buttons and have to move with it. psx_keybinds_dpad_active
// also counts on the four d-pad slots being consecutive, from SLOT_UP to SLOT_RIGHT.
enum : int32_t {
    SLOT_UP = 0,
    SLOT_DOWN = 1,
    SLOT_LEFT = 2,
    SLOT_RIGHT = 3,
    SLOT_LS_UP = 16,
    SLOT_LS_DOWN = 17,
    SLOT_LS_LEFT = 18,
    SLOT_LS_RIGHT = 19,
    SLOT_RS_UP = 20,
    SLOT_RS_DOWN = 21,
    SLOT_RS_LEFT = 22,
    SLOT_RS_RIGHT = 23,
    LINE_MAX = 255,  // characters of a line that count
    ALIAS_MAX = 31,  // characters of a name compared with the aliases
};

// The position in this table is the input number used by the bind tables, the default row and the
// SLOT_ constants, so reordering it means reordering those as well. The names are the keys of the
// file and must be lower case, because read_line lowers a key before comparing it.
const KeybindInput s_buttons[KEYBINDS_INPUTS] = {
    {"up", "Up", 0x0010},
    {"down", "Down", 0x0040},
    {"left", "Left", 0x0080},
    {"right", "Right", 0x0020},
    {"cross", "Cross (X)", 0x4000},
    {"circle", "Circle (O)", 0x2000},
    {"square", "Square", 0x8000},
    {"triangle", "Triangle", 0x1000},
    {"l1", "L1", 0x0400},
    {"r1", "R1", 0x0800},
    {"l2", "L2", 0x0100},
    {"r2", "R2", 0x0200},
    {"l3", "L3 (stick)", 0x0002},
    {"r3", "R3 (stick)", 0x0004},
    {"start", "Start", 0x0008},
    {"select", "Select", 0x0001},
    {"ls_up", "L-Stick Up", 0},
    {"ls_down", "L-Stick Down", 0},
    {"ls_left", "L-Stick Left", 0},
    {"ls_right", "L-Stick Right", 0},
    {"rs_up", "R-Stick Up", 0},
    {"rs_down", "R-Stick Down", 0},
    {"rs_left", "R-Stick Left", 0},
    {"rs_right", "R-Stick Right", 0},
};

// Arrows, X S Z A, Q W E R, T Y, Return, Right Shift; the arrows also drive the left stick.
#define KEYBINDS_DEFAULT_ROW {82, 81, 80, 79, 27, 22, 29, 4, 20, 26, 8, 21, 23, 28, 40, 229, 82, 81, 80, 79, 0, 0, 0, 0}
// Kept apart from the live tables, so that a reset and the repair of an unbound player have an
// unedited row to copy.
const int32_t s_default_binds[KEYBINDS_INPUTS] = KEYBINDS_DEFAULT_ROW;

// Indexed by code - KEYBINDS_MOUSE_FIRST: code 515 gives index 2, "Mouse3".
const char* const mouse_names[5] = {"Mouse1", "Mouse2", "Mouse3", "Mouse4", "Mouse5"};

// Each line starts with # or is blank, so read_line passes over the whole text when the file is
// loaded again.
const char kHeader[] =
    "# Krovaneth Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),\n"
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.\n"
    "# Each input accepts an optional SECOND binding after a comma - both\n"
    "# assert the input:  cross = X, Mouse1\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Every player slot defaults to the same keyboard map. Rebind per slot\n"
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").\n"
    "\n";

struct NameAlias {
    const char* name;
    int32_t code;
};
// Reached only when SDL does not know the name, and compared with lower-cased text, so an entry
// must be lower case and no longer than ALIAS_MAX.
const NameAlias kAliases[] = {
    {"enter", 40},       {"return", 40},       {"tab", 43},        {"space", 44},         {"lshift", 225},
    {"rshift", 229},     {"lctrl", 224},       {"rctrl", 228},     {"lalt", 226},         {"ralt", 230},
    {"backslash", 49},   {"escape", 41},       {"esc", 41},        {"backspace", 42},     {"none", 0},
    {"lmb", 513},        {"mouse left", 513},  {"mmb", 514},       {"mouse middle", 514}, {"rmb", 515},
    {"mouse right", 515}, {"mouse x1", 516},   {"mouse x2", 517},
};

}  // namespace

static int32_t s_binds[KEYBINDS_PLAYERS][KEYBINDS_INPUTS] = {KEYBINDS_DEFAULT_ROW, KEYBINDS_DEFAULT_ROW,
                                                               KEYBINDS_DEFAULT_ROW, KEYBINDS_DEFAULT_ROW,
                                                               KEYBINDS_DEFAULT_ROW};
// Zero at start, and 0 is the unbound code, so no player has a second binding until the file or an
// editor sets one.
static int32_t s_alt_binds[KEYBINDS_PLAYERS][KEYBINDS_INPUTS];
// Empty until set_path fills it, which is how psx_keybinds_save knows that no path was chosen yet.
static char s_ini_path[KEYBINDS_PATH_MAX + 1];

// Players count from 1 and inputs from 0, so a player that passed this check is still lowered by
// one before it indexes a table.
static bool valid_player(int player) { return player >= 1 && player <= KEYBINDS_PLAYERS; }
static bool valid_input(int input) { return input >= 0 && input < KEYBINDS_INPUTS; }

// isspace also covers the carriage return, so CRLF line ends do no harm. The casts are needed
// because isspace is undefined for negative char values.
static std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) begin++;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) end--;
    return text.substr(begin, end - begin);
}

static std::string lower(std::string text) {
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A null, empty or unknown name gives the same 0 as "None", so callers cannot tell a misspelt key
// from a deliberate unbinding.
int32_t name_to_scancode(const char* name) {
    if (!name || !name[0]) return 0;
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name);
    if (scancode != SDL_SCANCODE_UNKNOWN) return int32_t(scancode);
    const std::string key = lower(std::string(name).substr(0, ALIAS_MAX));
    // "Mouse4" is "mouse4" by now: six characters with last digit 4, so 513 + 3 = 516. "mouse6"
    // fails the digit test and goes on to the aliases.
    if (key.size() == 6 && key.compare(0, 5, "mouse") == 0 && key[5] >= '1' && key[5] <= '5')
        return KEYBINDS_MOUSE_FIRST + (key[5] - '1');
    for (const NameAlias& alias : kAliases)
        if (key == alias.name) return alias.code;
    return 0;
}

// A code without a name, such as 600, comes out as "None", so a save followed by a load leaves
// that input unbound.
static const char* code_name(int32_t code) {
    if (code == 0) return "None";
    if (code >= KEYBINDS_MOUSE_FIRST && code <= KEYBINDS_MOUSE_LAST) return mouse_names[code - KEYBINDS_MOUSE_FIRST];
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return name && name[0] ? name : "None";
}

// SDL_BUTTON counts from 1, hence the + 1: code 515 asks for button 3, mask 0x04. The range test
// on the remaining codes keeps 0, negative values and 512 from being used as an index into the key
// state.
static bool code_held(int32_t code, const uint8_t* state, uint32_t mouse_buttons) {
    if (code >= KEYBINDS_MOUSE_FIRST && code <= KEYBINDS_MOUSE_LAST)
        return (mouse_buttons & SDL_BUTTON(code - KEYBINDS_MOUSE_FIRST + 1)) != 0;
    return code >= 1 && code <= 511 && state[code] != 0;
}

// Expects arguments that were already checked, since player and input index the tables directly.
static bool held(const uint8_t* state, uint32_t mouse_buttons, int player, int input) {
    return code_held(s_binds[player - 1][input], state, mouse_buttons) ||
           code_held(s_alt_binds[player - 1][input], state, mouse_buttons);
}

// Null pointers leave out the cursor position, as only the button mask is wanted. Callers fetch it
// once before their loop, so one pass judges its inputs by the same mask.
static uint32_t mouse_buttons_now(void) { return SDL_GetMouseState(nullptr, nullptr); }

// Starts with nothing pressed and clears one bit per held button: with only cross held, 0xFFFF &
// ~0x4000 gives 0xBFFF. Stick directions carry bit 0 and are skipped here.
uint16_t psx_keybinds_pad_word(const uint8_t* state, int player) {
    if (!state || !valid_player(player)) return 0xFFFF;
    const uint32_t mouse = mouse_buttons_now();
    uint16_t word = 0xFFFF;
    for (int input = 0; input < KEYBINDS_INPUTS; input++)
        if (s_buttons[input].bit && held(state, mouse, player, input)) word = uint16_t(word & ~s_buttons[input].bit);
    return word;
}

// The caller must have put valid values in the four bytes beforehand, because an idle direction
// writes nothing.
void psx_keybinds_sticks(const uint8_t* state, int player, uint8_t* bytes) {
    if (!state || !bytes || !valid_player(player)) return;
    const uint32_t mouse = mouse_buttons_now();
    struct Pull {
        int input, byte;
        uint8_t value;
    };
    // In this order, so that right beats left and down beats up.
    static const Pull kPulls[] = {
        {SLOT_LS_LEFT, 0, 0x00}, {SLOT_LS_RIGHT, 0, 0xFF}, {SLOT_LS_UP, 1, 0x00}, {SLOT_LS_DOWN, 1, 0xFF},
        {SLOT_RS_LEFT, 2, 0x00}, {SLOT_RS_RIGHT, 2, 0xFF}, {SLOT_RS_UP, 3, 0x00}, {SLOT_RS_DOWN, 3, 0xFF},
    };
    for (const Pull& pull : kPulls)
        if (held(state, mouse, player, pull.input)) bytes[pull.byte] = pull.value;
}

int psx_keybinds_dpad_active(const uint8_t* state, int player) {
    if (!state || !valid_player(player)) return 0;
    const uint32_t mouse = mouse_buttons_now();
    for (int input = SLOT_UP; input <= SLOT_RIGHT; input++)
        if (held(state, mouse, player, input)) return 1;
    return 0;
}

/* ------------------------------------------------------------------------ the file */

static void set_path(const char* exe_dir) {
    const std::string path = exe_dir && exe_dir[0] ? std::string(exe_dir) + "/keybinds.ini" : "keybinds.ini";
    std::snprintf(s_ini_path, sizeof s_ini_path, "%s", path.c_str());
}

// Builds the text from the live tables, not from the defaults, and serves both the first creation
// of the file and later saves.
static std::string file_text(void) {
    std::string text = kHeader;
    char line[160];
    for (int p = 0; p < KEYBINDS_PLAYERS; p++) {
        std::snprintf(line, sizeof line, "[player%d]\n", p + 1);
        text += line;
        for (int input = 0; input < KEYBINDS_INPUTS; input++) {
            // A second binding is written even beside an unbound primary, as "None, Mouse1".
            // Leaving it out when it is 0 is enough, because a line without a comma clears it on
            // reading.
            if (s_alt_binds[p][input] != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", s_buttons[input].name, code_name(s_binds[p][input]),
                              code_name(s_alt_binds[p][input]));
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", s_buttons[input].name, code_name(s_binds[p][input]));
            text += line;
        }
        text += "\n";
    }
    return text;
}

// The selected player (0 for none) of a section header's text.
static int header_player(const std::string& header) {
    // The match is case-sensitive: "Player2" selects nobody.
    if (header.compare(0, 6, "player") != 0) return 0;
    const char* digits = header.c_str() + 6;
    char* end = nullptr;
    const long n = std::strtol(digits, &end, 10);
    // end equals digits when no number follows the word. "player2" gives 2, "player2 pad" gives 2
    // as well since text after the number is ignored, and "player6" gives 0.
    return end != digits && n >= 1 && n <= KEYBINDS_PLAYERS ? int(n) : 0;
}

static void read_line(const std::string& raw, int* player) {
    const std::string line = trim(raw.substr(0, LINE_MAX));
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
        // "[player3]" has its bracket at index 8, so 7 characters are taken from index 1; without
        // a bracket the rest of the line is taken. A header naming no valid player stores 0, so
        // the bindings under it are dropped instead of going to the previous player.
        const size_t close = line.find(']');
        *player = header_player(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
        return;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos || *player == 0) return;
    const std::string key = lower(trim(line.substr(0, eq)));
    const std::string value = trim(line.substr(eq + 1));
    const size_t comma = value.find(',');
    const std::string primary = comma == std::string::npos ? value : trim(value.substr(0, comma));
    const std::string second = comma == std::string::npos ? std::string() : trim(value.substr(comma + 1));
    for (int input = 0; input < KEYBINDS_INPUTS; input++) {
        if (key != s_buttons[input].name) continue;
        // One line sets both tables, so a later line for the same input replaces both bindings. A
        // name that is not recognised unbinds the input; the old key is not kept.
        s_binds[*player - 1][input] = name_to_scancode(primary.c_str());
        s_alt_binds[*player - 1][input] = name_to_scancode(second.c_str());
        return;
    }
}

// Looks at primaries alone: a player with nothing but second bindings gets the default primaries
// and keeps its second ones. A single bound input, even a stick direction, prevents the restore.
static void restore_unbound_players(void) {
    for (int p = 0; p < KEYBINDS_PLAYERS; p++) {
        bool any = false;
        for (int input = 0; input < KEYBINDS_INPUTS; input++) any = any || s_binds[p][input] != 0;
        if (!any) std::memcpy(s_binds[p], s_default_binds, sizeof s_binds[p]);
    }
}

// Inputs that the file leaves out keep the code they had. When the read fails, the function
// returns before any parsing, so the tables stay as they were.
void psx_keybinds_init(const char* exe_dir) {
    set_path(exe_dir);
    std::string text, why;
    if (!user_file_read(s_ini_path, &text, USER_FILE_TEXT_MAX_BYTES, &why)) {
        // Only a file that is not there gets the default text; one that exists but cannot be
        // read is the user's and stays as it is.
        struct stat st;
        // errno means something only after stat has failed, so the order of the two tests matters.
        // A failure other than ENOENT is treated like an existing file.
        if (stat(s_ini_path, &st) != 0 && errno == ENOENT) {
            const std::string text = file_text();
            if (atomic_file_create(s_ini_path, text.data(), text.size()) == 0)
                std::printf("[Keybinds] Wrote %s\n", s_ini_path);
        } else {
            std::fprintf(stderr, "[Keybinds] cannot read %s; using the built-in keys\n", why.c_str());
        }
        return;
    }
    // Lives outside the loop because a header applies until the next one; at 0, bindings above the
    // first header are ignored.
    int player = 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) read_line(line, &player);
    // Has to wait for the last line, since only then is it known that a player has no primary
    // left.
    restore_unbound_players();
    std::printf("[Keybinds] Loaded %s\n", s_ini_path);
}

int psx_keybinds_save(void) {
    if (!s_ini_path[0]) set_path(nullptr);
    const std::string text = file_text();
    const int result = atomic_file_write(s_ini_path, text.data(), text.size());
    if (result == 0) std::printf("[Keybinds] Wrote %s\n", s_ini_path);
    return result;
}

// Points at the static buffer, so the text changes when a later init picks another directory.
const char* psx_keybinds_path(void) { return s_ini_path; }

/* ------------------------------------------------------------------------ bind editors */

const int32_t (*psx_keybinds_get(void))[KEYBINDS_INPUTS] { return s_binds; }
int psx_keybinds_button_count(void) { return KEYBINDS_INPUTS; }
const char* psx_keybinds_button_name(int input) { return valid_input(input) ? s_buttons[input].name : "?"; }
const char* psx_keybinds_button_label(int input) { return valid_input(input) ? s_buttons[input].label : "?"; }

// 0 for arguments out of range looks the same as an unbound input.
int32_t psx_keybinds_get_button(int player, int input) {
    return valid_player(player) && valid_input(input) ? s_binds[player - 1][input] : 0;
}

// The code is stored unchecked; one outside the key and mouse ranges never counts as held and is
// saved as "None".
void psx_keybinds_set_button(int player, int input, int32_t code) {
    if (valid_player(player) && valid_input(input)) s_binds[player - 1][input] = code;
}

// The primary accessors refuse a bad player where this pair falls back to a row, so a caller must
// check the player itself if it wants the same behaviour from both.
int32_t psx_keybinds_get_button_alt(int player, int input) {
    if (!valid_input(input)) return 0;
    return s_alt_binds[valid_player(player) ? player - 1 : 0][input];
}

void psx_keybinds_set_button_alt(int player, int input, int32_t code) {
    if (valid_input(input)) s_alt_binds[valid_player(player) ? player - 1 : 0][input] = code;
}

// Changes memory only, so the old bindings return at the next start unless psx_keybinds_save
// follows.
void psx_keybinds_reset_player(int player) {
    if (!valid_player(player)) return;
    std::memcpy(s_binds[player - 1], s_default_binds, sizeof s_binds[player - 1]);
    std::memset(s_alt_binds[player - 1], 0, sizeof s_alt_binds[player - 1]);
}
