// settings.toml reader. Each key is judged on its own: a wrong type, a value out of range or a
// word not in the list leaves that one field absent and the read goes on. A file that is there
// but is not TOML yields the defaults and parse_error, so that start-up can tell the user and no
// one overwrites it.
#include <algorithm>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <system_error>
#include <utility>

#include "config/config_file.h"
#include "config/config_values.h"
#include "config/toml_document.h"
#include "config/user_settings.h"

namespace KrovanethV4 {

const char* const kDevKeys[kSettingsPlayers] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kAnalogKeys[kSettingsPlayers] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[kSettingsPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[kSettingsPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                               "p5_deadzone"};

namespace {

constexpr int64_t kMaxPadBinding = 2098151;  // 1000 plus the largest 21-bit button mask
constexpr int64_t kMaxDeadzone = 32767;

const toml::value* find_key(const toml::value& table, const char* key) {
    const toml::table& entries = table.as_table();
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

// A table bound to some other kind of value is skipped like any mistyped key.
const toml::value* find_table(const toml::value& document, const char* key) {
    const toml::value* value = find_key(document, key);
    return value && value->is_table() ? value : nullptr;
}

void read_bool(const toml::value& table, const char* key, Setting<bool>* out) {
    const toml::value* value = find_key(table, key);
    if (value && value->is_boolean()) out->set(value->as_boolean());
}

std::optional<int64_t> read_integer(const toml::value& table, const char* key) {
    const toml::value* value = find_key(table, key);
    if (!value || !value->is_integer()) return std::nullopt;
    return value->as_integer();
}

void read_int_in(const toml::value& table, const char* key, int64_t lo, int64_t hi, Setting<int32_t>* out) {
    std::optional<int64_t> value = read_integer(table, key);
    if (value && *value >= lo && *value <= hi) out->set(int32_t(*value));
}

std::optional<std::string> read_text(const toml::value& table, const char* key) {
    const toml::value* value = find_key(table, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string().str;
}

template <typename T>
void read_nonempty_text(const toml::value& table, const char* key, Setting<T>* out) {
    std::optional<std::string> text = read_text(table, key);
    if (text && !text->empty()) out->set(T(*text));
}

void read_word(const toml::value& table, const char* key, std::initializer_list<std::pair<const char*, int32_t>> words,
               Setting<int32_t>* out) {
    std::optional<std::string> text = read_text(table, key);
    if (!text) return;
    for (const auto& [word, value] : words)
        if (*text == word) {
            out->set(value);
            return;
        }
}

// The nearest member; at an equal distance the smaller one.
int32_t snap_to(int32_t value, std::initializer_list<int32_t> members) {
    int32_t best = *members.begin();
    for (int32_t m : members)
        if (std::llabs(int64_t(value) - m) < std::llabs(int64_t(value) - best)) best = m;
    return best;
}

void read_video(const toml::value& t, UserSettings* s) {
    read_word(t, "renderer", {{"software", 0}, {"opengl", 1}, {"vulkan", 2}}, &s->renderer);
    read_int_in(t, "supersampling", 1, 4, &s->supersampling);
    read_int_in(t, "window_width", 640, 3840, &s->window_width);
    read_bool(t, "antialiasing", &s->antialiasing);
    read_word(t, "texture_filtering", {{"nearest", 0}, {"bilinear", 1}}, &s->texture_filtering);
    read_word(t, "fmv_filter", {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}}, &s->fmv_filter);
    read_bool(t, "geometry_correction", &s->geometry_correction);
    read_bool(t, "perspective_texturing", &s->perspective_texturing);
    read_word(t, "crt_filter", {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}}, &s->crt_filter);
    read_bool(t, "auto_skip_fmv", &s->auto_skip_fmv);
    read_bool(t, "turbo_loads", &s->turbo_loads);
    read_bool(t, "fast_boot", &s->fast_boot);
    read_bool(t, "bios_hle", &s->bios_hle);
    if (std::optional<int64_t> v = read_integer(t, "fullscreen")) {
        int32_t mode = int32_t(*v);
        s->fullscreen.set(mode >= 0 && mode <= 2 ? mode : 0);
    }
    read_bool(t, "low_latency_input", &s->low_latency_input);
    read_word(t, "vsync", {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}}, &s->vsync);
    read_bool(t, "frame_interpolation", &s->frame_interpolation);
    if (std::optional<int64_t> v = read_integer(t, "frame_interpolation_fps")) {
        int32_t fps = int32_t(*v);
        if (fps == 0 || fps >= 90) s->frame_interpolation_fps.set(fps);
    }
    if (std::optional<std::string> ratio = read_text(t, "aspect_ratio")) {
        int num = 0;
        int den = 0;
        if (parse_aspect_ratio(*ratio, &num, &den)) {
            s->aspect_num.set(num);
            s->aspect_den.set(den);
        }
    }
    read_bool(t, "adaptive_view", &s->adaptive_view);
    if (std::optional<int64_t> v = read_integer(t, "rewind_depth"))
        s->rewind_depth.set(snap_to(int32_t(*v), {50, 100, 150, 200}));
    if (std::optional<int64_t> v = read_integer(t, "rewind_interval"))
        s->rewind_interval.set(snap_to(int32_t(*v), {1, 4, 8, 12, 15}));
}

void read_memcard(const toml::value& t, UserSettings* s) {
    read_nonempty_text(t, "dir", &s->memcard_dir);
    read_nonempty_text(t, "card1", &s->memcard_card1);
    read_nonempty_text(t, "card2", &s->memcard_card2);
    read_bool(t, "enable1", &s->memcard_enable1);
    read_bool(t, "enable2", &s->memcard_enable2);
}

void read_tolvani_timing(const toml::value& t, UserSettings* s) {
    if (std::optional<std::string> mode = read_text(t, "mode")) {
        std::string lowered = ascii_lower(*mode);
        for (const char* word : {"stock", "off", "medium", "permissive", "easy", "custom"})
            if (lowered == word) s->tolvani_mode.set(lowered);
    }
    read_int_in(t, "extra_early", 0, 60, &s->tolvani_extra_early);
    read_int_in(t, "extra_late", 0, 60, &s->tolvani_extra_late);
}

// A player's mode key is read after the analog key, so it wins; the shared dead zone comes last
// and fills in every player that has none of its own.
void read_controller(const toml::value& t, UserSettings* s) {
    for (int p = 0; p < kSettingsPlayers; ++p) {
        read_nonempty_text(t, kDevKeys[p], &s->pad_device[p]);
        const toml::value* analog = find_key(t, kAnalogKeys[p]);
        if (analog && analog->is_boolean()) s->pad_mode[p].set(analog->as_boolean() ? 1 : 2);
        if (std::optional<std::string> mode = read_text(t, kModeKeys[p]))
            s->pad_mode[p].set(pad_mode_from_settings_string(*mode, 1));
        read_int_in(t, kDzKeys[p], 0, kMaxDeadzone, &s->pad_deadzone[p]);
    }
    read_bool(t, "multitap", &s->multitap);
    read_bool(t, "multitap_analog", &s->multitap_analog);
    read_int_in(t, "deadzone", 0, kMaxDeadzone, &s->deadzone);
    if (s->deadzone.present)
        for (Setting<int32_t>& dz : s->pad_deadzone)
            if (!dz.present) dz.set(s->deadzone.value);
}

void read_settings_document(const toml::value& document, UserSettings* s) {
    if (const toml::value* t = find_table(document, "video")) read_video(*t, s);
    if (const toml::value* t = find_table(document, "audio")) {
        if (std::optional<int64_t> hz = read_integer(*t, "frequency"))
            if (*hz == 32000 || *hz == 32040 || *hz == 44100 || *hz == 48000) s->frequency.set(int32_t(*hz));
        read_bool(*t, "spu_hq", &s->spu_hq);
    }
    if (const toml::value* t = find_table(document, "hotkeys")) {
        read_int_in(*t, "rewind_pad", 0, kMaxPadBinding, &s->rewind_pad);
        read_int_in(*t, "save_state_menu_pad", 0, kMaxPadBinding, &s->save_state_menu_pad);
    }
    if (const toml::value* t = find_table(document, "launcher")) read_bool(*t, "skip_launcher", &s->skip_launcher);
    if (const toml::value* t = find_table(document, "netplay")) {
        read_nonempty_text(*t, "player_name", &s->player_name);
        read_nonempty_text(*t, "lobby_url", &s->lobby_url);
    }
    if (const toml::value* t = find_table(document, "bios")) read_nonempty_text(*t, "path", &s->bios_path);
    if (const toml::value* t = find_table(document, "disc")) read_nonempty_text(*t, "path", &s->disc_path);
    if (const toml::value* t = find_table(document, "memcard")) read_memcard(*t, s);
    if (const toml::value* t = find_table(document, "localization")) read_nonempty_text(*t, "language", &s->language);
    if (const toml::value* t = find_table(document, "tolvani_timing")) read_tolvani_timing(*t, s);
    if (const toml::value* t = find_table(document, "controller")) read_controller(*t, s);
}

}  // namespace

int pad_mode_from_settings_string(const std::string& text, int fallback) {
    std::string word = ascii_lower(text);
    if (word == "analog" || word == "hybrid") return 1;
    if (word == "digital") return 2;
    return fallback;
}

const char* pad_mode_to_string(int mode) { return mode == 2 ? "digital" : "analog"; }

UserSettings load_user_settings(const std::filesystem::path& path) {
    UserSettings settings;
    if (path.empty()) return settings;
    std::error_code ec;
    std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return settings;
    std::string text;
    std::string error;
    toml::value document;
    if (!read_config_file(path, &text, &error) || !parse_toml_text(text, path.string(), &document, &error)) {
        settings.parse_error = true;
        return settings;
    }
    read_settings_document(document, &settings);
    return settings;
}

}  // namespace KrovanethV4
