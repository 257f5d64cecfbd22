// The NES bind store (see nes_binds.h). Reading walks the file's sections line by line; writing
// goes through the INI key writer one key at a time.
#include "launcher/nes_binds.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "audio_input/sdl_compat.h"
#include "launcher/bind_store_lines.h"
#include "launcher/launcher_ini_writer.h"
#include "launcher/launcher_user_writes.h"

// Holds the NES keys, the camera keys and the two zapper switches in static variables that mirror
// one INI file. The first accessor call loads them through ensure_loaded: mvu_nes_binds_init sets
// the built-in defaults, read_file lays the file's values over them, and then the absent camera
// keys are added to the file or, when there is no file, write_template creates one. From then on
// getters answer from memory, and a setter changes memory first and the matching key on disk
// second. Keys are scancodes in memory and names in the file; key_name and nes_key_from_name
// convert between the two.
const char* const kNesButtonNames[kNesButtons] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const char* const kNesCameraNames[kNesCameraKeys] = {"look_up",  "look_down", "look_left",      "look_right",
                                                     "roll_left", "roll_right", "zoom_in",       "zoom_out",
                                                     "sprite_smaller", "sprite_larger", "reset", "toggle"};

namespace {

enum : size_t { kLineMax = 255 };

// Columns follow kNesButtonNames, so the 40 in player 1's seventh place is start.
// mvu_nes_binds_reset reads this table too, so a changed value also changes what a reset writes.
const int32_t kDefaults[kNesPlayers][kNesButtons] = {
    {82, 81, 80, 79, 29, 27, 40, 49},
    {26, 22, 4, 7, 14, 15, 49, 229},
};
const int32_t kCameraDefaults[kNesCameraKeys] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};
// The template's order of a player's buttons.
const int kTemplateOrder[kNesButtons] = {4, 5, 7, 6, 0, 1, 2, 3};

int32_t s_nes_keys[kNesPlayers][kNesButtons];
int32_t s_nes_camera[kNesCameraKeys];
int s_nes_zapper_mouse, s_nes_zapper_crosshair;
bool s_nes_binds_init;

const char* path_or_default(const char* path) { return path && path[0] ? path : "keybinds.ini"; }

// The written form of a key: SDL's scancode name, "None" for 0 or a code it cannot name.
std::string key_name(int32_t code) {
    // SDL returns an empty string rather than null for a code without a name, hence the second
    // test on the next line. Such a code is written as "None" and therefore reads back as 0.
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    return name && name[0] ? name : "None";
}

const char* flag_text(int on) { return on ? "true" : "false"; }

// Takes its values from memory, so the defaults must be in place before it runs.
void write_template(const char* path) {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n\n";
    for (int p = 0; p < kNesPlayers; p++) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        // The order holds indices into the name and key arrays alike: 4, 5, 7, 6 put a, b, select
        // and start ahead of the four directions.
        for (int b : kTemplateOrder) t += std::string(kNesButtonNames[b]) + " = " + key_name(s_nes_keys[p][b]) + "\n";
        t += "\n";
    }
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n";
    t += std::string("mouse = ") + flag_text(s_nes_zapper_mouse) + "\n";
    t += "# Show a crosshair at the aim point (and hide the OS cursor).\n";
    t += std::string("crosshair = ") + flag_text(s_nes_zapper_crosshair) + "\n\n";
    t += "[camera]\n"
         "# Optional Voxel/3D camera keys. Gamepad look defaults to the right stick.\n";
    for (int i = 0; i < kNesCameraKeys; i++) t += std::string(kNesCameraNames[i]) + " = " + key_name(s_nes_camera[i]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n\n";
    // Fixed text, not state: this store holds no pad bindings, and read_file passes over the
    // [gamepad1] and [gamepad2] sections.
    for (int p = 1; p <= 2; p++)
        t += "[gamepad" + std::to_string(p) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    launcher_write_user_file(path, t.data(), t.size(), "the gamepad binds");
}

// The comparison is exact and the names are lower case, so the word must be lower-cased first, as
// read_file does.
int index_of(const char* const* names, int count, const std::string& word) {
    for (int i = 0; i < count; i++)
        if (word == names[i]) return i;
    return -1;
}

// Anything but these three words, an empty value included, counts as off.
bool flag_on(const std::string& value) {
    const std::string v = bind_lower(value);
    return v == "true" || v == "1" || v == "yes";
}

// Reads the file over the defaults; which camera keys it held goes to camera_seen.
bool read_file(const char* path, bool camera_seen[kNesCameraKeys]) {
    std::vector<std::string> lines;
    if (!bind_read_lines(path, kLineMax, &lines)) return false;
    std::string section;
    for (const std::string& raw : lines) {
        const std::string line = bind_trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // For "[player1]" the bracket closes at 8, so 7 characters from position 1 give
            // "player1". Without a closing bracket the section is empty, and the keys below it are
            // ignored until the next header.
            section = close == std::string::npos ? "" : bind_lower(line.substr(1, close - 1));
            continue;
        }
        // The split is at the first equals sign, so the key whose own name is "=" survives: "a =
        // =" gives key "a" and value "=".
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = bind_lower(bind_trim(line.substr(0, eq)));
        const std::string value = bind_trim(line.substr(eq + 1));
        if (section == "player1" || section == "player2") {
            const int b = index_of(kNesButtonNames, kNesButtons, key);
            // The comparison serves as the row index: 0 for player1, 1 for player2. A name that
            // cannot be resolved stores 0, which unbinds the button instead of leaving its
            // default. When a key is repeated, the last line wins.
            if (b >= 0) s_nes_keys[section == "player2"][b] = nes_key_from_name(value.c_str());
        } else if (section == "zapper") {
            if (key == "mouse") s_nes_zapper_mouse = flag_on(value);
            if (key == "crosshair") s_nes_zapper_crosshair = flag_on(value);
        } else if (section == "camera") {
            const int i = index_of(kNesCameraNames, kNesCameraKeys, key);
            if (i >= 0) {
                s_nes_camera[i] = nes_key_from_name(value.c_str());
                // Marked even if the name resolved to 0, so that a camera key deliberately set to
                // "None" is not overwritten with its default by mvu_nes_binds_init.
                camera_seen[i] = true;
            }
        }
    }
    return true;
}

