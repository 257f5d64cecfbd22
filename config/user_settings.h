// settings.toml: what the user chose in the launcher. It lives next to the executable, is laid
// over game.toml and under the command line. The reader is forgiving: a missing, mistyped or
// unaccepted key is dropped silently and its field stays absent, so start-up copies only the
// present fields; only a file that is not TOML at all is reported, through parse_error. Each key's
// table, rule, column in the written file and field are one row in setting_rows.cpp.
//
// Both writers replace their file atomically and edit an existing one in place, at the positions
// the TOML parser reports (config/toml_edit.h); neither replaces a file that does not parse or
// that cannot be edited faithfully: the user's file is theirs to mend, not ours to overwrite.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "config/config_setting.h"

namespace KrovanethV4 {

constexpr int kSettingsPlayers = 5;
extern const char* const kDevKeys[kSettingsPlayers];
extern const char* const kAnalogKeys[kSettingsPlayers];
extern const char* const kModeKeys[kSettingsPlayers];
extern const char* const kDzKeys[kSettingsPlayers];

struct UserSettings {
    bool parse_error = false;  // the file exists but is not valid TOML, or cannot be read at all
    // Why the file cannot be read at all (a folder, a pipe, a device, no permission), one line; empty
    // when it was read (a parse_error is then a TOML syntax error).
    std::string unreadable;
    Setting<int32_t> renderer{false, 1};
    Setting<int32_t> supersampling{false, 1};
    Setting<int32_t> window_width{false, 1280};
    Setting<int32_t> antialiasing{false, 1};  // 0 off, 1 on, or the factor 2, 4 or 8
    Setting<int32_t> texture_filtering{false, 0};
    Setting<int32_t> fmv_filter{false, 0};
    Setting<bool> geometry_correction{false, false};
    Setting<bool> perspective_texturing{false, false};
    Setting<int32_t> crt_filter{false, 0};
    Setting<bool> auto_skip_fmv{false, false};
    Setting<bool> turbo_loads{false, false};  // read only so that start-up can warn; never written
    Setting<bool> fast_boot{false, false};
    Setting<bool> bios_hle{false, false};
    Setting<int32_t> fullscreen{false, 0};
    Setting<bool> low_latency_input{false, true};
    Setting<int32_t> vsync{false, 1};
    Setting<bool> frame_interpolation{false, false};
    Setting<int32_t> frame_interpolation_fps{false, 0};
    Setting<bool> skip_launcher{false, false};
    Setting<std::string> player_name;
    Setting<std::string> lobby_url;
    Setting<std::string> lan_broadcast;
    Setting<std::string> address_echo;
    Setting<std::string> stun_server;
    Setting<int32_t> aspect_num{false, 4};  // set together with aspect_den
    Setting<int32_t> aspect_den{false, 3};
    Setting<bool> adaptive_view{false, false};
    Setting<int32_t> rewind_depth{false, 50};
    Setting<int32_t> rewind_interval{false, 15};
    Setting<int32_t> rewind_pad{false, 1272};
    Setting<int32_t> save_state_menu_pad{false, 2040};
    Setting<bool> spu_hq{false, false};
    Setting<int32_t> frequency{false, 44100};
    Setting<int32_t> volume{false, 100};  // output volume in percent, 0..100
    Setting<std::filesystem::path> bios_path;
    Setting<std::filesystem::path> disc_path;
    Setting<std::filesystem::path> memcard_dir;
    Setting<std::filesystem::path> memcard_card1;
    Setting<std::filesystem::path> memcard_card2;
    Setting<bool> memcard_enable1{false, true};
    Setting<bool> memcard_enable2{false, true};
    std::array<Setting<std::string>, kSettingsPlayers> pad_device{
        {{false, "keyboard"}, {false, "none"}, {false, "none"}, {false, "none"}, {false, "none"}}};
    std::array<Setting<int32_t>, kSettingsPlayers> pad_mode{
        {{false, 1}, {false, 1}, {false, 1}, {false, 1}, {false, 1}}};
    std::array<Setting<int32_t>, kSettingsPlayers> pad_deadzone{
        {{false, 3277}, {false, 3277}, {false, 3277}, {false, 3277}, {false, 3277}}};
    Setting<int32_t> deadzone{false, 3277};
    Setting<bool> multitap{false, true};
    Setting<bool> multitap_analog{false, true};
    Setting<std::string> language{false, "en"};
    Setting<std::string> tolvani_mode{false, "stock"};
    Setting<int32_t> tolvani_extra_early{false, 0};
    Setting<int32_t> tolvani_extra_late{false, 0};
};

// Defaults when the file is missing; defaults with parse_error when it exists but cannot be read
// or parsed. Never throws for anything in the file.
UserSettings load_user_settings(const std::filesystem::path& path);

// Writes the present fields: a new file whole, an existing one edited in place (see
// config/toml_edit.h). False with the one-line reason in *why (may be null) when the file could not
// be written, when an existing file there does not parse as settings (it is left for the user to
// mend) or cannot be edited faithfully; the old file is then kept as it was.
bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings, std::string* why = nullptr);

// "analog" and "hybrid" 1, "digital" 2 (any case); any other word gives `fallback`.
int pad_mode_from_settings_string(const std::string& text, int fallback);
// "digital" for 2, "analog" otherwise.
const char* pad_mode_to_string(int mode);

// Sets `key` = value in game.toml's [controller] table, editing the text in place so that the
// rest of the file, comments included, is kept. False with the one-line reason in *why (may be
// null) for a null or empty key, a file that exists but cannot be read or edited faithfully, or a
// failed write; the file is then as it was.
bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value,
                                      std::string* why = nullptr);

}  // namespace KrovanethV4
