// The game file, BIOS and memory cards in the launcher model: size texts and cartridge checksums
// (with their header skipping), disc identity through the game's hook (scripted, and once backed by
// the real disc identity), BIOS requests and the switch confirmation, what each disc verdict allows,
// memory cards through the real card format, the multitap and the audio device.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "disc/disc_identity.h"
#include "launcher/launcher_model.h"
#include "launcher/media_utils.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The model starts value-initialised on the heap and is filled by launcher_model_init. The same
// model may be initialised again: many tests edit the game information or the settings and call
// init a second time instead of building a new model.
std::unique_ptr<LauncherModel> new_model() { return std::make_unique<LauncherModel>(); }

// The structure is plain C data, so zeroing it leaves every pointer and hook null and every count
// and flag at 0. A test then switches on just the fields it is about.
MirvekLauncherCGameInfo zero_info() {
    MirvekLauncherCGameInfo info;
    std::memset(&info, 0, sizeof info);
    return info;
}

// Builds on the zeroed record, so no hooks, digests or BIOS requirement are set. The platform name
// moves the model from the cartridge profile to disc handling, and players = 2 keeps the multitap
// unavailable until a test raises it.
MirvekLauncherCGameInfo psx_info() {
    MirvekLauncherCGameInfo info = zero_info();
    info.title = "Grendavor";
    info.platform_name = "PLAYSTATION";
    info.media_noun = "Disc";
    info.players = 2;
    return info;
}

// Resolves symbolic links and dot components through realpath, falling back to the path as given
// when that fails. The BIOS tests need it because the model keeps resolved paths and the scripted
// hook looks its answers up by exact string.
std::string real(const fs::path& p) {
    char buf[PATH_MAX];
    return realpath(p.c_str(), buf) ? buf : p.string();
}

// The i * 7 term repeats after 256 bytes, so i >> 9 is added to make neighbouring 512-byte chunks
// differ. With seed 3, byte 0 is 3 while byte 512 is 3 + 3584 + 1 = 3588, which is 4 modulo 256.
// Skipping the wrong number of header bytes therefore changes the digests.
Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = uint8_t(seed + i * 7 + (i >> 9));
    return b;
}

// A 20-byte digest becomes 40 digits plus the terminator, hence the 41-byte buffer. The model's
// rom_sha1_hex is compared with this text exactly, letter case included.
std::string sha1_hex_of(const uint8_t* data, size_t n) {
    uint8_t d[20];
    mirvekui_sha1_compute(data, n, d);
    char text[41];
    mirvekui_sha1_hex(d, text);
    return text;
}

/* ---------------------------------------------------------------------------------------------
 * Cartridge images: size text and checksums.
 * ------------------------------------------------------------------------------------------- */

struct CartridgeDigests {
    // Backing storage for the digests that declare() publishes. The game information keeps
    // pointers into this object, and sha1_list[1] points into sha1_upper, so it must stay in
    // place, uncopied, for as long as a model may read the digests.
    uint8_t sha256[1][32];
    std::string sha1_upper;
    const char* sha1_list[2];
};

// Declares the digests of body (the image without its header) in the game information.
void declare(MirvekLauncherCGameInfo* info, CartridgeDigests* d, const uint8_t* body, size_t n) {
    // The CRC has its own presence flag because 0 is a possible CRC value; the SHA lists are
    // switched on by their counts instead.
    info->has_rom_crc32 = 1;
    info->rom_crc32 = mirvekui_crc32_compute(body, n);
    mirvekui_sha256_compute(body, n, d->sha256[0]);
    info->rom_sha256 = d->sha256;
    info->rom_sha256_count = 1;
    d->sha1_upper = sha1_hex_of(body, n);
    // The text must reach its final form before c_str() is taken below: assigning sha1_upper again
    // can move its buffer. A second call to declare() is fine because it refreshes the stored
    // pointer too.
    for (char& c : d->sha1_upper) c = char(toupper(c));
    d->sha1_list[0] = "0000000000000000000000000000000000000000";
    // The matching digest sits second, so a check that stopped at the first entry would fail the
    // test.
    d->sha1_list[1] = d->sha1_upper.c_str();
    info->rom_sha1_hex = d->sha1_list;
    info->rom_sha1_count = 2;
}

// Declares digests of the image without its first 512 bytes and expects a match, then declares
// digests of the whole file and expects none. The second half shows that the header is really
// dropped, not that either form is accepted.
TEST(LauncherCartridge, CopierHeaderIsSkipped) {
    TempDir dir;
    const Bytes image = pattern(1049088, 3);  // 1 MiB plus a 512-byte copier header
    const fs::path rom = dir.write_file("game.sfc", image);
    MirvekLauncherCGameInfo info = zero_info();  // no platform: the cartridge profile
    CartridgeDigests d;
    declare(&info, &d, image.data() + 512, image.size() - 512);
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, rom.c_str());
    // The size text cannot show whether the header was counted: 1049088 / 1048576 is 1.0005, which
    // also prints as 1.00. The digests below carry that proof.
    EXPECT_STREQ(m->rom_size_text, "1.00 MB (8 Mbit)");
    EXPECT_STREQ(m->rom_name, "game.sfc");
    EXPECT_EQ(m->rom_crc32_ok, 1);
    EXPECT_EQ(m->rom_sha256_ok, 1);
    EXPECT_EQ(m->rom_sha1_ok, 1);  // declared in upper case
    EXPECT_EQ(std::string(m->rom_sha1_hex), sha1_hex_of(image.data() + 512, image.size() - 512));
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);

    // Digests of the whole file (header included) do not match.
    declare(&info, &d, image.data(), image.size());
    // The model computed its results from the earlier digests, so init has to run again to compare
    // against the new ones. A declared digest that does not match blocks Play, unlike a game that
    // declares none.
    launcher_model_init(m.get(), nullptr, &info, rom.c_str());
    EXPECT_EQ(m->rom_crc32_ok, 0);
    EXPECT_EQ(m->rom_sha256_ok, 0);
    EXPECT_EQ(m->rom_sha1_ok, 0);
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
}

