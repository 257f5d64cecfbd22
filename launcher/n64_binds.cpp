// The Nintendo 64 bind store (see n64_binds.h): defaults, the file's lines over them, and the
// whole file written back after each change.
#include "launcher/n64_binds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "launcher/bind_store_lines.h"

// The position of a name is its input number, shared by kDefaults and s_n64_binds, so all three
// must keep the same order. The names are also the keys in the file: after a rename, read_line
// would ignore lines saved under the old one.
const char* const kN64InputNames[kN64Inputs] = {
    "A",        "B",         "Z",      "START",   "DPAD_UP",  "DPAD_DOWN",  "DPAD_LEFT",  "DPAD_RIGHT",  "L",
    "R",        "C_UP",      "C_DOWN", "C_LEFT",  "C_RIGHT",  "STICK_UP",   "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT",
};

namespace {

enum : size_t { kLineMax = 255 };

// The kind decides how code is read: a scancode, a button number or an axis number.
struct N64Bind {
    int32_t kind;
    int32_t code;
};

// The one unbound value, used for empty default slots, for "none" in the file and as the answer to
// an out-of-range query.
const N64Bind kNone = {kN64Unbound, -1};

// [device][input][slot]
const N64Bind kDefaults[kN64Devices][kN64Inputs][kN64Slots] = {
    {
        {{kN64Key, 27}, kNone},  {{kN64Key, 29}, kNone},  {{kN64Key, 225}, {kN64Key, 44}},
        {{kN64Key, 40}, {kN64Key, 88}}, {{kN64Key, 82}, kNone}, {{kN64Key, 81}, kNone},
        {{kN64Key, 80}, kNone},  {{kN64Key, 79}, kNone},  {{kN64Key, 20}, kNone},
        {{kN64Key, 8}, kNone},   {{kN64Key, 12}, kNone},  {{kN64Key, 14}, kNone},
        {{kN64Key, 13}, kNone},  {{kN64Key, 15}, kNone},  {{kN64Key, 26}, kNone},
        {{kN64Key, 22}, kNone},  {{kN64Key, 4}, kNone},   {{kN64Key, 7}, kNone},
    },
    {
        {{kN64PadButton, 0}, kNone},        {{kN64PadButton, 1}, kNone},
        {{kN64PadAxisPlus, 4}, {kN64PadAxisPlus, 5}},
        {{kN64PadButton, 6}, kNone},        {{kN64PadButton, 11}, kNone},
        {{kN64PadButton, 12}, kNone},       {{kN64PadButton, 13}, kNone},
        {{kN64PadButton, 14}, kNone},       {{kN64PadButton, 9}, kNone},
        {{kN64PadButton, 10}, kNone},       {{kN64PadAxisMinus, 3}, kNone},
        {{kN64PadAxisPlus, 3}, kNone},      {{kN64PadAxisMinus, 2}, kNone},
        {{kN64PadAxisPlus, 2}, kNone},      {{kN64PadAxisMinus, 1}, kNone},
        {{kN64PadAxisPlus, 1}, kNone},      {{kN64PadAxisMinus, 0}, kNone},
        {{kN64PadAxisPlus, 0}, kNone},
    },
};

// Field words by kind; index 0 is the unbound word.
const char* const kFieldWords[] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
// Indexed by device number, in the same order as the first dimension of the bind table.
const char* const kDeviceWords[kN64Devices] = {"kb", "pad"};

// Goes out as a single entry holding several lines. Each of them starts with '#', so read_line
// skips them when the file is loaded again.
const char kHeader[] =
    "# HalvermoorMirvek input bindings - managed by the launcher's\n"
    "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
    "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
    "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none";

// One table for the whole process, whatever path is passed. The first call loads it from its path;
// a different path in a later get, set or reset does not reload it, and for set and reset only
// chooses where the file is written.
N64Bind s_n64_binds[kN64Devices][kN64Inputs][kN64Slots];
bool s_n64_binds_init;

const char* path_or_default(const char* path) { return path && path[0] ? path : "input.cfg"; }

bool in_range(int device, int input, int slot) {
    return device >= 0 && device < kN64Devices && input >= 0 && input < kN64Inputs && slot >= 0 && slot < kN64Slots;
}

// An exact, case-sensitive match; -1 when the word is not in the list.
int index_of(const char* const* names, int count, const std::string& word) {
    for (int i = 0; i < count; i++)
        if (word == names[i]) return i;
    return -1;
}

// Parses "<word>:<number>" (or "none") into a binding; false when the field is not one.
bool parse_field(const std::string& field, N64Bind* bind) {
    if (field == "none") {
        *bind = kNone;
        return true;
    }
    const size_t colon = field.find(':');
    if (colon == std::string::npos) return false;
    // The search skips "none", so the index found is one less than the kind. For "button:6" it is
    // 1, stored as kind 2 with code 6. This relies on the kinds being numbered in the order of
    // kFieldWords, which write_file indexes directly.
    const int kind = index_of(kFieldWords + 1, 7, field.substr(0, colon));
    int32_t code = 0;
    if (kind < 0 || !bind_parse_int(field.substr(colon + 1), &code)) return false;
    *bind = {kind + 1, code};
    return true;
}

// A line that fails any check is dropped whole, leaving the binding as it was. For
// "pad.Z.1=axis+:5" the dots are at 3 and 5, giving device 1, input 2, slot 1, kind 3 and code 5.
void read_line(const std::string& line) {
    if (line.empty() || line[0] == '#') return;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    const std::string name = line.substr(0, eq);
    const size_t dot1 = name.find('.');
    // Without this test a missing first dot would make dot1 + 1 wrap to 0 and search the name
    // again from its start.
    const size_t dot2 = dot1 == std::string::npos ? dot1 : name.find('.', dot1 + 1);
    if (dot2 == std::string::npos) return;
    const int device = index_of(kDeviceWords, kN64Devices, name.substr(0, dot1));
    const int input = index_of(kN64InputNames, kN64Inputs, name.substr(dot1 + 1, dot2 - dot1 - 1));
    const std::string slot_text = name.substr(dot2 + 1);
    const int slot = slot_text == "0" ? 0 : slot_text == "1" ? 1 : -1;
    N64Bind bind;
    if (device < 0 || input < 0 || slot < 0 || !parse_field(line.substr(eq + 1), &bind)) return;
    s_n64_binds[device][input][slot] = bind;
    // A line for slot 0 replaces the input's whole pair, so a default second binding does not
    // linger beside a custom first one. A line for slot 1 must therefore come after it, which is
    // the order write_file uses.
    if (slot == 0) s_n64_binds[device][input][1] = kNone;
}

// Rebuilds the file from the table alone, so comments or unknown lines added by hand do not
// survive a change.
void write_file(const char* path) {
    std::vector<std::string> lines = {kHeader};
    for (int device = 0; device < kN64Devices; device++)
        for (int input = 0; input < kN64Inputs; input++)
            for (int slot = 0; slot < kN64Slots; slot++) {
                const N64Bind& b = s_n64_binds[device][input][slot];
                if (b.kind == kN64Unbound) continue;
                char field[32];
                // mvu_n64_binds_set stores any kind it is given, so one outside the word list is
                // written as "none" instead of indexing past kFieldWords.
                if (b.kind < 0 || b.kind > kN64JoyAxisMinus)
                    std::snprintf(field, sizeof field, "none");
                else
                    std::snprintf(field, sizeof field, "%s:%d", kFieldWords[b.kind], b.code);
                char line[96];
                std::snprintf(line, sizeof line, "%s.%s.%d=%s", kDeviceWords[device], kN64InputNames[input], slot,
                              field);
                lines.push_back(line);
            }
    bind_write_lines(path_or_default(path), lines);
}

void ensure_loaded(const char* path) {
    if (!s_n64_binds_init) mvu_n64_binds_init(path);
}

}  // namespace

