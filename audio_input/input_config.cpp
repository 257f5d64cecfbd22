// Gamepad button maps and input.ini (see input_config.h).
//
// Every load starts from the built-in default sources, empties the per-GUID maps and switches
// gamepad mapping on, then reads the file line by line: [controller] may switch mapping off,
// [mapping] edits the default map, [mapping.<guid>] edits a per-GUID map that starts as a copy of
// the default map as it stands at that point of the file. Mapping switched off empties every
// row of every map at the end. A value is a comma list of source names (parse_source_list).
#include "audio_input/input_config.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <sstream>

#include "audio_input/psx_keybinds.h"
#include "audio_input/sdl_compat.h"
#include "base/atomic_file.h"
#include "base/user_file.h"

namespace {

// bit is the button's bit in the active-low pad word. dpad_bit is a direction that the row presses
// only while the pad is digital.
struct RowDefault {
    const char* name;
    uint16_t bit;
    uint16_t dpad_bit;
    const char* sources;
};

// The position here is the row's index in every ControllerMap, because built_in_map and row_index
// both count through this table. The rs_ rows carry no bits, so they never change the button word.
const RowDefault kRows[CONTROLLER_MAP_ROWS] = {
    {"up", 0x0010, 0, "dpup"},
    {"down", 0x0040, 0, "dpdown"},
    {"left", 0x0080, 0, "dpleft"},
    {"right", 0x0020, 0, "dpright"},
    {"cross", 0x4000, 0, "a"},
    {"circle", 0x2000, 0, "b"},
    {"square", 0x8000, 0, "x"},
    {"triangle", 0x1000, 0, "y"},
    {"l1", 0x0400, 0, "leftshoulder"},
    {"r1", 0x0800, 0, "rightshoulder"},
    {"l2", 0x0100, 0, "lefttrigger"},
    {"r2", 0x0200, 0, "righttrigger"},
    {"l3", 0x0002, 0, "leftstick"},
    {"r3", 0x0004, 0, "rightstick"},
    {"start", 0x0008, 0, "start"},
    {"select", 0x0001, 0, "back"},
    {"ls_up", 0, 0x0010, "lefty-"},
    {"ls_down", 0, 0x0040, "lefty+"},
    {"ls_left", 0, 0x0080, "leftx-"},
    {"ls_right", 0, 0x0020, "leftx+"},
    {"rs_up", 0, 0, "righty-"},
    {"rs_down", 0, 0, "righty+"},
    {"rs_left", 0, 0, "rightx-"},
    {"rs_right", 0, 0, "rightx+"},
};

// These are SDL's gamepad axis numbers and are passed to SDL_GetGamepadAxis unchanged.
enum : int32_t {
    AXIS_LEFT_X = 0,
    AXIS_LEFT_Y = 1,
    AXIS_RIGHT_X = 2,
    AXIS_RIGHT_Y = 3,
    AXIS_LEFT_TRIGGER = 4,
    AXIS_RIGHT_TRIGGER = 5,
};

// What a token names before its sign is applied.
enum class TokenKind { Button, Trigger, SignedAxis, HalfAxis };
// index is a button number for Button and an axis number for the other kinds.
struct SourceToken {
    const char* token;
    TokenKind kind;
    int32_t index;
    int32_t half = 0;  // HalfAxis: SOURCE_AXIS_POSITIVE or SOURCE_AXIS_NEGATIVE
};

// Searched before SDL's own names, so these spellings win. Several tokens may share one index. As
// sources, "l1" and "l2" mean the host pad's left shoulder and trigger, not the map rows of the
// same names.
const SourceToken kTokens[] = {
    {"a", TokenKind::Button, 0},
    {"b", TokenKind::Button, 1},
    {"x", TokenKind::Button, 2},
    {"y", TokenKind::Button, 3},
    {"back", TokenKind::Button, 4},
    {"view", TokenKind::Button, 4},
    {"select", TokenKind::Button, 4},
    {"guide", TokenKind::Button, 5},
    {"start", TokenKind::Button, 6},
    {"menu", TokenKind::Button, 6},
    {"leftstick", TokenKind::Button, 7},
    {"rightstick", TokenKind::Button, 8},
    {"leftshoulder", TokenKind::Button, 9},
    {"lb", TokenKind::Button, 9},
    {"l1", TokenKind::Button, 9},
    {"rightshoulder", TokenKind::Button, 10},
    {"rb", TokenKind::Button, 10},
    {"r1", TokenKind::Button, 10},
    {"dpup", TokenKind::Button, 11},
    {"dpadup", TokenKind::Button, 11},
    {"dpdown", TokenKind::Button, 12},
    {"dpaddown", TokenKind::Button, 12},
    {"dpleft", TokenKind::Button, 13},
    {"dpadleft", TokenKind::Button, 13},
    {"dpright", TokenKind::Button, 14},
    {"dpadright", TokenKind::Button, 14},
    {"lefttrigger", TokenKind::Trigger, AXIS_LEFT_TRIGGER},
    {"lt", TokenKind::Trigger, AXIS_LEFT_TRIGGER},
    {"l2", TokenKind::Trigger, AXIS_LEFT_TRIGGER},
    {"righttrigger", TokenKind::Trigger, AXIS_RIGHT_TRIGGER},
    {"rt", TokenKind::Trigger, AXIS_RIGHT_TRIGGER},
    {"r2", TokenKind::Trigger, AXIS_RIGHT_TRIGGER},
    {"leftx", TokenKind::SignedAxis, AXIS_LEFT_X},
    {"lefty", TokenKind::SignedAxis, AXIS_LEFT_Y},
    {"rightx", TokenKind::SignedAxis, AXIS_RIGHT_X},
    {"righty", TokenKind::SignedAxis, AXIS_RIGHT_Y},
    {"lsright", TokenKind::HalfAxis, AXIS_LEFT_X, SOURCE_AXIS_POSITIVE},
    {"lsleft", TokenKind::HalfAxis, AXIS_LEFT_X, SOURCE_AXIS_NEGATIVE},
    {"lsdown", TokenKind::HalfAxis, AXIS_LEFT_Y, SOURCE_AXIS_POSITIVE},
    {"lsup", TokenKind::HalfAxis, AXIS_LEFT_Y, SOURCE_AXIS_NEGATIVE},
    {"rsright", TokenKind::HalfAxis, AXIS_RIGHT_X, SOURCE_AXIS_POSITIVE},
    {"rsleft", TokenKind::HalfAxis, AXIS_RIGHT_X, SOURCE_AXIS_NEGATIVE},
    {"rsdown", TokenKind::HalfAxis, AXIS_RIGHT_Y, SOURCE_AXIS_POSITIVE},
    {"rsup", TokenKind::HalfAxis, AXIS_RIGHT_Y, SOURCE_AXIS_NEGATIVE},
};

// The text must end with the [mapping] header, because input_config_default_text appends the rows
// directly after it.
const char kDefaultHead[] =
    "; Krovaneth input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger[/+],righttrigger[/+],leftstick,rightstick (stick clicks -> L3/R3),\n"
    "; dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "; Axis capture may append +/\xE2\x88\x92; both forms are accepted. PSX slots are digital.\n"
    "; Optional per-device overrides: [mapping.<sdl-guid>].\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n"
    "[mapping]\n";

// Sources stay empty here and are filled by load_input_config; until then the map reports every
// button as released.
ControllerMap built_in_map(void) {
    ControllerMap map;
    for (int row = 0; row < CONTROLLER_MAP_ROWS; row++)
        map[size_t(row)] = PsxButtonMap{kRows[row].bit, kRows[row].name, {}, kRows[row].dpad_bit};
    return map;
}

std::string lower(std::string text) {
    // The cast matters because tolower is undefined for a negative char, which a byte above 127
    // can be.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool sign_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

int32_t row_index(const std::string& name) {
    for (int row = 0; row < CONTROLLER_MAP_ROWS; row++)
        if (name == kRows[row].name) return row;
    return -1;
}

// The new list replaces the row's old sources. An empty value or "none" therefore unbinds the row,
// and an unknown row name changes nothing.
void set_row(ControllerMap* map, const std::string& name, const std::string& text) {
    const int32_t row = row_index(name);
    if (row >= 0) (*map)[size_t(row)].sources = parse_source_list(text);
}

}  // namespace

// Names and bits are set once here; loading changes only the source lists.
ControllerMap controller_map = built_in_map();
// Keys are lower case, because open_section receives lowered section names. The GUID text used for
// a lookup must be lower case as well.
std::unordered_map<std::string, ControllerMap> controller_maps_by_guid;
int32_t controller_deadzone = CONTROLLER_DEADZONE_DEFAULT;
int32_t controller_anti_deadzone = 0;

std::string trim_copy(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) begin++;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) end--;
    return text.substr(begin, end - begin);
}