TEST(LauncherCartridge, InesHeaderWinsOverTheCopierRule) {
    TempDir dir;
    // 40960 + 512 is 41472 bytes, which is 40 * 1024 + 512. By size alone the copier rule would
    // drop 512 bytes, so the CRC below, taken from byte 16 on, matches only if the iNES signature
    // is looked at first.
    Bytes image = pattern(40960 + 512, 9);  // size modulo 1024 is 512, yet only 16 bytes go
    // Exactly four bytes are copied: the three letters and 0x1A, without the literal's terminator.
    // The rest of the header keeps its pattern bytes.
    std::memcpy(image.data(), "NES\x1A", 4);
    const fs::path rom = dir.write_file("game.nes", image);
    MirvekLauncherCGameInfo info = zero_info();
    info.platform_name = "NINTENDO";
    info.has_rom_crc32 = 1;
    info.rom_crc32 = mirvekui_crc32_compute(image.data() + 16, image.size() - 16);
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, rom.c_str());
    // 41472 / 1048576 is about 0.0396, shown as 0.04, and eight times that is about 0.32 Mbit,
    // shown as 0.
    EXPECT_STREQ(m->rom_size_text, "0.04 MB (0 Mbit)");
    EXPECT_EQ(m->rom_crc32_ok, 1);
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 1);

    // Sixteen bytes that begin "NES" 0x1A are too short to carry a header: hashed whole.
    const Bytes tiny(image.begin(), image.begin() + 16);
    const fs::path small = dir.write_file("tiny.nes", tiny);
    info.rom_crc32 = mirvekui_crc32_compute(tiny.data(), tiny.size());
    launcher_model_init(m.get(), nullptr, &info, small.c_str());
    EXPECT_EQ(m->rom_crc32_ok, 1);
}

// An entry of 41 digits whose first 40 are right must not match, which a comparison limited to 40
// characters would let through. The computed digest is still reported in full when the comparison
// fails.
TEST(LauncherCartridge, Sha1EntryMustEndAfterFortyDigits) {
    TempDir dir;
    const Bytes image = pattern(4096, 1);
    const fs::path rom = dir.write_file("a.gb", image);
    const std::string exact = sha1_hex_of(image.data(), image.size());
    const std::string longer = exact + "0";
    const char* list[] = {longer.c_str()};
    MirvekLauncherCGameInfo info = zero_info();
    info.rom_sha1_hex = list;
    info.rom_sha1_count = 1;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, rom.c_str());
    EXPECT_EQ(std::string(m->rom_sha1_hex), exact);
    EXPECT_EQ(m->rom_sha1_ok, 0);
    list[0] = exact.c_str();
    // Only the list entry changed, and choosing the file again is enough to pick it up. The model
    // thus still reads the caller's list after init, so the list must outlive it.
    launcher_model_set_rom(m.get(), rom.c_str());
    EXPECT_EQ(m->rom_sha1_ok, 1);
    // Without any declared digest the file is chosen but never "verified"; it may still be played.
    info.rom_sha1_hex = nullptr;
    info.rom_sha1_count = 0;
    launcher_model_init(m.get(), nullptr, &info, rom.c_str());
    EXPECT_EQ(launcher_model_rom_verified(m.get()), 0);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
}

// A missing file, an empty file and a directory all count as chosen, but have no size and cannot
// be launched. The chosen flag alone therefore says nothing about whether the path is usable.
TEST(LauncherGameFile, UnreadableFilesShowNoSize) {
    TempDir dir;
    const fs::path empty = dir.write_file("empty.bin", {});
    const std::string missing = (dir.path() / "missing.cue").string();
    MirvekLauncherCGameInfo info = psx_info();
    auto m = new_model();
    for (const std::string& path : {missing, empty.string(), dir.path().string()}) {
        launcher_model_init(m.get(), nullptr, &info, path.c_str());
        EXPECT_EQ(m->rom_chosen, 1) << path;
        EXPECT_STREQ(m->rom_size_text, "--") << path;
        EXPECT_EQ(launcher_model_can_launch(m.get()), 0) << path;
    }
    // The name is taken after the last backslash too, whatever separator the host uses.
    launcher_model_set_rom(m.get(), "C:\\games\\disc.cue");
    EXPECT_STREQ(m->rom_name, "disc.cue");
    // An empty path clears the choice. The effective path is then an empty string, not null, and
    // so it is for a null model, which lets callers use the result without a check.
    launcher_model_set_rom(m.get(), "");
    EXPECT_EQ(m->rom_chosen, 0);
    EXPECT_STREQ(m->rom_name, "(none)");
    EXPECT_STREQ(launcher_model_effective_rom_path(m.get()), "");
    EXPECT_STREQ(launcher_model_effective_rom_path(nullptr), "");
}

/* ---------------------------------------------------------------------------------------------
 * Disc images: the game's disc_verify hook.
 * ------------------------------------------------------------------------------------------- */

