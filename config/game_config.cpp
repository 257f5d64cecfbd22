// game.toml reader. The file is read in a fixed order of tables and keys and the first failure
// ends the load, so an error early in the file hides later ones; nothing of a failed load is
// kept. Messages start with the absolute path of the file so that the user knows which copy of
// game.toml was at fault.
#include "config/game_config.h"
#include "config/widescreen_table.h"

#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <fmt/format.h>

#include "base/user_file.h"
#include "codecache/ps1_exe_parser.h"
#include "config/config_file.h"
#include "config/config_values.h"
#include "config/runtime_block.h"
#include "config/toml_document.h"
#include "config/toml_fields.h"

namespace KrovanethV4 {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kDefaultStackBase = 0x801FFFF0;
constexpr uint32_t kTextPageBytes = 0x1000;
// Clears the top three address bits, so 0x80010000 and 0xA0010000 both become 0x00010000.
constexpr uint32_t kPhysicalAddressMask = 0x1FFFFFFF;

// Every rejection raised in this file goes through here, except the one for an absent executable,
// which has its own type. Since it never returns, code after a failed check can rely on the
// checked condition.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// What the header fallback takes from the executable; the stack word is the one at 0x38.
struct ExeDefaults {
    uint32_t initial_pc;
    uint32_t load_address;
    uint32_t text_size;  // rounded up to whole pages
    uint32_t stack;
};

// Returns nothing when the parser rejects the file, with the parser's reason left in *why. That is
// not yet an error: read_game decides which of its fields can do without a header.
std::optional<ExeDefaults> read_exe_defaults(const fs::path& exe_path, std::string* why) {
    std::optional<Krovaneth::PS1Executable> exe = Krovaneth::PS1ExeParser::parse_file(exe_path.string(), why);
    if (!exe) return std::nullopt;
    const Krovaneth::PS1ExeHeader& h = exe->header;
    // Adding one byte less than a page before dividing rounds up: a payload of 0x1801 bytes gives
    // 0x2000, while 0x1000 stays 0x1000. The sum is done in 64 bits so that a large payload_size
    // cannot wrap it.
    uint32_t text = uint32_t((uint64_t(h.payload_size) + kTextPageBytes - 1) / kTextPageBytes * kTextPageBytes);
    return ExeDefaults{h.initial_pc, h.load_address, text, h.bios_reserved[0]};
}

// A field the header should have supplied; a missing executable is told apart so start-up can say
// where it looked.
[[noreturn]] void fail_without_header(const char* field, const fs::path& exe_path, const std::string& why) {
    const std::string message =
        fmt::format("game.toml: missing '{}' in [game] and could not auto-detect from EXE header", field);
    std::error_code ec;
    // The separate type carries the path, so a caller can tell an absent executable from a bad
    // configuration. It derives from std::runtime_error, so a handler for that type still catches
    // it. The checks go from absent, to not a regular file, to present but rejected by the parser.
    if (!fs::exists(exe_path, ec)) throw GameExecutableMissing(message, exe_path);
    // A pipe, a device or a folder named as the executable was never read; say what it is instead.
    if (!fs::is_regular_file(exe_path, ec))
        fail(fmt::format("{} ({} is {}, not a file)", message, exe_path.string(), user_file_kind_at(exe_path.c_str())));
    fail(why.empty() ? message : fmt::format("{} ({}: {})", message, exe_path.string(), why));
}

// Fills the identity, executable and disc fields. *exe_value receives the executable's name
// exactly as written in the file, because read_recompiler later derives the default output stem
// from it.
void read_game(const toml::value& game, GameConfig* config, std::string* exe_value) {
    // Binding the temporary string to a const reference keeps it alive until the function ends.
    const std::string& path = config->config_path.string();
    config->name = toml_string(game, "name");
    if (toml_has(game, "id")) config->id = toml_string(game, "id");
    if (toml_has(game, "region")) config->region = toml_string(game, "region");
    if (toml_has(game, "players")) config->players = int32_t(toml_integer(game, "players"));
    // When both keys are given, exe wins and rom is not looked at.
    if (toml_has(game, "exe"))
        *exe_value = toml_string(game, "exe");
    else if (toml_has(game, "rom"))
        *exe_value = toml_string(game, "rom");
    else
        fail(fmt::format("{}: [game] missing 'exe' or 'rom' field", path));
    // Joining paths with / drops the left side when the right side is absolute, so an absolute exe
    // value ignores the project root.
    config->exe_path = fs::absolute(config->project_root / *exe_value);

    // Optionals keep "not given" apart from a given value of 0, which is taken as it is and does
    // not fall back to the header.
    std::optional<uint32_t> load, entry, text, stack;
    if (toml_has(game, "load_address")) load = read_hex_field(game, "load_address", "game.load_address");
    if (toml_has(game, "entry_pc")) entry = read_hex_field(game, "entry_pc", "game.entry_pc");
    if (toml_has(game, "text_size")) text = read_hex_field(game, "text_size", "game.text_size");
    if (toml_has(game, "stack_base")) stack = read_hex_field(game, "stack_base", "game.stack_base");
    // With all four given the executable is never opened, so a missing one is no error.
    std::optional<ExeDefaults> header;
    std::string header_why;
    // One absent key is enough to open the executable. A failure here only leaves header empty;
    // whether that matters depends on which key is absent.
    if (!load || !entry || !text || !stack) header = read_exe_defaults(config->exe_path, &header_why);
    // Past this line either load or header holds a value, which the dereference below depends on.
    // The text_size check further down does the same for its own field.
    if (!load && !header) fail_without_header("load_address", config->exe_path, header_why);
    config->load_address = load ? *load : header->load_address;
    // The entry point never fails: it comes from the key, then from the header, then from the load
    // address. With only load_address 0x80010000 and text_size given and an unreadable executable,
    // entry_pc becomes 0x80010000.
    config->entry_pc = entry ? *entry : header ? header->initial_pc : config->load_address;
    if (!text && !header) fail_without_header("text_size", config->exe_path, header_why);
    config->text_size = text ? *text : header->text_size;
    // A header stack word of 0 counts as not set, so both that and an absent header lead to
    // kDefaultStackBase.
    config->stack_base = stack ? *stack : header && header->stack != 0 ? header->stack : kDefaultStackBase;

    // The discs list takes precedence, and a disc key beside it is not read. Both forms fill the
    // same vector, in file order for the list; with neither key it stays empty.
    if (toml_has(game, "discs")) {
        for (const toml::value& disc : toml::find(game, "discs").as_array())
            config->discs.push_back(fs::absolute(config->project_root / disc.as_string().str));
    } else if (toml_has(game, "disc")) {
        config->discs.push_back(read_path_field(game, "disc", config->project_root));
    }
    if (toml_has(game, "disc_crc")) {
        // Any 32-bit value, 0 included, can be a real checksum, so presence is recorded in its own
        // flag.
        config->disc_crc = read_hex_field(game, "disc_crc", "game.disc_crc");
        config->has_disc_crc = true;
    }
    // Lowered here so that the stored digest has one spelling whichever case the file uses.
    if (toml_has(game, "disc_sha1")) config->disc_sha1 = ascii_lower(toml_string(game, "disc_sha1"));
}

// Each key is optional and leaves the GameConfig default in place when absent. The two viewport
// keys depend on each other and must be read in this order.
void read_netplay(const toml::value& netplay, GameConfig* config) {
    if (toml_has(netplay, "require_cue")) config->require_cue = toml_boolean(netplay, "require_cue");
    if (toml_has(netplay, "required_tracks"))
        config->required_tracks = int32_t(toml_integer(netplay, "required_tracks"));
    if (toml_has(netplay, "required_leadout_lba")) {
        config->required_leadout_lba = int32_t(toml_integer(netplay, "required_leadout_lba"));
        // The flag separates a required lead-out of 0 from no requirement at all.
        config->has_required_leadout_lba = true;
    }
    if (toml_has(netplay, "required_disc_fp"))
        config->required_disc_fp = ascii_lower(toml_string(netplay, "required_disc_fp"));
    if (toml_has(netplay, "local_viewport")) {
        config->local_viewport = ascii_lower(toml_string(netplay, "local_viewport"));
        // An empty text is accepted and means the same as leaving the key out. The comparison
        // follows lowering, so "Vertical_Split" passes too.
        if (!config->local_viewport.empty() && config->local_viewport != "vertical_split")
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", config->local_viewport));
    }
    if (toml_has(netplay, "local_viewport_aspect")) {
        std::string aspect = ascii_lower(toml_string(netplay, "local_viewport_aspect"));
        if (!aspect.empty() && aspect != "16:9" && aspect != "21:9" && aspect != "adaptive")
            fail(fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '{}'",
                             aspect));
        // This looks at the local_viewport stored just above, so that key must already have been
        // read. An empty aspect asks for nothing and passes without a viewport.
        if (!aspect.empty() && config->local_viewport.empty())
            fail("[netplay] local_viewport_aspect requires local_viewport");
        config->local_viewport_aspect = aspect;
    }
}

