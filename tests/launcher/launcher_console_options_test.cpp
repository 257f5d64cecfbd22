// The other consoles' options in the model: Transfer Pak ports, the battery save's import and
// clear with their ".bak" copies, the MSU-1 patch offer, the solar settings' ranges and the
// password record in a save file (its digits, check byte, and the file's growth) or a text file.
#include "launcher/launcher_console_options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "launcher/media_utils.h"
#include "tests/support/fake_toolchain.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Runs the console options on a model, with real files in a temp directory where saves, patches or
// passwords are involved. A test fills info first and calls open() afterwards, since open() hands
// the record to launcher_model_init; strings that info points at stay in named locals so the
// pointers remain valid. The model's functions then change settings or files, and the tests read
// both back. read_file opens in binary mode so that no byte is translated, and gives an empty
// vector for a file it can't open.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

struct Options {
    TempDir dir;
    MirvekLauncherCGameInfo info;
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    Options() { std::memset(&info, 0, sizeof info); }
    LauncherModel* open(const char* rom = nullptr) {
        launcher_model_init(model.get(), nullptr, &info, rom);
        return model.get();
    }
};

int s_inspections;
// Writes into the summary whether a save path was passed, so the test can tell the inspection
// after the save is set from the earlier one with the ROM alone.
int count_inspection(const char*, const char* save, void* summary) {
    s_inspections++;
    std::snprintf(static_cast<char*>(summary), 16, "%s", save ? "with save" : "rom only");
    return 1;
}

TEST(LauncherConsoleOptions, TransferPakPorts) {
    Options o;
    o.info.tpak_ports = 2;
    o.info.tpak_inspect = count_inspection;
    LauncherModel* m = o.open();
    launcher_model_toggle_tpak(m, 0);  // no ROM, automatic: on
    // States are 1 for on, -1 for off and 0 for automatic, where a port counts as enabled if it
    // has a ROM.
    EXPECT_EQ(m->settings.tpak_state[0], 1);
    launcher_model_toggle_tpak(m, 0);
    EXPECT_EQ(m->settings.tpak_state[0], -1);
    EXPECT_EQ(launcher_model_tpak_enabled(m, 0), 0);
    launcher_model_clear_tpak(m, 0);
    s_inspections = 0;
    launcher_model_set_tpak_rom(m, 1, "/carts/red.gb");
    EXPECT_EQ(m->settings.tpak_state[1], 1);
    EXPECT_EQ(m->tpak_inspected[1], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(m->tpak_summary[1]), "rom only");
    launcher_model_set_tpak_save(m, 1, "/carts/red.sav");
    EXPECT_STREQ(reinterpret_cast<const char*>(m->tpak_summary[1]), "with save");
    EXPECT_EQ(s_inspections, 2);
    m->settings.tpak_state[1] = 0;
    EXPECT_EQ(launcher_model_tpak_enabled(m, 1), 1);  // automatic with a ROM
    // The toggle starts from the effective state: automatic with a ROM is on, so it goes to -1,
    // while port 0 without a ROM went to 1 above.
    launcher_model_toggle_tpak(m, 1);
    EXPECT_EQ(m->settings.tpak_state[1], -1);
    launcher_model_clear_tpak(m, 1);
    EXPECT_STREQ(m->settings.tpak_rom_path[1], "");
    EXPECT_EQ(m->tpak_inspected[1], 0);
    launcher_model_set_tpak_rom(m, 2, "/x");  // beyond the game's ports
    EXPECT_STREQ(m->settings.tpak_rom_path[2], "");
    EXPECT_EQ(launcher_model_tpak_enabled(m, 2), 0);
}

TEST(LauncherConsoleOptions, BatterySaveKeepsABackup) {
    Options o;
    const fs::path save = o.dir.path() / "game.srm";
    const std::string save_text = save.string();
    o.info.save_path = save_text.c_str();
    LauncherModel* m = o.open();
    const fs::path chosen = o.dir.write_file("other.srm", Bytes{1, 2, 3});
    launcher_model_import_sram(m, chosen.c_str());  // no save yet: no backup
    EXPECT_EQ(read_file(save), (Bytes{1, 2, 3}));
    EXPECT_FALSE(fs::exists(save_text + ".bak"));
    const fs::path newer = o.dir.write_file("newer.srm", Bytes{9});
    launcher_model_import_sram(m, newer.c_str());
    EXPECT_EQ(read_file(save), (Bytes{9}));
    // The backup is one generation deep: it holds the save from just before the import, and after
    // the clear below it holds {9} while {1, 2, 3} is gone.
    EXPECT_EQ(read_file(save_text + ".bak"), (Bytes{1, 2, 3}));
    launcher_model_import_sram(m, (o.dir.path() / "missing.srm").c_str());  // unreadable: save unchanged
    EXPECT_EQ(read_file(save), (Bytes{9}));
    launcher_model_clear_sram(m);
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(read_file(save_text + ".bak"), (Bytes{9}));
}

