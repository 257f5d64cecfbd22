// The Game Boy bind store (see gb_binds.h).
#include "launcher/gb_binds.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/bind_store_lines.h"

// Holds eight action-to-key codes in one static array and mirrors them to text lines. Loading
// starts from the defaults and lets recognised lines override them; saving rereads the file,
// replaces the lines it recognises and appends those still lacking. Both directions find a line's
// action through action_of, so they agree on which lines are binds. Get, set and reset load first
// through ensure_loaded, then work on the array.
const char* const kGbActionNames[kGbActions] = {"up", "down", "left", "right", "a", "b", "start", "select"};

namespace {

enum : size_t { kLineMax = 511 };

// In the order of kGbActionNames, so "a", at index 4, gets 29.
const int32_t kDefaults[kGbActions] = {82, 81, 80, 79, 29, 27, 40, 42};

int32_t s_gb_keys[kGbActions];
bool s_gb_binds_init;

std::string line_name(int action) { return std::string("keyboard.") + kGbActionNames[action] + ".0"; }

std::string line_for(int action) {
    const int32_t code = s_gb_keys[action];
    // Code 0 means unbound: action 0 gives "keyboard.up.0=key:82" for code 82 and
    // "keyboard.up.0=none" for 0.
    return line_name(action) + (code ? "=key:" + std::to_string(code) : "=none");
}

// The action a line binds, or -1; its key and value trimmed.
int action_of(const std::string& raw, std::string* value) {
    const size_t first = raw.find_first_not_of(" \t");
    if (first == std::string::npos || raw[first] == '#' || raw[first] == ';') return -1;
    const size_t eq = raw.find('=', first);
    if (eq == std::string::npos) return -1;
    const std::string key = bind_trim(raw.substr(first, eq - first));
    for (int a = 0; a < kGbActions; a++)
        if (key == line_name(a)) {
            *value = bind_trim(raw.substr(eq + 1));
            return a;
        }
    return -1;
}

void write_file(const char* path) {
    if (!path) return;
    std::vector<std::string> lines;
    bind_read_lines(path, SIZE_MAX, &lines);
    bool present[kGbActions] = {};
    for (std::string& line : lines) {
        std::string value;
        const int a = action_of(line, &value);
        if (a < 0) continue;
        // Duplicates are rewritten too, so it does not matter which one the next load reads last.
        line = line_for(a);
        present[a] = true;
    }
    for (int a = 0; a < kGbActions; a++)
        if (!present[a]) lines.push_back(line_for(a));
    bind_write_lines(path, lines);
}

void ensure_loaded(const char* path) {
    if (!s_gb_binds_init) mvu_gb_binds_init(path);
}

}  // namespace

void mvu_gb_binds_init(const char* path) {
    std::memcpy(s_gb_keys, kDefaults, sizeof s_gb_keys);
    // Set before the file is read, so a null path or a failed read still counts as loaded and
    // later calls keep the defaults.
    s_gb_binds_init = true;
    std::vector<std::string> lines;
    if (!path || !bind_read_lines(path, kLineMax, &lines)) return;
    for (const std::string& line : lines) {
        std::string value;
        const int a = action_of(line, &value);
        int32_t code = 0;
        if (a < 0) continue;
        // A malformed value changes nothing; of several good lines for one action the last wins.
        if (value == "none")
            s_gb_keys[a] = 0;
        else if (value.rfind("key:", 0) == 0 && bind_parse_int(value.substr(4), &code))
            s_gb_keys[a] = code;
    }
}

int32_t mvu_gb_binds_get(const char* path, int action) {
    ensure_loaded(path);
    return action >= 0 && action < kGbActions ? s_gb_keys[action] : 0;
}

void mvu_gb_binds_set(const char* path, int action, int32_t code) {
    ensure_loaded(path);
    if (action < 0 || action >= kGbActions) return;
    s_gb_keys[action] = code;
    write_file(path);
}

void mvu_gb_binds_reset(const char* path) {
    ensure_loaded(path);
    std::memcpy(s_gb_keys, kDefaults, sizeof s_gb_keys);
    write_file(path);
}
