// The PS1 gamepad mapping store (see the header).
//
// State: the global mapping and 16 slots, each either free or holding one remembered gamepad.
// Loading reads input.ini over the defaults section by section; slots are allocated in file
// order, a new slot starting from the global mapping. Writing keeps every line of the file outside
// the store's own sections ([mapping], [mapping.*], [gamepads]) and appends those anew, followed
// by the gamepads the file remembers past the slots, as they stood.
#include "launcher/psx_pad_binds.h"

#include <strings.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio_input/input_config.h"
#include "audio_input/sdl_compat.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_user_writes.h"

// Keeps gamepad mappings as text sources such as "dpup" or "leftx-", one per input, in a global
// table and in per-device slots found by GUID. Each interface call first goes through ensure_init,
// which loads the file, repairs clashing d-pad rows and rewrites the file if something was
// missing. Calls that change a slot then run write_ini, which rereads the file to collect the
// lines it must preserve and appends the store's sections from memory. An empty source means
// unbound in memory and is written as "none". The order of this name table is the input index used
// throughout.
const char* const kPsxPadKeyName[kPsxPadInputs] = {
    "up", "down", "left", "right", "triangle", "circle", "cross", "square", "l1", "l2", "r1", "r2",
    "l3", "r3", "start", "select", "ls_up", "ls_down", "ls_left", "ls_right", "rs_up", "rs_down", "rs_left", "rs_right",
};
// Parallel to kPsxPadKeyName. The first four rows must stay the d-pad directions, since
// heal_dpad_cardinal_collisions works on indices 0 to 3. A trailing sign on a stick source picks
// the half of the axis.
const char* const kPsxPadDefaults[kPsxPadInputs] = {
    "dpup",      "dpdown", "dpleft", "dpright", "y",      "b",      "a",      "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",    "lefty+", "leftx-", "leftx+",  "righty-", "righty+", "rightx-", "rightx+",
};

namespace {

enum { kLinePiece = 255, kSectionMax = 95, kKeyMax = 31, kPathMax = 1023 };
typedef char Source[kPsxPadSourceMax + 1];

// Plain data on purpose: clearing one to zero bytes makes it a free slot, which load_ini,
// alloc_map and mvu_psx_pad_binds_delete rely on. An element of src that is empty means the input
// is unbound, and name_custom protects the name from mvu_psx_pad_binds_remember.
struct PsxPadMap {
    char guid[kPsxPadGuidMax + 1];
    char name[kPsxPadNameMax + 1];
    int32_t name_custom;
    int32_t deadzone;
    Source src[kPsxPadInputs];
    int32_t used;
};

// Put at the head of the output when the file yields nothing to keep, as with a new file. The
// [controller] section is not one of the store's own, so later writes carry it over from the file
// as it then stands.
const char kDefaultKeptText[] =
    "; Krovaneth input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

}  // namespace

// Filled from the file at load time; the interface calls change device slots, not this table.
static Source s_global[kPsxPadInputs];
static PsxPadMap s_maps[kPsxPadSlots];
// The file last loaded, and the one write_ini reads from and writes to.
static char s_path[kPathMax + 1];
static bool s_init;
// GUIDs of gamepads the file remembers past the 16 slots: their sections and names are kept in
// the file as they stand, never dropped by a rewrite.
static std::vector<std::string> s_overflow;

template <size_t N>
static void copy_text(char (&dst)[N], const char* src, size_t limit = N - 1) {
    // Bounded on both sides: the precision limits what is read from src, and N limits what is
    // written. The result is terminated, and a null source gives an empty string.
    std::snprintf(dst, N, "%.*s", int(limit < N - 1 ? limit : N - 1), src ? src : "");
}

static void copy_out(char* buffer, int capacity, const char* text) {
    if (buffer && capacity > 0) std::snprintf(buffer, size_t(capacity), "%s", text ? text : "");
}

// "Gamepad" is treated as a placeholder, so it neither replaces a stored name nor is shown by
// mvu_psx_pad_binds_known_at.
static bool is_no_name(const char* name) { return !name || !name[0] || !std::strcmp(name, "Gamepad"); }

/* ---------------------------------------------------------------------------------------------
 * Slots.
 * ------------------------------------------------------------------------------------------- */