// Checks each patch fully before appending it, so that config->patches keeps file order with
// unique ids and unique physical addresses. The two sets live only for this call and serve to find
// duplicates.
void read_patches(const toml::value& list, GameConfig* config) {
    const std::string& path = config->config_path.string();
    std::unordered_set<std::string> ids;
    std::unordered_set<uint32_t> sites;
    for (const toml::value& entry : list.as_array()) {
        RecompilerPatch patch;
        patch.id = toml_string(entry, "id");
        patch.address = read_hex_field(entry, "address", "recompiler.patch.address");
        patch.expected = read_hex_field(entry, "expected", "recompiler.patch.expected");
        patch.replacement = read_hex_field(entry, "replacement", "recompiler.patch.replacement");
        if (toml_has(entry, "note")) patch.note = toml_string(entry, "note");
        if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four bytes long and start on multiples of four, so 0x80010004
        // passes and 0x80010006 is refused.
        if (patch.address % 4 != 0)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", path, patch.id,
                             patch.address));
        // insert reports false in second when the id is already in the set, so one call both tests
        // and records it.
        if (!ids.insert(patch.id).second)
            fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", path, patch.id));
        // A KUSEG address and its KSEG0/KSEG1 aliases patch the same instruction.
        uint32_t physical = patch.address & kPhysicalAddressMask;
        // Patches at 0x80010000 and 0xA0010000 both reduce to 0x00010000, so the second one is
        // refused even though its written address differs. The patch itself keeps the address as
        // written.
        if (!sites.insert(physical).second)
            fail(
                fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} "
                            "(KUSEG/KSEG aliases are one site)",
                            path, physical));
        config->patches.push_back(std::move(patch));
    }
}

