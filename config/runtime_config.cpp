// The runtime block of game.toml, read by walking the setting rows (setting_rows.cpp) table by
// table. Tables are read in a fixed order and keys in row order within each, so the first bad key
// in that order is the one reported; the game's own file should fail loudly rather than start
// with a value nobody chose.
//
// Integer keys are range-checked as signed 64-bit values against non-negative bounds, so a
// negative number always fails, and the message shows the number the user wrote.
#include "config/runtime_block.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "config/config_values.h"
#include "config/setting_row.h"
#include "config/toml_fields.h"

namespace KrovanethV4 {

namespace {

// The refusal messages spell out this limit and the next one as plain text, 1..16 and 1..64, so a
// change here has to be made there too.
constexpr size_t kMaxWarmRoutes = 16;
constexpr size_t kMaxWarmRouteLbas = 64;
constexpr uint64_t kMaxLba = 0x7FFFFFFF;

// The row's own message is a format string known only at run time, so its placeholders are not
// checked when compiling. For a cut or lowered value the message shows the form that was checked.
[[noreturn]] void refuse(const SettingRow& row, const auto& value) {
    if (row.refusal) throw std::runtime_error(fmt::format(fmt::runtime(row.refusal), value));
    throw std::runtime_error(
        fmt::format("[{}] {} out of range ({}..{}): {}", row.table, row.key, row.lo, row.hi, value));
}

// One plain key: read with the library's own type check, refused by the row's rule, stored.
void read_game_value(const toml::value& table, const SettingRow& row, const std::filesystem::path& project_root,
                     RuntimeConfig* config) {
    // Hooks run before the presence test because their keys need not match the row's: the pad mode
    // hook reads six keys and the timing hook reads none.
    if (row.kind == SettingKind::Special) {
        row.read_game(table, row, config);
        return;
    }
    // An absent key leaves the default set in RuntimeConfig.
    if (!toml_has(table, row.key)) return;
    SettingValue value;
    switch (row.kind) {
    case SettingKind::Flag: value.number = toml::find<bool>(table, row.key); break;
    case SettingKind::Number: {
        int64_t number = toml::find<int64_t>(table, row.key);
        // Keeps the low 32 bits as a signed number, so 4294967297 becomes 1 and is then judged as
        // 1.
        if (row.flags & kSettingCut32) number = int32_t(number);
        if (!setting_number_accepted(row, number)) refuse(row, number);
        value.number = number;
        break;
    }
    case SettingKind::Word: {
        std::string text = toml_string(table, row.key);
        int32_t number = 0;
        if (!setting_word_value(row, text, &number)) refuse(row, text);
        value.number = number;
        break;
    }
    case SettingKind::Text:
        value.text = toml_string(table, row.key);
        // Lowering comes before the check, so the row's word list has to be in lower case to
        // match.
        if (row.flags & kSettingLowered) value.text = ascii_lower(value.text);
        if (!setting_text_accepted(row, value.text)) refuse(row, value.text);
        // Returning skips the store, so an empty text counts as an absent key. It still had to
        // pass the acceptance check above.
        if ((row.flags & kSettingNonEmpty) && value.text.empty()) return;
        break;
    case SettingKind::Path: value.text = read_path_field(table, row.key, project_root).string(); break;
    case SettingKind::Real: value.real = toml::find<double>(table, row.key); break;
    case SettingKind::Special: break;
    }
    // Reached only with an accepted value, since every refusal above throws.
    slot_store(row.game, config, value);
}

// Shared by the single table and the array; the label tells the user which one failed. The route
// is built locally and appended last, so a refused route never enters the list.
void read_warm_route(const toml::value& value, const std::string& label, RuntimeConfig* config) {
    (void)value.as_table();  // the library's type error for anything else
    if (!toml_has(value, "arm_lba") || !toml_has(value, "lbas"))
        throw std::runtime_error(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    int64_t arm = toml::find<int64_t>(value, "arm_lba");
    // The unsigned cast lets one comparison refuse both ends: -1 turns into 2^64-1, far above
    // kMaxLba. The message prints the signed number.
    if (uint64_t(arm) > kMaxLba) throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = uint32_t(arm);
    const toml::array& lbas = toml::find(value, "lbas").as_array();
    // The duplicate test below calls front() on the list, which needs at least one entry.
    if (lbas.empty() || lbas.size() > kMaxWarmRouteLbas)
        throw std::runtime_error(label + " lbas must contain 1..64 entries");
    for (const toml::value& entry : lbas) {
        int64_t lba = entry.as_integer();
        if (uint64_t(lba) > kMaxLba) throw std::runtime_error(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(uint32_t(lba));
    }
    if (toml_has(value, "instant_max_per_frame")) {
        int64_t rate = toml::find<int64_t>(value, "instant_max_per_frame");
        // Zero fails the first half; a negative rate wraps to a huge number and fails the second.
        // Without the key the rate stays at 32.
        if (uint64_t(rate) < 1 || uint64_t(rate) > 4096)
            throw std::runtime_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, rate));
        route.instant_max_per_frame = uint32_t(rate);
    }
    // Two routes clash when both the arm sector and the first LBA match; the rest of the list and
    // the rate do not count. With arm 100, lists 200,201 and 200,300 clash, while 201,200 is
    // accepted. Routes from the deprecated table are compared too, as both forms fill the same
    // list.
    for (const RuntimeConfig::WarmCdRoute& other : config->warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            throw std::runtime_error(
                fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    config->warm_cd_routes.push_back(std::move(route));
}

// The capture directory is joined to the project root later, so it must not leave the project.
void check_persist_dir(const std::string& dir) {
    constexpr std::string_view field = "runtime.overlay_capture_persist_dir";
    // C file functions stop at a NUL, so the path they open could differ from the one checked
    // here.
    if (dir.find('\0') != std::string::npos)
        throw std::runtime_error(fmt::format("{} must not contain a NUL byte", field));
    // A drive letter is refused even with no slash after it, as in "C:cache", which Windows
    // resolves against that drive's current directory.
    bool drive =
        dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
    if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\' || drive))
        throw std::runtime_error(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    // Walks the components between separators of either kind. For "a/.." the first pass compares
    // "a", then start is 2 and the second pass finds "..". A trailing slash gives one last empty
    // component at start == size, which compare still allows.
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        // Whole components are compared, so "..cache" passes, while "a/../b" is refused although
        // it would end up inside the project.
        if (dir.compare(start, end - start, "..") == 0)
            throw std::runtime_error(fmt::format("{} must stay inside the project", field));
        start = end + 1;
    }
}

}  // namespace

void read_game_languages(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    // A value that is not an array is ignored, and so are entries that are not tables or lack a
    // code; none of these is an error.
    if (!toml_has(table, row.key) || !toml::find(table, row.key).is_array()) return;
    for (const toml::value& entry : toml::find(table, row.key).as_array()) {
        if (!entry.is_table() || !entry.contains("code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = toml_string(entry, "code");
        option.label = toml_has(entry, "label") ? toml_string(entry, "label") : option.code;
        if (!option.code.empty()) config->languages.push_back(std::move(option));
    }
}

void read_game_warm_route(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    if (!toml_has(table, row.key)) return;
    // Printed before the route is read, so the warning appears even when the route is then
    // refused.
    std::fputs("krovaneth: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n", stderr);
    read_warm_route(toml::find(table, row.key), "[runtime.warm_cd_route]", config);
}

void read_game_warm_routes(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    if (!toml_has(table, row.key)) return;
    const toml::value& routes = toml::find(table, row.key);
    // An empty array is an error; a game without routes leaves the key out. The array test comes
    // first because as_array throws the library's own type error on anything else.
    if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > kMaxWarmRoutes)
        throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
    const toml::array& entries = routes.as_array();
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_table()) throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
        read_warm_route(entries[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), config);
    }
}

void read_game_persist_dir(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    if (!toml_has(table, row.key)) return;
    std::string dir = toml_string(table, row.key);
    check_persist_dir(dir);
    // Stored as written, still relative to the project.
    config->overlay_capture_persist_dir = dir;
}

void read_game_native_block(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    if (toml_has(table, row.key))
        config->overlay_native_block = read_hex_list(table, row.key, "runtime.overlay_native_block");
}

void note_game_timing_table(const toml::value&, const SettingRow&, RuntimeConfig* config) {
    // Set as soon as the table exists, even an empty one, so a table holding only default values
    // can be told from none.
    config->has_tolvani_timing = true;
}

void read_game_aspect_ratio(const toml::value& table, const SettingRow& row, RuntimeConfig* config) {
    if (!toml_has(table, row.key)) return;
    std::string ratio = toml_string(table, row.key);
    if (!parse_aspect_ratio(ratio, &config->aspect_num, &config->aspect_den))
        throw std::runtime_error(fmt::format(
            "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
            "\"16:9\"): {}",
            ratio));
}

// Later keys overwrite earlier ones, so a player's own key beats the default for both players.
void read_game_pad_modes(const toml::value& table, const SettingRow&, RuntimeConfig* config) {
    auto set_modes = [config](int first, int last, int mode) {
        for (int p = first; p <= last; ++p) config->pad_mode[size_t(p)] = mode;
        config->pad_modes_set = true;
    };
    // Each pair is an inclusive range of pad_mode indexes, 0 being player 1. Precedence follows
    // these lists and not the order in game.toml, and every mode key comes after every analog key:
    // with p1_analog = false and default_mode = "analog", player 1 is first set to 2 and ends at
    // 1.
    const std::pair<const char*, std::pair<int, int>> analog_keys[] = {
        {"default_analog", {0, 1}}, {"p1_analog", {0, 0}}, {"p2_analog", {1, 1}}};
    for (const auto& [key, players] : analog_keys)
        if (toml_has(table, key)) set_modes(players.first, players.second, toml::find<bool>(table, key) ? 1 : 2);
    const std::pair<const char*, std::pair<int, int>> mode_keys[] = {
        {"default_mode", {0, 1}}, {"p1_mode", {0, 0}}, {"p2_mode", {1, 1}}};
    // An unknown word falls back to 1, analog, and still marks the modes as set; "hybrid" throws.
    for (const auto& [key, players] : mode_keys)
        if (toml_has(table, key))
            set_modes(players.first, players.second, pad_mode_from_string(toml_string(table, key), 1));
}

void read_game_pad_devices(const toml::value& table, const SettingRow&, RuntimeConfig* config) {
    // kDevKeys must have a key for each element of pad_device.
    for (size_t p = 0; p < config->pad_device.size(); ++p) {
        const char* key = kDevKeys[p];
        if (!toml_has(table, key)) continue;
        std::string device = toml_string(table, key);
        if (!device.empty()) config->pad_device[p].set(device);
    }
}

int pad_mode_from_string(const std::string& text, int fallback) {
    std::string word = ascii_lower(text);
    if (word == "analog") return 1;
    if (word == "digital") return 2;
    if (word == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

// The result is built in a local, so a throw hands the caller no half-read configuration.
RuntimeConfig parse_runtime_block(const toml::value& document, const std::filesystem::path& project_root) {
    RuntimeConfig config;
    for (const char* name : game_setting_tables()) {
        if (!toml_has(document, name)) continue;
        const toml::value& table = toml::find(document, name);
        // All rows are scanned for each table and matched by the text of the name, not by pointer.
        // Row order therefore matters only within a table.
        for (const SettingRow& row : setting_rows())
            if (std::string_view(row.table) == name && setting_row_reads_game(row))
                read_game_value(table, row, project_root, &config);
    }
    return config;
}

}  // namespace KrovanethV4
