// The Mega Drive/Genesis bind store (see genesis_binds.h).
#include "launcher/genesis_binds.h"

#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bind_store_lines.h"

// Keeps keyboard codes and gamepad bindings for two players in static tables and converts them to
// and from an INI file. Loading sets the defaults, then walks the file while tracking which
// player's section it is in. A setter changes one table entry and then rewrites that player's
// section from the whole table, so read_file and player_lines must agree on the text form. Callers
// count players from 1, while the tables are indexed from 0.
const char* const kGenesisButtonNames[kGenesisButtons] = {"Up", "Down", "Left", "Right", "A", "B",
                                                           "C",  "Start", "X",  "Y",     "Z", "Mode"};

namespace {

enum : size_t { kLineMax = 511 };

struct GenesisPad {
    int kind, code, direction;
};

// One row per player, columns in the order of kGenesisButtonNames: player 2's "Start", at index 7,
// is 229.
const int32_t kKeyDefaults[kGenesisPlayers][kGenesisButtons] = {
    {82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
    {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56},
};
// Shared by both players, so their gamepad defaults are the same.
const int kPadButtonDefaults[kGenesisButtons] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int32_t s_genesis_keys[kGenesisPlayers][kGenesisButtons];
GenesisPad s_genesis_pads[kGenesisPlayers][kGenesisButtons];
bool s_genesis_binds_init;

const char* path_or_default(const char* path) { return path && path[0] ? path : "settings.ini"; }

// Takes the caller's player number, counted from 1; it is tested before a table is indexed with
// player - 1.
bool valid(int player, int button) {
    return player >= 1 && player <= kGenesisPlayers && button >= 0 && button < kGenesisButtons;
}

// Takes the table index, 0 or 1, not the player number that the public functions use.
void set_defaults(int p) {
    std::memcpy(s_genesis_keys[p], kKeyDefaults[p], sizeof s_genesis_keys[p]);
    for (int b = 0; b < kGenesisButtons; b++) s_genesis_pads[p][b] = {kGenesisPadButton, kPadButtonDefaults[b], 0};
}

// Ignores case, so "key.start" in a hand-edited file still finds "Start", index 7.
int button_of(const std::string& name) {
    for (int b = 0; b < kGenesisButtons; b++)
        if (!strcasecmp(name.c_str(), kGenesisButtonNames[b])) return b;
    return -1;
}

// "button:<n>" or "axis:<n>:<+|->"; anything else is none.
GenesisPad parse_pad(const std::string& value) {
    int32_t code = 0;
    if (value.rfind("button:", 0) == 0 && bind_parse_int(value.substr(7), &code)) return {kGenesisPadButton, code, 0};
    if (value.rfind("axis:", 0) == 0) {
        // In "axis:3:-" the second colon is at 6 and the size is 8, so exactly one sign character
        // follows it; the result is axis 3, direction -1.
        const size_t colon = value.find(':', 5);
        if (colon != std::string::npos && colon + 2 == value.size() &&
            (value[colon + 1] == '+' || value[colon + 1] == '-') && bind_parse_int(value.substr(5, colon - 5), &code))
            return {kGenesisPadAxis, code, value[colon + 1] == '-' ? -1 : 1};
    }
    return {kGenesisPadNone, 0, 0};
}

// Writes the forms parse_pad reads; a kind other than button or axis becomes "none".
std::string pad_text(const GenesisPad& pad) {
    char text[48];
    if (pad.kind == kGenesisPadButton)
        std::snprintf(text, sizeof text, "button:%d", pad.code);
    else if (pad.kind == kGenesisPadAxis)
        std::snprintf(text, sizeof text, "axis:%d:%c", pad.code, pad.direction < 0 ? '-' : '+');
    else
        std::snprintf(text, sizeof text, "none");
    return text;
}

// The section a line opens ("" for none), lowered.
bool section_line(const std::string& trimmed, std::string* name) {
    if (trimmed.empty() || trimmed[0] != '[') return false;
    // A header without its closing bracket still opens a section but gets an empty name, so the
    // lines below it belong to no player.
    const size_t close = trimmed.find(']');
    *name = close == std::string::npos ? "" : bind_lower(trimmed.substr(1, close - 1));
    return true;
}

int player_of_section(const std::string& name) {
    return name == "input.p1" ? 1 : name == "input.p2" ? 2 : 0;
}

void read_file(const char* path) {
    std::vector<std::string> lines;
    if (!bind_read_lines(path, kLineMax, &lines)) return;
    // Zero means outside both player sections; bindings there are skipped, including those before
    // the first header.
    int player = 0;
    for (const std::string& raw : lines) {
        const std::string line = bind_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::string section;
        if (section_line(line, &section)) {
            player = player_of_section(section);
            continue;
        }
        const size_t eq = line.find('=');
        if (!player || eq == std::string::npos) continue;
        const std::string key = bind_trim(line.substr(0, eq));
        const std::string value = bind_trim(line.substr(eq + 1));
        if (key.rfind("key.", 0) == 0) {
            const int b = button_of(key.substr(4));
            int32_t code = 0;
            // An unknown button or a bad number leaves the earlier code in place, while a pad
            // value that does not parse turns into none.
            if (b >= 0 && bind_parse_int(value, &code)) s_genesis_keys[player - 1][b] = code;
        } else if (key.rfind("pad.", 0) == 0) {
            const int b = button_of(key.substr(4));
            if (b >= 0) s_genesis_pads[player - 1][b] = parse_pad(value);
        }
    }
}

// The player's 24 lines, keys then pads, in button order.
std::vector<std::string> player_lines(int player) {
    std::vector<std::string> out;
    for (int b = 0; b < kGenesisButtons; b++)
        out.push_back(std::string("key.") + kGenesisButtonNames[b] + " = " + std::to_string(s_genesis_keys[player - 1][b]));
    for (int b = 0; b < kGenesisButtons; b++)
        out.push_back(std::string("pad.") + kGenesisButtonNames[b] + " = " + pad_text(s_genesis_pads[player - 1][b]));
    return out;
}

// The key of a "key.X" or "pad.X" line, or "".
std::string binding_key(const std::string& raw) {
    const std::string line = bind_trim(raw);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return "";
    const std::string key = bind_trim(line.substr(0, eq));
    if ((key.rfind("key.", 0) == 0 || key.rfind("pad.", 0) == 0) && button_of(key.substr(4)) >= 0)
        return key.substr(0, 4) + kGenesisButtonNames[button_of(key.substr(4))];
    return "";
}

void write_player(const char* path, int player) {
    path = path_or_default(path);
    std::vector<std::string> lines;
    // Passes SIZE_MAX instead of kLineMax because these lines go back into the file.
    bind_read_lines(path, SIZE_MAX, &lines);
    const std::vector<std::string> wanted = player_lines(player);
    // Find the section: [start, end) holds its body.
    const size_t kAbsent = SIZE_MAX;
    // The body runs from the line after the header to the next header of any kind, or to the end
    // of the file. With the player's header at index 4 and another at 20, start is 5 and end is
    // 20.
    size_t start = kAbsent, end = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        std::string name;
        if (!section_line(bind_trim(lines[i]), &name)) continue;
        if (start != kAbsent) {
            end = i;
            break;
        }
        if (player_of_section(name) == player) start = i + 1;
    }
    if (start == kAbsent) {
        // A blank line sets the new section off from what precedes it; an empty file needs none.
        if (!lines.empty()) lines.push_back("");
        lines.push_back("[input.p" + std::to_string(player) + "]");
        lines.insert(lines.end(), wanted.begin(), wanted.end());
        bind_write_lines(path, lines);
        return;
    }
    // One flag per wanted line, so that those the section lacked can be added after the loop.
    std::vector<bool> written(wanted.size(), false);
    for (size_t i = start; i < end; i++) {
        const std::string key = binding_key(lines[i]);
        if (key.empty()) continue;
        // The added space makes the whole key match and not just its beginning. Duplicate lines in
        // the body all get the same text.
        for (size_t w = 0; w < wanted.size(); w++)
            if (wanted[w].compare(0, key.size() + 1, key + " ") == 0) {
                lines[i] = wanted[w];
                written[w] = true;
            }
    }
    size_t insert_at = end;
    while (insert_at > start && bind_trim(lines[insert_at - 1]).empty()) insert_at--;
    std::vector<std::string> missing;
    for (size_t w = 0; w < wanted.size(); w++)
        if (!written[w]) missing.push_back(wanted[w]);
    // Comes after the replacements, since inserting shifts the lines behind it and makes end
    // stale.
    lines.insert(lines.begin() + long(insert_at), missing.begin(), missing.end());
    bind_write_lines(path, lines);
}

void ensure_loaded(const char* path) {
    if (!s_genesis_binds_init) mvu_genesis_binds_init(path);
}

}  // namespace

