// BIOS resolution: registry matching, names, the retail dump near the executable, the
// session-start order with the shipped image, and the netplay session rule.
#include <gtest/gtest.h>

#include "base/crc32.h"
#include "frontend/bios_resolve.h"
#include "frontend/frontend_state.h"
#include "launcher_adapter/yb_session_bios.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/crc_forge.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_backends.h"
#include "tests/test_rom/test_rom_backend.h"

namespace fs = std::filesystem;

namespace {

// Checks which BIOS file a run ends up with and which compiled-in backend goes with it. The
// fixture builds a temporary tree with a game folder standing in for the executable's directory,
// and the tests place forged images, a bios.cfg and registry entries there before calling the
// resolver. Results are read from the returned path, the exact stderr text and psx_bios_active.
// The registry, the active backend, the frontend flags and the session token are process-wide, so
// they are reset around the tests, and a test must fill the registry before it resolves anything
// that should match.
constexpr uint32_t kRetailBytes = 524288;
constexpr uint32_t kRetailCrc = 0x37157331;
// Differs from kRetailCrc, so an image forged to this value matches the fixture's user backend but
// does not pass for the retail dump.
constexpr uint32_t kUserCrc = 0x1234ABCD;

// Gives a file of any size a chosen CRC-32 without needing a real dump. The CRC holds for the
// whole buffer at its final size, so a caller that wants a wrong-size file with the right CRC
// passes the odd size here rather than resizing afterwards.
std::vector<uint8_t> image_with_crc(size_t size, uint32_t crc, uint8_t fill = 0x5A) {
    std::vector<uint8_t> bytes(size, fill);
    crc32_forge(bytes, 16, crc);
    return bytes;
}

class BiosResolveTest : public testing::Test {
protected:
    void SetUp() override {
        // Brings back the flags that single tests change, such as g_openbios_allowed and
        // g_headless, so no test depends on the one before it.
        frontend_state_reset();
        yb_np_set_session_bios_token(nullptr);
        // Only the directory is created, not the executable: the path serves as a starting point
        // for searches and is never run.
        argv0_ = (dir_.path() / "game" / "psx-runtime").string();
        fs::create_directories(dir_.path() / "game");
        // The image is filled in before the backend is made from its address. Both are fixture
        // members, so the pointers handed to the registry stay valid for the whole test.
        user_image_ = PsxBiosImage{};
        user_image_.size = kRetailBytes;
        user_image_.crc32 = kUserCrc;
        user_image_.image_id = "SCPH1001";
        user_backend_ = test_backend_recording(&user_image_);
    }
    void TearDown() override {
        // The registry holds pointers to user_backend_, which dies with the fixture; emptying it
        // here keeps the next test from reaching a dead object.
        psx_bios_registry_set(nullptr, 0);
        frontend_state_reset();
    }