MirvekLauncherCDiscVerify s_disc_answer;
// The hook receives just a path and an output record, with no user pointer, so its script lives in
// these variables. They keep their values from one test to the next: set the answer and the result
// before an init that installs the hook.
int s_disc_result;
std::string s_disc_asked;
// Copies the answer out even when s_disc_result is 0. That lets a test show that the model ignores
// what a failed hook wrote.
int scripted_disc_verify(const char* path, MirvekLauncherCDiscVerify* out) {
    s_disc_asked = path;
    EXPECT_EQ(out->verdict, 0);  // handed over zeroed
    *out = s_disc_answer;
    return s_disc_result;
}

// Fills a readable two-track identity and leaves to the caller the three values that decide what
// is allowed: verdict, netplay flag and fingerprint. In these tests verdicts 1 and 2 allow Play,
// while 0 and 3 do not.
MirvekLauncherCDiscVerify disc_answer(int verdict, int netplay_ok, const char* fingerprint) {
    MirvekLauncherCDiscVerify v;
    std::memset(&v, 0, sizeof v);
    std::strcpy(v.serial, "SLUS-01234");
    std::strcpy(v.region, "NTSC-U");
    v.readable = 1;
    v.verdict = verdict;
    v.track_count = 2;
    v.netplay_ok = netplay_ok;
    std::strcpy(v.fingerprint, fingerprint);
    std::strcpy(v.message, "Disc checked.");
    return v;
}

// Follows one disc through three sources of identity: a hook that answers, a hook that fails and
// no hook at all. Init is repeated each time because that is when the hook is asked.
TEST(LauncherDisc, SizeTextAndIdentityFromTheHook) {
    TempDir dir;
    const fs::path disc = dir.write_file("game.bin", Bytes(3 * 1048576, 0));
    s_disc_answer = disc_answer(1, 1, "ab12");
    s_disc_result = 1;
    MirvekLauncherCGameInfo info = psx_info();
    info.disc_verify = scripted_disc_verify;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, disc.c_str());
    EXPECT_EQ(s_disc_asked, disc.string());
    EXPECT_STREQ(m->rom_size_text, "3.00 MB (24 Mbit)");
    EXPECT_STREQ(m->disc.serial, "SLUS-01234");
    EXPECT_EQ(m->disc.verdict, 1);
    EXPECT_EQ(m->disc.track_count, 2);
    EXPECT_STREQ(m->disc.fingerprint, "ab12");
    EXPECT_STREQ(m->disc.message, "Disc checked.");
    EXPECT_STREQ(m->rom_sha1_hex, "");  // discs are not hashed by the launcher

    // A hook that cannot run leaves a placeholder identity: region from the subtitle.
    s_disc_result = 0;
    info.subtitle = "PAL-EUROPE";
    launcher_model_init(m.get(), nullptr, &info, disc.c_str());
    EXPECT_STREQ(m->disc.serial, "SLUS-00000");
    // The subtitle is cut to seven characters: "PAL-EUROPE" becomes "PAL-EUR". With neither hook
    // nor subtitle the region falls back to NTSC-U.
    EXPECT_STREQ(m->disc.region, "PAL-EUR");
    EXPECT_EQ(m->disc.readable, 1);
    EXPECT_EQ(m->disc.verdict, 1);
    // The placeholder has verdict 1, so the disc can be played, but its fingerprint is empty, and
    // an empty fingerprint rules out netplay, as the verdict table shows.
    EXPECT_STREQ(m->disc.fingerprint, "");
    info.disc_verify = nullptr;
    info.subtitle = nullptr;
    launcher_model_init(m.get(), nullptr, &info, disc.c_str());
    EXPECT_STREQ(m->disc.region, "NTSC-U");
    // No file: no identity.
    launcher_model_set_rom(m.get(), nullptr);
    EXPECT_EQ(m->disc.verdict, 0);
    EXPECT_STREQ(m->disc.serial, "");
}

