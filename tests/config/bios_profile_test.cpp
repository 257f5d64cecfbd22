// BIOS profile: the table and image-key precedence, the model-token image search, the defaults,
// the tables of the code generator, and every refusal with its text.
#include "config/bios_profile.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;
namespace fs = std::filesystem;

// Writes small TOML profiles into a temporary project and checks either the BiosProfile that
// load_bios_config returns or the text of what it throws. Profiles are put together from kProgram,
// kRecompiler and extra tables; the order of the pieces matters, because a TOML header ends the
// table before it. The profile lies in cfg/, but the relative paths in it are expected under the
// project root, which the fixture marks. Image files are created only where a test needs the
// search to find one.
const std::string kProgram = R"([program]
name = "OpenBIOS"
rom = "roms/bios7.BIN"
load_address = "BFC00000"
text_size = "80000"
)";
// Holds the one required key, seeds. It is separate from kProgram so that a test can leave it out
// or write its own [recompiler]; TOML does not allow the same table to be defined twice.
const std::string kRecompiler = "[recompiler]\nseeds = \"seeds.txt\"\n";

class BiosProfileTest : public ::testing::Test {
protected:
    // Marks dir_ as the project root. Without a marker the search would not stop there, and the
    // paths expected below would not hold.
    BiosProfileTest() { write_text(dir_.path() / ".gitignore", ""); }
    fs::path profile() const { return dir_.path() / "cfg" / "bios.toml"; }
    // Replaces the profile on each call, so one test can load several in turn; image files written
    // earlier stay in place.
    BiosProfile load(const std::string& text) { return load_bios_config(write_text(profile(), text)); }
    // Returns an empty string when the load succeeds, which matches none of the expected messages.
    std::string failure(const std::string& text) { return thrown_message([&] { load(text); }); }
    TempDir dir_;
};

TEST_F(BiosProfileTest, ReadsProgramBeforeGameAndRomBeforeExe) {
    const BiosProfile p = load(R"([game]
name = "ignored"
exe = "x.exe"
load_address = "1"
text_size = "1"

[program]
name = "OpenBIOS"
id = "OB-1"
exe = "other.exe"
rom = "roms/bios7.BIN"
load_address = "BFC00000"
text_size = "80000"
[program.image]
sha256 = "abc"
redistributable = true
)" + kRecompiler);
    EXPECT_EQ(p.profile_path, profile());
    EXPECT_EQ(p.project_root, dir_.path());
    EXPECT_EQ(p.name, "OpenBIOS");
    EXPECT_EQ(p.id, "OB-1");
    EXPECT_EQ(p.rom_path, dir_.path() / "roms" / "bios7.BIN");  // missing, no match: kept, no error
    EXPECT_EQ(p.load_address, 0xBFC00000u);
    // No entry_pc is given, so the load address is used. The [game] profile below sets both, 20
    // against 10, and keeps them apart.
    EXPECT_EQ(p.entry_pc, 0xBFC00000u);
    EXPECT_EQ(p.text_size, 0x80000u);
    EXPECT_EQ(p.image_sha256, "abc");
    EXPECT_TRUE(p.redistributable);
    EXPECT_EQ(p.seeds, dir_.path() / "seeds.txt");
    // From here on the defaults of a [recompiler] with only seeds: the output directory, strict
    // mode, and a stem taken from the image's file name, bios7.BIN giving bios7.
    EXPECT_EQ(p.out_dir, dir_.path() / "generated");
    EXPECT_TRUE(p.strict);
    EXPECT_EQ(p.out_stem, "bios7");
    EXPECT_TRUE(p.bios_vectors.empty() && p.copies.empty() && p.install_slots.empty());
    EXPECT_EQ(p.shell_entry_phys, 0u);
    EXPECT_EQ(p.deliver_event_ret, 0u);

    // With no [program] table, [game] is read in its place, and exe names the image when there is
    // no rom.
    const BiosProfile game = load("[game]\nname = \"G\"\nexe = \"k.exe\"\nload_address = \"10\"\nentry_pc = \"20\"\n"
                                  "text_size = \"30\"\n" + kRecompiler);
    EXPECT_EQ(game.rom_path, dir_.path() / "k.exe");
    EXPECT_EQ(game.entry_pc, 0x20u);
    EXPECT_EQ(game.out_stem, "k");
}

// Files are added from the least to the most preferred place and none is removed, so each load has
// to choose the new file over the earlier ones. The first match, scph-BIOS7.rom for bios7.BIN,
// shows that letter case and the rest of the name do not matter.
TEST_F(BiosProfileTest, FindsAMissingImageByItsModelToken) {
    write_text(dir_.path() / "roms" / "bios" / "scph-BIOS7.rom", "x");
    EXPECT_EQ(load(kProgram + kRecompiler).rom_path, dir_.path() / "roms" / "bios" / "scph-BIOS7.rom");
    write_text(dir_.path() / "roms" / "my-bios7.bin", "x");  // the image's own directory goes first
    EXPECT_EQ(load(kProgram + kRecompiler).rom_path, dir_.path() / "roms" / "my-bios7.bin");
    write_text(dir_.path() / "roms" / "bios7.BIN", "x");  // the named file itself, when it exists
    EXPECT_EQ(load(kProgram + kRecompiler).rom_path, dir_.path() / "roms" / "bios7.BIN");
}