    // Registry: optionally the test ROM (a shipped image), optionally one user image.
    void install_registry(bool shipped, bool user) {
        // ASSERT_TRUE in a helper returns from the helper only. If registering the test ROM fails,
        // the test is marked failed but carries on with the registry it had before.
        if (shipped) {
            std::string error;
            ASSERT_TRUE(test_rom_register(&error)) << error;
        }
        // Starting from zero lets a test call this again for a different mix. The shipped image
        // goes in first, and two slots are enough because at most one entry of each kind is added.
        count_ = 0;
        if (shipped) entries_[count_++] = test_rom_backend();
        if (user) entries_[count_++] = &user_backend_;
        psx_bios_registry_set(entries_, count_);
    }
    fs::path exe_dir() const { return dir_.path() / "game"; }
    // Copies the test ROM's bytes under the name the resolver looks for beside the executable.
    // Without this call a registry with a shipped entry still has no image file, which is the case
    // MissingShippedImageAndTheSetupHost relies on.
    void ship_openbios() {
        std::ifstream in(test_rom_image_path(), std::ios::binary);
        std::vector<uint8_t> rom((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        write_bytes(exe_dir() / "bios" / "openbios.bin", rom);
    }

    TempDir dir_;
    ScopedEnv no_appimage_{"APPIMAGE", nullptr};
    std::string argv0_;
    PsxBiosImage user_image_{};
    PsxBiosBackend user_backend_{};
    const PsxBiosBackend* entries_[2] = {};
    uint32_t count_ = 0;
};

TEST_F(BiosResolveTest, AcceptedImagesText) {
    // Nothing is registered yet, so there is no user image to list and the fallback text comes
    // back.
    EXPECT_EQ(bios_accepted_images(), "(this build ships its own BIOS)");
    install_registry(true, true);
    // Both entries are registered, but only the user image is listed: a shipped image is not
    // something the player has to supply.
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (512 KB)");
    PsxBiosImage tiny{};
    // Sizes are shown in whole KB, rounded down: 524288 / 1024 gives 512, while 1023 / 1024 gives
    // 0.
    tiny.size = 1023;
    tiny.image_id = "TINY";
    PsxBiosBackend tiny_backend = test_backend_recording(&tiny);
    // The null entry in the middle must be skipped without ending the list or leaving a stray
    // separator.
    const PsxBiosBackend* both[] = {&user_backend_, nullptr, &tiny_backend};
    psx_bios_registry_set(both, 3);
    EXPECT_EQ(bios_accepted_images(), "SCPH1001 (512 KB), TINY (0 KB)");
}

TEST_F(BiosResolveTest, MatchingNeedsSizeAndCrc) {
    install_registry(false, true);
    const fs::path good = write_bytes(dir_.path() / "good.bin", image_with_crc(kRetailBytes, kUserCrc));
    // Same size as the good file and a CRC one higher, 1234ABCE, so the CRC alone decides; that
    // value reappears in the message below.
    const fs::path wrong_crc = write_bytes(dir_.path() / "other.bin", image_with_crc(kRetailBytes, kUserCrc + 1));
    uint32_t crc = 0;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(good, &crc, &size), &user_backend_);
    EXPECT_EQ(crc, kUserCrc);
    EXPECT_EQ(size, kRetailBytes);
    // Both out parameters may be null when the caller wants only the backend.
    EXPECT_EQ(bios_backend_for_file(wrong_crc, nullptr, nullptr), nullptr);

    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(wrong_crc));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BIOS Mismatch: That BIOS (524288 bytes, CRC32 1234ABCE) is not an image this build was compiled "
              "from.\n\nThis build accepts: SCPH1001 (512 KB)\n\nThe compiled-in code would execute against "
              "mismatched data and crash.\n");
    // Validation does more than answer yes or no: on success it also makes the matching backend
    // the active one, which the next line checks.
    EXPECT_TRUE(validate_bios_for_launch(good));
    EXPECT_EQ(psx_bios_active, &user_backend_);
}

