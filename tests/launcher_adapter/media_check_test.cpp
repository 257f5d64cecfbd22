// The launcher's media checks on files the tests make: BIOS images of the wrong size, forged to
// the validated dump's CRC-32 or to another one, against an empty BIOS registry (the setup host)
// and a product registry holding only the validated dump; discs with matching and mismatching
// serials and CRCs, for single- and multi-player games (whose fingerprint reaches the session and
// the lobby client); memory cards missing, blank and in use.
#include "launcher_adapter/yb_media_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "core/bios_backend.h"
#include "frontend/session_pass.h"
#include "net/psx_lobby_client.h"
#include "tests/support/crc_forge.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The fill i * 7 + 3 wraps at a byte (i = 36 gives 255, i = 37 gives 6), so the contents are
// varied but the same on every run. The forge then patches bytes at offset 0x100 so that the whole
// image has the CRC-32 asked for. That lets a test pose as the validated dump without holding any
// BIOS code.
std::vector<uint8_t> bios_bytes(size_t size, uint32_t crc) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + 3);
    if (size >= 8) crc32_forge(bytes, 0x100, crc);
    return bytes;
}

// Puts a BIOS registry in place for one test and the previous one back after it.
class BiosRegistry {
public:
    // Only the pointer and the count of the previous registry are kept, not its entries, so that
    // array must outlive this object.
    BiosRegistry() : entries_(psx_bios_registry), count_(psx_bios_registry_count) {}
    // The destructor body runs before now_ is destroyed, so the registry is pointed back at the
    // old array before this one's storage is freed. It also runs when a failed ASSERT leaves the
    // test early.
    ~BiosRegistry() { psx_bios_registry_set(entries_, count_); }
    // The list is moved into now_ first, so the array whose address is registered lives until the
    // next set() or the end of this object. An empty list registers null with count 0, because
    // data() of an empty vector need not be null.
    void set(std::vector<const PsxBiosBackend*> entries) {
        now_ = std::move(entries);
        psx_bios_registry_set(now_.empty() ? nullptr : now_.data(), uint32_t(now_.size()));
    }

private:
    const PsxBiosBackend* const* entries_;
    uint32_t count_;
    std::vector<const PsxBiosBackend*> now_;
};

// Fields not set here stay zero. A nonzero bundled marks the image as the built-in one and also
// picks its id.
PsxBiosImage image_of(uint32_t crc, int32_t bundled) {
    PsxBiosImage image{};
    image.size = uint32_t(kYbBiosImageBytes);
    image.crc32 = crc;
    image.image_id = bundled ? "openbios" : "scph1001";
    image.bundled = bundled;
    return image;
}