void ensure_loaded(const char* path) {
    // One load serves all later calls. A different path afterwards does not cause a new read; it
    // just decides which file a setter writes to.
    if (!s_nes_binds_init) mvu_nes_binds_init(path);
}

void write_key(const char* path, const char* section, const char* key, int32_t code) {
    launcher_ini_kv_write(path_or_default(path), section, key, key_name(code).c_str());
}

// Players count from 1 and buttons from 0, which is why the array accesses use player - 1 but the
// plain button.
bool valid_button(int player, int button) {
    return player >= 1 && player <= kNesPlayers && button >= 0 && button < kNesButtons;
}

std::string player_section(int player) { return "player" + std::to_string(player); }

}  // namespace

int32_t nes_key_from_name(const char* name) {
    if (!name || !name[0]) return 0;
    // SDL's names go first, so the names key_name writes resolve here. "None" matches neither SDL
    // nor an alias and ends as 0, which closes the round trip for an unbound key.
    const SDL_Scancode code = SDL_GetScancodeFromName(name);
    if (code != SDL_SCANCODE_UNKNOWN) return int32_t(code);
    static const struct {
        const char* alias;
        int32_t code;
    } kAliases[] = {{"enter", 40},  {"return", 40}, {"tab", 43},    {"space", 44},  {"lshift", 225}, {"rshift", 229},
                    {"lctrl", 224}, {"rctrl", 228}, {"backslash", 49}, {"escape", 41}, {"esc", 41},  {"backspace", 42}};
    // The aliases are stored in lower case, so "LShift" becomes "lshift" and yields 225.
    const std::string lower = bind_lower(name);
    for (const auto& a : kAliases)
        if (lower == a.alias) return a.code;
    return 0;
}

void mvu_nes_binds_init(const char* path) {
    path = path_or_default(path);
    // Defaults come before reading, because read_file touches just the entries the file names.
    std::memcpy(s_nes_keys, kDefaults, sizeof s_nes_keys);
    std::memcpy(s_nes_camera, kCameraDefaults, sizeof s_nes_camera);
    s_nes_zapper_mouse = s_nes_zapper_crosshair = 1;
    s_nes_binds_init = true;
    bool camera_seen[kNesCameraKeys] = {};
    if (read_file(path, camera_seen)) {
        for (int i = 0; i < kNesCameraKeys; i++)
            if (!camera_seen[i]) write_key(path, "camera", kNesCameraNames[i], s_nes_camera[i]);
        return;
    }
    struct stat st;
    // A file that exists but could not be read fails this test, so its content is not replaced by
    // the template.
    if (stat(path, &st) != 0) write_template(path);  // only a missing file gets the template
}

int32_t mvu_nes_binds_get(const char* path, int player, int button) {
    ensure_loaded(path);
    return valid_button(player, button) ? s_nes_keys[player - 1][button] : 0;
}

void mvu_nes_binds_set(const char* path, int player, int button, int32_t code) {
    ensure_loaded(path);
    if (!valid_button(player, button)) return;
    // Memory changes before the file and does not depend on the write's outcome, so the new key
    // counts for this session either way.
    s_nes_keys[player - 1][button] = code;
    write_key(path, player_section(player).c_str(), kNesButtonNames[button], code);
}

void mvu_nes_binds_reset(const char* path, int player) {
    ensure_loaded(path);
    if (player < 1 || player > kNesPlayers) return;
    // Goes through the setter, so each button becomes its own edit of the file and the other
    // player's section is untouched.
    for (int b = 0; b < kNesButtons; b++) mvu_nes_binds_set(path, player, b, kDefaults[player - 1][b]);
}

void mvu_nes_zapper_get(const char* path, int* mouse, int* crosshair) {
    ensure_loaded(path);
    if (mouse) *mouse = s_nes_zapper_mouse;
    if (crosshair) *crosshair = s_nes_zapper_crosshair;
}

void mvu_nes_zapper_set(const char* path, int mouse, int crosshair) {
    ensure_loaded(path);
    // Reduced to 0 or 1, so the getter hands back plain flags whatever non-zero value came in.
    s_nes_zapper_mouse = mouse != 0;
    s_nes_zapper_crosshair = crosshair != 0;
    launcher_ini_kv_write(path_or_default(path), "zapper", "mouse", flag_text(s_nes_zapper_mouse));
    launcher_ini_kv_write(path_or_default(path), "zapper", "crosshair", flag_text(s_nes_zapper_crosshair));
}

int32_t mvu_nes_camera_bind_get(const char* path, int index) {
    ensure_loaded(path);
    return index >= 0 && index < kNesCameraKeys ? s_nes_camera[index] : 0;
}

void mvu_nes_camera_bind_set(const char* path, int index, int32_t code) {
    ensure_loaded(path);
    if (index < 0 || index >= kNesCameraKeys) return;
    s_nes_camera[index] = code;
    write_key(path, "camera", kNesCameraNames[index], code);
}

void mvu_nes_camera_bind_reset(const char* path) {
    ensure_loaded(path);
    // As with the player reset, each key is written separately through its setter.
    for (int i = 0; i < kNesCameraKeys; i++) mvu_nes_camera_bind_set(path, i, kCameraDefaults[i]);
}