// A disc whose path is longer than the model keeps is refused with a line that says why: never
// cut into a path that names another file, never checked under that name. The choice before it
// stays; a path that fits clears the line.
TEST(LauncherDisc, APathTooLongToKeepIsRefusedNotCut) {
    TempDir dir;
    fs::path deep = dir.path();
    while (deep.string().size() < 560) deep /= std::string(60, 'd');
    // Each added component is a slash and 60 letters, 61 bytes, so the directory path ends between
    // 560 and 620 bytes. Single names stay short enough for common file systems while the whole
    // path exceeds 511.
    fs::create_directories(deep);
    const fs::path long_disc = deep / "game.cue";
    FILE* f = std::fopen(long_disc.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // The file exists and can be read, so its length is the one reason left for the refusal.
    std::fputs("FILE \"game.bin\" BINARY\n", f);
    std::fclose(f);
    const fs::path disc = dir.write_file("game.bin", Bytes(4096, 0));
    s_disc_answer = disc_answer(1, 1, "fp");
    s_disc_result = 1;
    MirvekLauncherCGameInfo info = psx_info();
    info.disc_verify = scripted_disc_verify;
    auto m = new_model();
    // The variable may still hold a path from an earlier test; without clearing it, the check that
    // the hook was not asked would mean nothing.
    s_disc_asked.clear();
    launcher_model_init(m.get(), nullptr, &info, long_disc.c_str());  // as a --disc path arrives
    EXPECT_EQ(m->rom_chosen, 0);
    EXPECT_EQ(s_disc_asked, "") << "a cut path was checked";
    const std::string why = m->rom_refusal;
    // The message has to give the length of the full path, not of a shortened copy, along with the
    // limit.
    EXPECT_NE(why.find(std::to_string(long_disc.string().size()) + " bytes long"), std::string::npos) << why;
    EXPECT_NE(why.find("at most 511"), std::string::npos) << why;

    launcher_model_set_rom(m.get(), disc.c_str());
    EXPECT_STREQ(m->rom_refusal, "");
    EXPECT_EQ(m->disc.verdict, 1);
    s_disc_asked.clear();
    // Refusing through set_rom differs from refusing at init in that there is an earlier choice to
    // protect: path and verdict stay those of game.bin, and only the refusal line changes.
    launcher_model_set_rom(m.get(), long_disc.c_str());
    EXPECT_EQ(s_disc_asked, "");
    EXPECT_STREQ(m->rom_path, disc.c_str()) << "the earlier choice was lost";
    EXPECT_EQ(m->disc.verdict, 1);
    EXPECT_NE(m->rom_refusal[0], 0);
    // 511 bytes fit whole.
    const std::string fits = (dir.path() / "x").string() + std::string(511 - dir.path().string().size() - 2, 'x');
    ASSERT_EQ(fits.size(), 511u);
    launcher_model_set_rom(m.get(), fits.c_str());
    EXPECT_EQ(std::string(m->rom_path), fits);
    // No file exists at this path, yet the hook is still asked: a path that fits is passed on
    // whole, and judging the disc is left to the hook.
    EXPECT_EQ(s_disc_asked, fits);
    EXPECT_STREQ(m->rom_refusal, "");
}

// A disc_verify hook backed by the runtime's disc identity, as the game side answers it.
int identity_disc_verify(const char* path, MirvekLauncherCDiscVerify* out) {
    const KrovanethV4::DiscIdentity id = KrovanethV4::identify_disc(path, "SLUS-00042", 0, false, false, nullptr);
    if (!id.readable) return 0;
    std::snprintf(out->serial, sizeof out->serial, "%s", id.serial.c_str());
    std::snprintf(out->region, sizeof out->region, "%s", id.region.c_str());
    out->readable = 1;
    out->verdict = id.serial_match ? 1 : 3;
    out->track_count = id.track_count;
    out->netplay_ok = id.netplay_ok;
    std::snprintf(out->fingerprint, sizeof out->fingerprint, "%s", id.toc_fingerprint.c_str());
    return 1;
}

TEST(LauncherDisc, RealDiscIdentityThroughTheHook) {
    TempDir dir;
    IsoImageSpec spec;
    // The serial comes from the boot file's name: SLUS_000.42 is read as SLUS-00042, the serial
    // the hook expects, so the verdict becomes 1.
    spec.files.push_back({"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.42;1\n")});
    Bytes cooked = build_iso9660(spec).cooked;
    // Sets the image to 600 sectors of 2048 bytes, 1228800 bytes in all. That is 1.17 MB and 9.375
    // Mbit, shown as 9 in the size text below.
    cooked.resize(600 * 2048, 0);
    const fs::path iso = dir.write_file("game.iso", cooked);
    MirvekLauncherCGameInfo info = psx_info();
    info.disc_verify = identity_disc_verify;
    info.netplay_available = 1;
    MirvekLauncherCNetplayCallbacks table;
    // The table holds null callbacks. The disc check for netplay needs none of them; it rests on
    // the availability set above and on the disc's identity.
    std::memset(&table, 0, sizeof table);
    info.netplay = &table;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, iso.c_str());
    EXPECT_STREQ(m->rom_size_text, "1.17 MB (9 Mbit)");
    EXPECT_STREQ(m->disc.serial, "SLUS-00042");
    EXPECT_STREQ(m->disc.region, "NTSC-U");
    EXPECT_EQ(m->disc.track_count, 1);
    // A 64-character fingerprint arrives uncut, so the field has room for it and its terminator.
    // Being non-empty, it also lets the netplay check below succeed.
    EXPECT_EQ(std::strlen(m->disc.fingerprint), 64u);
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
    EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), 1);
}

// What each verdict allows: Play, finishing setup (with netplay usable) and netplay.
TEST(LauncherDisc, VerdictTable) {
    TempDir dir;
    const fs::path disc = dir.write_file("game.bin", Bytes(4096, 0));
    // Columns are the hook's verdict, netplay flag and fingerprint, then the expected answers for
    // Play, finishing setup and netplay. Row {1, 0, "fp"} can be played but cannot finish setup,
    // {1, 1, ""} can do both but not netplay, and verdict 2 rules out netplay even with a
    // fingerprint.
    const struct {
        int verdict, netplay_ok;
        const char* fingerprint;
        int launch, finish, netplay;
    } kCases[] = {
        {1, 1, "fp", 1, 1, 1}, {1, 0, "fp", 1, 0, 0}, {1, 1, "", 1, 1, 0}, {2, 1, "fp", 1, 1, 0},
        {2, 0, "fp", 1, 0, 0}, {3, 1, "fp", 0, 0, 0}, {0, 1, "fp", 0, 0, 0},
    };
    MirvekLauncherCNetplayCallbacks table;
    std::memset(&table, 0, sizeof table);
    s_disc_result = 1;
    for (const auto& c : kCases) {
        s_disc_answer = disc_answer(c.verdict, c.netplay_ok, c.fingerprint);
        // Game information and model are new for each row, because the end of the loop body turns
        // netplay off and nothing from one row may reach the next.
        MirvekLauncherCGameInfo info = psx_info();
        info.disc_verify = scripted_disc_verify;
        info.netplay_available = 1;
        info.netplay = &table;
        auto m = new_model();
        launcher_model_init(m.get(), nullptr, &info, disc.c_str());
        const std::string what = "verdict " + std::to_string(c.verdict) + " netplay_ok " +
                                 std::to_string(c.netplay_ok) + " fingerprint '" + c.fingerprint + "'";
        EXPECT_EQ(launcher_model_can_launch(m.get()), c.launch) << what;
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.finish) << what;
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), c.netplay) << what;
        // Without netplay the disc's netplay flag does not hold up setup, and netplay is never ok.
        info.netplay_available = 0;
        launcher_model_init(m.get(), nullptr, &info, disc.c_str());
        // With netplay off, finishing setup needs just what Play needs. Row {1, 0, "fp"} shows the
        // change: finish goes from 0 to 1.
        EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.launch) << what;
        EXPECT_EQ(launcher_model_netplay_disc_ok(m.get()), 0) << what;
    }
    // A running job blocks Play and Finish.
    s_disc_answer = disc_answer(1, 1, "fp");
    MirvekLauncherCGameInfo info = psx_info();
    info.disc_verify = scripted_disc_verify;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, disc.c_str());
    m->job_running = 1;
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);
    EXPECT_EQ(launcher_model_finish_setup(m.get()), 0);
    m->job_running = 0;
    m->wizard_open = 1;
    std::strcpy(m->status_text, "busy");
    // The busy mark on the status line does not hold up setup; job_running does. Finishing
    // succeeds here, closes the wizard and clears both the text and the mark.
    m->status_busy = 1;
    EXPECT_EQ(launcher_model_finish_setup(m.get()), 1);
    EXPECT_EQ(m->wizard_open, 0);
    EXPECT_STREQ(m->status_text, "");
    EXPECT_EQ(m->status_busy, 0);
}