TEST_F(BiosProfileTest, ReadsTheGeneratorTables) {
    const BiosProfile p = load(kProgram + R"([recompiler]
seeds = "s.txt"
out_dir = "out"
strict = false
out_stem = "ob"
[[recompiler.bios_vectors]]
ram_addr = "A0"
index_reg = 9
table_rom_addr = "BFC10000"
table_count = 192
[[recompiler.bios_vectors]]
ram_addr = "B0"
index_reg = 9
table_rom_addr = "BFC10400"
table_count = 94
table_ram_addr = "200"
[[recompiler.bios_aliases]]
ram_addr = "C0"
target_key = "BFC00C0"
[recompiler.address_model]
normalize_mask = "0x1fffffff"
[[recompiler.address_model.copy]]
name = "kernel"
rom_lo = "BFC10000"
rom_hi = "BFC18000"
ram_lo = "500"
runtime_base = "80000500"
dispatch_key = "ram"
kernel_bless = true
[[recompiler.address_model.copy]]
name = "shell"
rom_lo = "1"
rom_hi = "2"
ram_lo = "3"
runtime_base = "4"
dispatch_key = "rom"
[[recompiler.install_slots]]
ram_addr = "600"
[[recompiler.install_slots]]
ram_addr = "700"
[recompiler.runtime_exports]
shell_entry_phys = "30000"
)");
    EXPECT_EQ(p.out_dir, dir_.path() / "out");
    EXPECT_FALSE(p.strict);
    EXPECT_EQ(p.out_stem, "ob");
    ASSERT_EQ(p.bios_vectors.size(), 2u);
    // Counts are TOML integers and so decimal, while addresses are strings read as hex: "200"
    // below is 0x200.
    EXPECT_EQ(p.bios_vectors[0].table_count, 192);
    EXPECT_EQ(p.bios_vectors[0].table_ram_addr, 0u);
    EXPECT_EQ(p.bios_vectors[1].ram_addr, 0xB0u);
    EXPECT_EQ(p.bios_vectors[1].table_ram_addr, 0x200u);
    ASSERT_EQ(p.bios_aliases.size(), 1u);
    // The text has seven digits and is taken as it stands, 0x0BFC00C0, without padding to a full
    // address.
    EXPECT_EQ(p.bios_aliases[0].target_key, 0xBFC00C0u);
    ASSERT_EQ(p.copies.size(), 2u);
    EXPECT_EQ(p.copies[0].name, "kernel");
    EXPECT_EQ(p.copies[0].runtime_base, 0x80000500u);
    EXPECT_TRUE(p.copies[0].dispatch_ram && p.copies[0].kernel_bless);
    // An omitted kernel_bless is false, and the key "rom" leaves dispatch_ram false.
    EXPECT_FALSE(p.copies[1].dispatch_ram || p.copies[1].kernel_bless);
    EXPECT_EQ(p.install_slots, (std::vector<uint32_t>{0x600, 0x700}));
    EXPECT_EQ(p.shell_entry_phys, 0x30000u);
    EXPECT_EQ(p.deliver_event_ret, 0u);
}

TEST_F(BiosProfileTest, RefusesWithTheFileNamed) {
    const std::string file = profile().string();
    // Valid except for its dispatch_key: "RAM" in capitals is refused, so the comparison respects
    // case.
    const std::string copy = "[[recompiler.address_model.copy]]\nname = \"k\"\nrom_lo = \"1\"\nrom_hi = \"2\"\n"
                             "ram_lo = \"3\"\nruntime_base = \"4\"\ndispatch_key = \"RAM\"\n";
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"[runtime]\nfast_boot = true\n", file + ": a BIOS profile has no [runtime] block"},
        {"x = [\n", "TOML syntax error in " + file + ": "},
        {kRecompiler, file + ": missing [program] (or [game]) block"},
        {"[program]\nname = \"a\"\n", file + ": [program] missing 'rom' or 'exe' field"},
        {kProgram, file + ": missing [recompiler] block"},
        {kProgram + "[recompiler]\nout_dir = \"x\"\n", file + ": [recompiler] missing 'seeds' field"},
        {kProgram + kRecompiler + "[recompiler.address_model]\nnormalize_mask = \"FFFFFFFF\"\n",
         file + ": address_model.normalize_mask must be 0x1FFFFFFF"},
        {kProgram + kRecompiler + copy,
         file + ": address_model.copy 'k': dispatch_key must be \"ram\" or \"rom\", got 'RAM'"},
        {"[program]\nname = \"a\"\nrom = \"b\"\nload_address = \"q\"\ntext_size = \"1\"\n" + kRecompiler,
         "config field 'program.load_address': expected hex string, got 'q'"},
        {"[program]\nname = \"a\"\nrom = \"b\"\nload_address = \"1\"\n" + kRecompiler, "[error] key \"text_size\" not found"},  // the library's own
    };
    for (const auto& c : cases) {
        const std::string got = failure(c.text);
        // Only the start has to match, because after a syntax error the rest of the text is the
        // TOML library's own.
        EXPECT_EQ(got.find(c.message), 0u) << "got: " << got << "\nwanted: " << c.message;
    }
    // The [runtime] refusal comes before [program] is looked at.
    EXPECT_NE(failure("[runtime]\n").find("no [runtime] block"), std::string::npos);
    // An empty file is valid TOML, so it passes the syntax check and fails on the missing table.
    EXPECT_EQ(failure(""), file + ": missing [program] (or [game]) block");
    EXPECT_EQ(thrown_message([&] { load_bios_config(dir_.path() / "none.toml"); }),
              "config file not found: " + (dir_.path() / "none.toml").string());
}

}  // namespace
