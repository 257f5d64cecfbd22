// Writers of the user's files: settings.toml from the record, and one controller boolean edited
// into game.toml's text. Both go through a temporary file and a rename, so a failed write keeps
// the previous file whole.
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/user_settings.h"

namespace KrovanethV4 {

namespace {

// A TOML basic string: quotes, backslashes and control characters escaped, so any text reads
// back as written.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{:04X}", unsigned(c));
            else
                out += char(c);
        }
    }
    return out + "\"";
}

void put_line(std::string& out, const std::string& text) { out += text + "\n"; }

void put_section(std::string& out, const char* name) { out += fmt::format("\n[{}]\n", name); }

// One "key = value" line, only for a present setting.
template <typename T>
void put_value(std::string& out, const std::string& key_and_gap, const Setting<T>& setting,
               std::string (*render)(const T&)) {
    if (setting.present) put_line(out, key_and_gap + render(setting.value));
}

std::string render_int(const int32_t& v) { return std::to_string(v); }
std::string render_bool(const bool& v) { return v ? "true" : "false"; }
std::string render_string(const std::string& v) { return quoted(v); }
std::string render_path(const std::filesystem::path& v) { return quoted(v.generic_string()); }
std::string render_renderer(const int32_t& v) {
    return quoted(std::string(v == 2 ? "vulkan" : v == 1 ? "opengl" : "software"));
}
std::string render_texture_filtering(const int32_t& v) { return quoted(std::string(v != 0 ? "bilinear" : "nearest")); }
std::string render_fmv_filter(const int32_t& v) {
    return quoted(std::string(v == 1 ? "bilinear" : v == 2 ? "sharp" : v == 0 ? "nearest" : "bicubic"));
}
std::string render_crt_filter(const int32_t& v) {
    return quoted(std::string(v == 1 ? "crt" : v == 2 ? "composite" : v == 3 ? "trinitron" : "raw"));
}
std::string render_vsync(const int32_t& v) {
    return quoted(std::string(v == 0 ? "immediate" : v < 0 ? "adaptive" : "on"));
}
std::string render_pad_mode(const int32_t& v) { return quoted(std::string(pad_mode_to_string(v))); }

std::string settings_text(const UserSettings& s) {
    std::string out;
    put_line(out, "# krovaneth user settings - written by the launcher. Safe to hand-edit.");
    put_line(out, "# Overrides the bundled game.toml; the command line overrides this file.");
    put_section(out, "video");
    put_value(out, "renderer          = ", s.renderer, render_renderer);
    put_value(out, "supersampling     = ", s.supersampling, render_int);
    put_value(out, "window_width      = ", s.window_width, render_int);
    put_value(out, "antialiasing      = ", s.antialiasing, render_bool);
    put_value(out, "texture_filtering = ", s.texture_filtering, render_texture_filtering);
    put_value(out, "fmv_filter        = ", s.fmv_filter, render_fmv_filter);
    put_value(out, "geometry_correction   = ", s.geometry_correction, render_bool);
    put_value(out, "perspective_texturing = ", s.perspective_texturing, render_bool);
    put_value(out, "crt_filter        = ", s.crt_filter, render_crt_filter);
    put_value(out, "auto_skip_fmv     = ", s.auto_skip_fmv, render_bool);
    put_value(out, "fast_boot         = ", s.fast_boot, render_bool);
    put_value(out, "bios_hle          = ", s.bios_hle, render_bool);
    put_value(out, "fullscreen        = ", s.fullscreen, render_int);
    put_value(out, "low_latency_input = ", s.low_latency_input, render_bool);
    put_value(out, "vsync             = ", s.vsync, render_vsync);
    put_value(out, "frame_interpolation = ", s.frame_interpolation, render_bool);
    put_value(out, "frame_interpolation_fps = ", s.frame_interpolation_fps, render_int);
    if (s.aspect_num.present || s.aspect_den.present)
        put_line(out, fmt::format("aspect_ratio      = \"{}:{}\"", s.aspect_num.value, s.aspect_den.value));
    put_value(out, "adaptive_view     = ", s.adaptive_view, render_bool);
    put_value(out, "rewind_depth      = ", s.rewind_depth, render_int);
    put_value(out, "rewind_interval   = ", s.rewind_interval, render_int);

    put_section(out, "audio");
    put_value(out, "frequency = ", s.frequency, render_int);
    put_value(out, "spu_hq = ", s.spu_hq, render_bool);

    if (s.rewind_pad.present || s.save_state_menu_pad.present) {
        put_section(out, "hotkeys");
        put_value(out, "rewind_pad = ", s.rewind_pad, render_int);
        put_value(out, "save_state_menu_pad = ", s.save_state_menu_pad, render_int);
    }
    if (s.skip_launcher.present) {
        put_section(out, "launcher");
        put_value(out, "skip_launcher = ", s.skip_launcher, render_bool);
    }
    bool has_name = s.player_name.present && !s.player_name.value.empty();
    bool has_lobby = s.lobby_url.present && !s.lobby_url.value.empty();
    if (has_name || has_lobby) {
        put_section(out, "netplay");
        if (has_name) put_line(out, "player_name = " + quoted(s.player_name.value));
        if (has_lobby) put_line(out, "lobby_url = " + quoted(s.lobby_url.value));
    }
    if (s.bios_path.present) {
        put_section(out, "bios");
        put_value(out, "path = ", s.bios_path, render_path);
    }
    if (s.disc_path.present) {
        put_section(out, "disc");
        put_value(out, "path = ", s.disc_path, render_path);
    }
    if (s.memcard_dir.present || s.memcard_card1.present || s.memcard_card2.present || s.memcard_enable1.present ||
        s.memcard_enable2.present) {
        put_section(out, "memcard");
        put_value(out, "dir     = ", s.memcard_dir, render_path);
        put_value(out, "card1   = ", s.memcard_card1, render_path);
        put_value(out, "card2   = ", s.memcard_card2, render_path);
        put_value(out, "enable1 = ", s.memcard_enable1, render_bool);
        put_value(out, "enable2 = ", s.memcard_enable2, render_bool);
    }
    bool any_controller = s.deadzone.present || s.multitap.present || s.multitap_analog.present;
    for (int p = 0; p < kSettingsPlayers; ++p)
        any_controller =
            any_controller || s.pad_device[p].present || s.pad_mode[p].present || s.pad_deadzone[p].present;
    if (any_controller) {
        put_section(out, "controller");
        for (int p = 0; p < kSettingsPlayers; ++p) {
            put_value(out, std::string(kDevKeys[p]) + " = ", s.pad_device[p], render_string);
            put_value(out, std::string(kModeKeys[p]) + "   = ", s.pad_mode[p], render_pad_mode);
            put_value(out, std::string(kDzKeys[p]) + " = ", s.pad_deadzone[p], render_int);
        }
        put_value(out, "multitap  = ", s.multitap, render_bool);
        put_value(out, "multitap_analog = ", s.multitap_analog, render_bool);
        // Player 1's own dead zone is the one the runtime applies when both are given.
        if (s.pad_deadzone[0].present)
            put_line(out, "deadzone  = " + render_int(s.pad_deadzone[0].value));
        else if (s.deadzone.present)
            put_line(out, "deadzone  = " + render_int(s.deadzone.value));
    }
    if (s.language.present) {
        put_section(out, "localization");
        put_value(out, "language = ", s.language, render_string);
    }
    if (s.tolvani_mode.present || s.tolvani_extra_early.present || s.tolvani_extra_late.present) {
        put_section(out, "tolvani_timing");
        put_value(out, "mode = ", s.tolvani_mode, render_string);
        put_value(out, "extra_early = ", s.tolvani_extra_early, render_int);
        put_value(out, "extra_late = ", s.tolvani_extra_late, render_int);
    }
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The line's text after its leading blanks and tabs.
std::string_view after_blanks(std::string_view line) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    return line.substr(i);
}

