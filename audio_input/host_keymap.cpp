// Host hotkeys (see host_keymap.h).
//
// One table, s_actions, holds every action's bindings; it is empty until the first load. A load
// reads the [KeyMap] lines of config.ini (a later line for an action replaces an earlier one),
// then gives every action still without a binding its built-in keys, so a key written as "None"
// also comes back as the default. The pad-binding test reads player 1's open gamepad at the
// moment of the call.
#include "audio_input/host_keymap.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "audio_input/host_input.h"
#include "audio_input/sdl_compat.h"
#include "base/user_file.h"

namespace {

// The twelve codes from PAD_AXIS_CODE_FIRST to PAD_AXIS_CODE_LAST give two codes to each of six
// axes, and PAD_BUTTONS bounds both the single-button codes and the chord mask.
enum : int32_t {
    LINE_MAX = 511,
    VALUE_MAX = 255,
    PAD_BACK = 4,
    PAD_BUTTONS = 26,
    PAD_AXIS_CODE_FIRST = 100,
    PAD_AXIS_CODE_LAST = 111,
    PAD_CHORD_BASE = 1000,
    PAD_AXIS_PUSH = 16000,
};

const char* const kActionKeys[HOST_KEY_ACTIONS] = {"Fullscreen", "Turbo",   "VolumeUp",     "VolumeDown",
                                                   "DisplayPerf", "Rewind", "SaveStateMenu"};

// Rows stand in the order of HostKeymapAction, and the number closing each row must equal its
// bindings, since matching stops at that count. A key without a character has its scancode plus
// bit 30 as keycode: 0x40000057 is scancode 87 (0x57).
const HostKeymapEntry kDefaults[HOST_KEY_ACTIONS] = {
    {{{13, 40, HOST_KEY_MOD_ALT}, {102, 9, HOST_KEY_MOD_CTRL}}, 2},  // Alt+Return; Ctrl+F
    {{{9, 43, 0}}, 1},                                             // Tab
    {{{0x40000057, 87, 0}}, 1},                                    // keypad +
    {{{0x40000056, 86, 0}}, 1},                                    // keypad -
    {{{102, 9, 0}}, 1},                                            // F
    {{{0x40000041, 65, 0}}, 1},                                    // F8
    {{{0x40000040, 64, 0}}, 1},                                    // F7
};

// A one-character key name that would read badly in a label, and its word.
struct LabelWord {
    const char* characters;
    const char* word;
};
const LabelWord kLabelWords[] = {
    {"'\"", "APOS"}, {"+", "PLUS"},  {",<", "COMMA"}, {"-_", "MINUS"}, {".>", "DOT"},  {"/?", "SLASH"},
    {":;", "SEMI"},  {"=", "EQUAL"}, {"[{", "LBRK"},  {"\\|", "BSLH"}, {"]}", "RBRK"}, {"`~", "GRAVE"},
};

}  // namespace

// A count of 0 means no binding. host_keymap_entry hands out pointers into this table, so a later
// load changes what their holders see.
static HostKeymapEntry s_actions[HOST_KEY_ACTIONS];

static bool valid_action(int32_t action) { return action >= 0 && action < HOST_KEY_ACTIONS; }

// An event's modifiers in the bindings' form: either key of a pair counts as the pair (a binding's
// Shift is 0x0003, and a held left Shift alone reports 0x0001); GUI, Num and Caps Lock drop out.
static int32_t binding_mods(int32_t mods) {
    int32_t out = 0;
    for (const int32_t pair : {HOST_KEY_MOD_SHIFT, HOST_KEY_MOD_CTRL, HOST_KEY_MOD_ALT})
        if (mods & pair) out |= pair;
    return out;
}

// strchr also finds the closing zero of its set, so zero bytes at the ends are trimmed too. Text
// made only of blanks gives an empty string.
static std::string trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::strchr(" \t\r\n", text[begin])) begin++;
    while (end > begin && std::strchr(" \t\r\n", text[end - 1])) end--;
    return text.substr(begin, end - begin);
}

