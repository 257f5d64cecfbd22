// Writers of the user's files: settings.toml from the record (walking the setting rows, so a key
// is written in its row's place and column), and one controller boolean of game.toml. An existing
// file is edited in place by the TOML editor, which keeps everything the writer does not own or
// refuses; the result goes through a temporary file and a rename, so a failed write keeps the
// previous file whole.
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/setting_row.h"
#include "config/toml_edit.h"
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
// back as written. Bytes that are not part of a well-formed sequence go out as U+F780 + (byte -
// 0x80); texts and paths take the bytes form below instead, so this only serves words and
// device names.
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

// True when the text is well-formed UTF-8 holding no character of U+F780..U+F7FF, the range that
// older files used for raw bytes (so a reader would take such a character for a byte).
bool plain_text(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_sequence_at(text, i);
        if (n == 0) return false;
        const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        if (n == 3 && b(i) == 0xEF && (b(i + 1) == 0x9E || b(i + 1) == 0x9F)) return false;
        i += n;
    }
    return true;
}

// A text or path value: the quoted string when it is plain, else { bytes = "<hex>" }, the exact
// bytes, which no character of a string can be mistaken for.
std::string toml_text_value(const std::string& text) {
    if (plain_text(text)) return toml_quoted(text);
    std::string hex;
    for (unsigned char c : text) hex += fmt::format("{:02x}", unsigned(c));
    return "{ " + std::string(kTextBytesKey) + " = \"" + hex + "\" }";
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
    case SettingKind::Path: text = toml_text_value(value.text); break;
    case SettingKind::Real:
    case SettingKind::Special: return;
    }
    put_line(*out, key_and_gap(row, row.key) + text);
}

// One table's lines as the writer puts them, each ending in a line feed.
struct TableText {
    const UserSettingTable* table;
    std::string lines;
};

std::vector<TableText> tables_text(const UserSettings& s) {
    std::vector<TableText> out;
    for (const UserSettingTable& table : user_setting_tables()) {
        TableText t{&table, {}};
        for (const SettingRow& row : setting_rows())
            if (std::string_view(row.table) == table.name && setting_row_reads_user(row))
                write_user_value(row, s, &t.lines);
        out.push_back(std::move(t));
    }
    return out;
}

// A fresh file. Tables other than the first two get their header only when a line follows it.
std::string settings_text(const UserSettings& s) {
    std::string out;
    put_line(out, "# krovaneth user settings - written by the launcher. Safe to hand-edit.");
    put_line(out, "# Overrides the bundled game.toml; the command line overrides this file.");
    for (const TableText& t : tables_text(s))
        if (t.table->always_written || !t.lines.empty()) out += fmt::format("\n[{}]\n", t.table->name) + t.lines;
    return out;
}

// The settings' edits of an existing file: every key the record holds set where it stands (or
// added to its table), every key that is never written removed, the tables always written made.
// Keys the record holds no value for, and everything the writer does not own, stay as they are.
std::vector<TomlEdit> settings_edits(const UserSettings& s) {
    std::vector<TomlEdit> edits;
    for (const TableText& t : tables_text(s)) {
        if (t.table->always_written) edits.push_back({t.table->name, "", "", ""});
        std::string_view rest = t.lines;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            const size_t eq = line.find(" = ");
            std::string_view key = line.substr(0, eq);
            while (key.ends_with(' ')) key.remove_suffix(1);
            edits.push_back({t.table->name, std::string(key), std::string(line.substr(eq + 3)), std::string(line)});
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
    }
    for (const SettingRow& row : setting_rows())
        if ((row.flags & kSettingNeverWritten) && setting_row_reads_user(row)) edits.push_back({row.table, row.key, "", ""});
    return edits;
}

// Reads the file to edit: false with the reason when something is there that cannot be read.
bool read_for_edit(const std::filesystem::path& path, std::string* text, bool* missing, std::string* why) {
    std::error_code ec;
    *missing = std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::not_found;
    if (*missing) return true;
    std::string error;
    if (read_config_file(path, text, &error)) return true;
    *why = error + "; it is left as it is";
    return false;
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

bool save_user_settings(const std::filesystem::path& path, const UserSettings& settings, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    // A file the reader rejects holds the user's settings in a form we cannot carry over; writing
    // over it would lose them for good.
    if (load_user_settings(path).parse_error) {
        *why = fmt::format("{} does not parse as settings; it is left as it is", path.string());
        return false;
    }
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    std::string text;
    bool missing = false;
    if (!read_for_edit(path, &text, &missing, why)) return false;
    if (missing) return write_config_file_atomically(path, settings_text(settings), why);
    std::string edited;
    if (!toml_edit_text(text, path.string(), settings_edits(settings), &edited, why)) return false;
    return edited == text || write_config_file_atomically(path, edited, why);
}

bool upsert_game_toml_controller_bool(const std::filesystem::path& path, const char* key, bool value, std::string* why) {
    std::string ignored;
    if (why == nullptr) why = &ignored;
    if (key == nullptr || *key == '\0') {
        *why = "no key to write";
        return false;
    }
    // Only a missing file counts as empty: rewriting one we could not read would replace the
    // whole game description with a lone [controller] table.
    std::string text;
    bool missing = false;
    if (!read_for_edit(path, &text, &missing, why)) return false;
    const std::vector<TomlEdit> edits{{"controller", key, value ? "true" : "false", ""}};
    std::string edited;
    if (!toml_edit_text(text, path.string(), edits, &edited, why)) return false;
    return edited == text || write_config_file_atomically(path, edited, why);
}

}  // namespace KrovanethV4