static PsxPadMap* find_map(const char* guid) {
    if (!guid || !guid[0]) return nullptr;
    // The comparison is case-sensitive, and GUIDs read from the file are lower-cased, so a caller
    // has to pass lower case to reach a slot loaded from disk.
    for (PsxPadMap& map : s_maps)
        if (map.used && !std::strcmp(map.guid, guid)) return &map;
    return nullptr;
}

// A new slot for guid, starting from the global mapping; null when all are used.
static PsxPadMap* alloc_map(const char* guid) {
    for (PsxPadMap& map : s_maps) {
        if (map.used) continue;
        std::memset(&map, 0, sizeof map);
        map.used = 1;
        map.deadzone = kPsxPadDeadzoneDefault;
        copy_text(map.guid, guid);
        // The copy is taken at this moment; later changes to the global rows do not reach the
        // slot. A global row that is empty gives the slot the built-in default instead.
        for (int i = 0; i < kPsxPadInputs; i++) copy_text(map.src[i], s_global[i][0] ? s_global[i] : kPsxPadDefaults[i]);
        return &map;
    }
    return nullptr;
}

static PsxPadMap* find_or_alloc(const char* guid) {
    PsxPadMap* map = find_map(guid);
    return map ? map : alloc_map(guid);
}

/* ---------------------------------------------------------------------------------------------
 * Reading.
 * ------------------------------------------------------------------------------------------- */

static void note_overflow(const std::string& guid) {
    // A pad can turn up both in [gamepads] and in its own section, so duplicates are filtered
    // here.
    for (const std::string& g : s_overflow)
        if (g == guid) return;
    s_overflow.push_back(guid);
}

// A remembered gamepad past the slots that no slot has taken since.
static bool kept_overflow(const std::string& guid) {
    // A pad that has a slot is written from memory; keeping its old section as well would put it
    // in the file twice.
    if (find_map(guid.c_str())) return false;
    for (const std::string& g : s_overflow)
        if (g == guid) return true;
    return false;
}

static void parse_mapping_line(const std::string& key, const std::string& value, Source* src) {
    const std::string name = ini_lower(key.substr(0, kKeyMax));
    for (int i = 0; i < kPsxPadInputs; i++) {
        if (name != kPsxPadKeyName[i]) continue;
        std::string source = value.substr(0, kPsxPadSourceMax);
        // Just the first of several sources is kept: "a,b" becomes "a". Without a comma, find
        // returns npos and the whole value is taken.
        source = ini_lower(trim_copy(source.substr(0, source.find(','))));
        // Stored as empty, the in-memory form of unbound. append_mapping writes "none" for it, so
        // the state survives a reload.
        if (source == "none" || source == "disabled") source.clear();
        copy_text(src[i], source.c_str());
        return;
    }
}

static int read_number(const std::string& text) { return int(std::strtol(text.c_str(), nullptr, 10)); }

// The four d-pad rows: a row moved onto another direction's d-pad button while that direction
// still holds it gets its own default back (a swap is left alone). Whether anything changed.
static bool heal_dpad_cardinal_collisions(Source* src) {
    bool changed = false;
    for (int i = 0; i < 4; i++) {
        if (!src[i][0] || !std::strcmp(src[i], kPsxPadDefaults[i])) continue;
        for (int j = 0; j < 4; j++) {
            // The row is reset when it holds direction j's default and row j holds it too. With up
            // = dpdown and down = dpdown, up returns to dpup. With up = dpdown and down = dpup,
            // row j holds something else, so the swap stays.
            if (j == i || std::strcmp(src[i], kPsxPadDefaults[j]) != 0 || std::strcmp(src[j], src[i]) != 0) continue;
            copy_text(src[i], kPsxPadDefaults[i]);
            changed = true;
            break;
        }
    }
    return changed;
}