bool is_header(std::string_view line) { return after_blanks(line).starts_with('['); }

// "[controller]" and nothing else between the first brackets; "[[controller]]" is another thing.
bool is_controller_header(std::string_view line) {
    if (!is_header(line)) return false;
    size_t open = line.find('[');
    size_t close = line.find(']');
    return close != std::string_view::npos && close > open && line.substr(open + 1, close - open - 1) == "controller";
}

// `key` then blanks then '='. Any run of blanks counts: a line aligned with two spaces is still
// the key, and missing it would add the key a second time, which makes the file invalid TOML.
bool assigns_key(std::string_view line, std::string_view key) {
    std::string_view rest = after_blanks(line);
    if (!rest.starts_with(key)) return false;
    return after_blanks(rest.substr(key.size())).starts_with('=');
}

}  // namespace

bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings) {
    // A file the reader rejects holds the user's settings in a form we cannot carry over; writing
    // over it would lose them for good.
    if (load_user_settings(path).parse_error) return false;
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    return write_config_file_atomically(path, settings_text(settings));
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    std::string text;
    std::string error;
    std::error_code ec;
    bool missing = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
    // Only a missing file counts as empty: rewriting one we could not read would replace the
    // whole game description with a lone [controller] table.
    if (!missing && !read_config_file(path, &text, &error)) return false;

    const std::string new_line = std::string(key) + " = " + (value ? "true" : "false");
    const bool ended_with_lf = !text.empty() && text.back() == '\n';
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }

    size_t header = 0;
    while (header < lines.size() && !is_controller_header(lines[header])) ++header;
    bool ends_with_lf = ended_with_lf;
    if (header == lines.size()) {
        lines.insert(lines.end(), {"", "[controller]", new_line});
        ends_with_lf = true;
    } else {
        size_t body_end = header + 1;
        while (body_end < lines.size() && !is_header(lines[body_end])) ++body_end;
        bool replaced = false;
        size_t last_filled = header;
        for (size_t i = header + 1; i < body_end; ++i) {
            std::string_view rest = after_blanks(lines[i]);
            if (!rest.empty()) last_filled = i;
            if (rest.starts_with('#') || replaced || !assigns_key(lines[i], key)) continue;
            lines[i] = new_line;
            replaced = true;
        }
        if (!replaced) lines.insert(lines.begin() + std::ptrdiff_t(last_filled + 1), new_line);
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    if (ends_with_lf) out += '\n';
    return write_config_file_atomically(path, out);
}

}  // namespace KrovanethV4