// Every file is judged against the registry its row names, since the same bytes can be accepted by
// the setup host and refused by a product. The forged dump passes with an empty registry and with
// its own backend, but needs a rebuild when only a different BIOS is compiled in.
TEST(BiosVerify, FilesAgainstTheSetupHostAndAProductBuild) {
    TempDir dir;
    const uint32_t other_crc = 0x12345678;
    // One byte past 512 KiB is 524289, the number the message has to quote. The size alone refuses
    // this file, so its forged CRC of 0 plays no part.
    const fs::path too_big = dir.write_file("big.bin", bios_bytes(kYbBiosImageBytes + 1, 0));
    const fs::path validated = dir.write_file("SCPH1001.BIN", bios_bytes(kYbBiosImageBytes, kYbScph1001Crc32));
    const fs::path other = dir.write_file("other.bin", bios_bytes(kYbBiosImageBytes, other_crc));
    const fs::path missing = dir.path() / "missing.bin";
    // The backends hold the addresses of these images and the registry holds the addresses of the
    // backends, so all of them are static and each image is defined before the backend that points
    // to it.
    static const PsxBiosImage kRetail = image_of(kYbScph1001Crc32, 0);
    static const PsxBiosBackend kRetailBackend{&kRetail, nullptr, nullptr, nullptr, 0};
    static const PsxBiosImage kElse = image_of(0x0BADF00D, 0);
    static const PsxBiosBackend kElseBackend{&kElse, nullptr, nullptr, nullptr, 0};

    const char* kNotCompiled = "This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).";
    struct Case {
        const char* what;
        fs::path file;
        int product;  // 0 the setup host, 1 a product with SCPH1001 compiled in, 2 one with another BIOS only
        // These are independent outputs: the unknown dump is accepted with a warning by the setup
        // host, yet in a product the same file has ok 0 with both the warning and the rebuild flag
        // set.
        int ok, crc_warning, needs_rebuild;
        std::string message;
    } cases[] = {
        {"one byte too many", too_big, 0, 0, 0, 0, "BIOS must be exactly 512 KiB (got 524289). Use SCPH1001.BIN."},
        {"validated dump, setup host", validated, 0, 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        {"another dump, setup host", other, 0, 1, 1, 0, "CRC32 12345678 (validated dump is SCPH1001 CRC32 37157331)."},
        {"validated dump, product", validated, 1, 1, 0, 0, "SCPH1001.BIN (CRC OK)."},
        // A 512 KiB file of no known digest is said to be none, not called a retail BIOS.
        {"another dump, product", other, 1, 0, 1, 1,
         "CRC32 12345678 matches no known retail BIOS (the validated dump is SCPH1001, CRC32 37157331), and this "
         "file is not compiled into the current build."},
        {"the validated dump, not compiled in", validated, 2, 0, 0, 1, kNotCompiled},
        {"missing file", missing, 0, 0, 0, 0, "BIOS file not found."},
    };
    BiosRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        registry.set(c.product == 1   ? std::vector<const PsxBiosBackend*>{&kRetailBackend}
                     : c.product == 2 ? std::vector<const PsxBiosBackend*>{&kElseBackend}
                                      : std::vector<const PsxBiosBackend*>{});
        MirvekLauncherCBiosVerify out;
        // The record is filled with a nonzero pattern so that a field the check forgets to write
        // cannot pass for an expected 0.
        std::memset(&out, 0x5A, sizeof out);
        // The return value says only that a verdict was written. It is 1 even for the missing
        // file, whose refusal is in out.ok; 0 is kept for calls such as the one below without an
        // output record.
        ASSERT_EQ(yb_bios_verify(c.file.c_str(), &out), 1);
        EXPECT_EQ(out.ok, c.ok);
        EXPECT_EQ(out.crc_warning, c.crc_warning);
        EXPECT_EQ(out.needs_rebuild, c.needs_rebuild);
        EXPECT_EQ(std::string(out.message), c.message);
    }
    EXPECT_EQ(yb_bios_verify(validated.c_str(), nullptr), 0);
}

// With no file chosen, the answer depends on two things: whether the game allows OpenBIOS, and
// what the registry holds. The permission wins, so a bundled image does not help a game that
// forbids it. When allowed, an empty registry is accepted as the setup host, while a registry
// without a bundled image is refused.
TEST(BiosVerify, TheBuiltInOpenBios) {
    static const PsxBiosImage kRetail = image_of(kYbScph1001Crc32, 0), kBundled = image_of(0xABCDEF01, 1);
    static const PsxBiosBackend kRetailBackend{&kRetail, nullptr, nullptr, nullptr, 0};
    static const PsxBiosBackend kBundledBackend{&kBundled, nullptr, nullptr, nullptr, 0};
    const char* kRequired = "PlayStation BIOS required (SCPH1001.BIN).";
    struct Case {
        const char* what;
        bool allowed;
        std::vector<const PsxBiosBackend*> registry;
        int ok;
        std::string message;
    } cases[] = {
        {"setup host", true, {}, 1,
         "OpenBIOS will be emitted on Generate & rebuild (optional: pick SCPH1001). Play uses build-release/ after rebuild."},
        {"forbidden by the game", false, {}, 0, kRequired},
        {"forbidden, even when bundled", false, {&kBundledBackend}, 0, kRequired},
        {"bundled", true, {&kRetailBackend, &kBundledBackend}, 1, "Using bundled OpenBIOS."},
        {"product without it", true, {&kRetailBackend}, 0, kRequired},
    };
    BiosRegistry registry;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the bundled row the built-in image comes second, so a check that looked at the first
        // entry alone would fail here.
        registry.set(c.registry);
        yb_set_openbios_allowed(c.allowed);
        // Null and the empty string must both mean that no file was chosen. The cast gives the
        // braced list a single element type; a bare nullptr beside a string literal would not
        // deduce.
        for (const char* path : {static_cast<const char*>(nullptr), ""}) {
            MirvekLauncherCBiosVerify out;
            ASSERT_EQ(yb_bios_verify(path, &out), 1);
            EXPECT_EQ(out.ok, c.ok);
            EXPECT_EQ(out.crc_warning, 0);
            EXPECT_EQ(out.needs_rebuild, 0);
            EXPECT_EQ(std::string(out.message), c.message);
        }
    }
    // The permission is process-wide and the last row leaves it at whatever that row needed, so it
    // is set back for later tests.
    yb_set_openbios_allowed(true);
}