/* ---------------------------------------------------------------------------------------------
 * BIOS.
 * ------------------------------------------------------------------------------------------- */

// A scripted bios_verify: answers by path; unknown paths make the hook fail.
struct BiosAnswer {
    // result is the hook's own return value, 0 meaning that it could not answer, while ok and
    // needs_rebuild are what it says about the BIOS. message is a borrowed pointer, so it must
    // outlive the map entry; the tests use string literals.
    int result;
    int ok;
    int needs_rebuild;
    const char* message;
};
std::map<std::string, BiosAnswer> s_bios_answers;
// Records the calls in order, which lets tests prove that the hook was not asked at all as well as
// what it was asked.
std::vector<std::string> s_bios_asked;
// The key is the exact path text, with the empty string standing for OpenBIOS. For an unknown path
// it returns 0 with the output still zeroed.
int scripted_bios_verify(const char* path, MirvekLauncherCBiosVerify* out) {
    s_bios_asked.push_back(path);
    EXPECT_EQ(out->ok, 0);
    const auto it = s_bios_answers.find(path);
    if (it == s_bios_answers.end()) return 0;
    out->ok = it->second.ok;
    out->needs_rebuild = it->second.needs_rebuild;
    std::snprintf(out->message, sizeof out->message, "%s", it->second.message);
    return it->second.result;
}

std::vector<std::pair<std::string, std::string>> s_persisted;
// Checks that the user pointer comes back unchanged and copies both strings, so the record does
// not depend on how long the caller keeps them.
void record_persist(void* user, const char* game, const char* bios) {
    EXPECT_EQ(user, &s_persisted);
    s_persisted.emplace_back(game, bios);
}

// Common ground for the BIOS tests: four BIOS files, a scripted answer for three of them and for
// OpenBIOS, and settings that start on the compiled one. Init is left to each test so that it can
// first change the information, settings or answers. The records are members because the model is
// used with pointers reached through them.
class LauncherBios : public ::testing::Test {
protected:
    void SetUp() override {
        // The script and both logs are shared by the whole program, so they are emptied before
        // each test to keep calls of an earlier one out of the counts.
        s_bios_answers.clear();
        s_bios_asked.clear();
        s_persisted.clear();
        compiled = real(dir.write_file("scph1001.bin", Bytes(512 * 1024, 1)));
        retail = real(dir.write_file("scph7502.bin", Bytes(512 * 1024, 2)));
        bad = real(dir.write_file("broken.bin", Bytes(1000, 3)));
        // No answer is registered for this file, which makes the hook return 0 for it. It stands
        // for a BIOS the game side cannot judge.
        unknown = real(dir.write_file("other.bin", Bytes(512 * 1024, 4)));
        disc = dir.write_file("game.bin", Bytes(4096, 0));
        s_bios_answers[""] = {1, 1, 0, ""};
        s_bios_answers[compiled] = {1, 1, 0, "SCPH-1001 verified."};
        // The retail BIOS is good but not built in: ok is 1 and needs_rebuild is 1. Its message is
        // empty, which makes the model supply its own text.
        s_bios_answers[retail] = {1, 1, 1, ""};
        s_bios_answers[bad] = {1, 0, 0, "Not a PlayStation BIOS."};
        info = psx_info();
        info.needs_bios = 1;
        info.bios_verify = scripted_bios_verify;
        info.persist_setup = record_persist;
        info.persist_setup_user = &s_persisted;
        std::memset(&settings, 0, sizeof settings);
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", compiled.c_str());
    }
    // Starts again from the fixture's settings, so a BIOS chosen on the model in the meantime is
    // replaced. To change what init sees, edit settings, not m->settings.
    void init() { launcher_model_init(m.get(), &settings, &info, disc.c_str()); }

    TempDir dir;
    std::string compiled, retail, bad, unknown;
    fs::path disc;
    MirvekLauncherCGameInfo info;
    MirvekLauncherCSettings settings;
    std::unique_ptr<LauncherModel> m = new_model();
};

