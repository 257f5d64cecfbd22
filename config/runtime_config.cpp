// The runtime block of game.toml. Tables are read in a fixed order and keys in a fixed order
// within each, so the first bad key in that order is the one reported; the game's own file should
// fail loudly rather than start with a value nobody chose.
//
// Integer keys are range-checked as unsigned 64-bit values, so a negative number always fails,
// and the message shows it as the signed number the user wrote.
#include "config/runtime_block.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "config/config_values.h"
#include "config/toml_fields.h"

namespace KrovanethV4 {

namespace {

constexpr size_t kMaxWarmRoutes = 16;
constexpr size_t kMaxWarmRouteLbas = 64;
constexpr uint64_t kMaxLba = 0x7FFFFFFF;

bool read_bool(const toml::value& table, const char* key) { return toml::find<bool>(table, key); }

// `message` holds one {} for the value.
int64_t read_integer_in(const toml::value& table, const char* key, uint64_t lo, uint64_t hi, const char* message) {
    int64_t value = toml::find<int64_t>(table, key);
    if (uint64_t(value) < lo || uint64_t(value) > hi)
        throw std::runtime_error(fmt::format(fmt::runtime(message), value));
    return value;
}

void read_bool_into(const toml::value& table, const char* key, bool* out) {
    if (toml_has(table, key)) *out = read_bool(table, key);
}

// A word from a fixed list, compared exactly; `message` holds one {} for the text.
int32_t read_word(const toml::value& table, const char* key,
                  std::initializer_list<std::pair<const char*, int32_t>> words, const char* message) {
    std::string text = toml_string(table, key);
    for (const auto& [word, value] : words)
        if (text == word) return value;
    throw std::runtime_error(fmt::format(fmt::runtime(message), text));
}

void read_localization(const toml::value& table, RuntimeConfig* config) {
    if (toml_has(table, "language")) config->language = toml_string(table, "language");
    if (toml_has(table, "default")) config->language = toml_string(table, "default");
    if (!toml_has(table, "languages") || !toml::find(table, "languages").is_array()) return;
    for (const toml::value& entry : toml::find(table, "languages").as_array()) {
        if (!entry.is_table() || !entry.contains("code")) continue;
        RuntimeConfig::LanguageOption option;
        option.code = toml_string(entry, "code");
        option.label = toml_has(entry, "label") ? toml_string(entry, "label") : option.code;
        if (!option.code.empty()) config->languages.push_back(std::move(option));
    }
}

void read_warm_route(const toml::value& value, const std::string& label, RuntimeConfig* config) {
    (void)value.as_table();  // the library's type error for anything else
    if (!toml_has(value, "arm_lba") || !toml_has(value, "lbas"))
        throw std::runtime_error(label + " arm_lba and lbas are required");
    RuntimeConfig::WarmCdRoute route;
    int64_t arm = toml::find<int64_t>(value, "arm_lba");
    if (uint64_t(arm) > kMaxLba) throw std::runtime_error(fmt::format("{} arm_lba out of range: {}", label, arm));
    route.arm_lba = uint32_t(arm);
    const toml::array& lbas = toml::find(value, "lbas").as_array();
    if (lbas.empty() || lbas.size() > kMaxWarmRouteLbas)
        throw std::runtime_error(label + " lbas must contain 1..64 entries");
    for (const toml::value& entry : lbas) {
        int64_t lba = entry.as_integer();
        if (uint64_t(lba) > kMaxLba) throw std::runtime_error(fmt::format("{} LBA out of range: {}", label, lba));
        route.lbas.push_back(uint32_t(lba));
    }
    if (toml_has(value, "instant_max_per_frame")) {
        int64_t rate = toml::find<int64_t>(value, "instant_max_per_frame");
        if (uint64_t(rate) < 1 || uint64_t(rate) > 4096)
            throw std::runtime_error(fmt::format("{} instant_max_per_frame out of range (1..4096): {}", label, rate));
        route.instant_max_per_frame = uint32_t(rate);
    }
    for (const RuntimeConfig::WarmCdRoute& other : config->warm_cd_routes)
        if (other.arm_lba == route.arm_lba && other.lbas.front() == route.lbas.front())
            throw std::runtime_error(
                fmt::format("{} duplicates route arm {} / first LBA {}", label, route.arm_lba, route.lbas.front()));
    config->warm_cd_routes.push_back(std::move(route));
}

// The capture directory is joined to the project root later, so it must not leave the project.
void check_persist_dir(const std::string& dir) {
    constexpr std::string_view field = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos)
        throw std::runtime_error(fmt::format("{} must not contain a NUL byte", field));
    bool drive =
        dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'A' && dir[0] <= 'Z') || (dir[0] >= 'a' && dir[0] <= 'z'));
    if (!dir.empty() && (dir[0] == '/' || dir[0] == '\\' || drive))
        throw std::runtime_error(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0)
            throw std::runtime_error(fmt::format("{} must stay inside the project", field));
        start = end + 1;
    }
}