// The setup host has no BIOS code: it says so, rather than listing a bundled BIOS it does not
// have, and a file that cannot be a BIOS is not called one.
TEST_F(BiosResolveTest, EmptyRegistryRefusesAnyFileAndSaysWhy) {
    const fs::path file = write_bytes(dir_.path() / "any.bin", {1, 2, 3});
    const fs::path sized = write_bytes(dir_.path() / "sized.bin", image_with_crc(kRetailBytes, kUserCrc));
    // Begins with the full stop that ends each case's first sentence, so the cases hold only the
    // part that varies. Size picks the wording: 3 bytes cannot be a BIOS, while 524288 bytes gets
    // its CRC printed.
    const std::string host =
        ".\n\nThis build is the first-run setup host: no BIOS or game code is compiled into it, so it runs no BIOS "
        "itself. Use Generate & rebuild in the launcher; the game it builds runs your BIOS.\n";
    const struct {
        fs::path path;
        std::string what;
    } cases[] = {
        {file, "That file (3 bytes) is not a PlayStation BIOS image (those are exactly 524,288 bytes)"},
        {sized, "That BIOS (524288 bytes, CRC32 1234ABCD) cannot be run by this build"},
        {dir_.path() / "missing.bin", "That path (" + (dir_.path() / "missing.bin").string() + ") does not exist"},
        {dir_.path(), "That path (" + dir_.path().string() + ") is a folder, not a file that can be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(c.path));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, "BIOS Mismatch: " + c.what + host);
        EXPECT_EQ(err.find("ships its own"), std::string::npos);
        EXPECT_EQ(err.find("compiled-in code"), std::string::npos);
    }
}

// A product build names a file that is no BIOS at all as such, without the crash warning meant
// for a BIOS of the wrong version.
TEST_F(BiosResolveTest, ProductBuildNamesAFileThatIsNoBios) {
    install_registry(false, true);
    // The text is six characters and a newline, hence the 7 bytes in the message. The size alone
    // rules it out, so no CRC is mentioned.
    const fs::path toml = write_text(dir_.path() / "game.toml", "[game]\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(toml));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "BIOS Mismatch: That file (7 bytes) is not a PlayStation BIOS image (those are exactly 524,288 "
              "bytes).\n\nThis build accepts: SCPH1001 (512 KB)\n");
}

TEST_F(BiosResolveTest, ExplicitBiosThatIsNotThereIsNamed) {
    install_registry(true, true);
    // With the shipped image disallowed and no way to prompt, the resolver has nothing left to
    // fall back on and returns an empty path.
    g_openbios_allowed = false;
    g_headless = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime((dir_.path() / "typo.bin").c_str(), argv0_.c_str(), true).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // rfind with position 0 tests for a prefix: the missing file must be named first, whatever
    // text follows it.
    EXPECT_EQ(err.rfind("krovaneth: BIOS file not found: " + (dir_.path() / "typo.bin").string() + "\n", 0), 0u)
        << err;
}

// A huge file (a disc image picked as the BIOS by mistake) is never read: its size is reported
// and its CRC-32 stays unknown.
TEST_F(BiosResolveTest, FilesAboveTheCapAreNotRead) {
    install_registry(false, true);
    const fs::path big = dir_.path() / "disc.img";
    { std::ofstream(big, std::ios::binary).put('x'); }
    fs::resize_file(big, kBiosFileReadCap + 1);  // sparse
    // A marker value: the size is still filled in, but the CRC must come back exactly as it went
    // in, which shows that it was not written.
    uint32_t crc = 0xFFFFFFFF;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(big, &crc, &size), nullptr);
    EXPECT_EQ(size, kBiosFileReadCap + 1);
    EXPECT_EQ(crc, 0xFFFFFFFFu);  // never computed
}

TEST_F(BiosResolveTest, ModelTokens) {
    EXPECT_EQ(KrovanethV4::bios_model_token("scph1001.bin"), "SCPH1001");
    // With a dash in the name the token is what follows it, so SCPH-1001 and SCPH1001 give
    // different tokens. Directory, extension and letter case do not count.
    EXPECT_EQ(KrovanethV4::bios_model_token("/x/SCPH-1001.BIN"), "1001");
    EXPECT_EQ(KrovanethV4::bios_model_token("openbios"), "OPENBIOS");
    EXPECT_EQ(KrovanethV4::bios_model_token(""), "");
}

TEST_F(BiosResolveTest, RelativeNamesResolveNearTheExecutable) {
    write_bytes(exe_dir() / "bios" / "scph1001.rom", {1});
    // The file found differs from the request in case and extension; the shared model token
    // SCPH1001 is enough.
    EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", argv0_.c_str()), exe_dir() / "bios" / "scph1001.rom");
    fs::remove(exe_dir() / "bios" / "scph1001.rom");
    write_bytes(exe_dir() / "bios" / "SCPH-1001.BIN", {1});
    // The dashed name has the token 1001, not SCPH1001, so it is no match, and the request comes
    // back unchanged rather than empty.
    EXPECT_EQ(resolve_bios_path("bios/SCPH1001.BIN", argv0_.c_str()), fs::path("bios/SCPH1001.BIN"));
    EXPECT_EQ(resolve_bios_path("/no/such/SCPH1001.BIN", argv0_.c_str()), fs::path("/no/such/SCPH1001.BIN"));
    EXPECT_TRUE(resolve_bios_path("", argv0_.c_str()).empty());
    // Found in an ancestor of the executable's directory.
    write_bytes(dir_.path() / "shared" / "x.bin", {1});
    EXPECT_EQ(resolve_bios_path("shared/x.bin", argv0_.c_str()), dir_.path() / "shared" / "x.bin");
}

TEST_F(BiosResolveTest, RetailDiscoveryChecksNameSizeAndCrc) {
    EXPECT_TRUE(discover_retail_bios_near(argv0_.c_str()).empty());
    // Three near misses, each failing in its own way: this one has the retail bytes but the wrong
    // extension, the next is one byte too long, and the last has the right name and size but a CRC
    // one too high.
    write_bytes(dir_.path() / "firmware" / "SCPH1001.ROM", image_with_crc(kRetailBytes, kRetailCrc));
    write_bytes(dir_.path() / "firmware" / "scph1001.bin", image_with_crc(kRetailBytes + 1, kRetailCrc));
    write_bytes(exe_dir() / "bios" / "SCPH1001.BIN", image_with_crc(kRetailBytes, kRetailCrc + 1));
    EXPECT_TRUE(discover_retail_bios_near(argv0_.c_str()).empty());
    write_bytes(dir_.path() / "firmware" / "SCPH1001.BIN", image_with_crc(kRetailBytes, kRetailCrc));
    // The bad dump beside the executable is still there, so a failed candidate must not end the
    // search before the parent's firmware folder is tried.
    EXPECT_EQ(discover_retail_bios_near(argv0_.c_str()), fs::weakly_canonical(dir_.path() / "firmware/SCPH1001.BIN"));
}

TEST_F(BiosResolveTest, RetailDumpIsAdoptedOnlyWithoutAnyRecordedChoice) {
    const fs::path dump = write_bytes(exe_dir() / "bios" / "SCPH1001.BIN", image_with_crc(kRetailBytes, kRetailCrc));
    const fs::path cfg = exe_dir() / "bios.cfg";

    // An empty bios.cfg records that the built-in image was chosen: nothing is adopted.
    write_text(cfg, "\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(launcher_bios_preference("bios/SCPH1001.BIN", false, argv0_.c_str()).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(read_text(cfg), "\n");

    // A given BIOS that exists is the preference; nothing is adopted or written.
    fs::remove(cfg);
    // Two bytes cannot be a BIOS, yet the path is accepted: the preference only asks whether the
    // given file exists and leaves checking its contents to later steps.
    const fs::path mine = write_bytes(dir_.path() / "mine.bin", {1, 2});
    EXPECT_EQ(launcher_bios_preference(mine.string(), true, argv0_.c_str()), fs::weakly_canonical(mine));
    EXPECT_FALSE(fs::exists(cfg));

    // No choice recorded anywhere: the dump is adopted and recorded.
    testing::internal::CaptureStderr();
    const fs::path adopted = launcher_bios_preference("bios/SCPH1001.BIN", false, argv0_.c_str());
    EXPECT_EQ(adopted, fs::weakly_canonical(dump));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "krovaneth: setup adopted retail BIOS " + adopted.string() + "\n");
    EXPECT_EQ(read_text(cfg), adopted.string() + "\n");

    // A dump with the retail name but not the retail bytes is not adopted.
    fs::remove(cfg);
    // Overwrites the same path with an image of the right size whose CRC is 37157330 instead of
    // 37157331, so only the CRC check can turn it down.
    write_bytes(dump, image_with_crc(kRetailBytes, kRetailCrc ^ 1));
    EXPECT_TRUE(launcher_bios_preference("bios/SCPH1001.BIN", false, argv0_.c_str()).empty());
    EXPECT_FALSE(fs::exists(cfg));
}

// A build that runs only its bundled BIOS uses it whatever it is given, and says why the given one
// is not used; the bundled image itself passes without a word.
TEST_F(BiosResolveTest, ShippedOnlyBuildIgnoresTheExplicitBiosAndSaysSo) {
    install_registry(true, false);
    ship_openbios();
    // This image would match the user backend, but that backend is not registered here, so even a
    // well-formed BIOS is passed over.
    const fs::path mine = write_bytes(dir_.path() / "mine.bin", image_with_crc(kRetailBytes, kUserCrc));
    const fs::path toml = write_text(dir_.path() / "game.toml", "[game]\n");
    const struct {
        std::string given;
        std::string line;
    } cases[] = {
        {mine.string(), "krovaneth: BIOS " + mine.string() + " not used; this build runs only its bundled BIOS (psx-testrom)\n"},
        {toml.string(), "krovaneth: BIOS " + toml.string() +
                            " not used; this build runs only its bundled BIOS (psx-testrom); a game.toml goes after "
                            "--game\n"},
        {"nowhere/typo.bin", "krovaneth: BIOS nowhere/typo.bin not found; this build runs only its bundled BIOS "
                             "(psx-testrom)\n"},
        {(exe_dir() / "bios" / "openbios.bin").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        testing::internal::CaptureStderr();
        const fs::path chosen = resolve_bios_for_runtime(c.given.c_str(), argv0_.c_str(), true);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        // Holds for each case, the mistyped path included: the argument changes only the line
        // printed, not the image or the backend.
        EXPECT_EQ(chosen, exe_dir() / "bios" / "openbios.bin");
        EXPECT_EQ(psx_bios_active, test_rom_backend());
    }
}

TEST_F(BiosResolveTest, MismatchFallsBackToTheShippedImageWhenAllowed) {
    install_registry(true, true);
    ship_openbios();
    // The CRC belongs to neither registered image, so the size is right and the mismatch message
    // is the one expected.
    const fs::path wrong = write_bytes(dir_.path() / "wrong.bin", image_with_crc(kRetailBytes, 0xDEADBEEF));
    testing::internal::CaptureStderr();
    // The fallback is not silent: the mismatch is still reported before the shipped image is used.
    EXPECT_EQ(resolve_bios_for_runtime(wrong.c_str(), argv0_.c_str(), true), exe_dir() / "bios" / "openbios.bin");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("BIOS Mismatch: ", 0), 0u);
    EXPECT_EQ(psx_bios_active, test_rom_backend());

    g_openbios_allowed = false;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime(wrong.c_str(), argv0_.c_str(), true).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("BIOS Mismatch: ", 0), 0u);
}