TEST_F(LauncherBios, RebuildNeededKeepsTheOldBiosBehindTheConfirmation) {
    // These two flags open the setup wizard at init, which the test needs in order to see it
    // hidden and brought back.
    info.codegen_host = 1;
    info.force_setup = 1;
    init();
    ASSERT_EQ(m->wizard_open, 1);
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_STREQ(m->bios_status, "SCPH-1001 verified.");

    // Through a relative path: the request compares and keeps the real path.
    const std::string relative = (dir.path() / "." / "scph7502.bin").string();
    // The request closes the wizard, parks the new path in bios_pending_path and opens the
    // confirmation, while bios_from_wizard remembers where it began. The setting and the saved
    // choice are untouched until the user confirms.
    launcher_model_request_bios_path(m.get(), relative.c_str());
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_STREQ(m->bios_pending_path, retail.c_str());
    EXPECT_STREQ(m->bios_status,
                 "This retail BIOS is not compiled into the current build. Generate & rebuild to add it (or Use "
                 "OpenBIOS).");
    EXPECT_EQ(m->bios_confirm_open, 1);
    EXPECT_EQ(m->wizard_open, 0);
    EXPECT_EQ(m->bios_from_wizard, 1);
    EXPECT_TRUE(s_persisted.empty());

    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->bios_confirm_open, 0);
    EXPECT_STREQ(m->bios_pending_path, "");
    EXPECT_EQ(m->wizard_open, 1);
    EXPECT_EQ(m->bios_from_wizard, 0);
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    // Cancelling also brings back the status of the BIOS in use; otherwise the line would go on
    // describing the rejected one.
    EXPECT_STREQ(m->bios_status, "SCPH-1001 verified.");
    EXPECT_EQ(m->bios_ok, 1);
}

// A BIOS whose path is longer than the settings keep is refused with a line that says why, never
// cut into a path that names another file and checked under it; the BIOS in use stays.
TEST_F(LauncherBios, APathTooLongToKeepIsRefusedNotCut) {
    init();
    fs::path deep = dir.path();
    while (deep.string().size() < 560) deep /= std::string(60, 'b');
    fs::create_directories(deep);
    const fs::path far = deep / "scph1001.bin";
    // Copies a real BIOS file to the long path, so a refusal cannot come from a missing file.
    fs::copy_file(compiled, far);
    // Init has already asked about the configured BIOS; clearing the log leaves just the calls
    // made by the request.
    s_bios_asked.clear();
    launcher_model_request_bios_path(m.get(), far.c_str());
    // The message after << is evaluated only when the check fails, that is when the list is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(s_bios_asked.empty()) << s_bios_asked.front();
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_NE(std::string(m->bios_status).find("longer than 511 bytes"), std::string::npos) << m->bios_status;
    // The direct setter keeps to the same limit as the request, so the rule cannot be passed by
    // skipping the confirmation step.
    launcher_model_set_bios_path(m.get(), far.c_str());
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
}

TEST_F(LauncherBios, CancelOutsideTheWizardLeavesTheWizardClosed) {
    init();
    // The map is consulted on each call, so an answer may change after init. A message from the
    // hook takes the place of the model's standard text.
    s_bios_answers[retail].message = "Retail BIOS needs a rebuild.";
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_STREQ(m->bios_status, "Retail BIOS needs a rebuild.");
    EXPECT_EQ(m->bios_confirm_open, 1);
    launcher_model_bios_confirm_cancel(m.get());
    EXPECT_EQ(m->wizard_open, 0);
    EXPECT_EQ(m->bios_confirm_open, 0);
}

TEST_F(LauncherBios, SameChoiceTwiceDoesNothing) {
    init();
    // Init may ask the hook as well, so the test compares against this count instead of expecting
    // a fixed number.
    const size_t asked = s_bios_asked.size();
    launcher_model_request_bios_path(m.get(), compiled.c_str());
    EXPECT_EQ(s_bios_asked.size(), asked);
    EXPECT_TRUE(s_persisted.empty());

    launcher_model_request_bios_path(m.get(), "");  // to OpenBIOS
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");
    ASSERT_EQ(s_persisted.size(), 1u);
    EXPECT_EQ(s_persisted[0].second, "");
    const size_t asked_now = s_bios_asked.size();
    launcher_model_request_bios_path(m.get(), "");
    // Null and the empty string both mean OpenBIOS. As it is already selected, neither asks the
    // hook again nor saves the choice a second time.
    launcher_model_request_bios_path(m.get(), nullptr);
    EXPECT_EQ(s_bios_asked.size(), asked_now);
    EXPECT_EQ(s_persisted.size(), 1u);
}

TEST_F(LauncherBios, GoodAndBadChoices) {
    settings.bios_path[0] = 0;  // OpenBIOS
    init();
    launcher_model_request_bios_path(m.get(), compiled.c_str());
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_EQ(m->bios_ok, 1);
    ASSERT_EQ(s_persisted.size(), 1u);
    // The game path is handed over as init received it, while the BIOS path is the resolved one.
    EXPECT_EQ(s_persisted[0].first, disc.string());
    EXPECT_EQ(s_persisted[0].second, compiled);

    // Not a BIOS: the message shows, the current BIOS stays.
    launcher_model_request_bios_path(m.get(), bad.c_str());
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_STREQ(m->bios_status, "Not a PlayStation BIOS.");
    EXPECT_EQ(m->bios_confirm_open, 0);

    // A hook that cannot answer about a file: treated as a BIOS that needs a rebuild.
    launcher_model_request_bios_path(m.get(), unknown.c_str());
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_STREQ(m->bios_pending_path, unknown.c_str());
    EXPECT_STREQ(m->bios_status, "BIOS verification failed.");
    // The confirmation opens here although the hook gave no answer. For the BIOS already
    // configured at init the same failure sets no rebuild flag, as
    // RefreshWithoutAHookAndWithFailures checks.
    EXPECT_EQ(m->bios_confirm_open, 1);
    launcher_model_bios_confirm_cancel(m.get());

    // OpenBIOS refused by the game: the current BIOS stays.
    s_bios_answers[""] = {1, 0, 0, "OpenBIOS is disabled for this game."};
    launcher_model_request_bios_path(m.get(), "");
    EXPECT_STREQ(m->settings.bios_path, compiled.c_str());
    EXPECT_STREQ(m->bios_status, "OpenBIOS is disabled for this game.");
}