// An empty system_cnf leaves the SYSTEM.CNF file out, which yields a readable volume with no boot
// serial. The cooked image is set to 40 sectors of 2048 bytes (81920 bytes) before it is turned
// into raw sectors.
std::vector<uint8_t> disc_image(const std::string& system_cnf) {
    IsoImageSpec spec;
    if (!system_cnf.empty()) spec.files.push_back({"SYSTEM.CNF", bytes_of(system_cnf)});
    std::vector<uint8_t> cooked = build_iso9660(spec).cooked;
    cooked.resize(40 * 2048, 0);
    return iso_cooked_to_raw(cooked);
}

uint32_t crc_of(const std::vector<uint8_t>& bytes) { return crc32_compute(bytes.data(), bytes.size()); }

// The checks read their expectations from process-wide globals and write the session's fingerprint
// to others. SetUp clears only the lobby client's copy, so each test relies on TearDown of the one
// before it to have reset the rest.
class DiscVerify : public ::testing::Test {
public:
    void SetUp() override {
        // The boot name SLUS_123.45 is what the checks report as SLUS-12345. The bytes are kept in
        // image so that a test can compute the CRC the disc really has.
        image = disc_image("BOOT = cdrom:\\SLUS_123.45;1\r\n");
        bin = dir.write_file("game.bin", image);
        // The sheet names its track by file name alone, so game.bin has to lie in the same
        // directory.
        cue = dir.write_file("game.cue", bytes_of("FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
        nameless = dir.write_file("nameless.bin", disc_image(""));
        psx_lobby_set_disc_fp("");
    }
    void TearDown() override {
        g_lnch_expected_serial.clear();
        g_lnch_expected_crc = 0;
        g_lnch_has_crc = false;
        g_lnch_netplay_available = false;
        g_netplay_disc_expect = {};
        g_session_disc_fp.clear();
        g_session_netplay_disc_ok = 0;
        psx_lobby_set_disc_fp("");
    }
    TempDir dir;
    std::vector<uint8_t> image;
    // These are public because the case table forms pointers to them as &DiscVerify::cue, which a
    // test class derived from the fixture could not do with protected members.
    fs::path bin, cue, nameless;
};

// Verdict 1 is a match, 2 a CRC mismatch that carries no message, and 3 a wrong serial. The serial
// outranks the CRC: a disc that fails both gets 3.
TEST_F(DiscVerify, SerialAndCrcVerdicts) {
    struct Case {
        const char* what;
        fs::path DiscVerify::*file;
        const char* expected_serial;
        bool has_crc;
        bool right_crc;
        int verdict;
        // For the disc without a boot serial this is the expected serial, not one read from the
        // disc; only the message tells that the disc has none.
        const char* serial;
        const char* message;  // a refusal says why
    } cases[] = {
        {"matching serial", &DiscVerify::cue, "SLUS-12345", false, false, 1, "SLUS-12345", ""},
        {"no serial expected", &DiscVerify::bin, "", false, false, 1, "SLUS-12345", ""},
        {"serial mismatch", &DiscVerify::cue, "SLES-99999", false, false, 3, "SLUS-12345",
         "Wrong disc: this is SLUS-12345, the game needs SLES-99999."},
        {"matching CRC", &DiscVerify::bin, "SLUS-12345", true, true, 1, "SLUS-12345", ""},
        {"CRC mismatch", &DiscVerify::bin, "SLUS-12345", true, false, 2, "SLUS-12345", ""},
        {"CRC mismatch and serial mismatch", &DiscVerify::bin, "SLES-99999", true, false, 3, "SLUS-12345",
         "Wrong disc: this is SLUS-12345, the game needs SLES-99999."},
        {"no boot serial on the disc", &DiscVerify::nameless, "SLUS-12345", false, false, 3, "SLUS-12345",
         "Wrong disc: this is a disc without a serial, the game needs SLUS-12345."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_lnch_expected_serial = c.expected_serial;
        g_lnch_has_crc = c.has_crc;
        // Flipping the lowest bit guarantees a different CRC. Rows without has_crc also get this
        // wrong value and still expect verdict 1 or a serial refusal, which shows that the CRC is
        // ignored unless the flag is set.
        g_lnch_expected_crc = c.right_crc ? crc_of(image) : crc_of(image) ^ 1;
        MirvekLauncherCDiscVerify out;
        std::memset(&out, 0x5A, sizeof out);
        ASSERT_EQ(yb_disc_verify((this->*c.file).c_str(), &out), 1);
        EXPECT_EQ(out.verdict, c.verdict);
        EXPECT_STREQ(out.serial, c.serial);
        EXPECT_EQ(out.readable, 1);
        // Netplay is off here, so the disc counts as netplay-ready without a fingerprint being
        // computed, and the track count stays 0.
        EXPECT_EQ(out.netplay_ok, 1) << "single-player";
        EXPECT_STREQ(out.fingerprint, "");
        EXPECT_STREQ(out.message, c.message);
        EXPECT_EQ(out.track_count, 0);
    }
    MirvekLauncherCDiscVerify out{};
    EXPECT_EQ(yb_disc_verify("", &out), 0);
    EXPECT_EQ(yb_disc_verify(cue.c_str(), nullptr), 0);
}

// An image that cannot be read says what is in the way, with the paths beside the sheet shortened
// (the message record is short); only a readable image without a volume is said to hold no disc.
TEST_F(DiscVerify, AnImageThatCannotBeReadSaysWhy) {
    // A plain open of a FIFO for reading blocks until a writer appears, and nothing ever writes to
    // this one. The check has to refuse it by file type or the test would hang.
    ASSERT_EQ(mkfifo((dir.path() / "pipe.bin").c_str(), 0644), 0);
    dir.write_file("pipe.cue", bytes_of("FILE \"pipe.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    fs::create_symlink(dir.path() / "gone.cue", dir.path() / "dangling.cue");
    // Forty raw sectors of zeros can be read without error but contain no volume, which separates
    // an empty image from an unreadable one.
    const fs::path plain = dir.write_file("plain.bin", std::vector<uint8_t>(40 * 2352, 0));
    struct Case {
        const char* what;
        fs::path file;
        // Null means the exact text is not pinned down: the message must start with the read
        // failure prefix and must not mention ISO 9660.
        const char* message;
    } cases[] = {
        {"a sheet whose track is a named pipe", dir.path() / "pipe.cue",
         "Cannot be read: the cue sheet pipe.cue names pipe.bin, which is a named pipe (FIFO), not a file; refused"},
        {"a dangling link", dir.path() / "dangling.cue", nullptr},
        {"no volume", plain, "This file holds no PlayStation disc (no ISO 9660 volume)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MirvekLauncherCDiscVerify out{};
        testing::internal::CaptureStderr();
        ASSERT_EQ(yb_disc_verify(c.file.c_str(), &out), 1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.verdict, 3);
        if (c.message) {
            EXPECT_STREQ(out.message, c.message);
        } else {
            EXPECT_EQ(std::string(out.message).rfind("Cannot be read: ", 0), 0u) << out.message;
            EXPECT_EQ(std::string(out.message).find("ISO 9660"), std::string::npos) << out.message;
        }
        // What could not be read is also said in one line, with the paths whole.
        const bool unreadable = std::string(out.message).rfind("Cannot be read: ", 0) == 0;
        // The expectation comes from the message just returned, so the two must agree in both
        // directions: a read failure has to be logged, and the image without a volume must not be.
        EXPECT_EQ(err.find("launcher: disc refused: ") != std::string::npos, unreadable) << err;
    }
}

// The three calls share one output record and the same disc, changing only the globals between
// them. Each step therefore also shows that results of the previous call are replaced, not left
// standing.
TEST_F(DiscVerify, MultiPlayerGamesRecordTheFingerprintForTheSessionAndTheLobby) {
    g_lnch_netplay_available = true;
    MirvekLauncherCDiscVerify out{};
    ASSERT_EQ(yb_disc_verify(cue.c_str(), &out), 1);
    EXPECT_EQ(out.verdict, 1);
    EXPECT_EQ(out.netplay_ok, 1);
    EXPECT_EQ(out.track_count, 1);
    // The length is asserted first because the comparisons below would also hold if every copy of
    // the fingerprint were empty.
    ASSERT_EQ(std::strlen(out.fingerprint), 64u);
    EXPECT_EQ(g_session_disc_fp, out.fingerprint);
    EXPECT_EQ(g_session_netplay_disc_ok, 1);
    EXPECT_STREQ(psx_lobby_disc_fp(), out.fingerprint) << "handed to the lobby client";

    // An expectation the disc breaks: usable with a warning, the reason shown, not netplay-ready.
    g_netplay_disc_expect.required_tracks = 2;
    ASSERT_EQ(yb_disc_verify(cue.c_str(), &out), 1);
    EXPECT_EQ(out.verdict, 2);
    EXPECT_EQ(out.netplay_ok, 0);
    EXPECT_STRNE(out.message, "");
    EXPECT_EQ(g_session_netplay_disc_ok, 0);

    // A single-player game forgets the session's fingerprint.
    g_lnch_netplay_available = false;
    // The broken expectation of two tracks is still in place, yet netplay_ok returns to 1: without
    // netplay it is not applied.
    ASSERT_EQ(yb_disc_verify(cue.c_str(), &out), 1);
    EXPECT_EQ(out.netplay_ok, 1);
    EXPECT_STREQ(out.fingerprint, "");
    EXPECT_EQ(g_session_disc_fp, "");
    EXPECT_EQ(g_session_netplay_disc_ok, 0);
}

// A card is 131072 bytes, or 16 blocks of 8192. Block 0 holds the "MC" mark and one 128-byte
// directory entry per data block, so the entry for block n starts at n * 128 and its first byte
// gives the state.
TEST(MemcardInspect, MissingBlankAndUsedCards) {
    TempDir dir;
    std::vector<uint8_t> card(131072, 0);
    card[0] = 'M';
    card[1] = 'C';
    // With 0x51 and 0x52 in use, 0xA0 free and the untouched entries zero, the count must come to
    // 2: middle links count as used blocks, zero entries do not.
    card[1 * 128] = 0x51;  // block 1 in use
    card[3 * 128] = 0x52;  // block 3 in use (a middle link)
    card[4 * 128] = 0xA0;  // block 4 free
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        int formatted, used;
    } cases[] = {
        {"used", card, 1, 2},
        {"short", std::vector<uint8_t>(card.begin(), card.begin() + 8192), 0, 0},
        {"not a card", std::vector<uint8_t>(131072, 0xFF), 0, 0},
    };
    // The short file keeps the whole first block, with the mark and the directory intact, so only
    // its size can make it unformatted.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path file = dir.write_file("card.mcd", c.bytes);
        MirvekLauncherCMemcard out;
        std::memset(&out, 0x5A, sizeof out);
        ASSERT_EQ(yb_memcard_inspect(file.c_str(), &out), 1);
        EXPECT_EQ(out.formatted, c.formatted);
        EXPECT_EQ(out.used_blocks, c.used);
        // Output index i stands for block i + 1, so blocks 1 and 3 appear at 0 and 2. When the
        // card is unformatted c.used is 0 and all 15 flags must be cleared.
        for (int i = 0; i < 15; ++i) EXPECT_EQ(out.block_used[i], c.used && (i == 0 || i == 2) ? 1 : 0) << i;
    }
    MirvekLauncherCMemcard out;
    // The pattern is laid down again because the missing card must have its zeros written too. A
    // path to no file still returns 1 with an unformatted card, while the empty path below returns
    // 0.
    std::memset(&out, 0x5A, sizeof out);
    ASSERT_EQ(yb_memcard_inspect((dir.path() / "missing.mcd").c_str(), &out), 1);
    EXPECT_EQ(out.formatted, 0) << "a missing card reports unformatted";
    EXPECT_EQ(out.used_blocks, 0);
    EXPECT_EQ(yb_memcard_inspect("", &out), 0);
}

}  // namespace