// Turns one token into at most one source; an unknown name adds nothing and gives no message.
static void add_token(std::string token, std::vector<ControllerSource>* out) {
    token = lower(trim_copy(token));
    if (token.empty() || token == "none" || token == "disabled") return;
    int32_t sign = 0;
    const size_t n = token.size();
    // The sign is split off only after a letter, digit or underscore, and the length test keeps a
    // lone sign from reading before the string. "lefty-" becomes "lefty" with sign -1, which ends
    // as the negative half of axis 1.
    if (n >= 2 && (token[n - 1] == '+' || token[n - 1] == '-') && sign_character(token[n - 2])) {
        sign = token[n - 1] == '+' ? 1 : -1;
        token.pop_back();
    }
    for (const SourceToken& t : kTokens) {
        if (token != t.token) continue;
        switch (t.kind) {
            case TokenKind::Button:
                // A sign has no meaning for a button, so "a+" is the same as "a".
                out->push_back({SOURCE_BUTTON, t.index});
                break;
            case TokenKind::Trigger:
                // SDL reports triggers from 0 upwards, so a trigger without a sign means its
                // positive side.
                out->push_back({sign < 0 ? SOURCE_AXIS_NEGATIVE : SOURCE_AXIS_POSITIVE, t.index});
                break;
            case TokenKind::SignedAxis:
                // A bare stick axis such as "leftx" does not say which direction presses the
                // button, so it is ignored.
                if (sign != 0) out->push_back({sign > 0 ? SOURCE_AXIS_POSITIVE : SOURCE_AXIS_NEGATIVE, t.index});
                break;
            case TokenKind::HalfAxis:
                // The token already fixes the direction, so a sign after it is ignored.
                out->push_back({t.half, t.index});
                break;
        }
        return;
    }
    // Names outside the table may still be SDL's own button or axis names; SDL answers with a
    // negative value for one it does not know.
    const int button = SDL_GetGamepadButtonFromString(token.c_str());
    if (button >= 0) {
        out->push_back({SOURCE_BUTTON, button});
        return;
    }
    const int axis = SDL_GetGamepadAxisFromString(token.c_str());
    if (axis >= 0) out->push_back({sign < 0 ? SOURCE_AXIS_NEGATIVE : SOURCE_AXIS_POSITIVE, axis});
}

