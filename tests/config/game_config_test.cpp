// game.toml: the header fallback from a real PS-X EXE, the reading order, every refusal with its
// exact text (runtime block included) and the library's own errors passing through.
#include "config/game_config.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
namespace fs = std::filesystem;

// Every [game] address given, so the executable is never needed.
const std::string kGame = R"([game]
name = "Grendavor"
exe = "MAIN.EXE"
load_address = "80010000"
entry_pc = "80010100"
text_size = "2000"
stack_base = "801FFF00"
)";
// The tests append text to kGame and to this string, and TOML puts a bare key into the table
// opened last. A key added after kGame lands in [game] and one added after kRecompiler in
// [recompiler], so the order of concatenation decides what a test sets. The closing newline of
// each string keeps the added key on a line of its own.
const std::string kRecompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

// GoogleTest builds a new fixture for each test, so game.toml and MAIN.EXE do not carry over from
// one test to the next. Within one test they stay: an executable written or removed once affects
// the later loads, and a second load() replaces the text of the first.
class GameConfigTest : public ::testing::Test {
protected:
    GameConfigTest() { write_text(dir_.path() / ".gitignore", ""); }

    // The file name is fixed because path() and the expected paths in the tests are built from the
    // same name.
    fs::path write_config(const std::string& text) { return write_text(dir_.path() / "game.toml", text); }
    // Exceptions pass through here, so a test that calls load() directly fails on a refusal. Tests
    // that want the message go through failure().
    GameConfig load(const std::string& text) { return load_game_config(write_config(text)); }

