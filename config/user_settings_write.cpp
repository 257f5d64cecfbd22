// Writers of the user's files: settings.toml from the record (walking the setting rows, so a key
// is written in its row's place and column), and one controller boolean edited into game.toml's
// text. Both go through a temporary file and a rename, so a failed write keeps
// the previous file whole.
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/setting_row.h"
#include "config/user_settings.h"

namespace KrovanethV4 {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when the byte there starts none.
size_t utf8_sequence_at(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u; };
    const unsigned c = byte(i);
    if (c < 0x80) return 1;
    size_t n = 0;
    unsigned lo = 0x80, hi = 0xBF;  // the second byte's range, narrowed against overlongs and surrogates
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; k++)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// A TOML basic string: quotes, backslashes and control characters escaped, so any text reads
// back as written. A file must be UTF-8, and a path need not be: each byte that is not part of
// a well-formed sequence goes out as U+F780 + (byte - 0x80), which the reader turns back.
std::string toml_quoted(const std::string& text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); i++) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const size_t n = utf8_sequence_at(text, i);
            if (n == 0) {
                out += fmt::format("\\u{:04X}", kRawByteEscapeBase + (c - 0x80u));
            } else {
                out.append(text, i, n);
                i += n - 1;
            }
            continue;
        }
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

// "key = " with the key padded to the row's column.
std::string key_and_gap(const SettingRow& row, const char* key) { return fmt::format("{:<{}} = ", key, row.align); }

// The word written for a number: the first word that names it, else the row's word for odd values.
const char* word_for(const SettingRow& row, int64_t number) {
    for (const SettingWord& word : row.words)
        if (word.value == number) return word.word;
    return row.odd_word;
}

// The line of one present plain value.
void write_user_value(const SettingRow& row, const UserSettings& s, std::string* out) {
    if (row.write_user) {
        row.write_user(row, s, out);
        return;
    }
    SettingValue value;
    if ((row.flags & kSettingNeverWritten) || !slot_fetch(row.user, s, &value)) return;
    if ((row.flags & kSettingOmitEmpty) && value.text.empty()) return;
    std::string text;
    switch (row.kind) {
    case SettingKind::Flag: text = value.number ? "true" : "false"; break;
    case SettingKind::Number: text = std::to_string(value.number); break;
    case SettingKind::Word: text = toml_quoted(word_for(row, value.number)); break;
    case SettingKind::Text:
    case SettingKind::Path: text = toml_quoted(value.text); break;
    case SettingKind::Real:
    case SettingKind::Special: return;
    }
    put_line(*out, key_and_gap(row, row.key) + text);
}

// Tables other than the first two get their header only when a line follows it.
std::string settings_text(const UserSettings& s) {
    std::string out;
    put_line(out, "# krovaneth user settings - written by the launcher. Safe to hand-edit.");
    put_line(out, "# Overrides the bundled game.toml; the command line overrides this file.");
    for (const UserSettingTable& table : user_setting_tables()) {
        std::string lines;
        for (const SettingRow& row : setting_rows())
            if (std::string_view(row.table) == table.name && setting_row_reads_user(row))
                write_user_value(row, s, &lines);
        if (table.always_written || !lines.empty()) out += fmt::format("\n[{}]\n", table.name) + lines;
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

void write_user_aspect_ratio(const SettingRow& row, const UserSettings& s, std::string* out) {
    if (s.aspect_num.present || s.aspect_den.present)
        put_line(*out, key_and_gap(row, row.key) + fmt::format("\"{}:{}\"", s.aspect_num.value, s.aspect_den.value));
}

void write_user_antialiasing(const SettingRow& row, const UserSettings& s, std::string* out) {
    if (!s.antialiasing.present) return;
    // Off and on stay booleans, as older builds read them; only the factors are numbers.
    const int32_t v = s.antialiasing.value;
    put_line(*out, key_and_gap(row, row.key) + (v == 0 ? "false" : v == 1 ? "true" : std::to_string(v)));
}

void write_user_vsync(const SettingRow& row, const UserSettings& s, std::string* out) {
    if (!s.vsync.present) return;
    const int32_t v = s.vsync.value;
    put_line(*out, key_and_gap(row, row.key) + toml_quoted(v == 0 ? "immediate" : v < 0 ? "adaptive" : "on"));
}

void write_user_players(const SettingRow& row, const UserSettings& s, std::string* out) {
    for (int p = 0; p < kSettingsPlayers; ++p) {
        if (s.pad_device[p].present) put_line(*out, key_and_gap(row, kDevKeys[p]) + toml_quoted(s.pad_device[p].value));
        if (s.pad_mode[p].present)
            put_line(*out, key_and_gap(row, kModeKeys[p]) + toml_quoted(pad_mode_to_string(s.pad_mode[p].value)));
        if (s.pad_deadzone[p].present)
            put_line(*out, key_and_gap(row, kDzKeys[p]) + std::to_string(s.pad_deadzone[p].value));
    }
}

// Player 1's own dead zone is the one the runtime applies when both are given.
void write_user_deadzone(const SettingRow& row, const UserSettings& s, std::string* out) {
    const Setting<int32_t>& deadzone = s.pad_deadzone[0].present ? s.pad_deadzone[0] : s.deadzone;
    if (deadzone.present) put_line(*out, key_and_gap(row, row.key) + std::to_string(deadzone.value));
}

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