TEST_F(LauncherBios, RefreshWithoutAHookAndWithFailures) {
    // With no hook the file's presence decides: the existing configured BIOS is ok, and the
    // missing one below is not.
    info.bios_verify = nullptr;
    init();
    EXPECT_EQ(m->bios_ok, 1);
    // Writing the setting directly does not update the status; launcher_model_refresh_bios_status
    // has to be called to work it out again.
    std::snprintf(m->settings.bios_path, sizeof m->settings.bios_path, "%s", (dir.path() / "gone.bin").c_str());
    launcher_model_refresh_bios_status(m.get());
    EXPECT_EQ(m->bios_ok, 0);
    EXPECT_STREQ(m->bios_status, "BIOS file not found.");
    // Without a hook a choice is applied directly.
    launcher_model_request_bios_path(m.get(), retail.c_str());
    EXPECT_STREQ(m->settings.bios_path, retail.c_str());
    EXPECT_EQ(m->bios_ok, 1);
    launcher_model_set_bios_path(m.get(), nullptr);
    EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");

    info.bios_verify = scripted_bios_verify;
    std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", unknown.c_str());
    init();
    EXPECT_EQ(m->bios_ok, 0);
    EXPECT_EQ(m->bios_needs_rebuild, 0);
    EXPECT_STREQ(m->bios_status, "BIOS verification failed.");

    // A game that needs no BIOS: always ok, no hook asked.
    info.needs_bios = 0;
    s_bios_asked.clear();
    // The settings still name the BIOS that just failed verification, so the good result comes
    // from needs_bios being 0 and not from the file.
    init();
    EXPECT_EQ(m->bios_ok, 1);
    EXPECT_TRUE(s_bios_asked.empty());
}

TEST_F(LauncherBios, WhenTheBiosBlocksPlay) {
    s_disc_answer = disc_answer(1, 1, "fp");
    s_disc_result = 1;
    info.disc_verify = scripted_disc_verify;
    std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", retail.c_str());
    init();
    EXPECT_EQ(m->bios_needs_rebuild, 1);
    // The retail BIOS is ok in itself, so needs_rebuild alone is enough to block Play. While a job
    // runs the answer turns to 0.
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 1);
    m->job_running = 1;
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 0);
    m->job_running = 0;

    // With OpenBIOS selected the BIOS never blocks Play, even when it is not ok.
    s_bios_answers[""] = {1, 0, 0, "OpenBIOS unavailable."};
    settings.bios_path[0] = 0;
    init();
    EXPECT_EQ(m->bios_ok, 0);
    EXPECT_STREQ(m->bios_status, "OpenBIOS unavailable.");
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 0);
    // The two checks answer different questions. The BIOS block is off because OpenBIOS is
    // selected, yet launching is still refused while bios_ok is 0, although the disc is good.
    EXPECT_EQ(launcher_model_can_launch(m.get()), 0);

    // The play prompt's OpenBIOS answer requests OpenBIOS.
    s_bios_answers[""] = {1, 1, 0, ""};
    std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bad.c_str());
    init();
    EXPECT_EQ(launcher_model_bios_blocks_play(m.get()), 1);
    launcher_model_bios_play_prompt(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 1);
    launcher_model_bios_play_use_openbios(m.get());
    EXPECT_EQ(m->bios_play_prompt_open, 0);
    EXPECT_STREQ(m->settings.bios_path, "");
    EXPECT_EQ(launcher_model_can_launch(m.get()), 1);
}