TEST_F(BiosResolveTest, RememberedBiosWithCrLfIsUsedWhenNoneIsGiven) {
    install_registry(true, true);
    g_openbios_allowed = false;
    const fs::path good = write_bytes(dir_.path() / "good.bin", image_with_crc(kRetailBytes, kUserCrc));
    // The line ending must be stripped in full; a carriage return left on the path would name a
    // file that does not exist.
    write_text(exe_dir() / "bios.cfg", good.string() + "\r\n");
    // The false says the path is a default rather than the player's choice, which lets the one
    // remembered in bios.cfg win.
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", argv0_.c_str(), false), good);
    EXPECT_EQ(psx_bios_active, &user_backend_);
}

TEST_F(BiosResolveTest, WithoutOpenBiosAProductBuildPrompts) {
    // Neither a bios.cfg nor a dump exists in the tree, so each source is exhausted and asking is
    // all that remains; headless mode turns the question into text on stderr.
    install_registry(true, true);
    g_openbios_allowed = false;
    g_headless = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime("bios/SCPH1001.BIN", argv0_.c_str(), false).empty());
    const std::string err = testing::internal::GetCapturedStderr();
    // The escapes are the UTF-8 bytes of a long dash. The space after them matters, since a hex
    // digit there would be read as part of the last escape.
    EXPECT_EQ(err.rfind("Krovaneth \xE2\x80\x94 PlayStation BIOS needed: Krovaneth requires a PlayStation BIOS.", 0),
              0u)
        << err;
    EXPECT_NE(err.find("krovaneth: headless \xE2\x80\x94 cannot prompt for 'Krovaneth \xE2\x80\x94 Step 1 of 2: "
                       "select PlayStation BIOS (SCPH1001 (512 KB))'.\n  Supply it on the command line:  --bios "
                       "<path>   (or set it in game.toml).\n"),
              std::string::npos)
        << err;
}

