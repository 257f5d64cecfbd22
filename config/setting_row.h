// One row per configuration key, for the configuration readers and the settings writer only.
// A row says where the key sits (table and key), what it holds (kind, accepted range or words)
// and where its value lands: a field of RuntimeConfig when game.toml may carry the key, a field
// of UserSettings when settings.toml may. The rows live in setting_rows.cpp; the strict game.toml
// reader, the forgiving settings.toml reader and the settings.toml writer walk them in order, so
// a new key is one new row there (and its field in the record).
//
// Most keys are read and written by the row alone. A key with a rule of its own (the warm CD
// routes, the five players' pad keys, the aspect ratio) names its reader and writer in the row;
// those hooks are declared below and defined beside the reader or writer they belong to.
#pragma once

#include <cstdint>
#include <limits>
#include <span>
#include <string>

#include <toml.hpp>

#include "config/runtime_config.h"
#include "config/setting_slot.h"
#include "config/user_settings.h"

namespace KrovanethV4 {

enum class SettingKind : uint8_t {
    Flag,     // a boolean
    Number,   // an integer, accepted within lo..hi or by `accepts`
    Word,     // one of `words`, stored as its number
    Text,     // a string, lowered and limited to `words` when the row says so
    Path,     // a string naming a file or directory; game.toml's start at the project root
    Real,     // a floating-point number
    Special,  // read by the row's hooks alone, whenever its table exists
};

enum : uint8_t {
    kSettingNonEmpty = 1 << 0,      // an empty text is not read
    kSettingOmitEmpty = 1 << 4,     // an empty text is not written
    kSettingLowered = 1 << 1,       // text lowered byte-wise before it is checked and stored
    kSettingCut32 = 1 << 2,         // integer cut to 32 bits before it is checked
    kSettingNeverWritten = 1 << 3,  // read so that start-up can warn about it; the writer drops it
};

struct SettingWord {
    const char* word;
    int32_t value;
};

struct SettingRow;
using GameRowReader = void (*)(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
using UserRowReader = void (*)(const toml::value& table, const SettingRow& row, UserSettings* settings);
using UserRowWriter = void (*)(const SettingRow& row, const UserSettings& settings, std::string* out);

struct SettingRow {
    const char* table;
    const char* key;
    SettingKind kind = SettingKind::Flag;
    uint8_t flags = 0;
    int64_t lo = std::numeric_limits<int64_t>::min();  // Number: the accepted range
    int64_t hi = std::numeric_limits<int64_t>::max();
    bool (*accepts)(int64_t) = nullptr;    // Number: a rule that is not a range
    int64_t (*settle)(int64_t) = nullptr;  // Number: what an accepted settings.toml value becomes
    std::span<const SettingWord> words{};  // Word: words and numbers; Text: the accepted texts (none: any)
    const char* odd_word = nullptr;        // Word: written for a number that no word names
    const char* refusal = nullptr;         // game.toml's message for a refused value ({} = the value)
    SettingSlot<RuntimeConfig> game{};     // where game.toml's value lands; empty: not a game.toml key
    SettingSlot<UserSettings> user{};      // where settings.toml's value lands; empty: not a settings.toml key
    int align = 0;                         // settings.toml writer: the key padded to this width before " = "
    GameRowReader read_game = nullptr;
    UserRowReader read_user = nullptr;
    UserRowWriter write_user = nullptr;  // replaces the row's plain line
};

// Every row, grouped by table; within a table the game.toml reader and the settings.toml reader
// and writer each take the rows that are theirs in this order.
std::span<const SettingRow> setting_rows();

// game.toml's tables in reading order: the first bad key in this order is the one reported.
std::span<const char* const> game_setting_tables();

// settings.toml's tables in the order they are written; the first ones always get their header.
struct UserSettingTable {
    const char* name;
    bool always_written;
};
std::span<const UserSettingTable> user_setting_tables();

bool setting_row_reads_game(const SettingRow& row);
bool setting_row_reads_user(const SettingRow& row);

// The number a word stands for; false for a word not in the row's list (compared exactly).
bool setting_word_value(const SettingRow& row, const std::string& text, int32_t* value);
// Whether a (cut) integer is accepted by the row's range or rule.
bool setting_number_accepted(const SettingRow& row, int64_t value);
// Whether a (lowered) text is one the row accepts.
bool setting_text_accepted(const SettingRow& row, const std::string& text);

// Hooks of game.toml's keys with rules of their own (runtime_config.cpp).
void read_game_languages(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_warm_route(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_warm_routes(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_persist_dir(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_native_block(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void note_game_timing_table(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_aspect_ratio(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_pad_modes(const toml::value& table, const SettingRow& row, RuntimeConfig* config);
void read_game_pad_devices(const toml::value& table, const SettingRow& row, RuntimeConfig* config);

// A text or path that is not UTF-8, or that holds a character of U+F780..U+F7FF, is written as
// { bytes = "<lower-case hex of every byte>" }. Files written before that carried each byte that
// is not UTF-8 as one private-use character U+F780..U+F7FF (byte 0x80..0xFF) inside the string;
// the reader still turns those back into the bytes.
constexpr unsigned kRawByteEscapeBase = 0xF780;
constexpr const char* kTextBytesKey = "bytes";
std::string settings_text_restore_bytes(const std::string& text);

// Hooks of settings.toml's keys with rules of their own (user_settings_read.cpp, _write.cpp).
void read_user_antialiasing(const toml::value& table, const SettingRow& row, UserSettings* settings);
void write_user_antialiasing(const SettingRow& row, const UserSettings& settings, std::string* out);
void read_user_aspect_ratio(const toml::value& table, const SettingRow& row, UserSettings* settings);
void read_user_players(const toml::value& table, const SettingRow& row, UserSettings* settings);
void read_user_deadzone(const toml::value& table, const SettingRow& row, UserSettings* settings);
void write_user_aspect_ratio(const SettingRow& row, const UserSettings& settings, std::string* out);
void write_user_vsync(const SettingRow& row, const UserSettings& settings, std::string* out);
void write_user_players(const SettingRow& row, const UserSettings& settings, std::string* out);
void write_user_deadzone(const SettingRow& row, const UserSettings& settings, std::string* out);

}  // namespace KrovanethV4