    // The loader's message for `text`, or "" when it loads.
    std::string failure(const std::string& text) {
        // Catching std::exception takes in the loader's own errors as well as those thrown by the
        // TOML library. No expected message in refusals() is empty, so a file that loads by
        // mistake returns "" and still fails its comparison.
        try {
            load(text);
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }

    // An executable of `payload_size` bytes at 0x80010000 entered at 0x80010100.
    void write_exe(uint32_t payload_size, uint32_t word_0x38) {
        // The empty braces zero the fields that are not set below, so their content is the same on
        // each run.
        Krovaneth::PS1ExeHeader header{};
        // The count of 8 copies the characters alone; the literal's terminating NUL is left out,
        // as the magic has no room reserved for it here.
        std::memcpy(header.magic, "PS-X EXE", 8);
        header.initial_pc = 0x80010100;
        header.load_address = 0x80010000;
        header.payload_size = payload_size;
        header.stack_base = 0x801FF000;  // the word at 0x30: not the one the fallback takes
        // This is the word the stack fallback reads. It differs from the value at 0x30, so a
        // loader that took the wrong word would fail the stack checks.
        header.bios_reserved[0] = word_0x38;
        // The file is the header struct followed by payload_size filler bytes, which keeps the
        // size named in the header in step with the length of the file. The copy below then
        // overwrites the filler at the front.
        std::vector<uint8_t> bytes(sizeof header + payload_size, 0x11);
        std::memcpy(bytes.data(), &header, sizeof header);
        dir_.write_file("MAIN.EXE", bytes);
    }

    // The string form that the loader's messages carry; it replaces each "{}" in the refusal
    // table.
    std::string path() const { return (dir_.path() / "game.toml").string(); }

    TempDir dir_;
};

// None of the four addresses is in the file, so all of them must come from the header, and the
// keys left out of [recompiler] show their defaults. kGame cannot be used here because it would
// supply the addresses itself.
TEST_F(GameConfigTest, MinimalFileTakesAddressesFromTheExeHeader) {
    write_exe(0x1234, 0x001FFF00);  // a physical stack address reads as its KSEG0 alias
    GameConfig config = load("[game]\nname = \"Grendavor\"\nexe = \"MAIN.EXE\"\n" + kRecompiler);
    EXPECT_EQ(config.config_path, dir_.path() / "game.toml");
    EXPECT_EQ(config.project_root, dir_.path());
    EXPECT_EQ(config.exe_path, dir_.path() / "MAIN.EXE");
    EXPECT_EQ(config.load_address, 0x80010000u);
    EXPECT_EQ(config.entry_pc, 0x80010100u);
    // The payload of 0x1234 bytes needs more than one page of 0x1000 and less than two, so the
    // size becomes 0x2000.
    EXPECT_EQ(config.text_size, 0x2000u);  // rounded up to whole pages
    // 0x001FFF00 with the KSEG0 bit 0x80000000 set gives 0x801FFF00. The word at 0x30 would have
    // given 0x801FF000.
    EXPECT_EQ(config.stack_base, 0x801FFF00u);
    EXPECT_EQ(config.players, 1);
    EXPECT_EQ(config.seeds, dir_.path() / "seeds.txt");
    EXPECT_EQ(config.out_dir, dir_.path() / "generated");
    // With no out_stem key, the stem is the executable's file name without its extension.
    EXPECT_EQ(config.out_stem, "MAIN");
    EXPECT_TRUE(config.strict);
    EXPECT_EQ(config.discovery, "whole-image");
    EXPECT_TRUE(config.discs.empty());
    EXPECT_FALSE(config.has_disc_crc);
}

// Each address falls back on its own: a key given in the file replaces the header's value for that
// key only. The three stages are a readable executable, none at all, and a broken one that is not
// needed.
TEST_F(GameConfigTest, HeaderFallbackKeyByKey) {
    write_exe(0x3000, 0);
    // A whole-page text size stays; a zero stack word gives the default stack.
    GameConfig config = load("[game]\nname = \"G\"\nexe = \"MAIN.EXE\"\nload_address = \"80020000\"\n" + kRecompiler);
    EXPECT_EQ(config.load_address, 0x80020000u);
    // The entry still comes from the header although load_address was given. It lies below the new
    // load address of 0x80020000, and the loader takes it as it is.
    EXPECT_EQ(config.entry_pc, 0x80010100u);
    EXPECT_EQ(config.text_size, 0x3000u);
    EXPECT_EQ(config.stack_base, 0x801FFFF0u);

    // No readable executable: entry falls back to the load address and stack to the default.
    fs::remove(dir_.path() / "MAIN.EXE");
    // The load address and the text size have to be written out here, since without an executable
    // they have no substitute; the cases "no load address" and "no text size" in refusals() show
    // the errors.
    config = load("[game]\nname = \"G\"\nexe = \"MAIN.EXE\"\nload_address = \"80020000\"\ntext_size = \"4000\"\n" +
                  kRecompiler);
    EXPECT_EQ(config.entry_pc, 0x80020000u);
    EXPECT_EQ(config.stack_base, 0x801FFFF0u);

    // All four given: a broken executable is never opened.
    write_text(dir_.path() / "MAIN.EXE", "not an executable");
    // kGame names this same MAIN.EXE, so the load succeeds only because its four addresses make
    // the header unnecessary. Its text_size "2000" is read as hex, giving 0x2000.
    EXPECT_EQ(load(kGame + kRecompiler).text_size, 0x2000u);
}

TEST_F(GameConfigTest, GameTableForms) {
    // [program] stands in for [game], but only when [game] is absent.
    GameConfig config = load(kGame + "[program]\nname = \"Other\"\n" + kRecompiler);
    EXPECT_EQ(config.name, "Grendavor");
    std::string program = kGame;
    // "[game]" is six characters long and stands at the very start of kGame, so replacing six from
    // position 0 changes the table's name and nothing else.
    program.replace(0, 6, "[program]");
    EXPECT_EQ(load(program + kRecompiler).name, "Grendavor");

    // This file gives competing and loosely written keys. exe wins over rom, and discs over disc.
    // Hex strings may have leading blanks, a 0x or 0X prefix and trailing text: "1000 bytes" is
    // read up to the blank as 0x1000. The checksum strings and the two viewport keys are given in
    // upper or mixed case, to show that they come back in lower case.
    config = load(R"([game]
name = "G"
id = "SLUS-01234"
region = "NTSC-U"
players = 4
exe = "bin/main.exe"
rom = "other.bin"
load_address = "0x80010000"
entry_pc = "  0X80010000"
text_size = "1000 bytes"
stack_base = "801ffff0"
disc = "ignored.cue"
discs = ["disc1.cue", "/abs/disc2.cue"]
disc_crc = "DEADBEEF"
disc_sha1 = "ABCDEF0123"
[netplay]
require_cue = true
required_tracks = 2
required_leadout_lba = 123456
required_disc_fp = "FEED"
local_viewport = "Vertical_Split"
local_viewport_aspect = "ADAPTIVE"
[recompiler]
seeds = "/abs/seeds.txt"
bios_thunks = "thunks.toml"
out_dir = "out"
strict = false
discovery = "reachable"
)");
    EXPECT_EQ(config.id, "SLUS-01234");
    EXPECT_EQ(config.players, 4);
    EXPECT_EQ(config.exe_path, dir_.path() / "bin/main.exe");
    EXPECT_EQ(config.out_stem, "main");
    EXPECT_EQ(config.load_address, 0x80010000u);
    EXPECT_EQ(config.entry_pc, 0x80010000u);
    EXPECT_EQ(config.text_size, 0x1000u);
    // Relative entries are joined to the directory of game.toml, while an absolute path is kept
    // unchanged. The order of the list is kept, and the single disc key adds nothing to it.
    EXPECT_EQ(config.discs, (std::vector<fs::path>{dir_.path() / "disc1.cue", "/abs/disc2.cue"}));
    // A separate flag tells a checksum that was given from one that is absent; it is false for the
    // minimal file above. The required lead-out position has a flag of the same kind.
    EXPECT_TRUE(config.has_disc_crc);
    EXPECT_EQ(config.disc_crc, 0xDEADBEEFu);
    EXPECT_EQ(config.disc_sha1, "abcdef0123");
    EXPECT_TRUE(config.require_cue);
    EXPECT_EQ(config.required_tracks, 2);
    EXPECT_TRUE(config.has_required_leadout_lba);
    EXPECT_EQ(config.required_leadout_lba, 123456);
    EXPECT_EQ(config.required_disc_fp, "feed");
    EXPECT_EQ(config.local_viewport, "vertical_split");
    EXPECT_EQ(config.local_viewport_aspect, "adaptive");
    EXPECT_EQ(config.seeds, "/abs/seeds.txt");
    EXPECT_EQ(config.bios_thunks, dir_.path() / "thunks.toml");
    // bios_thunks and bios_config are independent: giving the first leaves the second empty.
    EXPECT_TRUE(config.bios_config.empty());
    EXPECT_EQ(config.out_dir, dir_.path() / "out");
    EXPECT_FALSE(config.strict);
    EXPECT_EQ(config.discovery, "reachable");
}

TEST_F(GameConfigTest, PatchesListsAndLoadAcceleration) {
    // kRecompiler leaves [recompiler] open, so the first keys of the raw text continue that table.
    // They have to come before [[recompiler.patch]], because a bare key after that header would
    // belong to the patch.
    GameConfig config = load(kGame + kRecompiler + R"(out_stem = "custom"
hot_funcs = ["80011000", "80012000"]
load_charge_batch = true
mod_function_entry_funcs = ["80013000"]
[[recompiler.patch]]
id = "skip-intro"
address = "80012340"
expected = "0C004000"
replacement = "00000000"
note = "no intro"
[[recompiler.patch]]
id = "b"
address = "A0012344"
expected = "1"
replacement = "2"
[video]
offer_vulkan = true
[data_shards]
funcs = ["80014000"]
[load_accel.vsync_query]
func = "80015000"
counter_addr = "80016000"
gpustat_ptr_addr = "80016004"
timer1_ptr_addr = "80016008"
timer1_cache_addr = "8001600C"
event_horizon_sites = ["80017000"]
event_horizon_any = true
)");
    EXPECT_EQ(config.out_stem, "custom");
    ASSERT_EQ(config.patches.size(), 2u);
    EXPECT_EQ(config.patches[0].id, "skip-intro");
    EXPECT_EQ(config.patches[0].address, 0x80012340u);
    EXPECT_EQ(config.patches[0].expected, 0x0C004000u);
    EXPECT_EQ(config.patches[0].note, "no intro");
    // The address keeps the segment it was written with. Only the duplicate check compares
    // physical addresses, and 0x00012344 and 0x00012340 are two different sites.
    EXPECT_EQ(config.patches[1].address, 0xA0012344u);
    EXPECT_EQ(config.patches[1].note, "");
    // Batching without a list of its own batches the hot functions.
    EXPECT_EQ(config.load_charge_batch_funcs, (std::vector<uint32_t>{0x80011000, 0x80012000}));
    EXPECT_EQ(config.mod_function_entry_funcs, (std::vector<uint32_t>{0x80013000}));
    EXPECT_TRUE(config.offer_vulkan);
    // The setting is reported in two places, in the config itself and in its runtime block, and
    // both must agree.
    EXPECT_TRUE(config.runtime.offer_vulkan);
    EXPECT_EQ(config.data_shards_funcs, (std::vector<uint32_t>{0x80014000}));
    EXPECT_EQ(config.vsync_query_func, 0x80015000u);
    EXPECT_EQ(config.vsync_query_timer1_cache_addr, 0x8001600Cu);
    EXPECT_EQ(config.event_horizon_sites, (std::vector<uint32_t>{0x80017000}));
    EXPECT_TRUE(config.event_horizon_any);

    // Without batching the list stays as written; without the five query keys the site lists are
    // not read at all.
    config = load(kGame + kRecompiler + "hot_funcs = [\"80011000\"]\nload_charge_batch = false\n"
                  "[load_accel.vsync_query]\nevent_horizon_sites = [\"80017000\"]\nevent_horizon_any = true\n");
    // The hot function is not copied over when batching is off, although hot_funcs has an entry.
    EXPECT_TRUE(config.load_charge_batch_funcs.empty());
    EXPECT_TRUE(config.event_horizon_sites.empty());
    EXPECT_FALSE(config.event_horizon_any);
    // A zero function address stands for a query that is not configured. Having none of the five
    // keys is allowed; having some of them is refused, as the case "vsync query partial" shows.
    EXPECT_EQ(config.vsync_query_func, 0u);
}

// Each case is the whole file; "{}" in the message stands for the file's absolute path. A case
// whose message ends in "..." is matched by that prefix (the library's text follows).
struct Refusal {
    // Printed when a comparison fails, to tell which row of the table was at fault.
    const char* name;
    std::string text;
    std::string message;
};

// The expected texts also record how each value is compared. The viewport "Horizontal" and the
// controller "Analog" are echoed in lower case, so case is ignored there, while the renderer
// "OpenGL" is echoed as written and refused for its capitals alone. Many numbers sit just past a
// limit: 639 where 640 is the least, 61 where 60 is the most, and 2147483648, one more than a
// signed 32-bit integer can hold.
std::vector<Refusal> refusals() {
    const std::string g = kGame;
    // Cases that break [game] write their own table and add r after it, so a missing [recompiler]
    // block cannot be the reason for the refusal.
    const std::string r = kRecompiler;
    // This text loads as it stands, so a case that appends to it fails because of what was added.
    // Text added without a table header of its own falls into [recompiler].
    const std::string base = g + r;
    // A complete and valid patch record. It loads once; appending it a second time is what makes
    // the duplicate id.
    const std::string patch = "[[recompiler.patch]]\nid = \"a\"\naddress = \"80012340\"\nexpected = \"0\"\nreplacement = \"0\"\n";
    std::string misaligned = patch;
    // 0x80012342 leaves a remainder of 2 when divided by 4, the size of a MIPS instruction. The id
    // is still "a", so when this record follows the valid one it breaks two rules at once, and the
    // expected message shows that alignment is checked before duplicate ids.
    misaligned.replace(misaligned.find("80012340"), 8, "80012342");
    std::string dotted = "a";
    // This gives a key of 101 parts, well over the limit of 64 levels. Dotted keys count towards
    // that limit just like arrays and inline tables.
    for (int i = 0; i < 100; ++i) dotted += ".a";
    return {
        {"syntax", base + "[video\n", "TOML syntax error in {}: [error] ..."},
        {"deep nesting", base + "x = " + std::string(100, '[') + std::string(100, ']') + "\n",
         "TOML syntax error in {}: arrays, inline tables or dotted keys nested deeper than 64 levels"},
        {"long dotted key", base + dotted + " = 1\n",
         "TOML syntax error in {}: arrays, inline tables or dotted keys nested deeper than 64 levels"},
        {"not UTF-8", "x = \"caf\xE9\"\n" + base, "TOML syntax error in {}: not valid UTF-8 (byte 0xE9 at offset 8)"},
        {"no game table", r, "{}: missing [game] (or [program]) block"},
        {"no exe", "[game]\nname = \"G\"\n" + r, "{}: [game] missing 'exe' or 'rom' field"},
        {"no load address", "[game]\nname = \"G\"\nexe = \"none.exe\"\n" + r,
         "game.toml: missing 'load_address' in [game] and could not auto-detect from EXE header"},
        {"no text size", "[game]\nname = \"G\"\nexe = \"none.exe\"\nload_address = \"80010000\"\n" + r,
         "game.toml: missing 'text_size' in [game] and could not auto-detect from EXE header"},
        {"bad hex", "[game]\nname = \"G\"\nexe = \"x\"\nload_address = \"zz\"\n" + r,
         "config field 'game.load_address': expected hex string, got 'zz' (stoull)"},
        {"empty hex", g + "disc_crc = \"\"\n" + r, "config field 'game.disc_crc': expected hex string, got '' (stoull)"},
        {"viewport", base + "[netplay]\nlocal_viewport = \"Horizontal\"\n",
         "[netplay] local_viewport must be \"vertical_split\", got 'horizontal'"},
        {"viewport aspect", base + "[netplay]\nlocal_viewport = \"vertical_split\"\nlocal_viewport_aspect = \"4:3\"\n",
         "[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", or \"adaptive\", got '4:3'"},
        {"aspect without viewport", base + "[netplay]\nlocal_viewport_aspect = \"16:9\"\n",
         "[netplay] local_viewport_aspect requires local_viewport"},
        {"no recompiler", g, "{}: missing [recompiler] block"},
        {"no seeds", g + "[recompiler]\nout_dir = \"x\"\n", "{}: [recompiler] missing 'seeds' field"},
        {"discovery case", base + "discovery = \"Reachable\"\n", "{}: [recompiler].discovery must be 'whole-image' or 'reachable'"},
        {"patch id empty", base + "[[recompiler.patch]]\nid = \"\"\naddress = \"3\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "recompiler.patch.id must not be empty"},
        {"patch alignment first", base + patch + misaligned,
         "{}: recompiler patch 'a' address 0x80012342 is not instruction-aligned"},
        {"patch duplicate id", base + patch + patch, "{}: duplicate [[recompiler.patch]] id 'a'"},
        {"patch alias", base + patch + "[[recompiler.patch]]\nid = \"b\"\naddress = \"00012340\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "{}: duplicate [[recompiler.patch]] physical address 0x00012340 (KUSEG/KSEG aliases are one site)"},
        {"patch hex", base + "[[recompiler.patch]]\nid = \"a\"\naddress = \"x\"\nexpected = \"0\"\nreplacement = \"0\"\n",
         "config field 'recompiler.patch.address': expected hex string, got 'x' (stoull)"},
        {"hot funcs hex", base + "hot_funcs = [\"q\"]\n", "config field 'recompiler.hot_funcs': expected hex string, got 'q' (stoull)"},
        {"data shards hex", base + "[data_shards]\nfuncs = [\"q\"]\n", "config field 'data_shards.funcs': expected hex string, got 'q' (stoull)"},
        {"vsync query partial", base + "[load_accel.vsync_query]\nfunc = \"1\"\ncounter_addr = \"2\"\ntimer1_ptr_addr = \"3\"\n",
         "{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and timer1_cache_addr must be set together"},
        // The library's own errors, unchanged.
        {"integer for hex", "[game]\nname = \"G\"\nexe = \"x\"\nload_address = 0x80010000\n" + r, "'game.load_address' must be a hex number in quotes (such as \"80010000\"), not an integer"},
        {"missing name", "[game]\nexe = \"x\"\n" + r, "[error] key \"name\" not found..."},
        {"patch without id", base + "[[recompiler.patch]]\naddress = \"0\"\n", "[error] key \"id\" not found..."},
        {"bool as string", base + "strict = \"yes\"\n", "'strict' must be true or false, not a string"},
        {"float as integer", base + "[video]\npgxp_tolerance = 1\n", "[error] toml::value::cast: bad_cast to floating..."},
        // The first failure in reading order wins: [recompiler] before the runtime block.
        {"reading order", base + "discovery = \"x\"\n[video]\nrenderer = \"glide\"\n",
         "{}: [recompiler].discovery must be 'whole-image' or 'reachable'"},

        // Runtime block.
        {"debug port negative", base + "[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"debug port high", base + "[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"runtime controller", base + "[runtime]\ncontroller = \"Analog\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'analog'"},
        {"instant rate", base + "[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"old route fields", base + "[runtime.warm_cd_route]\narm_lba = 1\n", "[runtime.warm_cd_route] arm_lba and lbas are required"},
        {"routes empty", base + "[runtime]\nwarm_cd_routes = []\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"routes not array", base + "[runtime]\nwarm_cd_routes = 3\n", "[[runtime.warm_cd_routes]] must contain 1..16 routes"},
        {"routes not tables", base + "[runtime]\nwarm_cd_routes = [1]\n", "[[runtime.warm_cd_routes]] entries must be tables"},
        {"route arm", base + "[[runtime.warm_cd_routes]]\narm_lba = -1\nlbas = [1]\n", "[[runtime.warm_cd_routes]] entry 0 arm_lba out of range: -1"},
        {"route no lbas", base + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = []\n", "[[runtime.warm_cd_routes]] entry 0 lbas must contain 1..64 entries"},
        {"route lba", base + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5, 2147483648]\n",
         "[[runtime.warm_cd_routes]] entry 0 LBA out of range: 2147483648"},
        {"route rate", base + "[[runtime.warm_cd_routes]]\narm_lba = 1\nlbas = [5]\ninstant_max_per_frame = 0\n",
         "[[runtime.warm_cd_routes]] entry 0 instant_max_per_frame out of range (1..4096): 0"},
        {"route duplicate", base + "[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [5, 6]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [5]\n",
         "[[runtime.warm_cd_routes]] entry 1 duplicates route arm 7 / first LBA 5"},
        {"route duplicates old form", base + "[runtime.warm_cd_route]\narm_lba = 7\nlbas = [5]\n[[runtime.warm_cd_routes]]\narm_lba = 7\nlbas = [5]\n",
         "[[runtime.warm_cd_routes]] entry 0 duplicates route arm 7 / first LBA 5"},
        {"persist NUL", base + "[runtime]\noverlay_capture_persist_dir = \"a\\u0000b\"\n", "runtime.overlay_capture_persist_dir must not contain a NUL byte"},
        {"persist absolute", base + "[runtime]\noverlay_capture_persist_dir = \"/tmp/x\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist backslash", base + "[runtime]\noverlay_capture_persist_dir = '\\x'\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist drive", base + "[runtime]\noverlay_capture_persist_dir = \"C:x\"\n", "runtime.overlay_capture_persist_dir must be project-relative"},
        {"persist parent", base + "[runtime]\noverlay_capture_persist_dir = \"a/../b\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist parent backslash", base + "[runtime]\noverlay_capture_persist_dir = '..\\x'\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"persist trailing parent", base + "[runtime]\noverlay_capture_persist_dir = \"a/..\"\n", "runtime.overlay_capture_persist_dir must stay inside the project"},
        {"native block hex", base + "[runtime]\noverlay_native_block = [\"-\"]\n", "config field 'runtime.overlay_native_block': expected hex string, got '-' (stoull)"},
        {"timing early", base + "[tolvani_timing]\nextra_early = 61\n", "[tolvani_timing] extra_early out of range (0..60): 61"},
        {"timing late", base + "[tolvani_timing]\nextra_late = -1\n", "[tolvani_timing] extra_late out of range (0..60): -1"},
        {"supersampling", base + "[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"window width", base + "[video]\nwindow_width = 639\n", "[video] window_width out of range (640..7680): 639"},
        {"texture filtering", base + "[video]\ntexture_filtering = \"linear\"\n", "[video] texture_filtering must be \"nearest\" or \"bilinear\": linear"},
        {"fmv filter", base + "[video]\nfmv_filter = \"Sharp\"\n", "[video] fmv_filter must be \"nearest\", \"bilinear\", \"sharp\" or \"bicubic\": Sharp"},
        {"renderer", base + "[video]\nrenderer = \"OpenGL\"\n", "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"crt filter", base + "[video]\ncrt_filter = \"pvm\"\n", "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": pvm"},
        {"no-xa hold", base + "[video]\nfmv_skip_no_xa_hold = 3601\n", "[video] fmv_skip_no_xa_hold must be between 4 and 3600 vblanks"},
        {"vsync", base + "[video]\nvsync = \"On\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On"},
        {"interpolation fps", base + "[video]\nframe_interpolation_fps = 60\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"interpolation fps negative", base + "[video]\nframe_interpolation_fps = -90\n", "[video] frame_interpolation_fps must be 0 (display) or >= 90"},
        {"aspect narrow", base + "[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"aspect trailing blank", base + "[video]\naspect_ratio = \"16:9 \"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 16:9 "},
        {"buffer", base + "[audio]\nbuffer_ms = 29\n", "[audio] buffer_ms out of range (30..500): 29"},
        {"deadzone", base + "[controller]\ndeadzone = 32768\n", "[controller] deadzone out of range (0..32767): 32768"},
        {"multitap port", base + "[controller]\nmultitap_port = 3\n", "[controller] multitap_port must be 1 or 2, got 3"},
        {"anti deadzone", base + "[controller]\nanti_deadzone = -5\n", "[controller] anti_deadzone out of range (0..32767): -5"},
        {"hybrid", base + "[controller]\np2_mode = \"Hybrid\"\n",
         "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml value. "
         "Use \"analog\" or \"digital\" here."},
    };
}

// No executable is written here. The cases built on base do not need one, and those naming
// "none.exe" rely on its absence. The checks are EXPECT and not ASSERT, so one wrong message does
// not hide the rows after it.
TEST_F(GameConfigTest, EveryRefusalHasItsMessage) {
    for (const Refusal& refusal : refusals()) {
        std::string expected = refusal.message;
        // Each round replaces the first "{}" that is left and searches again from the start, until
        // none is found. The loop ends only if the path itself contains no "{}".
        for (size_t at; (at = expected.find("{}")) != std::string::npos;) expected.replace(at, 2, path());
        std::string got = failure(refusal.text);
        // The length test keeps a message of three dots alone out of this branch; cut to an empty
        // prefix, it would match anything.
        if (expected.size() > 3 && expected.ends_with("...")) {
            // Only the dots go, so the rest has to match exactly, including the blank after
            // "[error]" in the syntax case.
            expected.resize(expected.size() - 3);
            EXPECT_TRUE(got.starts_with(expected)) << refusal.name << ": " << got;
            // Passed through: no path prefix of ours in front of the library's text.
        } else {
            EXPECT_EQ(got, expected) << refusal.name;
        }
    }
}

// The nesting limit is meant for real structure. A check that merely counted brackets would refuse
// this file, so it has to recognise basic strings, comments and multi-line literal strings.
TEST_F(GameConfigTest, BracketsInStringsAndCommentsAreNotNesting) {
    // One hundred is the same depth that the case "deep nesting" is refused for.
    const std::string brackets(100, '[');
    // The last value ends in four single quotes. TOML lets a multi-line literal string end with
    // quotes of its own, so the final three close it and the one before them belongs to the value.
    GameConfig config = load(kGame + "region = \"" + brackets + "\"\n# " + brackets + "\n" + kRecompiler +
                             "out_stem = '''" + brackets + "''''\n");
    EXPECT_EQ(config.region, brackets);
    EXPECT_EQ(config.out_stem, brackets + "'");
}

TEST_F(GameConfigTest, MissingOrUnreadableFile) {
    try {
        // The loader is called directly because load() would create the file first.
        load_game_config(dir_.path() / "nothing.toml");
        // Reached only when nothing was thrown. An exception of a type other than
        // std::runtime_error is not caught below and fails the test as well.
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "game config not found: " + (dir_.path() / "nothing.toml").string());
    }
    // A directory by that name exists but is no file: a clear error, no crash.
    fs::create_directory(dir_.path() / "dir.toml");
    try {
        load_game_config(dir_.path() / "dir.toml");
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + (dir_.path() / "dir.toml").string() + ": not a regular file");
    }
}

}  // namespace