static bool same_text(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// Takes a case-insensitive prefix off the front of text.
static bool take_prefix(std::string* text, const char* prefix) {
    const size_t n = std::strlen(prefix);
    if (text->size() < n || strncasecmp(text->c_str(), prefix, n) != 0) return false;
    text->erase(0, n);
    return true;
}

// Adds one comma-separated piece to the entry. A piece that names no key, or an unknown one, takes
// no slot.
static void add_binding(HostKeymapEntry* entry, std::string piece) {
    piece = trim(piece);
    if (piece.empty() || piece == "(unbound)" || same_text(piece, "None")) return;
    int32_t mods = 0;
    // Prefixes may come in any order, so passes repeat until one takes nothing. "Ctrl+Shift+F"
    // loses "Ctrl+" in the first pass and "Shift+" in the second, leaving mods 0x00C3 and the name
    // "F".
    for (bool more = true; more;) {
        more = false;
        if (take_prefix(&piece, "Shift+")) mods |= HOST_KEY_MOD_SHIFT, more = true;
        if (take_prefix(&piece, "Ctrl+")) mods |= HOST_KEY_MOD_CTRL, more = true;
        if (take_prefix(&piece, "Alt+")) mods |= HOST_KEY_MOD_ALT, more = true;
    }
    const std::string name = trim(piece);
    const SDL_Keycode keycode = SDL_GetKeyFromName(name.c_str());
    if (keycode == 0) {
        std::fprintf(stderr, "host_keymap: unknown key '%s'\n", name.c_str());
        return;
    }
    // The array holds HOST_KEY_BINDINGS_MAX bindings; further valid keys on the line are dropped
    // without a message.
    if (entry->count >= HOST_KEY_BINDINGS_MAX) return;
    // SDL gives scancode 0 for a name it knows only as a keycode. Such a binding matches key
    // events by keycode but is skipped by host_keymap_down.
    entry->bindings[entry->count++] = {int32_t(keycode), int32_t(SDL_GetScancodeFromName(name.c_str())), mods};
}

static void read_line(std::string line, bool* in_keymap) {
    // The tail of an overlong line is dropped, not read as a line of its own.
    if (line.size() > LINE_MAX) line.resize(LINE_MAX);
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return;
    line.erase(0, first);
    // getline removes only the line feed, so a blank line of a CRLF file arrives here as a lone
    // carriage return.
    if (line[0] == '#' || line[0] == ';' || line[0] == '\r' || line[0] == '\n') return;
    if (line[0] == '[') {
        const size_t close = line.find(']');
        *in_keymap = same_text(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
        return;
    }
    if (!*in_keymap) return;
    // Only the first equals sign splits the line, so "Turbo = =" binds the = key.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() > VALUE_MAX) value.resize(VALUE_MAX);
    for (int action = 0; action < HOST_KEY_ACTIONS; action++) {
        if (!same_text(key, kActionKeys[action])) continue;
        HostKeymapEntry* entry = &s_actions[action];
        // Cleared before the value is parsed, so even a line without one usable key discards what
        // an earlier line bound.
        entry->count = 0;
        size_t start = 0;
        for (;;) {
            const size_t comma = value.find(',', start);
            add_binding(entry, value.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        return;
    }
}

void host_keymap_load(const char* path) {
    // Without this, bindings from the previous load would survive for actions that the new file
    // does not mention, and the defaults below would not be applied to them.
    std::memset(s_actions, 0, sizeof s_actions);
    if (path && path[0]) {
        std::string text, why;
        // A file that cannot be read leaves the defaults, and stays as it is.
        if (!user_file_read(path, &text, USER_FILE_TEXT_MAX_BYTES, &why))
            std::fprintf(stderr, "[Hotkeys] cannot read %s; using the built-in hotkeys\n", why.c_str());
        std::istringstream in(text);
        bool in_keymap = false;
        std::string line;
        while (std::getline(in, line)) read_line(line, &in_keymap);
    }
    // This runs with or without a file, so after a load every action has at least one binding.
    for (int action = 0; action < HOST_KEY_ACTIONS; action++)
        if (s_actions[action].count == 0) s_actions[action] = kDefaults[action];
}

const HostKeymapEntry* host_keymap_entry(int32_t action) { return valid_action(action) ? &s_actions[action] : nullptr; }

int host_keymap_match_event(int32_t action, int32_t keycode, int32_t scancode, int32_t mods) {
    if (!valid_action(action)) return 0;
    const HostKeymapEntry& e = s_actions[action];
    for (int i = 0; i < e.count; i++) {
        const HostKeyBinding& b = e.bindings[i];
        // The modifiers must be equal, not merely included: with the built-in keys, Ctrl+F is full
        // screen and must not also trigger the performance readout bound to plain F.
        if (binding_mods(mods) != b.mods) continue;
        // The scancode lets a binding match by key position when the layout gives another keycode.
        // The test above 0 keeps an unknown scancode from matching a binding that has none.
        if (keycode == b.keycode || (scancode > 0 && scancode == b.scancode)) return 1;
    }
    return 0;
}

int host_keymap_match(int32_t action, int32_t keycode, int32_t mods) {
    // Scancode 0 switches the position comparison off, which leaves the keycode alone to decide.
    return host_keymap_match_event(action, keycode, 0, mods);
}

int host_keymap_down(int32_t action, const uint8_t* keyboard_state, int32_t mods) {
    if (!keyboard_state || !valid_action(action)) return 0;
    const HostKeymapEntry& e = s_actions[action];
    for (int i = 0; i < e.count; i++) {
        const HostKeyBinding& b = e.bindings[i];
        // SDL's keyboard state has 512 entries indexed by scancode; the range test keeps the index
        // inside it and leaves out 0, the unknown key.
        if (b.scancode >= 1 && b.scancode <= 511 && keyboard_state[b.scancode] && binding_mods(mods) == b.mods)
            return 1;
    }
    return 0;
}

const char* host_keymap_label(int32_t action, char* buffer, int size) {
    if (!buffer || size <= 0) return "";
    buffer[0] = 0;
    if (!valid_action(action)) return buffer;
    std::string label;
    const HostKeymapEntry& e = s_actions[action];
    if (e.count == 0) {
        // Reached only before the first load, because a load leaves no action empty.
        label = action == HOST_KEY_REWIND ? "F8" : action == HOST_KEY_SAVE_STATE_MENU ? "F7" : "";
    } else {
        const HostKeyBinding& b = e.bindings[0];
        // Modifiers are written in this fixed order, whatever order the file used.
        if (b.mods & HOST_KEY_MOD_CTRL) label += "Ctrl+";
        if (b.mods & HOST_KEY_MOD_ALT) label += "Alt+";
        if (b.mods & HOST_KEY_MOD_SHIFT) label += "Shift+";
        const char* key = SDL_GetKeyName(b.keycode);
        std::string name = key && key[0] ? key : "?";
        if (name.size() == 1)
            for (const LabelWord& w : kLabelWords)
                if (std::strchr(w.characters, name[0])) name = w.word;
        // Only the key name is turned to capitals, so the prefixes keep their case: "Alt+" and
        // "Return" give "Alt+RETURN". Bytes outside the range from space to Z become question
        // marks, so a two-byte UTF-8 letter shows as two.
        for (char& c : name) {
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
            else if (c < ' ' || c > 'Z')
                c = '?';
        }
        label += name;
    }
    std::snprintf(buffer, size_t(size), "%s", label.c_str());
    return buffer;
}

int hotkey_pad_binding_down(int32_t code) {
    SDL_Gamepad* pad = g_players[0].gamepad;
    if (!pad || code == 0) return 0;
    // Code 7 asks for Back and button 6. Code 5 names Back itself, so holding Back alone is
    // enough.
    if (code >= 1 && code <= PAD_BUTTONS)
        return SDL_GetGamepadButton(pad, PAD_BACK) && SDL_GetGamepadButton(pad, code - 1) ? 1 : 0;
    if (code >= PAD_AXIS_CODE_FIRST && code <= PAD_AXIS_CODE_LAST) {
        if (!SDL_GetGamepadButton(pad, PAD_BACK)) return 0;
        // Code 103 gives axis 1 and, being odd, needs a value above 16000; code 102 gives the same
        // axis below -16000.
        const int axis = (code - PAD_AXIS_CODE_FIRST) / 2;
        const int value = SDL_GetGamepadAxis(pad, axis);
        return (code & 1) ? value > PAD_AXIS_PUSH : value < -PAD_AXIS_PUSH;
    }
    if (code > PAD_CHORD_BASE) {
        // Back is not required here unless its bit is set. Code 1080 gives mask 80, bits 4 and 6,
        // so Back and Start must both be held. The mask is at least 1, so an empty chord cannot
        // count as held.
        const uint32_t mask = uint32_t(code - PAD_CHORD_BASE);
        if (mask >> PAD_BUTTONS) return 0;  // a button SDL does not have can never be held
        for (int b = 0; b < PAD_BUTTONS; b++)
            if ((mask & (1u << b)) && !SDL_GetGamepadButton(pad, b)) return 0;
        return 1;
    }
    return 0;
}