// May be called again to reload: the defaults are restored first, so nothing from the earlier
// table remains under the new lines.
void mvu_n64_binds_init(const char* path) {
    std::memcpy(s_n64_binds, kDefaults, sizeof s_n64_binds);
    // Set before the read, so a missing file counts as loaded with defaults and later calls do not
    // try it again.
    s_n64_binds_init = true;
    std::vector<std::string> lines;
    if (!bind_read_lines(path_or_default(path), kLineMax, &lines)) return;
    for (const std::string& line : lines) read_line(line);
}

// Both outputs are set to unbound before the range check, so an invalid device, input or slot
// still gives a defined answer. Either pointer may be null.
void mvu_n64_binds_get(const char* path, int device, int input, int slot, int32_t* kind, int32_t* code) {
    if (kind) *kind = kNone.kind;
    if (code) *code = kNone.code;
    ensure_loaded(path);
    if (!in_range(device, input, slot)) return;
    if (kind) *kind = s_n64_binds[device][input][slot].kind;
    if (code) *code = s_n64_binds[device][input][slot].code;
}

// Changes one slot and leaves its partner alone, unlike a slot 0 line in the file. Loading comes
// first; otherwise the write would replace the saved binds with an unloaded table.
void mvu_n64_binds_set(const char* path, int device, int input, int slot, int32_t kind, int32_t code) {
    ensure_loaded(path);
    if (!in_range(device, input, slot)) return;
    s_n64_binds[device][input][slot] = {kind, code};
    write_file(path);
}