// Reads the file over the defaults; whether a stick row was seen and whether the file exists.
static void load_ini(const char* path, bool* has_stick_rows, bool* exists) {
    // Everything is reset before the file is opened, so a missing or unreadable file leaves a
    // usable default mapping and no slots.
    for (int i = 0; i < kPsxPadInputs; i++) copy_text(s_global[i], kPsxPadDefaults[i]);
    std::memset(s_maps, 0, sizeof s_maps);
    s_overflow.clear();
    *has_stick_rows = false;
    FILE* f = launcher_open_text_file(path, "the default pad mapping is used and the file is left as it is", exists);
    if (!f) return;
    enum { kNone, kGlobal, kDevice, kGamepads } section = kNone;
    std::string device;
    char piece[kLinePiece + 1];
    while (std::fgets(piece, sizeof piece, f)) {
        const std::string line = trim_copy(piece);
        // Looked for in whatever section the line stands. If no such row turns up, ensure_init
        // rewrites the file so that the stick rows appear in it.
        if (line.compare(0, 3, "ls_") == 0 || line.compare(0, 3, "rs_") == 0) *has_stick_rows = true;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const std::string name = ini_lower(line.substr(1, close == std::string::npos ? std::string::npos : close - 1))
                                         .substr(0, kSectionMax);
            // Dropped before the name is examined, so the lines of an unknown section are not
            // taken for those of the section before.
            section = kNone;
            if (name == "mapping") {
                section = kGlobal;
            } else if (name == "gamepads") {
                section = kGamepads;
            } else if (name.size() > 8 && name.compare(0, 8, "mapping.") == 0) {
                // Cut to the length a slot can hold, so the find_map call for each following line
                // matches the stored GUID.
                device = name.substr(8, kPsxPadGuidMax);
                // When all slots are taken the GUID is noted and the section stays kNone: its rows
                // are skipped here, and kept_part copies them from the file at the next write.
                if (find_or_alloc(device.c_str()))
                    section = kDevice;
                else
                    note_overflow(device);
            }
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = trim_copy(line.substr(0, eq));
        const std::string value = trim_copy(line.substr(eq + 1));
        if (section == kGlobal) {
            parse_mapping_line(key, value, s_global);
        } else if (section == kDevice) {
            PsxPadMap* map = find_map(device.c_str());
            if (!map) continue;
            const std::string name = ini_lower(key.substr(0, kKeyMax));
            if (name == "deadzone") {
                const int dz = read_number(value);
                // Text that is not a number reads as 0; 150 is stored as 100.
                map->deadzone = dz < 0 ? 0 : dz > 100 ? 100 : dz;
            } else if (name == "name_custom") {
                map->name_custom = read_number(value) != 0;
            } else if (name == "name") {
                // Yields to a name already known from [gamepads]. write_ini puts names in
                // [gamepads] and does not write this row.
                if (!map->name[0]) copy_text(map->name, value.c_str());
            } else {
                parse_mapping_line(key, value, map->src);
            }
        } else if (section == kGamepads) {
            const std::string guid = ini_lower(key.substr(0, kPsxPadGuidMax));
            // Being listed here is enough to claim a slot, even without a mapping section. Unlike
            // the name row above, this value replaces an earlier name.
            if (PsxPadMap* map = find_or_alloc(guid.c_str()))
                copy_text(map->name, value.c_str());
            else
                note_overflow(guid);
        }
    }
    std::fclose(f);
}

/* ---------------------------------------------------------------------------------------------
 * Writing.
 * ------------------------------------------------------------------------------------------- */

static bool owned_section(const std::string& line) {
    // Leading blanks are skipped so that an indented header is recognised, matching load_ini,
    // which trims its lines.
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    if (at >= line.size() || line[at] != '[') return false;
    const size_t close = line.find(']', at + 1);
    const std::string name = ini_lower(line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1));
    return name == "mapping" || name.compare(0, 8, "mapping.") == 0 || name == "gamepads";
}

static bool is_section(const std::string& line) {
    size_t at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) at++;
    return at < line.size() && line[at] == '[';
}

static std::string section_name(const std::string& line) {
    const size_t at = line.find('[');
    const size_t close = line.find(']', at + 1);
    return ini_lower(line.substr(at + 1, close == std::string::npos ? std::string::npos : close - at - 1));
}