// Order and duplicates are kept. Neither affects the result, since one active source is enough to
// press a row.
std::vector<ControllerSource> parse_source_list(const std::string& text) {
    std::vector<ControllerSource> sources;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        add_token(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start), &sources);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return sources;
}

// Edits the default map only. Per-GUID maps are copies, so those already made do not follow the
// change.
void apply_sources_to_map(const std::string& name, const std::string& text) { set_row(&controller_map, name, text); }

// Built from the same table as the built-in sources, so loading this text gives the same mapping
// as having no file.
std::string input_config_default_text(void) {
    std::string text = kDefaultHead;
    for (const RowDefault& row : kRows) text += std::string(row.name) + " = " + row.sources + "\n";
    return text;
}

/* ------------------------------------------------------------------------ loading */

namespace {

// Holds what must last from one line to the next. Lines before the first section header have no
// map to edit and are ignored.
struct IniReader {
    std::string section;
    bool enabled = true;
    ControllerMap* map = nullptr;  // the map the current section edits, null when none

    void line(std::string raw) {
        // The comment is cut first, so neither ; nor # can be part of a header, key or value.
        const size_t comment = raw.find_first_of(";#");
        if (comment != std::string::npos) raw.erase(comment);
        const std::string text = trim_copy(raw);
        if (text.empty()) return;
        // Both brackets are needed. A header missing its closing one is not recognised, and the
        // lines after it still go to the previous section.
        if (text.front() == '[' && text.back() == ']') {
            open_section(lower(trim_copy(text.substr(1, text.size() - 2))));
            return;
        }
        const size_t eq = text.find('=');
        if (eq == std::string::npos) return;
        const std::string key = lower(trim_copy(text.substr(0, eq)));
        const std::string value = trim_copy(text.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") take_enabled(lower(value));
        } else if (map) {
            set_row(map, key, value);
        }
    }

    void open_section(const std::string& name) {
        section = name;
        // Cleared for every header, so lines under an unknown section cannot edit the map of the
        // section before it.
        map = nullptr;
        if (name == "mapping") {
            map = &controller_map;
        } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
            const std::string guid = name.substr(8);
            // A section repeated for the same GUID goes on editing its existing map instead of
            // copying the default again. If [mapping] sets cross to b after the copy was made, the
            // copy keeps its earlier cross.
            auto found = controller_maps_by_guid.find(guid);
            if (found == controller_maps_by_guid.end())
                found = controller_maps_by_guid.emplace(guid, controller_map).first;
            // The pointer stays valid while later sections add maps, since unordered_map does not
            // move its elements when it grows.
            map = &found->second;
        }
    }

    // An unrecognised word leaves the flag as it was, and the last recognised line wins.
    void take_enabled(const std::string& value) {
        if (value == "1" || value == "true" || value == "yes" || value == "on") enabled = true;
        if (value == "0" || value == "false" || value == "no" || value == "off") enabled = false;
    }
};