void read_runtime(const toml::value& table, const std::filesystem::path& project_root, RuntimeConfig* config) {
    if (toml_has(table, "language")) config->language = toml_string(table, "language");
    if (toml_has(table, "debug_port"))
        config->debug_port.set(uint16_t(
            read_integer_in(table, "debug_port", 0, 65535, "[runtime] debug_port out of range (0..65535): {}")));
    if (toml_has(table, "window_title")) config->window_title.set(toml_string(table, "window_title"));
    if (toml_has(table, "controller")) {
        std::string controller = ascii_lower(toml_string(table, "controller"));
        if (controller != "digital" && controller != "dualshock")
            throw std::runtime_error(
                fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", controller));
        config->controller.set(controller);
    }
    if (toml_has(table, "memcard_dir")) config->memcard_dir.set(read_path_field(table, "memcard_dir", project_root));
    if (toml_has(table, "disc_speed")) config->disc_speed.set(toml_string(table, "disc_speed"));
    if (toml_has(table, "instant_max_per_frame"))
        config->instant_max_per_frame.set(uint32_t(read_integer_in(
            table, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame out of range (1..4096): {}")));
    if (toml_has(table, "warm_cd_route")) {
        std::fputs("krovaneth: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        read_warm_route(toml::find(table, "warm_cd_route"), "[runtime.warm_cd_route]", config);
    }
    if (toml_has(table, "warm_cd_routes")) {
        const toml::value& routes = toml::find(table, "warm_cd_routes");
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > kMaxWarmRoutes)
            throw std::runtime_error("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        const toml::array& entries = routes.as_array();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (!entries[i].is_table()) throw std::runtime_error("[[runtime.warm_cd_routes]] entries must be tables");
            read_warm_route(entries[i], fmt::format("[[runtime.warm_cd_routes]] entry {}", i), config);
        }
    }
    read_bool_into(table, "fast_boot", &config->fast_boot);
    read_bool_into(table, "openbios", &config->openbios);
    read_bool_into(table, "bios_hle", &config->bios_hle);
    read_bool_into(table, "bios_hle_keep_intro", &config->bios_hle_keep_intro);
    read_bool_into(table, "hle_scheduler", &config->hle_scheduler);
    read_bool_into(table, "overlay_cache", &config->overlay_cache);
    read_bool_into(table, "overlay_capture_history", &config->overlay_capture_history);
    if (toml_has(table, "overlay_capture_persist_dir")) {
        std::string dir = toml_string(table, "overlay_capture_persist_dir");
        check_persist_dir(dir);
        config->overlay_capture_persist_dir = dir;
    }
    if (toml_has(table, "turbo_loads")) config->turbo_loads.set(read_bool(table, "turbo_loads"));
    if (toml_has(table, "offer_turbo_loads")) config->offer_turbo_loads.set(read_bool(table, "offer_turbo_loads"));
    read_bool_into(table, "turbo_audio_sink", &config->turbo_audio_sink);
    read_bool_into(table, "idle_skip", &config->idle_skip);
    for (auto [key, field] : {std::pair{"overlay_autocompile_cmd", &config->overlay_autocompile_cmd},
                              std::pair{"overlay_autocompile_cmd_tcc", &config->overlay_autocompile_cmd_tcc}}) {
        if (!toml_has(table, key)) continue;
        std::string command = toml_string(table, key);
        if (!command.empty()) field->set(command);
    }
    if (toml_has(table, "overlay_backend")) config->overlay_backend = toml_string(table, "overlay_backend");
    if (toml_has(table, "overlay_native_block"))
        config->overlay_native_block = read_hex_list(table, "overlay_native_block", "runtime.overlay_native_block");
}

void read_tolvani_timing(const toml::value& table, RuntimeConfig* config) {
    config->has_tolvani_timing = true;
    if (toml_has(table, "mode")) config->tolvani_mode = ascii_lower(toml_string(table, "mode"));
    for (auto [key, field] : {std::pair{"extra_early", &config->tolvani_extra_early},
                              std::pair{"extra_late", &config->tolvani_extra_late}}) {
        if (!toml_has(table, key)) continue;
        int64_t value = toml::find<int64_t>(table, key);
        if (uint64_t(value) > 60)
            throw std::runtime_error(fmt::format("[tolvani_timing] {} out of range (0..60): {}", key, value));
        *field = int32_t(value);
    }
}

void read_video(const toml::value& table, RuntimeConfig* config) {
    if (toml_has(table, "supersampling"))
        config->supersampling =
            int32_t(read_integer_in(table, "supersampling", 1, 4, "[video] supersampling out of range (1..4): {}"));
    if (toml_has(table, "window_width"))
        config->window_width = int32_t(
            read_integer_in(table, "window_width", 640, 7680, "[video] window_width out of range (640..7680): {}"));
    read_bool_into(table, "antialiasing", &config->antialiasing);
    if (toml_has(table, "texture_filtering"))
        config->texture_filtering = read_word(table, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}},
                                              "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}");
    if (toml_has(table, "fmv_filter"))
        config->fmv_filter =
            read_word(table, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}},
                      "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}");
    if (toml_has(table, "renderer"))
        config->renderer = read_word(table, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}},
                                     "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}");
    read_bool_into(table, "offer_vulkan", &config->offer_vulkan);
    read_bool_into(table, "geometry_correction", &config->geometry_correction);
    read_bool_into(table, "perspective_texturing", &config->perspective_texturing);
    read_bool_into(table, "pgxp_cpu_mode", &config->pgxp_cpu_mode);
    if (toml_has(table, "pgxp_tolerance")) config->pgxp_tolerance = toml::find<double>(table, "pgxp_tolerance");
    if (toml_has(table, "crt_filter"))
        config->crt_filter =
            read_word(table, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}},
                      "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}");
    read_bool_into(table, "auto_skip_fmv", &config->auto_skip_fmv);
    read_bool_into(table, "offer_skip_fmv", &config->offer_skip_fmv);
    for (auto [key, field] : {std::pair{"fmv_skip_total_table", &config->fmv_skip_total_table},
                              std::pair{"fmv_skip_movie_id", &config->fmv_skip_movie_id},
                              std::pair{"fmv_skip_end_total", &config->fmv_skip_end_total}})
        if (toml_has(table, key)) *field = int32_t(toml::find<int64_t>(table, key));
    read_bool_into(table, "fmv_skip_no_xa", &config->fmv_skip_no_xa);
    if (toml_has(table, "fmv_skip_no_xa_hold")) {
        int32_t hold = int32_t(toml::find<int64_t>(table, "fmv_skip_no_xa_hold"));
        if (hold < 4 || hold > 3600)
            throw std::runtime_error("[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks");
        config->fmv_skip_no_xa_hold = hold;
    }
    read_bool_into(table, "low_latency_input", &config->low_latency_input);
    if (toml_has(table, "vsync"))
        config->vsync =
            read_word(table, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}},
                      "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}");
    read_bool_into(table, "frame_interpolation", &config->frame_interpolation);
    if (toml_has(table, "frame_interpolation_fps")) {
        int32_t fps = int32_t(toml::find<int64_t>(table, "frame_interpolation_fps"));
        if (fps != 0 && fps < 90)
            throw std::runtime_error("[video] frame_interpolation_fps must be 0 (display) or >= 90");
        config->frame_interpolation_fps = fps;
    }
    read_bool_into(table, "offer_frame_interpolation", &config->offer_frame_interpolation);
    if (toml_has(table, "aspect_ratio")) {
        std::string ratio = toml_string(table, "aspect_ratio");
        if (!parse_aspect_ratio(ratio, &config->aspect_num, &config->aspect_den))
            throw std::runtime_error(fmt::format(
                "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", "
                "\"16:9\"): {}",
                ratio));
    }
}

