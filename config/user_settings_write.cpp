// Writers of the user's files: settings.toml from the record (walking the setting rows, so a key
// is written in its row's place and column), and one controller boolean edited into game.toml's
// text. Both go through a temporary file and a rename, so a failed write keeps
// the previous file whole.
#include <cctype>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "config/config_file.h"
#include "config/setting_row.h"
#include "config/toml_document.h"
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

// Where a TOML value that may span lines stands at the end of each line: inside a multi-line
// string, or inside brackets or braces.
struct ValueScan {
    bool basic = false, literal = false;  // inside """ or '''
    int depth = 0;
    bool unclosed() const { return basic || literal || depth > 0; }
};

void scan_value(std::string_view text, ValueScan* st) {
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (st->basic || st->literal) {
            const std::string_view end = st->basic ? "\"\"\"" : "'''";
            if (st->basic && c == '\\') {
                i++;
            } else if (text.substr(i, 3) == end) {
                st->basic = st->literal = false;
                i += 2;
            }
            continue;
        }
        if (text.substr(i, 3) == "\"\"\"" || text.substr(i, 3) == "'''") {
            (c == '"' ? st->basic : st->literal) = true;
            i += 2;
        } else if (c == '"' || c == '\'') {
            for (i++; i < text.size() && text[i] != c; i++)
                if (c == '"' && text[i] == '\\') i++;
        } else if (c == '#') {
            return;
        } else if (c == '[' || c == '{') {
            st->depth++;
        } else if ((c == ']' || c == '}') && st->depth > 0) {
            st->depth--;
        }
    }
}

// The bare key a line assigns (text before blanks and '='), "" when it assigns none.
std::string_view line_key(std::string_view line) {
    const std::string_view rest = after_blanks(line);
    size_t n = 0;
    while (n < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[n])) || rest[n] == '_' || rest[n] == '-'))
        n++;
    if (n == 0 || !after_blanks(rest.substr(n)).starts_with('=')) return {};
    return rest.substr(0, n);
}

// The table a header line opens: its name between single brackets, blanks trimmed; an array
// table keeps its brackets, so it matches none of ours.
std::string header_name(std::string_view line) {
    std::string_view rest = after_blanks(line);
    if (rest.starts_with("[[")) return std::string(rest.substr(0, rest.find("]]") + 2));
    const size_t close = rest.find(']');
    std::string_view name = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    while (!name.empty() && blank(name.back())) name.remove_suffix(1);
    return std::string(after_blanks(name));
}

// The owned lines of a table by key, in the writer's order.
struct OwnedTable {
    std::vector<std::pair<std::string, std::string>> lines;  // key, line (without the line feed)
    std::vector<bool> placed;
    bool seen = false;
};

// The file's text with every key the writer owns set to the record's value where it already
// stands, the owned keys it lacks added at the end of their table (or in a new table), and
// everything else kept as it was: comments, blank lines, keys and tables it does not know, and
// owned keys the record has no value for. Keys that are never written (stale ones) are dropped.
std::string merged_settings_text(const std::string& text, const UserSettings& s) {
    std::vector<TableText> fresh = tables_text(s);
    std::vector<OwnedTable> owned(fresh.size());
    for (size_t t = 0; t < fresh.size(); t++) {
        std::string_view rest = fresh[t].lines;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            owned[t].lines.emplace_back(std::string(line_key(line)), std::string(line));
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        }
        owned[t].placed.assign(owned[t].lines.size(), false);
    }
    const auto table_index = [&](const std::string& name) -> int {
        for (size_t t = 0; t < fresh.size(); t++)
            if (name == fresh[t].table->name) return int(t);
        return -1;
    };
    const auto never_written = [&](int t, std::string_view key) {
        for (const SettingRow& row : setting_rows())
            if ((row.flags & kSettingNeverWritten) && key == row.key && std::string_view(row.table) == fresh[size_t(t)].table->name)
                return true;
        return false;
    };

    std::vector<std::string> out;
    int current = -1;
    size_t insert_at = 0;  // after the current table's last line that holds anything
    const auto flush = [&] {
        if (current < 0) return;
        OwnedTable& o = owned[size_t(current)];
        std::vector<std::string> missing;
        for (size_t i = 0; i < o.lines.size(); i++)
            if (!o.placed[i]) missing.push_back(o.lines[i].second), o.placed[i] = true;
        out.insert(out.begin() + std::ptrdiff_t(insert_at), missing.begin(), missing.end());
    };
    ValueScan scan;
    bool skipping = false;  // the lines of a value being replaced or dropped
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (scan.unclosed()) {  // a line inside a value that began above
            scan_value(line, &scan);
            if (!skipping) {
                out.push_back(line);
                insert_at = out.size();
            }
            continue;
        }
        skipping = false;
        const std::string_view rest = after_blanks(line);
        if (rest.starts_with('[')) {
            flush();
            current = table_index(header_name(line));
            if (current >= 0) owned[size_t(current)].seen = true;
            out.push_back(line);
            insert_at = out.size();
            continue;
        }
        const std::string_view key = line_key(line);
        if (!key.empty()) {
            scan_value(line.substr(line.find('=') + 1), &scan);
            if (current >= 0) {
                if (never_written(current, key)) {
                    skipping = true;
                    continue;
                }
                OwnedTable& o = owned[size_t(current)];
                bool replaced = false;
                for (size_t i = 0; i < o.lines.size() && !replaced; i++)
                    if (!o.placed[i] && o.lines[i].first == key) {
                        out.push_back(o.lines[i].second);
                        o.placed[i] = replaced = skipping = true;
                    }
                if (replaced) {
                    insert_at = out.size();
                    continue;
                }
            }
        }
        out.push_back(line);
        if (!rest.empty() && !rest.starts_with('\r')) insert_at = out.size();
    }
    flush();
    std::string merged;
    for (const std::string& line : out) merged += line + "\n";
    for (size_t t = 0; t < fresh.size(); t++) {
        if (owned[t].seen || (fresh[t].lines.empty() && !fresh[t].table->always_written)) continue;
        if (!merged.empty() && !merged.ends_with("\n\n")) merged += "\n";
        merged += fmt::format("[{}]\n", fresh[t].table->name) + fresh[t].lines;
    }
    return merged;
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
    // An existing file keeps what the writer does not own. Should the merge not parse (a table
    // the file also defines in another form, say), the file is written afresh rather than broken.
    std::string text, error;
    if (!std::filesystem::exists(path, ec) || !read_config_file(path, &text, &error))
        return write_config_file_atomically(path, settings_text(settings));
    std::string merged = merged_settings_text(text, settings);
    toml::value document;
    if (!parse_toml_text(merged, path.string(), &document, &error)) merged = settings_text(settings);
    return write_config_file_atomically(path, merged);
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