// The lines of the file outside the store's own sections, without empty lines; the sections and
// [gamepads] lines of the gamepads past the slots go to overflow_sections and overflow_names.
// *unreadable tells a file that is there but cannot be read (its reason in why).
static std::string kept_part(const char* path, std::string* overflow_sections, std::string* overflow_names,
                             bool* unreadable, std::string* why) {
    size_t length = 0;
    // The buffer belongs to this function and is freed below. The next line depends on the errno
    // this call leaves behind, so nothing that could change errno may come between them. A file
    // that does not exist is not an error; it just yields nothing to keep.
    char* text = read_whole(path, &length, why);
    *unreadable = text == nullptr && errno != ENOENT;
    std::string kept;
    // Starts as foreign, so comments and keys ahead of the first header are kept.
    enum { kForeign, kOwned, kOverflow, kNames } in = kForeign;
    size_t start = 0;
    while (text && start < length) {
        const char* nl = static_cast<const char*>(std::memchr(text + start, '\n', length - start));
        // A last line without a newline ends at length; start then passes length and the loop
        // stops.
        const size_t end = nl ? size_t(nl - text) : length;
        const std::string line(text + start, end - start);
        start = end + 1;
        if (is_section(line)) {
            // The state changes at headers and holds until the next one. A mapping section whose
            // GUID is not a kept overflow pad counts as owned and is dropped, which is how a
            // deleted pad disappears from the file.
            const std::string name = section_name(line).substr(0, kSectionMax);
            in = !owned_section(line) ? kForeign
                 : name == "gamepads" ? kNames
                 : name.compare(0, 8, "mapping.") == 0 && kept_overflow(name.substr(8, kPsxPadGuidMax)) ? kOverflow
                                                                                                       : kOwned;
        }
        // write_ini adds a blank line after the overflow sections each time, so keeping blank
        // lines would make them pile up with every save.
        if (line.empty()) continue;
        if (in == kForeign) {
            kept += line + '\n';
        } else if (in == kOverflow) {
            if (is_section(line) && !overflow_sections->empty()) *overflow_sections += '\n';
            *overflow_sections += line + '\n';
        } else if (in == kNames && !is_section(line)) {
            const size_t eq = line.find('=');
            // The GUID is trimmed, cut and lower-cased before the lookup because the noted GUIDs
            // are lower case; the line itself is copied unchanged.
            if (eq != std::string::npos &&
                kept_overflow(ini_lower(trim_copy(line.substr(0, eq)).substr(0, kPsxPadGuidMax))))
                *overflow_names += line + '\n';
        }
    }
    std::free(text);
    return kept;
}

static void append_mapping(std::string* out, const Source* src) {
    char line[128];
    for (int i = 0; i < kPsxPadInputs; i++) {
        // Unbound rows are written out rather than skipped, since a missing row would take its
        // starting value again at the next load.
        std::snprintf(line, sizeof line, "%-9s = %s\n", kPsxPadKeyName[i], src[i][0] ? src[i] : "none");
        *out += line;
    }
}

static int write_ini(void) {
    std::string overflow_sections, overflow_names, why;
    bool unreadable = false;
    // The file is read again for each write, so edits made to foreign sections since loading are
    // preserved, while the store's own sections are replaced by what memory holds.
    std::string out = kept_part(s_path, &overflow_sections, &overflow_names, &unreadable, &why);
    // What the file holds beyond the mapping would be lost: it stays as it is.
    if (unreadable) {
        std::fprintf(stderr, "launcher: %s; the pad mapping is not saved\n", why.c_str());
        return -EIO;
    }
    if (out.empty()) out = kDefaultKeptText;
    char line[256];
    bool named = !overflow_names.empty();
    // The section is written if a used slot has a name or overflow names were kept. A slot without
    // a name is remembered through its mapping section alone.
    for (const PsxPadMap& map : s_maps) named = named || (map.used && map.name[0]);
    if (named) {
        // Standing first, this list makes the named pads claim slots before the global rows are
        // read at the next load. That loses nothing, because each slot's own section below lists
        // all its rows and overwrites what the slot started with.
        out += "[gamepads]\n";
        for (const PsxPadMap& map : s_maps) {
            if (!map.used || !map.name[0]) continue;
            std::snprintf(line, sizeof line, "%s = %s\n", map.guid, map.name);
            out += line;
        }
        out += overflow_names;
        out += "\n";
    }
    out += "[mapping]\n";
    append_mapping(&out, s_global);
    out += "\n";
    for (const PsxPadMap& map : s_maps) {
        if (!map.used) continue;
        out += "[mapping.";
        out += map.guid;
        out += "]\n";
        std::snprintf(line, sizeof line, "%-9s = %d\n%-9s = %d\n", "deadzone",
                      map.deadzone < 0 ? 0 : map.deadzone > 100 ? 100 : map.deadzone, "name_custom",
                      map.name_custom ? 1 : 0);
        out += line;
        append_mapping(&out, map.src);
        out += "\n";
    }
    // Sections of pads without a slot go last, so at the next load the slots written above them
    // are allocated first.
    if (!overflow_sections.empty()) out += overflow_sections + "\n";
    return launcher_write_user_file(s_path, out.data(), out.size(), "the pad mapping");
}