void read_audio(const toml::value& table, RuntimeConfig* config) {
    if (toml_has(table, "buffer_ms"))
        config->buffer_ms =
            int32_t(read_integer_in(table, "buffer_ms", 30, 500, "[audio] buffer_ms out of range (30..500): {}"));
    read_bool_into(table, "spu_hq", &config->spu_hq);
}

// Later keys overwrite earlier ones, so a player's own key beats the default for both players.
void read_controller(const toml::value& table, RuntimeConfig* config) {
    auto set_modes = [config](int first, int last, int mode) {
        for (int p = first; p <= last; ++p) config->pad_mode[size_t(p)] = mode;
        config->pad_modes_set = true;
    };
    const std::pair<const char*, std::pair<int, int>> analog_keys[] = {
        {"default_analog", {0, 1}}, {"p1_analog", {0, 0}}, {"p2_analog", {1, 1}}};
    for (const auto& [key, players] : analog_keys)
        if (toml_has(table, key)) set_modes(players.first, players.second, read_bool(table, key) ? 1 : 2);
    const std::pair<const char*, std::pair<int, int>> mode_keys[] = {
        {"default_mode", {0, 1}}, {"p1_mode", {0, 0}}, {"p2_mode", {1, 1}}};
    for (const auto& [key, players] : mode_keys)
        if (toml_has(table, key))
            set_modes(players.first, players.second, pad_mode_from_string(toml_string(table, key), 1));
    for (size_t p = 0; p < 2; ++p) {
        const char* key = p == 0 ? "p1_device" : "p2_device";
        if (!toml_has(table, key)) continue;
        std::string device = toml_string(table, key);
        if (!device.empty()) config->pad_device[p].set(device);
    }
    read_bool_into(table, "lock_mode", &config->lock_mode);
    read_bool_into(table, "lock_device", &config->lock_device);
    if (toml_has(table, "deadzone"))
        config->deadzone.set(
            int32_t(read_integer_in(table, "deadzone", 0, 32767, "[controller] deadzone out of range (0..32767): {}")));
    if (toml_has(table, "multitap_port"))
        config->multitap_port.set(int32_t(
            read_integer_in(table, "multitap_port", 1, 2, "[controller] multitap_port must be 1 or 2, got {}")));
    if (toml_has(table, "multitap_analog")) config->multitap_analog.set(read_bool(table, "multitap_analog"));
    read_bool_into(table, "legacy_pad_config", &config->legacy_pad_config);
    if (toml_has(table, "anti_deadzone"))
        config->anti_deadzone.set(int32_t(read_integer_in(table, "anti_deadzone", 0, 32767,
                                                          "[controller] anti_deadzone out of range (0..32767): {}")));
}

}  // namespace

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

RuntimeConfig parse_runtime_block(const toml::value& document, const std::filesystem::path& project_root) {
    RuntimeConfig config;
    if (toml_has(document, "localization")) read_localization(toml::find(document, "localization"), &config);
    if (toml_has(document, "runtime")) read_runtime(toml::find(document, "runtime"), project_root, &config);
    if (toml_has(document, "tolvani_timing")) read_tolvani_timing(toml::find(document, "tolvani_timing"), &config);
    if (toml_has(document, "video")) read_video(toml::find(document, "video"), &config);
    if (toml_has(document, "audio")) read_audio(toml::find(document, "audio"), &config);
    if (toml_has(document, "controller")) read_controller(toml::find(document, "controller"), &config);
    return config;
}

}  // namespace KrovanethV4
