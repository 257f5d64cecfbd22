// Every key of game.toml's runtime block and of settings.toml, one row each. A row with a `game`
// field is read from game.toml (strictly: a refused value ends the load with `refusal`, or with
// "[table] key out of range (lo..hi): value"); a row with a `user` field is read from settings.toml
// (forgivingly: a refused value is dropped) and written back to it. A key that both files carry
// with the same rule is one row with both fields.
//
// Order matters within a table: game.toml reports its first bad key in row order, settings.toml
// is written in row order, and later keys overwrite earlier ones. Where the two files order a key
// differently (renderer, the controller dead zone), or accept it differently (window_width,
// localization.language, tolvani_timing.mode), each file has its own row.
#include <cstdint>

#include "config/setting_row.h"

namespace KrovanethV4 {

namespace {

using RC = RuntimeConfig;
using US = UserSettings;
constexpr SettingKind Flag = SettingKind::Flag;
constexpr SettingKind Number = SettingKind::Number;
// A Word row turns the file's text into an integer through its word list, and that integer is what
// lands in the field. A Text row may carry a word list too, but there the list only limits which
// strings pass and the string itself is kept.
constexpr SettingKind Word = SettingKind::Word;
constexpr SettingKind Text = SettingKind::Text;
constexpr SettingKind Path = SettingKind::Path;
constexpr SettingKind Real = SettingKind::Real;
// A Special row names no field slot. Its read and write functions do the whole job, which suits
// keys that have a form of their own or that cover several fields at once, such as the one p1_mode
// row that handles the players.
constexpr SettingKind Special = SettingKind::Special;

// Width shared by the [video] rows whose keys have at most 17 characters, the length of both
// texture_filtering and low_latency_input. A longer key does not fit this column, which is why
// geometry_correction (19) uses the wide one.
constexpr int kVideoColumn = 17;       // "texture_filtering"
constexpr int kVideoWideColumn = 21;   // "perspective_texturing"
constexpr int kMemcardColumn = 7;      // "enable1"
// Not an upper bound on key length: multitap_analog uses this column too, although it has 15
// characters.
constexpr int kControllerColumn = 9;   // "p1_device"
// The largest signed 16-bit value. It bounds the dead zone in both files as well as anti_deadzone,
// so changing it moves all of those limits together.
constexpr int64_t kMaxDeadzone = 32767;
// Worked out, 2^21 - 1 is 2097151, and adding 1000 gives 2098151. Both [hotkeys] pad rows use it
// as an inclusive limit, so a wider button mask needs a larger value here or its bindings are
// dropped on load.
constexpr int64_t kMaxPadBinding = 2098151;  // 1000 plus the largest 21-bit button mask

// The numbers, not the words, are stored in the renderer fields of both records, so they must stay
// in step with the code that reads those fields. Both renderer rows share this list, which keeps a
// word's meaning the same in either file.
constexpr SettingWord kRendererWords[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr SettingWord kTextureFilterWords[] = {{"nearest", 0}, {"bilinear", 1}};
constexpr SettingWord kFmvFilterWords[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
constexpr SettingWord kCrtFilterWords[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// Several words share a number here: "on" and "vsync" both give 1, "off" and "immediate" both give
// 0. A stored number therefore does not lead back to a single word, and the vsync row has its own
// write function.
constexpr SettingWord kVsyncWords[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};
// The numbers are all 0 because nothing reads them: the controller row is a Text row, so only a
// word's presence in the list counts. Entries must be lower case, since the comparison is exact
// and the row is marked kSettingLowered.
constexpr SettingWord kControllerWords[] = {{"digital", 0}, {"dualshock", 0}};
// As with the controller words, the zeros carry no meaning and the mode is kept as text. Only the
// settings.toml row uses this list, so adding a word here widens what that file accepts and
// changes nothing for game.toml.
constexpr SettingWord kTimingModeWords[] = {{"stock", 0},      {"off", 0},  {"medium", 0},
                                            {"permissive", 0}, {"easy", 0}, {"custom", 0}};

// Accepts two separate ranges, which lo and hi cannot express: exactly 0, or 90 and up. So 120
// passes, while 60 and -1 do not. The row serves both files, so the same value that ends a
// game.toml load is merely dropped from settings.toml.
bool interpolation_rate_ok(int64_t fps) { return fps == 0 || fps >= 90; }
// Accepts a fixed set of rates rather than a range, so 44100 passes but 44101 does not. Only a
// settings.toml row uses it, which means that a refused rate is dropped instead of ending the
// load.
bool output_rate_ok(int64_t hz) { return hz == 32000 || hz == 32040 || hz == 44100 || hz == 48000; }
// Used as a row's settle function, so it replaces a bad value instead of refusing it: 2 stays 2,
// while 3 and -1 both become 0.
int64_t fullscreen_mode(int64_t mode) { return mode >= 0 && mode <= 2 ? mode : 0; }

// Subtracts the smaller from the larger so that the result is not negative whichever side the
// value lies on. For operands in the 32-bit range the difference always fits in int64_t.
int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// The nearest member; at an equal distance the smaller one (members ascend).
template <int64_t... Members>
int64_t snap_to(int64_t value) {
    // The member list must not be empty, because the next step reads its first element.
    const int64_t members[] = {Members...};
    // Starting from the smallest member means that a value below the whole list ends there:
    // snap_to<50, 100, 150, 200> turns 10, or a negative number, into 50.
    int64_t best = members[0];
    // The strict comparison is what settles ties downwards. With members 50 and 100, the value 75
    // is 25 away from both, so 100 does not replace 50. Using <= here, or listing members in
    // descending order, would turn 75 into 100.
    for (int64_t m : members)
        if (distance(value, m) < distance(value, best)) best = m;
    // The result is always one of the members, so a value above the list ends at the largest: 1000
    // becomes 200 for rewind_depth.
    return best;
}

// Designated initializers must follow the order in which SettingRow declares its fields, so a new
// field goes in its declared place in each row. Fields left out take their defaults; the on/off
// rows rely on this by naming no kind. Two rows may share a table and key as long as each serves a
// different file: window_width is limited to 7680 by its game.toml row and to 3840 by its
// settings.toml row. Rows may also share a destination, as the three that fill RC::language do,
// and then their order decides which one wins.
const SettingRow kRows[] = {
    // [localization]: the last of localization.language, localization.default and
    // runtime.language wins in game.toml.
    {.table = "localization", .key = "language", .kind = Text, .game = &RC::language},
    {.table = "localization", .key = "default", .kind = Text, .game = &RC::language},
    {.table = "localization", .key = "languages", .kind = Special, .read_game = read_game_languages},
    {.table = "localization", .key = "language", .kind = Text, .flags = kSettingNonEmpty, .user = &US::language},

    // [runtime], game.toml only.
    {.table = "runtime", .key = "language", .kind = Text, .game = &RC::language},
    {.table = "runtime", .key = "debug_port", .kind = Number, .lo = 0, .hi = 65535, .game = &RC::debug_port},
    {.table = "runtime", .key = "window_title", .kind = Text, .game = &RC::window_title},
    {.table = "runtime",
     .key = "controller",
     .kind = Text,
     .flags = kSettingLowered,
     .words = kControllerWords,
     .refusal = "[runtime] controller must be 'digital' or 'dualshock', got '{}'",
     .game = &RC::controller},
    {.table = "runtime", .key = "memcard_dir", .kind = Path, .game = &RC::memcard_dir},
    {.table = "runtime", .key = "disc_speed", .kind = Text, .game = &RC::disc_speed},
    {.table = "runtime", .key = "instant_max_per_frame", .kind = Number, .lo = 1, .hi = 4096,
     .game = &RC::instant_max_per_frame},
    {.table = "runtime", .key = "warm_cd_route", .kind = Special, .read_game = read_game_warm_route},
    {.table = "runtime", .key = "warm_cd_routes", .kind = Special, .read_game = read_game_warm_routes},
    {.table = "runtime", .key = "fast_boot", .game = &RC::fast_boot},
    {.table = "runtime", .key = "openbios", .game = &RC::openbios},
    {.table = "runtime", .key = "bios_hle", .game = &RC::bios_hle},
    {.table = "runtime", .key = "bios_hle_keep_intro", .game = &RC::bios_hle_keep_intro},
    {.table = "runtime", .key = "hle_scheduler", .game = &RC::hle_scheduler},
    {.table = "runtime", .key = "overlay_cache", .game = &RC::overlay_cache},
    {.table = "runtime", .key = "overlay_capture_history", .game = &RC::overlay_capture_history},
    {.table = "runtime", .key = "overlay_capture_persist_dir", .kind = Special, .read_game = read_game_persist_dir},
    {.table = "runtime", .key = "turbo_loads", .game = &RC::turbo_loads},
    {.table = "runtime", .key = "offer_turbo_loads", .game = &RC::offer_turbo_loads},
    {.table = "runtime", .key = "turbo_audio_sink", .game = &RC::turbo_audio_sink},
    {.table = "runtime", .key = "idle_skip", .game = &RC::idle_skip},
    {.table = "runtime", .key = "overlay_autocompile_cmd", .kind = Text, .flags = kSettingNonEmpty,
     .game = &RC::overlay_autocompile_cmd},
    {.table = "runtime", .key = "overlay_autocompile_cmd_tcc", .kind = Text, .flags = kSettingNonEmpty,
     .game = &RC::overlay_autocompile_cmd_tcc},
    {.table = "runtime", .key = "overlay_backend", .kind = Text, .game = &RC::overlay_backend},
    {.table = "runtime", .key = "overlay_native_block", .kind = Special, .read_game = read_game_native_block},

    // [tolvani_timing]: game.toml keeps any mode word, settings.toml only the known ones.
    {.table = "tolvani_timing", .key = "", .kind = Special, .read_game = note_game_timing_table},
    {.table = "tolvani_timing", .key = "mode", .kind = Text, .flags = kSettingLowered, .game = &RC::tolvani_mode},
    {.table = "tolvani_timing", .key = "mode", .kind = Text, .flags = kSettingLowered, .words = kTimingModeWords,
     .user = &US::tolvani_mode},
    {.table = "tolvani_timing", .key = "extra_early", .kind = Number, .lo = 0, .hi = 60,
     .game = &RC::tolvani_extra_early, .user = &US::tolvani_extra_early},
    {.table = "tolvani_timing", .key = "extra_late", .kind = Number, .lo = 0, .hi = 60,
     .game = &RC::tolvani_extra_late, .user = &US::tolvani_extra_late},

    // [video]: settings.toml writes the renderer first, game.toml reads it after the filters.
    {.table = "video", .key = "renderer", .kind = Word, .words = kRendererWords, .odd_word = "software",
     .user = &US::renderer, .align = kVideoColumn},
    {.table = "video", .key = "supersampling", .kind = Number, .lo = 1, .hi = 4, .game = &RC::supersampling,
     .user = &US::supersampling, .align = kVideoColumn},
    {.table = "video", .key = "window_width", .kind = Number, .lo = 640, .hi = 7680, .game = &RC::window_width},
    {.table = "video", .key = "window_width", .kind = Number, .lo = 640, .hi = 3840, .user = &US::window_width,
     .align = kVideoColumn},
    {.table = "video", .key = "antialiasing", .game = &RC::antialiasing},
    {.table = "video", .key = "antialiasing", .kind = Special, .align = kVideoColumn,
     .read_user = read_user_antialiasing, .write_user = write_user_antialiasing},
    {.table = "video",
     .key = "texture_filtering",
     .kind = Word,
     .words = kTextureFilterWords,
     .odd_word = "bilinear",
     .refusal = "[video] texture_filtering must be \"nearest\" or \"bilinear\": {}",
     .game = &RC::texture_filtering,
     .user = &US::texture_filtering,
     .align = kVideoColumn},
    {.table = "video",
     .key = "fmv_filter",
     .kind = Word,
     .words = kFmvFilterWords,
     .odd_word = "bicubic",
     .refusal = "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": {}",
     .game = &RC::fmv_filter,
     .user = &US::fmv_filter,
     .align = kVideoColumn},
    {.table = "video",
     .key = "renderer",
     .kind = Word,
     .words = kRendererWords,
     .refusal = "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": {}",
     .game = &RC::renderer},
    {.table = "video", .key = "offer_vulkan", .game = &RC::offer_vulkan},
    {.table = "video", .key = "geometry_correction", .game = &RC::geometry_correction,
     .user = &US::geometry_correction, .align = kVideoWideColumn},
    {.table = "video", .key = "perspective_texturing", .game = &RC::perspective_texturing,
     .user = &US::perspective_texturing, .align = kVideoWideColumn},
    {.table = "video", .key = "pgxp_cpu_mode", .game = &RC::pgxp_cpu_mode},
    {.table = "video", .key = "pgxp_tolerance", .kind = Real, .game = &RC::pgxp_tolerance},
    {.table = "video",
     .key = "crt_filter",
     .kind = Word,
     .words = kCrtFilterWords,
     .odd_word = "raw",
     .refusal = "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": {}",
     .game = &RC::crt_filter,
     .user = &US::crt_filter,
     .align = kVideoColumn},
    {.table = "video", .key = "auto_skip_fmv", .game = &RC::auto_skip_fmv, .user = &US::auto_skip_fmv,
     .align = kVideoColumn},
    {.table = "video", .key = "offer_skip_fmv", .game = &RC::offer_skip_fmv},
    {.table = "video", .key = "fmv_skip_total_table", .kind = Number, .flags = kSettingCut32,
     .game = &RC::fmv_skip_total_table},
    {.table = "video", .key = "fmv_skip_movie_id", .kind = Number, .flags = kSettingCut32,
     .game = &RC::fmv_skip_movie_id},
    {.table = "video", .key = "fmv_skip_end_total", .kind = Number, .flags = kSettingCut32,
     .game = &RC::fmv_skip_end_total},
    {.table = "video", .key = "fmv_skip_no_xa", .game = &RC::fmv_skip_no_xa},
    {.table = "video",
     .key = "fmv_skip_no_xa_hold",
     .kind = Number,
     .flags = kSettingCut32,
     .lo = 4,
     .hi = 3600,
     .refusal = "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks",
     .game = &RC::fmv_skip_no_xa_hold},
    {.table = "video", .key = "turbo_loads", .flags = kSettingNeverWritten, .user = &US::turbo_loads},
    {.table = "video", .key = "fast_boot", .user = &US::fast_boot, .align = kVideoColumn},
    {.table = "video", .key = "bios_hle", .user = &US::bios_hle, .align = kVideoColumn},
    {.table = "video", .key = "fullscreen", .kind = Number, .flags = kSettingCut32, .settle = fullscreen_mode,
     .user = &US::fullscreen, .align = kVideoColumn},
    {.table = "video", .key = "low_latency_input", .game = &RC::low_latency_input, .user = &US::low_latency_input,
     .align = kVideoColumn},
    {.table = "video",
     .key = "vsync",
     .kind = Word,
     .words = kVsyncWords,
     .refusal = "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": {}",
     .game = &RC::vsync,
     .user = &US::vsync,
     .align = kVideoColumn,
     .write_user = write_user_vsync},
    {.table = "video", .key = "frame_interpolation", .game = &RC::frame_interpolation,
     .user = &US::frame_interpolation},
    {.table = "video",
     .key = "frame_interpolation_fps",
     .kind = Number,
     .flags = kSettingCut32,
     .accepts = interpolation_rate_ok,
     .refusal = "[video] frame_interpolation_fps must be 0 (display) or >= 90",
     .game = &RC::frame_interpolation_fps,
     .user = &US::frame_interpolation_fps},
    {.table = "video", .key = "offer_frame_interpolation", .game = &RC::offer_frame_interpolation},
    {.table = "video",
     .key = "aspect_ratio",
     .kind = Special,
     .align = kVideoColumn,
     .read_game = read_game_aspect_ratio,
     .read_user = read_user_aspect_ratio,
     .write_user = write_user_aspect_ratio},
    {.table = "video", .key = "adaptive_view", .user = &US::adaptive_view, .align = kVideoColumn},
    {.table = "video", .key = "rewind_depth", .kind = Number, .flags = kSettingCut32, .settle = snap_to<50, 100, 150, 200>,
     .user = &US::rewind_depth, .align = kVideoColumn},
    {.table = "video", .key = "rewind_interval", .kind = Number, .flags = kSettingCut32,
     .settle = snap_to<1, 4, 8, 12, 15, 30>, .user = &US::rewind_interval, .align = kVideoColumn},

    // [audio]
    {.table = "audio", .key = "buffer_ms", .kind = Number, .lo = 30, .hi = 500, .game = &RC::buffer_ms},
    {.table = "audio", .key = "frequency", .kind = Number, .accepts = output_rate_ok, .user = &US::frequency},
    {.table = "audio", .key = "spu_hq", .game = &RC::spu_hq, .user = &US::spu_hq},
    {.table = "audio", .key = "volume", .kind = Number, .lo = 0, .hi = 100, .user = &US::volume},

    // settings.toml only.
    {.table = "hotkeys", .key = "rewind_pad", .kind = Number, .lo = 0, .hi = kMaxPadBinding, .user = &US::rewind_pad},
    {.table = "hotkeys", .key = "save_state_menu_pad", .kind = Number, .lo = 0, .hi = kMaxPadBinding,
     .user = &US::save_state_menu_pad},
    {.table = "launcher", .key = "skip_launcher", .user = &US::skip_launcher},
    {.table = "netplay", .key = "player_name", .kind = Text, .flags = kSettingNonEmpty | kSettingOmitEmpty,
     .user = &US::player_name},
    {.table = "netplay", .key = "lobby_url", .kind = Text, .flags = kSettingNonEmpty | kSettingOmitEmpty,
     .user = &US::lobby_url},
    // Where LAN beacons and browse requests go, and the HTTP service that reports this machine's
    // public address ("host" or "host:port"); empty means the built-in choice.
    {.table = "netplay", .key = "lan_broadcast", .kind = Text, .flags = kSettingNonEmpty | kSettingOmitEmpty,
     .user = &US::lan_broadcast},
    {.table = "netplay", .key = "address_echo", .kind = Text, .flags = kSettingNonEmpty | kSettingOmitEmpty,
     .user = &US::address_echo},
    // "host:port" of the STUN server that tells a lobby host its public endpoint.
    {.table = "netplay", .key = "stun_server", .kind = Text, .flags = kSettingNonEmpty | kSettingOmitEmpty,
     .user = &US::stun_server},
    {.table = "bios", .key = "path", .kind = Path, .flags = kSettingNonEmpty, .user = &US::bios_path},
    {.table = "disc", .key = "path", .kind = Path, .flags = kSettingNonEmpty, .user = &US::disc_path},
    {.table = "memcard", .key = "dir", .kind = Path, .flags = kSettingNonEmpty, .user = &US::memcard_dir,
     .align = kMemcardColumn},
    {.table = "memcard", .key = "card1", .kind = Path, .flags = kSettingNonEmpty, .user = &US::memcard_card1,
     .align = kMemcardColumn},
    {.table = "memcard", .key = "card2", .kind = Path, .flags = kSettingNonEmpty, .user = &US::memcard_card2,
     .align = kMemcardColumn},
    {.table = "memcard", .key = "enable1", .user = &US::memcard_enable1, .align = kMemcardColumn},
    {.table = "memcard", .key = "enable2", .user = &US::memcard_enable2, .align = kMemcardColumn},

    // [controller]: game.toml knows two players, settings.toml five; the shared dead zone comes
    // last in settings.toml, where it fills in every player that has none of its own.
    {.table = "controller", .key = "default_mode", .kind = Special, .read_game = read_game_pad_modes},
    {.table = "controller", .key = "p1_device", .kind = Special, .read_game = read_game_pad_devices},
    {.table = "controller", .key = "p1_mode", .kind = Special, .lo = 0, .hi = kMaxDeadzone, .align = kControllerColumn,
     .read_user = read_user_players, .write_user = write_user_players},
    {.table = "controller", .key = "lock_mode", .game = &RC::lock_mode},
    {.table = "controller", .key = "lock_device", .game = &RC::lock_device},
    {.table = "controller", .key = "deadzone", .kind = Number, .lo = 0, .hi = kMaxDeadzone, .game = &RC::deadzone},
    {.table = "controller", .key = "multitap_port", .kind = Number, .lo = 1, .hi = 2,
     .refusal = "[controller] multitap_port must be 1 or 2, got {}", .game = &RC::multitap_port},
    {.table = "controller", .key = "multitap", .user = &US::multitap, .align = kControllerColumn},
    {.table = "controller", .key = "multitap_analog", .game = &RC::multitap_analog, .user = &US::multitap_analog,
     .align = kControllerColumn},
    {.table = "controller", .key = "deadzone", .kind = Special, .lo = 0, .hi = kMaxDeadzone,
     .align = kControllerColumn, .read_user = read_user_deadzone, .write_user = write_user_deadzone},
    {.table = "controller", .key = "legacy_pad_config", .game = &RC::legacy_pad_config},
    {.table = "controller", .key = "anti_deadzone", .kind = Number, .lo = 0, .hi = kMaxDeadzone,
     .game = &RC::anti_deadzone},
};

// Holds the table name of each row that reads game.toml. A row added under a new table name needs
// that name here as well, spelled the same, to keep the two lists in step.
const char* const kGameTables[] = {"localization", "runtime", "tolvani_timing", "video", "audio", "controller"};

// Covers the tables of the rows with a settings.toml side; "runtime" is absent because its rows
// serve game.toml only. The order is independent of kRows: localization and tolvani_timing come
// near the start there but last here.
const UserSettingTable kUserTables[] = {
    {"video", true},    {"audio", true},    {"hotkeys", false}, {"launcher", false},     {"netplay", false},
    {"bios", false},    {"disc", false},    {"memcard", false}, {"controller", false},   {"localization", false},
    {"tolvani_timing", false},
};

}  // namespace

// The span views a static array, so nothing is copied and both the span and pointers to its rows
// stay valid while the program runs. The same holds for the two table lists below.
std::span<const SettingRow> setting_rows() { return kRows; }
std::span<const char* const> game_setting_tables() { return kGameTables; }
std::span<const UserSettingTable> user_setting_tables() { return kUserTables; }

// A row belongs to game.toml if it has either a read function or a field slot for it. The test is
// separate from the one for settings.toml, so a shared row such as supersampling passes both, and
// each window_width row passes just one.
bool setting_row_reads_game(const SettingRow& row) { return row.read_game || !slot_is_empty(row.game); }
// Only reading counts. The [video] turbo_loads row passes through its user slot although it is
// marked kSettingNeverWritten, and a write function alone would not make a row pass.
bool setting_row_reads_user(const SettingRow& row) { return row.read_user || !slot_is_empty(row.user); }

// Looks a word up in the row's list by exact, case-sensitive comparison and hands back its number;
// for the vsync row "adaptive" gives -1. On failure *value keeps what it held, so callers must
// check the result before using it.
bool setting_word_value(const SettingRow& row, const std::string& text, int32_t* value) {
    for (const SettingWord& word : row.words)
        if (text == word.word) {
            *value = word.value;
            // The first match ends the search, so if a word were listed twice its later entry
            // would have no effect.
            return true;
        }
    // Also reached when the row has no word list at all, so false can mean either an unknown word
    // or nothing to match against.
    return false;
}

// Judges a number while it is still 64 bits wide. This matters because setting_value_put later
// casts to the field's own type without a check, so a row's limits have to fit the field it fills.
bool setting_number_accepted(const SettingRow& row, int64_t value) {
    // An accepts function replaces the range entirely; lo and hi are then not consulted. Otherwise
    // both ends are included: for buffer_ms, 30 and 500 pass while 29 and 501 do not.
    return row.accepts ? row.accepts(value) : value >= row.lo && value <= row.hi;
}

// Checks the word list only. A row without one accepts any text, the empty string included, since
// the kSettingNonEmpty flag is not looked at here.
bool setting_text_accepted(const SettingRow& row, const std::string& text) {
    // The lookup needs somewhere to put the number, but a Text row keeps the string, so the number
    // is discarded.
    int32_t unused = 0;
    // The empty-list test has to come first, because the lookup returns false for a row without
    // words and would refuse every window_title. With a list, "easy" passes as a settings.toml
    // timing mode and "hard" does not.
    return row.words.empty() || setting_word_value(row, text, &unused);
}

}  // namespace KrovanethV4
