// settings.toml reader, walking the setting rows (setting_rows.cpp). Each key is judged on its
// own: a wrong type, a value out of range or a word not in the list leaves that one field absent
// and the read goes on. A file that is there but is not TOML yields the defaults and
// parse_error, so that start-up can tell the user and no one overwrites it.
#include <optional>
#include <string_view>
#include <system_error>

#include "config/config_file.h"
#include "config/config_values.h"
#include "config/setting_row.h"
#include "config/toml_document.h"
#include "config/user_settings.h"

namespace KrovanethV4 {

const char* const kDevKeys[kSettingsPlayers] = {"p1_device", "p2_device", "p3_device", "p4_device", "p5_device"};
const char* const kAnalogKeys[kSettingsPlayers] = {"p1_analog", "p2_analog", "p3_analog", "p4_analog", "p5_analog"};
const char* const kModeKeys[kSettingsPlayers] = {"p1_mode", "p2_mode", "p3_mode", "p4_mode", "p5_mode"};
const char* const kDzKeys[kSettingsPlayers] = {"p1_deadzone", "p2_deadzone", "p3_deadzone", "p4_deadzone",
                                               "p5_deadzone"};

namespace {

const toml::value* find_key(const toml::value& table, const char* key) {
    const toml::table& entries = table.as_table();
    auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

std::optional<std::string> read_text(const toml::value& table, const char* key) {
    const toml::value* value = find_key(table, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->as_string().str;
}

// The exact bytes of a { bytes = "<hex>" } value; nothing unless that key holds an even number of
// hex digits.
std::optional<std::string> bytes_value(const toml::value& table) {
    std::optional<std::string> hex = read_text(table, kTextBytesKey);
    if (!hex || hex->size() % 2) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < hex->size(); i += 2) {
        const int hi = digit((*hex)[i]), lo = digit((*hex)[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += char(hi << 4 | lo);
    }
    return out;
}

// The value of a plain key as the row accepts it; nothing for a missing, mistyped or refused one.
std::optional<SettingValue> accepted_value(const toml::value& table, const SettingRow& row) {
    const toml::value* found = find_key(table, row.key);
    if (!found) return std::nullopt;
    SettingValue value;
    switch (row.kind) {
    case SettingKind::Flag:
        if (!found->is_boolean()) return std::nullopt;
        value.number = found->as_boolean();
        return value;
    case SettingKind::Number: {
        if (!found->is_integer()) return std::nullopt;
        int64_t number = found->as_integer();
        if (row.flags & kSettingCut32) number = int32_t(number);
        if (!setting_number_accepted(row, number)) return std::nullopt;
        value.number = row.settle ? row.settle(number) : number;
        return value;
    }
    case SettingKind::Word: {
        int32_t number = 0;
        if (!found->is_string() || !setting_word_value(row, found->as_string().str, &number)) return std::nullopt;
        value.number = number;
        return value;
    }
    case SettingKind::Text:
    case SettingKind::Path:
        if (found->is_table()) {
            std::optional<std::string> bytes = bytes_value(*found);
            if (!bytes) return std::nullopt;
            value.text = *bytes;
        } else if (found->is_string()) {
            value.text = settings_text_restore_bytes(found->as_string().str);
        } else {
            return std::nullopt;
        }
        if (row.flags & kSettingLowered) value.text = ascii_lower(value.text);
        if (!setting_text_accepted(row, value.text)) return std::nullopt;
        if ((row.flags & kSettingNonEmpty) && value.text.empty()) return std::nullopt;
        return value;
    case SettingKind::Real:
    case SettingKind::Special: break;
    }
    return std::nullopt;
}

void read_user_value(const toml::value& table, const SettingRow& row, UserSettings* s) {
    if (row.read_user) {
        row.read_user(table, row, s);
        return;
    }
    if (std::optional<SettingValue> value = accepted_value(table, row)) slot_store(row.user, s, *value);
}

void read_settings_document(const toml::value& document, UserSettings* s) {
    for (const UserSettingTable& table : user_setting_tables()) {
        // A table bound to some other kind of value is skipped like any mistyped key.
        const toml::value* found = find_key(document, table.name);
        if (!found || !found->is_table()) continue;
        for (const SettingRow& row : setting_rows())
            if (std::string_view(row.table) == table.name && setting_row_reads_user(row))
                read_user_value(*found, row, s);
    }
}

}  // namespace

void read_user_aspect_ratio(const toml::value& table, const SettingRow& row, UserSettings* s) {
    std::optional<std::string> ratio = read_text(table, row.key);
    int num = 0;
    int den = 0;
    if (!ratio || !parse_aspect_ratio(*ratio, &num, &den)) return;
    s->aspect_num.set(num);
    s->aspect_den.set(den);
}

// A player's mode key is read after the analog key, so it wins. The row's range is the dead
// zone's.
void read_user_players(const toml::value& table, const SettingRow& row, UserSettings* s) {
    for (int p = 0; p < kSettingsPlayers; ++p) {
        std::optional<std::string> device = read_text(table, kDevKeys[p]);
        if (device && !device->empty()) s->pad_device[p].set(*device);
        const toml::value* analog = find_key(table, kAnalogKeys[p]);
        if (analog && analog->is_boolean()) s->pad_mode[p].set(analog->as_boolean() ? 1 : 2);
        if (std::optional<std::string> mode = read_text(table, kModeKeys[p]))
            s->pad_mode[p].set(pad_mode_from_settings_string(*mode, 1));
        const toml::value* deadzone = find_key(table, kDzKeys[p]);
        if (deadzone && deadzone->is_integer() && setting_number_accepted(row, deadzone->as_integer()))
            s->pad_deadzone[p].set(int32_t(deadzone->as_integer()));
    }
}

// The shared dead zone fills in every player that has none of its own.
std::string settings_text_restore_bytes(const std::string& text) {
    // U+F780..U+F7FF is EF 9E 80..BF and EF 9F 80..BF in UTF-8.
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); i++) {
        const auto b = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
        if (b(i) == 0xEF && i + 2 < text.size() && (b(i + 1) == 0x9E || b(i + 1) == 0x9F) && b(i + 2) >= 0x80 &&
            b(i + 2) <= 0xBF) {
            const unsigned code = 0xF000u | (unsigned(b(i + 1)) & 0x3Fu) << 6 | (unsigned(b(i + 2)) & 0x3Fu);
            out += char(0x80u + (code - kRawByteEscapeBase));
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

// antialiasing: a factor (0 off, 1 on, 2, 4, 8); files from before the factors hold a boolean.
void read_user_antialiasing(const toml::value& table, const SettingRow& row, UserSettings* s) {
    const toml::value* found = find_key(table, row.key);
    if (!found) return;
    if (found->is_boolean()) {
        s->antialiasing.set(found->as_boolean() ? 1 : 0);
    } else if (found->is_integer()) {
        const int64_t v = found->as_integer();
        if (v == 0 || v == 1 || v == 2 || v == 4 || v == 8) s->antialiasing.set(int32_t(v));
    }
}

void read_user_deadzone(const toml::value& table, const SettingRow& row, UserSettings* s) {
    const toml::value* found = find_key(table, row.key);
    if (!found || !found->is_integer() || !setting_number_accepted(row, found->as_integer())) return;
    s->deadzone.set(int32_t(found->as_integer()));
    for (Setting<int32_t>& dz : s->pad_deadzone)
        if (!dz.present) dz.set(s->deadzone.value);
}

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
    if (!read_config_file(path, &text, &error)) {
        settings.parse_error = true;
        settings.unreadable = error;
        return settings;
    }
    if (!parse_toml_text(text, path.string(), &document, &error)) {
        settings.parse_error = true;
        return settings;
    }
    read_settings_document(document, &settings);
    return settings;
}

}  // namespace KrovanethV4