void mvu_genesis_binds_init(const char* path) {
    for (int p = 0; p < kGenesisPlayers; p++) set_defaults(p);
    // Marked loaded even if the file cannot be read; the defaults set above then stand.
    s_genesis_binds_init = true;
    read_file(path_or_default(path));
}

int32_t mvu_genesis_binds_get_key(const char* path, int player, int button) {
    ensure_loaded(path);
    return valid(player, button) ? s_genesis_keys[player - 1][button] : 0;
}

void mvu_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction) {
    ensure_loaded(path);
    // Out of range reads as kind 0, kGenesisPadNone. Each of the three out pointers may be null.
    const GenesisPad pad = valid(player, button) ? s_genesis_pads[player - 1][button] : GenesisPad{0, 0, 0};
    if (kind) *kind = pad.kind;
    if (code) *code = pad.code;
    if (direction) *direction = pad.direction;
}

void mvu_genesis_binds_set_key(const char* path, int player, int button, int32_t code) {
    ensure_loaded(path);
    if (!valid(player, button)) return;
    s_genesis_keys[player - 1][button] = code;
    write_player(path, player);
}

void mvu_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int sign) {
    ensure_loaded(path);
    if (!valid(player, button)) return;
    // For an axis only the direction of sign counts: -7 is stored as -1, while 0 and 5 are stored
    // as 1.
    s_genesis_pads[player - 1][button] = {kind, code, kind == kGenesisPadAxis ? (sign < 0 ? -1 : 1) : 0};
    write_player(path, player);
}

void mvu_genesis_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 1 || player > kGenesisPlayers) return;
    set_defaults(player - 1);
    write_player(path, player);
}