// Restores both slots of every input on one device; the other device's binds are kept and written
// back with them.
void mvu_n64_binds_reset_device(const char* path, int device) {
    ensure_loaded(path);
    if (device < 0 || device >= kN64Devices) return;
    std::memcpy(s_n64_binds[device], kDefaults[device], sizeof s_n64_binds[device]);
    write_file(path);
}

void mvu_n64_binds_label(int32_t kind, int32_t code, char* text, size_t size) {
    if (!text || !size) return;
    static const char* const kButtons[] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",      "Start", "L3",
                                           "R3", "LB", "RB",       "D-Pad Up",   "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // Indexed by axis number, with the minus table in step. The triggers at 4 and 5 carry the same
    // name in both directions.
    static const char* const kAxesPlus[] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kAxesMinus[] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    switch (kind) {
    case kN64Key: {
        // Codes outside SDL's scancode range never reach the lookup. They, and scancodes for which
        // SDL returns an empty name, are shown as "Key" with the number.
        const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
        if (name && name[0])
            std::snprintf(text, size, "%s", name);
        else
            std::snprintf(text, size, "Key %d", code);
        break;
    }
    case kN64PadButton:
        // The bound of 15 must match the length of kButtons, as the 6 below must match both axis
        // tables; other codes get a generic word.
        std::snprintf(text, size, "%s", code >= 0 && code < 15 ? kButtons[code] : "Button");
        break;
    case kN64PadAxisPlus:
        std::snprintf(text, size, "%s", code >= 0 && code < 6 ? kAxesPlus[code] : "Axis+");
        break;
    case kN64PadAxisMinus:
        std::snprintf(text, size, "%s", code >= 0 && code < 6 ? kAxesMinus[code] : "Axis-");
        break;
    case kN64JoyButton:
        std::snprintf(text, size, "Btn %d", code);
        break;
    case kN64JoyAxisPlus:
        std::snprintf(text, size, "Axis %d+", code);
        break;
    case kN64JoyAxisMinus:
        std::snprintf(text, size, "Axis %d-", code);
        break;
    // Unbound has no case of its own, so it shares this label with unknown kinds.
    default:
        std::snprintf(text, size, "\xE2\x80\x94");
        break;
    }
}