TEST(LauncherConsoleOptions, Msu1PatchOffer) {
    Options o;
    Bytes rom(64);
    for (size_t i = 0; i < rom.size(); i++) rom[i] = uint8_t(i);
    const fs::path rom_path = o.dir.write_file("Quest.sfc", rom);
    // An IPS patch: the PATCH mark, a three-byte offset of 2, a two-byte length of 2, the data MS,
    // then EOF. It contains zero bytes, so its size is taken from sizeof, less one for the
    // literal's own terminator.
    const char ips[] = "PATCH\x00\x00\x02\x00\x02MSEOF";
    const fs::path patch = o.dir.write_file("msu1.ips", Bytes(ips, ips + sizeof ips - 1));
    const std::string patch_text = patch.string();
    o.info.offers_msu1 = 1;
    o.info.msu1_patch_path = patch_text.c_str();
    o.info.has_rom_crc32 = 1;
    o.info.rom_crc32 = mirvekui_crc32_compute(rom.data(), rom.size());
    LauncherModel* m = o.open(rom_path.c_str());
    ASSERT_EQ(m->msu1_offer_open, 1);
    launcher_model_apply_msu1_patch(m);
    const fs::path written = o.dir.path() / "Quest.msu1.sfc";
    Bytes expected = rom;
    expected[2] = 'M';
    expected[3] = 'S';
    EXPECT_EQ(read_file(written), expected);
    EXPECT_EQ(std::string(m->rom_path), written.string());
    EXPECT_EQ(m->msu1_offer_open, 0);
    EXPECT_EQ(m->msu1_offer_handled, 1);

    Options skip;
    skip.info = o.info;
    LauncherModel* s = skip.open(rom_path.c_str());
    ASSERT_EQ(s->msu1_offer_open, 1);
    launcher_model_skip_msu1_patch(s);
    EXPECT_EQ(s->msu1_offer_open, 0);
    EXPECT_EQ(s->msu1_offer_handled, 1);
}

TEST(LauncherConsoleOptions, SolarRanges) {
    Options o;
    o.info.offers_solar = 1;
    LauncherModel* m = o.open();
    launcher_model_set_solar_full_sun(m, 2000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_model_set_solar_full_sun(m, 0);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_model_set_solar_manual_step(m, 9);
    EXPECT_EQ(m->settings.solar_manual_step, 8);
    launcher_model_set_solar_zip(m, " \t90210-1234-5678-90 ");
    // Leading blanks are dropped first, then 15 characters are kept: 5 + 1 + 4 + 1 + 4 ends
    // exactly after 5678.
    EXPECT_STREQ(m->settings.solar_zip, "90210-1234-5678");
    launcher_model_set_solar_country(m, "  United States ");
    // The cut to 7 characters comes after the leading blanks are dropped, so the blank following
    // United survives as the seventh.
    EXPECT_STREQ(m->settings.solar_country, "United ");
    launcher_model_set_solar_zip(m, nullptr);
    EXPECT_STREQ(m->settings.solar_zip, "");
}

TEST(LauncherConsoleOptions, PasswordRecordInTheSaveFile) {
    Options o;
    const fs::path save = o.dir.write_file("game.sav", Bytes(10, 0xAA));  // shorter than the record's end
    const std::string save_text = save.string();
    o.info.password_save_path = save_text.c_str();
    // The record takes 22 bytes, from 100 to 121: 8 of mark, one byte holding 1, 12 digits and a
    // check byte.
    o.info.password_record_offset = 100;
    o.info.password_save_size = 64;  // less than offset + 22: grows to 122
    LauncherModel* m = o.open();
    EXPECT_STREQ(m->password_text, "");
    // One reason for each entry: a 0, a 9, a letter, 13 digits and 11 digits. The password
    // accepted below stays within 1 to 8.
    for (const char* rejected : {"1234-5678-1230", "1234-5678-1239", "1234-5678-123a", "1234-5678-12345",
                                 "1234-5678-123"}) {
        launcher_model_password_commit(m, rejected);
        EXPECT_EQ(read_file(save).size(), 10u) << rejected;  // nothing written
    }
    launcher_model_password_commit(m, " 1234 5678\t-8765\n");
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
    const Bytes bytes = read_file(save);
    ASSERT_EQ(bytes.size(), 122u);
    EXPECT_EQ(bytes[0], 0xAA);
    EXPECT_EQ(bytes[10], 0);  // the growth is zero bytes
    EXPECT_EQ(std::memcmp(bytes.data() + 100, "QRVPASS\0", 8), 0);
    EXPECT_EQ(bytes[108], 1);
    const uint8_t digits[12] = {1, 2, 3, 4, 5, 6, 7, 8, 8, 7, 6, 5};
    EXPECT_EQ(std::memcmp(bytes.data() + 109, digits, 12), 0);
    // The check starts at 1 ^ 0x9A = 155. The next digit, 2, gives 155 * 33 = 5115, then 5115 ^ 2
    // = 5113, of which the low byte 249 is carried on.
    uint8_t check = 1 ^ 0x9A;
    for (int i = 1; i < 12; i++) check = uint8_t(check * 33 ^ digits[i]);
    EXPECT_EQ(bytes[121], check);

    // A damaged check byte: the record no longer counts.
    Bytes damaged = bytes;
    // Flipping one bit here leaves the mark and digits intact, so the check byte alone makes the
    // reload refuse the record.
    damaged[121] ^= 1;
    o.dir.write_file("game.sav", damaged);
    launcher_model_password_reload(m);
    EXPECT_STREQ(m->password_text, "");
}

TEST(LauncherConsoleOptions, PasswordInATextFile) {
    Options o;
    const fs::path text = o.dir.write_file("password.txt", Bytes{'4', '2', '\r', '\n', 'x'});
    const std::string text_path = text.string();
    o.info.password_text_path = text_path.c_str();
    LauncherModel* m = o.open();
    // The text is the first line without its carriage return; the x on the second line is ignored.
    EXPECT_STREQ(m->password_text, "42");
    launcher_model_password_commit(m, "ABC-DEF");
    // The commit replaces the whole file, so the old second line is gone. Letters are accepted
    // here, unlike in the save-file record.
    EXPECT_EQ(read_text(text), "ABC-DEF\n");
    EXPECT_STREQ(m->password_text, "ABC-DEF");
}

}  // namespace