// Only seeds is mandatory here; the other keys have defaults. Relative paths start from the
// project root, which must be set before the call.
void read_recompiler(const toml::value& rec, const std::string& exe_value, GameConfig* config) {
    const std::string& path = config->config_path.string();
    const fs::path& root = config->project_root;
    if (!toml_has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    config->seeds = read_path_field(rec, "seeds", root);
    if (toml_has(rec, "bios_thunks")) config->bios_thunks = read_path_field(rec, "bios_thunks", root);
    if (toml_has(rec, "bios_config")) config->bios_config = read_path_field(rec, "bios_config", root);
    config->out_dir =
        toml_has(rec, "out_dir") ? read_path_field(rec, "out_dir", root) : fs::absolute(root / "generated");
    if (toml_has(rec, "strict")) config->strict = toml_boolean(rec, "strict");
    if (toml_has(rec, "discovery")) {
        config->discovery = toml_string(rec, "discovery");
        // Unlike the viewport words in [netplay], this value is not lowered first, so "Reachable"
        // is refused.
        if (config->discovery != "whole-image" && config->discovery != "reachable")
            fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", path));
    }
    // Without a stem of its own, the output is named after the executable: "disc/GAME.EXE" gives
    // the file name "GAME.EXE" and then the stem "GAME". Only the last path component is used.
    config->out_stem = toml_has(rec, "out_stem") ? toml_string(rec, "out_stem")
                                                 : derive_out_stem(fs::path(exe_value).filename().string());
    if (toml_has(rec, "patch")) read_patches(toml::find(rec, "patch"), config);
}

// Reads the function lists of [recompiler] in a second pass, after [video] and [data_shards].
// Merging it into read_recompiler would change which error is reported first for a file with
// several.
void read_recompiler_lists(const toml::value& rec, GameConfig* config) {
    if (toml_has(rec, "mod_function_entry_funcs"))
        config->mod_function_entry_funcs =
            read_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    // Must be read before the fallback at the end of this function, which copies this list. An
    // explicitly empty load_charge_batch_funcs triggers that copy just as an absent one does.
    if (toml_has(rec, "hot_funcs")) config->hot_funcs = read_hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
    if (toml_has(rec, "load_charge_batch")) config->load_charge_batch = toml_boolean(rec, "load_charge_batch");
    if (toml_has(rec, "load_charge_batch_funcs"))
        config->load_charge_batch_funcs =
            read_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Batching without its own list batches the hot functions.
    if (config->load_charge_batch && config->load_charge_batch_funcs.empty())
        config->load_charge_batch_funcs = config->hot_funcs;
}

// The five address keys form one group: either none is given or all of them are. With none, the
// function returns early and the event_horizon keys are not read either.
void read_vsync_query(const toml::value& query, GameConfig* config) {
    static constexpr const char* kKeys[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                            "timer1_cache_addr"};
    int present = 0;
    // Counts the group's keys first, so that a partial group is refused before any field is
    // written. The literal 5 below and in the loop must follow the length of kKeys.
    for (const char* key : kKeys) present += toml_has(query, key) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail(
            fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, "
                        "timer1_ptr_addr, and timer1_cache_addr must be set together",
                        config->config_path.string()));
    // Runs parallel to kKeys: entry i here receives the value of key i. Reordering or extending
    // one array without the other would store addresses in the wrong fields.
    uint32_t* fields[] = {&config->vsync_query_func, &config->vsync_query_counter_addr,
                          &config->vsync_query_gpustat_ptr_addr, &config->vsync_query_timer1_ptr_addr,
                          &config->vsync_query_timer1_cache_addr};
    for (size_t i = 0; i < 5; ++i)
        *fields[i] = read_hex_field(query, kKeys[i], std::string("load_accel.vsync_query.") + kKeys[i]);
    if (toml_has(query, "event_horizon_sites"))
        config->event_horizon_sites =
            read_hex_list(query, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (toml_has(query, "event_horizon_extra_sites"))
        config->event_horizon_extra_sites =
            read_hex_list(query, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    if (toml_has(query, "event_horizon_any")) config->event_horizon_any = toml_boolean(query, "event_horizon_any");
}

}  // namespace

// Reads and parses the file on its own, without load_game_config, so a file whose other tables
// would be refused can still yield its serial.
int game_config_read_serial(const char* path, char* out, size_t size) {
    if (!path || !out || size == 0) return 0;
    // Set before anything can fail, so a 0 result after this point leaves an empty string in the
    // buffer.
    out[0] = 0;
    try {
        std::string text, error;
        toml::value document;
        // The short circuit matters: parsing runs only on text that was actually read. The error
        // text is dropped, since the caller learns only 0 or 1.
        if (!read_config_file(path, &text, &error) || !parse_toml_text(text, path, &document, &error)) return 0;
        // [game] wins when both tables exist, the same choice load_game_config makes, so both
        // functions take the id from the same table.
        const char* game_key = toml_has(document, "game") ? "game" : toml_has(document, "program") ? "program" : nullptr;
        if (!game_key) return 0;
        const toml::value& game = toml::find(document, game_key);
        if (!toml_has(game, "id") || !toml::find(game, "id").is_string()) return 0;
        const std::string id = toml::find<std::string>(game, "id");
        if (id.empty()) return 0;
        // One byte is kept for the terminator. With size 8 and the ten-character id "ABCD-12345",
        // n is 7 and out holds "ABCD-12"; the result is still 1.
        const size_t n = id.size() < size - 1 ? id.size() : size - 1;
        id.copy(out, n);
        out[n] = 0;
        return 1;
    } catch (...) {
        // Catches everything, library errors and failed allocations included, because the function
        // promises its caller a plain 0 instead of an exception.
        return 0;
    }
}

GameConfig load_game_config(const fs::path& path) {
    GameConfig config;
    // Made absolute before anything else, since the project root search starts from it and the
    // table readers quote it in their messages.
    config.config_path = fs::absolute(path);
    const std::string file = config.config_path.string();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link is not reported as "not found"
    // here; it goes on to the read below, which gives its own reason.
    if (fs::symlink_status(config.config_path, ec).type() == fs::file_type::not_found)
        fail(fmt::format("game config not found: {}", file));
    // Must come before the table readers, which resolve the file's relative paths against it.
    config.project_root = find_project_root(config.config_path);

    std::string text;
    std::string error;
    if (!read_config_file(config.config_path, &text, &error)) fail(error);
    toml::value document;
    if (!parse_toml_text(text, file, &document, &error)) fail(fmt::format("TOML syntax error in {}: {}", file, error));

    const char* game_key = toml_has(document, "game") ? "game" : toml_has(document, "program") ? "program" : nullptr;
    if (!game_key) fail(fmt::format("{}: missing [game] (or [program]) block", file));
    std::string exe_value;
    // Runs before read_recompiler because it fills exe_value, the source of the default output
    // stem.
    read_game(toml::find(document, game_key), &config, &exe_value);
    if (toml_has(document, "netplay")) read_netplay(toml::find(document, "netplay"), &config);
    if (!toml_has(document, "recompiler")) fail(fmt::format("{}: missing [recompiler] block", file));
    // A reference into document, used again further down for the function lists; document lives
    // until the function returns, so it stays valid.
    const toml::value& rec = toml::find(document, "recompiler");
    read_recompiler(rec, exe_value, &config);
    if (toml_has(document, "video")) {
        const toml::value& video = toml::find(document, "video");
        if (toml_has(video, "offer_vulkan")) config.offer_vulkan = toml_boolean(video, "offer_vulkan");
    }
    if (toml_has(document, "data_shards")) {
        const toml::value& shards = toml::find(document, "data_shards");
        if (toml_has(shards, "funcs")) config.data_shards_funcs = read_hex_list(shards, "funcs", "data_shards.funcs");
    }
    read_recompiler_lists(rec, &config);
    if (toml_has(document, "load_accel")) {
        const toml::value& accel = toml::find(document, "load_accel");
        if (toml_has(accel, "vsync_query")) read_vsync_query(toml::find(accel, "vsync_query"), &config);
    }
    // Takes the whole document instead of a single table, so there is no presence check at this
    // call.
    read_widescreen_table(document, &config);
    // The runtime block is read last, so its errors come after those of every table above.
    config.runtime = parse_runtime_block(document, config.project_root);
    // Reached only when no reader threw. Fields whose optional keys were absent still hold their
    // GameConfig initialisers, such as players 1 and strict true.
    return config;
}

}  // namespace KrovanethV4
