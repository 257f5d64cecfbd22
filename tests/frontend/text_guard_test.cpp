// Text image guard: which executable's text becomes the reference, and the size cap on what is
// read for it.
#include <gtest/gtest.h>

#include <cstring>

#include "core/dirty_ram.h"
#include "frontend/text_guard.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Makes a 2048-byte header that holds just the "PS-X EXE" magic, then text_bytes of pattern. The
// header's other fields stay zero, so the ranges expected below follow from the file's length:
// exe_bytes(0x800) loaded at 0x80010000 must end at 0x80010800.
std::vector<uint8_t> exe_bytes(size_t text_bytes) {
    std::vector<uint8_t> exe(2048 + text_bytes, 0);
    std::memcpy(exe.data(), "PS-X EXE", 8);
    for (size_t i = 0; i < text_bytes; i++) exe[2048 + i] = uint8_t(i * 7);
    return exe;
}

class TextGuardTest : public testing::Test {
protected:
    fs::path make_disc(const std::string& cnf, const std::vector<IsoFileSpec>& files) {
        IsoImageSpec spec;
        spec.files.push_back({"SYSTEM.CNF", bytes_of(cnf)});
        spec.files.insert(spec.files.end(), files.begin(), files.end());
        return dir_.write_file("disc.iso", build_iso9660(spec).cooked);
    }
    // The guard's outcome is checked through what it prints. Google Test allows one stdout capture
    // at a time, so the capture is opened and closed inside this call.
    std::string arm(const std::string& local, uint32_t load, const fs::path& disc) {
        testing::internal::CaptureStdout();
        arm_text_image_guard(local, load, disc.string());
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir_;
};

TEST_F(TextGuardTest, BootNameFromSystemCnf) {
    EXPECT_EQ(text_guard_boot_name("BOOT = cdrom:\\MAIN.EXE;1\r\nTCB = 4\r\n"), "MAIN.EXE");
    // The key matches in either case and without spaces, forward slashes separate as well, and
    // just the last path component is kept.
    EXPECT_EQ(text_guard_boot_name("BOOT=CDROM:/DIR/GAME.EXE\n"), "GAME.EXE");
    EXPECT_EQ(text_guard_boot_name("boot = cdrom:\\\\SLUS_012.34;1"), "SLUS_012.34");
    EXPECT_EQ(text_guard_boot_name("BOOT = cdrom:"), "");
    EXPECT_EQ(text_guard_boot_name("nothing here"), "");
    // An overlong name is cut, not rejected: of the 100 letters, 65 come back.
    EXPECT_EQ(text_guard_boot_name(("BOOT = cdrom:" + std::string(100, 'A')).c_str()), std::string(65, 'A'));
}

TEST_F(TextGuardTest, DiscBootExecutableArmsTheGuard) {
    const fs::path disc = make_disc("BOOT = cdrom:\\MAIN.EXE;1\r\n", {{"MAIN.EXE", exe_bytes(0x800)}});
    EXPECT_EQ(arm("", 0x80010000, disc), "krovaneth: text image guard armed (0x80010000..0x80010800, disc MAIN.EXE)\n");
    EXPECT_TRUE(dirty_ram_text_image_registered());
}

TEST_F(TextGuardTest, LocalExecutableFirstThenTheSameNameOnDisc) {
    const fs::path disc = make_disc("BOOT = cdrom:\\OTHER.EXE;1\r\n",
                                    {{"GAME.EXE", exe_bytes(0x400)}, {"OTHER.EXE", exe_bytes(0x200)}});
    const fs::path local = dir_.write_file("GAME.EXE", exe_bytes(0x1000));
    // The disc path does not exist, so this range can come from the local file alone: 0x80010000
    // plus 0x1000 of text.
    EXPECT_EQ(arm(local.string(), 0x80010000, "/no/such/disc.iso"),
              "krovaneth: text image guard armed (0x80010000..0x80011000, local EXE)\n");
    // A missing local executable whose name is on the disc: that file, not SYSTEM.CNF's.
    EXPECT_EQ(arm((dir_.path() / "sub" / "GAME.EXE").string(), 0x80010000, disc),
              "krovaneth: text image guard armed (0x80010000..0x80010400, disc GAME.EXE)\n");
    // A header-only local executable is not used.
    const fs::path header_only = dir_.write_file("HDR.EXE", exe_bytes(0));
    // HDR.EXE is not on the disc either, so the choice falls through to the name in SYSTEM.CNF,
    // OTHER.EXE, with its 0x200 bytes of text.
    EXPECT_EQ(arm(header_only.string(), 0x80010000, disc),
              "krovaneth: text image guard armed (0x80010000..0x80010200, disc OTHER.EXE)\n");
}

TEST_F(TextGuardTest, OversizedExecutablesAreNotRead) {
    const fs::path big = dir_.path() / "BIG.EXE";
    { std::ofstream(big, std::ios::binary).put('P'); }
    // One byte over the cap is enough to be refused.
    fs::resize_file(big, kTextImageReadCap + 1);  // sparse: reading it would take 2 MiB of zeros
    const std::string warning =
        "krovaneth: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) \xE2\x80\x94 native text "
        "dispatch will be conservative\n";
    EXPECT_EQ(arm(big.string(), 0x80010000, ""), warning);
    // The text alone is exactly the cap, so the 2048-byte header takes the file over it.
    const fs::path disc = make_disc("BOOT = cdrom:\\HUGE.EXE;1\r\n", {{"HUGE.EXE", exe_bytes(kTextImageReadCap)}});
    EXPECT_EQ(arm("", 0x80010000, disc), warning);
}

TEST_F(TextGuardTest, NeitherSourceOnlyWarns) {
    const fs::path disc = make_disc("BOOT = cdrom:\\MISSING.EXE;1\r\n", {});
    // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
    // rest of the warning open.
    EXPECT_EQ(arm("", 0x80010000, disc).rfind("krovaneth: WARNING: text image guard NOT armed", 0), 0u);
    EXPECT_EQ(arm("", 0x80010000, "").rfind("krovaneth: WARNING: text image guard NOT armed", 0), 0u);
}

}  // namespace