// Only the source lists are emptied. The rows and per-GUID maps remain, so lookups still work and
// give a pad with nothing pressed.
void empty_every_map(void) {
    for (PsxButtonMap& row : controller_map) row.sources.clear();
    for (auto& entry : controller_maps_by_guid)
        for (PsxButtonMap& row : entry.second) row.sources.clear();
}

}  // namespace

void load_input_config(const char* exe_dir) {
    // The defaults must be back before the file is read, because the file may name only some rows
    // and per-GUID maps are copied from this map.
    for (const RowDefault& row : kRows) apply_sources_to_map(row.name, row.sources);
    controller_maps_by_guid.clear();

    // A null or empty directory means the current working directory.
    const std::string path = exe_dir && exe_dir[0] ? std::string(exe_dir) + "/input.ini" : "input.ini";
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        // Created only where nothing is: a file that exists but could not be looked at stays.
        if (errno == ENOENT) {
            // The new file is not read back, as the defaults it describes are already in force.
            const std::string text = input_config_default_text();
            atomic_file_create(path.c_str(), text.data(), text.size());
        }
    } else if (std::string text, why; !user_file_read(path.c_str(), &text, USER_FILE_TEXT_MAX_BYTES, &why)) {
        // The user's file stays as it is; the pads keep their built-in mappings this run.
        std::fprintf(stderr, "[Input] cannot read %s; using the built-in pad mappings\n", why.c_str());
    } else {
        IniReader reader;
        std::istringstream in(text);
        std::string line;
        while (std::getline(in, line)) reader.line(line);
        // Done after the last line, because mapping lines that follow the switch would otherwise
        // fill rows again.
        if (!reader.enabled) empty_every_map();
    }
    // Runs whether input.ini was read, created or unreadable.
    psx_keybinds_init(exe_dir);
}

// The reference points into the global maps. The next load_input_config destroys the per-GUID
// ones, so it must not be kept across a load.
const ControllerMap& controller_map_for(const PlayerInput& input) {
    if (input.guid[0]) {
        const auto found = controller_maps_by_guid.find(input.guid);
        if (found != controller_maps_by_guid.end()) return found->second;
    }
    return controller_map;
}

/* ------------------------------------------------------------------------ evaluation */

bool controller_source_active(SDL_Gamepad* gamepad, const ControllerSource& source, int32_t threshold) {
    switch (source.kind) {
        case SOURCE_BUTTON:
            return SDL_GetGamepadButton(gamepad, source.index);
        case SOURCE_AXIS_POSITIVE:
            // The comparison is strict: with threshold 3277 an axis at 3277 is still at rest and
            // 3278 is active. The negative side mirrors this.
            return SDL_GetGamepadAxis(gamepad, source.index) > threshold;
        case SOURCE_AXIS_NEGATIVE:
            return SDL_GetGamepadAxis(gamepad, source.index) < -threshold;
        default:
            return false;
    }
}

bool controller_row_active(SDL_Gamepad* gamepad, const PsxButtonMap& row, int32_t threshold) {
    for (const ControllerSource& source : row.sources)
        if (controller_source_active(gamepad, source, threshold)) return true;
    return false;
}

// The kind is tested first because button and axis numbers overlap: index 0 is both button a and
// the left stick's X axis.
static bool stick_axis(const ControllerSource& source) {
    return source.kind != SOURCE_BUTTON && source.index >= 0 && source.index < CONTROLLER_STICK_AXES;
}

uint16_t controller_pad_buttons(const ControllerMap& map, SDL_Gamepad* gamepad, bool analog, int32_t deadzone) {
    if (!gamepad) return 0xFFFF;
    // A player's own dead zone wins when it is above 0; otherwise the global one applies.
    const int32_t threshold = deadzone > 0 ? deadzone : controller_deadzone;
    // The word is active low: a set bit means released, so pressing clears bits.
    uint16_t word = 0xFFFF;
    for (const PsxButtonMap& row : map) {
        bool active = false;
        for (const ControllerSource& source : row.sources) {
            // An analog pad reports its sticks as stick bytes, so they must not press buttons as
            // well. Other sources in the same row still count.
            if (analog && stick_axis(source)) continue;
            if (controller_source_active(gamepad, source, threshold)) {
                active = true;
                break;
            }
        }
        if (!active) continue;
        // Cross active turns 0xFFFF into 0xBFFF.
        word = uint16_t(word & ~row.bit);
        // On a digital pad the left stick acts as the d-pad: ls_up active clears 0x0010, giving
        // 0xFFEF. In analog mode the ls_ rows leave the word alone even when mapped to a button.
        if (!analog) word = uint16_t(word & ~row.dpad_bit);
    }
    return word;
}