TEST_F(BiosResolveTest, MissingShippedImageAndTheSetupHost) {
    // The shipped backend is registered but ship_openbios is not called, so the build knows its
    // BIOS and cannot find the file.
    install_registry(true, false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime(nullptr, argv0_.c_str(), false).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Bundled BIOS Missing: This build ships its own BIOS (", 0),
              0u);
    // With the registry emptied, the same call is answered as the setup host, so the two failures
    // stay distinguishable to the player.
    psx_bios_registry_set(nullptr, 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(resolve_bios_for_runtime(nullptr, argv0_.c_str(), false).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "Setup host \xE2\x80\x94 finish Generate & rebuild: This executable is the first-run setup host", 0),
              0u);
}

TEST_F(BiosResolveTest, SessionBiosRule) {
    fs::path out = "unchanged";
    // Without a token the session has no say: the result is false and the output path is left
    // untouched.
    EXPECT_FALSE(resolve_match_session_bios_path("", "", argv0_.c_str(), &out));
    EXPECT_EQ(out, fs::path("unchanged"));
    yb_np_set_session_bios_token("openbios");
    EXPECT_TRUE(resolve_match_session_bios_path("x", "", argv0_.c_str(), &out));
    // True with an empty path means the session rule applies and no BIOS file is named; the
    // current path "x" is ignored.
    EXPECT_TRUE(out.empty());

    yb_np_set_session_bios_token("scph1001");
    const fs::path current = write_bytes(dir_.path() / "current.bin", {1});
    const fs::path remembered = write_bytes(dir_.path() / "remembered.bin", {2});
    write_text(exe_dir() / "bios.cfg", remembered.string() + "\n");
    // For a retail token the order is the current path if it exists, then the one in bios.cfg,
    // then an empty path. The one-byte files show that only existence is checked at this stage.
    EXPECT_TRUE(resolve_match_session_bios_path(current, "", argv0_.c_str(), &out));
    EXPECT_EQ(out, current);
    EXPECT_TRUE(resolve_match_session_bios_path(dir_.path() / "gone.bin", "", argv0_.c_str(), &out));
    EXPECT_EQ(out, remembered);
    fs::remove(exe_dir() / "bios.cfg");
    EXPECT_TRUE(resolve_match_session_bios_path(dir_.path() / "gone.bin", "", argv0_.c_str(), &out));
    // The result is still true here, so a caller must look at the path as well as the return
    // value.
    EXPECT_TRUE(out.empty());

    // An unknown token is stored as an empty string, not kept as given.
    yb_np_set_session_bios_token("something");
    EXPECT_STREQ(yb_np_session_bios_token(), "");
}

}  // namespace