/* ---------------------------------------------------------------------------------------------
 * Loading on demand.
 * ------------------------------------------------------------------------------------------- */

static void ensure_init(const char* path) {
    // Unlike a load-once store, a different path triggers a fresh load. A null path does not match
    // either, so such calls read input.ini again.
    if (s_init && path && s_path[0] && !std::strcmp(s_path, path)) return;
    copy_text(s_path, path ? path : "input.ini");
    bool has_stick_rows = false, exists = false;
    load_ini(s_path, &has_stick_rows, &exists);
    // Repairs happen at load time, on the global rows and on each used slot; a mapping set through
    // the interface is stored as given.
    bool repaired = heal_dpad_cardinal_collisions(s_global);
    for (PsxPadMap& map : s_maps)
        if (map.used && heal_dpad_cardinal_collisions(map.src)) repaired = true;
    // Also writes when no stick row was found, to add those rows with the values now in memory.
    // The result is ignored: a failed write leaves the loaded mapping in use.
    if (!exists || repaired || !has_stick_rows) write_ini();
    s_init = true;
}

/* ---------------------------------------------------------------------------------------------
 * Interface.
 * ------------------------------------------------------------------------------------------- */

void mvu_psx_pad_binds_init(const char* path) {
    // Clearing the flag forces ensure_init to read the file even if the path is unchanged.
    s_init = false;
    ensure_init(path);
}

void mvu_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone) {
    ensure_init(path);
    if (!guid || !guid[0]) return;
    PsxPadMap* map = find_or_alloc(guid);
    if (!map) return;
    // A detected name replaces the stored one unless the user chose that name; a placeholder or
    // empty name changes nothing.
    if (!is_no_name(name) && (!map->name_custom || !map->name[0])) copy_text(map->name, name);
    // A negative value means no opinion here and keeps the slot's deadzone, whereas
    // mvu_psx_pad_binds_save_profile turns it into the default.
    if (deadzone >= 0) map->deadzone = deadzone > 100 ? 100 : deadzone;
    write_ini();
}

int mvu_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone) {
    ensure_init(path);
    if (!guid || !guid[0]) return -EINVAL;
    PsxPadMap* map = find_or_alloc(guid);
    if (!map) return -ENOSPC;
    // An empty name keeps the old one, but the custom flag and the deadzone below are replaced in
    // any case.
    if (name && name[0]) copy_text(map->name, name);
    map->name_custom = custom ? 1 : 0;
    map->deadzone = deadzone < 0 ? kPsxPadDeadzoneDefault : deadzone > 100 ? 100 : deadzone;
    return write_ini();
}

void mvu_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    ensure_init(path);
    if (!guid || !guid[0] || !name || !name[0]) return;
    PsxPadMap* map = find_or_alloc(guid);
    if (!map) return;
    copy_text(map->name, name);
    // Marks the name as the user's choice, so mvu_psx_pad_binds_remember will not overwrite it
    // when the pad is seen again.
    map->name_custom = 1;
    write_ini();
}

void mvu_psx_pad_binds_delete(const char* path, const char* guid) {
    ensure_init(path);
    PsxPadMap* map = find_map(guid);
    if (!map) return;
    // Zeroing frees the slot, since used becomes 0. The other slots stay where they are, but the
    // indices mvu_psx_pad_binds_known_at accepts close up over the gap.
    std::memset(map, 0, sizeof *map);
    write_ini();
}