TEST_F(LauncherBios, WizardOpensForABiosThatIsNeitherOkNorWaitingForARebuild) {
    // Makes the build able to generate code and gives it a good disc, so the BIOS is what decides
    // whether the wizard opens in each case.
    info.codegen_host = 1;
    info.disc_verify = scripted_disc_verify;
    s_disc_answer = disc_answer(1, 1, "fp");
    s_disc_result = 1;
    const struct {
        std::string* bios;
        int wizard;
    } kCases[] = {{&compiled, 0}, {&retail, 0}, {&bad, 1}};
    // The cases point at the fixture's strings, which SetUp has filled by the time the test body
    // runs.
    for (const auto& c : kCases) {
        std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", c.bios->c_str());
        init();
        EXPECT_EQ(m->wizard_open, c.wizard) << *c.bios;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Memory cards, multitap, audio device.
 * ------------------------------------------------------------------------------------------- */

// The game side's card inspection, answered by the runtime's card summary.
int summary_memcard_inspect(const char* path, MirvekLauncherCMemcard* out) {
    MemcardSummary summary;
    // A failed read and a card that does not exist both return 0, and the model then leaves the
    // slot uninspected.
    if (memcard_summary_path(path, &summary) != 0 || !summary.exists) return 0;
    out->formatted = summary.formatted;
    out->used_blocks = summary.used_entries;
    // The number of bytes is the destination's, so the summary's array must be at least as large
    // as block_used.
    std::memcpy(out->block_used, summary.used, sizeof out->block_used);
    return 1;
}

TEST(LauncherMemcards, NewCardsAndInspection) {
    TempDir dir;
    MirvekLauncherCGameInfo info = psx_info();
    info.memcard_inspect = summary_memcard_inspect;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);

    const fs::path card = dir.path() / "slot1.mcd";
    launcher_model_new_memcard(m.get(), 0, card.c_str());
    EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
    // A card is 16 blocks of 8 KiB, 131072 bytes. The first block holds the directory, in frames
    // of 128 bytes.
    EXPECT_EQ(fs::file_size(card), 131072u);
    EXPECT_EQ(m->memcard_new[0], 1);
    EXPECT_EQ(m->memcard_inspected[0], 1);
    EXPECT_EQ(m->memcard_formatted[0], 1);
    EXPECT_EQ(m->memcard_block_mask[0], 0);

    // A card with blocks 1 and 3 in use (directory frames 1 and 3 mark a first block).
    Bytes image(131072);
    {
        FILE* f = std::fopen(card.c_str(), "rb");
        ASSERT_TRUE(f);
        ASSERT_EQ(std::fread(image.data(), 1, image.size(), f), image.size());
        std::fclose(f);
    }
    image[128 * 1] = 0x51;
    image[128 * 3] = 0x51;
    const fs::path used = dir.write_file("used.mcd", image);
    launcher_model_set_memcard_path(m.get(), 1, used.c_str());
    EXPECT_EQ(m->memcard_new[1], 0);
    // Bit 0 stands for block 1, so blocks 1 and 3 set bits 0 and 2: 1 + 4 = 5.
    EXPECT_EQ(m->memcard_block_mask[1], 0x5);
    // Init inspects both configured cards.
    MirvekLauncherCSettings s = m->settings;
    launcher_model_init(m.get(), &s, &info, nullptr);
    EXPECT_EQ(m->memcard_inspected[0], 1);
    EXPECT_EQ(m->memcard_block_mask[1], 0x5);
    // The mark for a new card belongs to the moment of creation: the same path loaded through init
    // counts as an existing card.
    EXPECT_EQ(m->memcard_new[0], 0);

    // A missing directory, slot 2 or an empty path change nothing.
    const fs::path nowhere = dir.path() / "missing" / "card.mcd";
    launcher_model_new_memcard(m.get(), 0, nowhere.c_str());
    launcher_model_new_memcard(m.get(), 2, (dir.path() / "slot3.mcd").c_str());
    launcher_model_new_memcard(m.get(), 1, "");
    EXPECT_STREQ(m->settings.memcard_path[0], card.c_str());
    EXPECT_STREQ(m->settings.memcard_path[1], used.c_str());
    EXPECT_FALSE(fs::exists(dir.path() / "slot3.mcd"));
    // Creating a card does not create its directory, so the failed attempt leaves nothing behind
    // on disk.
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));

    // An unreadable card stays uninspected; toggling a slot flips its use.
    launcher_model_set_memcard_path(m.get(), 0, (dir.path() / "none.mcd").c_str());
    EXPECT_EQ(m->memcard_inspected[0], 0);
    launcher_model_toggle_memcard(m.get(), 1);
    EXPECT_EQ(m->settings.memcard_enabled[1], 0);
    // A slot out of range and a null model are accepted and do nothing; these two calls pass by
    // returning.
    launcher_model_toggle_memcard(m.get(), 2);
    launcher_model_toggle_memcard(nullptr, 0);
}

TEST(LauncherMultitap, VisiblePlayersAndAnalogPads) {
    MirvekLauncherCGameInfo info = psx_info();
    info.players = 4;
    auto m = new_model();
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 1);
    EXPECT_EQ(launcher_model_multitap_enabled(m.get()), 0);
    // A game for four players still shows two while the multitap is off.
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 2);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
    m->selected_player = 3;
    launcher_model_toggle_multitap(m.get());
    // Players are counted from 0, so with two visible the last valid index is 1. Switching the
    // multitap off pulls the selection back from 3, which would otherwise point at a hidden
    // player.
    EXPECT_EQ(m->selected_player, 1);
    // The multitap is off again at this point, so the analog option depends on the game and not on
    // the current switch.
    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 1);
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(launcher_model_multitap_analog_enabled(m.get()), 1);

    // A game that forces digital pads offers no analog pads on the multitap.
    info.default_pad_mode = 2;
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(launcher_model_multitap_analog_available(m.get()), 0);
    launcher_model_toggle_multitap_analog(m.get());
    EXPECT_EQ(m->settings.multitap_analog, 0);

    // Two players, or another console: no multitap.
    info.players = 2;
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 0);
    launcher_model_toggle_multitap(m.get());
    EXPECT_EQ(m->settings.multitap, 0);
    info.players = 4;
    info.platform_name = "NINTENDO 64";
    launcher_model_init(m.get(), nullptr, &info, nullptr);
    EXPECT_EQ(launcher_model_multitap_available(m.get()), 0);
    // Without a multitap to switch, this console shows all four players at once.
    EXPECT_EQ(launcher_model_visible_player_count(m.get()), 4);
}

TEST(LauncherAudioDevice, NameAndLabel) {
    auto m = new_model();
    // Settings, game information and path may all be null; the model then starts with defaults.
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    const std::string long_name(300, 'x');
    launcher_model_set_audio_device(m.get(), long_name.c_str());
    // A device name that is too long is cut to 127 characters plus the terminator, unlike disc and
    // BIOS paths, which are refused.
    EXPECT_EQ(std::strlen(launcher_model_audio_device_label(m.get())), 127u);
    launcher_model_set_audio_device(m.get(), nullptr);
    EXPECT_STREQ(launcher_model_audio_device_label(m.get()), "(system default)");
    EXPECT_STREQ(launcher_model_audio_device_label(nullptr), "(system default)");
}

}  // namespace
