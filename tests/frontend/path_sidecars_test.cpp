// Executable directory and the bios.cfg / disc.cfg sidecars.
#include <gtest/gtest.h>

#include <fstream>

#include "frontend/path_sidecars.h"
#include "tests/frontend/frontend_fixtures.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// A bare argv[0] was found through PATH and says nothing about the working folder: the kernel's
// record of the program decides. A path (a link to the program included) is where the program was
// started as. APPIMAGE, when set, comes first.
TEST(ExeDir, ABareNameIsTheRunningProgramsFolderAPathItsOwn) {
    TempDir dir;
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path own = self.parent_path();
    const fs::path cwd = fs::current_path();
    fs::create_symlink(self, dir.path() / "linked-game");
    {
        ScopedEnv app("APPIMAGE", (dir.path() / "Game.AppImage").c_str());
        EXPECT_EQ(exe_dir_from_argv("game-on-path"), dir.path());
    }
    ScopedEnv app("APPIMAGE", "");
    const struct {
        std::string argv0;
        fs::path want;
    } rows[] = {
        {self.string(), own},
        {(dir.path() / "linked-game").string(), dir.path()},  // a linked install keeps its own files
        {"game-on-path", own},                                // started through PATH from elsewhere
        {"/somewhere/else/game", "/somewhere/else"},
        {"./bin/game", cwd / "./bin"},
        {"", "."},
    };
    for (const auto& row : rows) EXPECT_EQ(exe_dir_from_argv(row.argv0.c_str()), row.want) << row.argv0;
    EXPECT_EQ(exe_dir_from_argv(nullptr), fs::path("."));
    EXPECT_EQ(sidecar_cfg_path((dir.path() / "linked-game").c_str(), "bios.cfg"), dir.path() / "bios.cfg");
}

struct SidecarCase {
    const char* name;
    std::string content;
    std::string read_as;
};

const SidecarCase kReads[] = {
    {"CrLf", "/a/b/SCPH1001.BIN\r\n", "/a/b/SCPH1001.BIN"},
    {"OnlyLineFeed", "\n", ""},
    {"TwoLines", "/first.bin\n/second.bin\n", "/first.bin"},
    {"SpacesKept", " /a/b.bin \n", " /a/b.bin "},
    {"NoLineEnd", "/x.bin", "/x.bin"},
    {"SeveralCarriageReturns", "/x.bin\r\r\n", "/x.bin"},
};

TEST(Sidecars, ReadTable) {
    TempDir dir;
    const std::string argv0 = (dir.path() / "game").string();
    ScopedEnv app("APPIMAGE", nullptr);
    for (const SidecarCase& c : kReads) {
        write_text(dir.path() / "bios.cfg", c.content);
        EXPECT_EQ(read_cached_path(argv0.c_str(), "bios.cfg").string(), c.read_as) << c.name;
    }
    EXPECT_TRUE(read_cached_path(argv0.c_str(), "disc.cfg").empty());
}

TEST(Sidecars, WriteIsOneLineAndEmptyIsALoneLineFeed) {
    TempDir dir;
    const std::string argv0 = (dir.path() / "game").string();
    ScopedEnv app("APPIMAGE", nullptr);
    write_cached_path(argv0.c_str(), "disc.cfg", "/games/g.bin");
    EXPECT_EQ(read_text(dir.path() / "disc.cfg"), "/games/g.bin\n");
    write_cached_path(argv0.c_str(), "bios.cfg", fs::path());
    EXPECT_EQ(read_text(dir.path() / "bios.cfg"), "\n");
    // Nothing but the file itself is left behind (the write goes through a renamed temporary).
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) entries += e.is_regular_file();
    EXPECT_EQ(entries, 2u);
}

// A sidecar that cannot be written is skipped (nothing depends on it) and named in one line.
TEST(Sidecars, UnwritableDirectoryIsSkippedWithOneLine) {
    ScopedEnv app("APPIMAGE", nullptr);
    testing::internal::CaptureStderr();
    write_cached_path("/nonexistent-dir-for-psx-tests/game", "bios.cfg", "/x.bin");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: cannot write /nonexistent-dir-for-psx-tests/bios.cfg: open failed: No such file or directory; "
              "the old file is kept\n");
    EXPECT_TRUE(read_cached_path("/nonexistent-dir-for-psx-tests/game", "bios.cfg").empty());
}

}  // namespace