void mvu_psx_pad_binds_label(const char* path, const char* guid, int input, char* buffer, int capacity) {
    ensure_init(path);
    if (!buffer || capacity <= 0) return;
    if (input < 0 || input >= kPsxPadInputs) return copy_out(buffer, capacity, "(unbound)");
    const PsxPadMap* map = find_map(guid);
    // Takes the first source that is not empty: the pad's row, the global row, then the built-in
    // default. A GUID without a slot starts at the global row.
    const char* text = map && map->src[input][0] ? map->src[input]
                       : s_global[input][0]      ? s_global[input]
                       : kPsxPadDefaults[input][0] ? kPsxPadDefaults[input]
                                                   : "(unbound)";
    copy_out(buffer, capacity, text);
}

int mvu_psx_pad_binds_set(const char* path, const char* guid, int input, int kind, int code, int sign) {
    ensure_init(path);
    if (!guid || !guid[0] || input < 0 || input >= kPsxPadInputs) return -EINVAL;
    PsxPadMap* map = find_or_alloc(guid);
    if (!map) return -ENOSPC;
    // Stays empty for a kind that is neither button nor axis, which is how a caller unbinds an
    // input.
    char source[kPsxPadSourceMax + 1] = "";
    if (kind == kPsxPadKindButton) {
        const char* name = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(code));
        copy_text(source, name);
    } else if (kind == kPsxPadKindAxis) {
        const char* name = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(code));
        // The sign becomes the suffix the defaults use: SDL's "leftx" with sign -1 gives "leftx-".
        // A sign of 0 counts as positive.
        std::snprintf(source, sizeof source, "%s%c", name ? name : "axis", sign < 0 ? '-' : '+');
    }
    copy_text(map->src[input], source);
    return write_ini();
}

void mvu_psx_pad_binds_reset(const char* path, const char* guid) {
    ensure_init(path);
    if (!guid || !guid[0]) return;
    PsxPadMap* map = find_or_alloc(guid);
    if (!map) return;
    // Restores the built-in sources, not the global mapping. Name, custom flag and deadzone stay
    // as they were.
    for (int i = 0; i < kPsxPadInputs; i++) copy_text(map->src[i], kPsxPadDefaults[i]);
    write_ini();
}

int mvu_psx_pad_binds_known_count(const char* path) {
    ensure_init(path);
    int count = 0;
    // Pads remembered past the slots are not counted, so the count matches the indices
    // mvu_psx_pad_binds_known_at can answer.
    for (const PsxPadMap& map : s_maps) count += map.used != 0;
    return count;
}

int mvu_psx_pad_binds_known_at(const char* path, int index, char* guid, int guid_capacity, char* name,
                               int name_capacity) {
    ensure_init(path);
    if (index < 0) return 0;
    for (const PsxPadMap& map : s_maps) {
        // The short circuit keeps free slots from using up the index. With slots used, free, used
        // and index 1, the first slot lowers it to 0, the free one is skipped untouched, and the
        // third is returned.
        if (!map.used || index-- > 0) continue;
        copy_out(guid, guid_capacity, map.guid);
        char fallback[kPsxPadNameMax + 1];
        const size_t length = std::strlen(map.guid);
        // A pad without a real name is shown by the last 8 characters of its GUID after an
        // ellipsis, which helps tell several unnamed pads apart. A GUID shorter than that gets the
        // bare word, as the subtraction below needs at least 8.
        if (!is_no_name(map.name))
            copy_text(fallback, map.name);
        else if (length < 8)
            copy_text(fallback, "Controller");
        else
            std::snprintf(fallback, sizeof fallback, "Controller \xE2\x80\xA6%s", map.guid + length - 8);
        copy_out(name, name_capacity, fallback);
        return 1;
    }
    return 0;
}

void mvu_psx_pad_binds_name(const char* path, const char* guid, char* buffer, int capacity) {
    ensure_init(path);
    copy_out(buffer, capacity, "");
    if (const PsxPadMap* map = find_map(guid)) copy_out(buffer, capacity, map->name);
}

int mvu_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadMap* map = find_map(guid);
    // An unknown GUID, null included, reports 0.
    return map && map->name_custom ? 1 : 0;
}

int mvu_psx_pad_binds_deadzone(const char* path, const char* guid) {
    ensure_init(path);
    const PsxPadMap* map = find_map(guid);
    // A pad without a slot gets the same deadzone a new slot would start with.
    if (!map) return kPsxPadDeadzoneDefault;
    return map->deadzone < 0 ? 0 : map->deadzone > 100 ? 100 : map->deadzone;
}
