// Widescreen in a real session: psx-runtime-testrom runs the sample program in a window on a
// display of the test's own, with a mod package whose plugin asks for a 16:9 display (the
// plugin "testrom.widescreen" that the test runtime offers). Widescreen engages when the game
// reaches its entry point, and the picture on the screen becomes 16:9 instead of 4:3.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "tests/mods/mod_store_fixtures.h"
#include "tests/support/background_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using mod_store_fixtures::read_text;
using mod_store_fixtures::write_text;

const fs::path kBuild = fs::path(PSX_TOOLS_DIR) / "..";
// The bounding box of the picture on the screen: the sample fills its whole display with its
// background, and the window around the picture is black.
struct Box {
    int left = 0, top = 0, right = -1, bottom = -1;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

Box picture_box(const ScreenImage& shot) {
    Box box{shot.width, shot.height, -1, -1};
    for (int y = 0; y < shot.height; y++)
        for (int x = 0; x < shot.width; x++) {
            if (shot.at(x, y) == 0) continue;
            box.left = std::min(box.left, x);
            box.right = std::max(box.right, x);
            box.top = std::min(box.top, y);
            box.bottom = std::max(box.bottom, y);
        }
    return box;
}

// The runtime's directory as a user has it: the runtime, its boot ROM, the sample with its entry
// point reached (so the game counts as started, and widescreen engages) and a mods store holding one enabled package.
void lay_out_runtime(const fs::path& dir, bool with_widescreen_mod) {
    write_text(dir / "bouncing_square.exe", read_text(kBuild / "examples/bouncing_square/bouncing_square.exe"));
    write_text(dir / "blank.iso", std::string(32 * 2048, '\0'));
    write_text(dir / "game.toml",
               "[game]\nname = \"Bouncing Square\"\nexe = \"bouncing_square.exe\"\ndisc = \"blank.iso\"\n"
               "entry_pc = \"80010000\"\n[recompiler]\nseeds = \"seeds.txt\"\n"
               // A 2D game: every frame is gameplay, none is a 4:3 menu.
               "[widescreen]\nfull_2d = true\n");
    fs::create_symlink(fs::absolute(kBuild / "psx-runtime-testrom"), dir / "psx-runtime-testrom");
    fs::create_symlink(fs::absolute(kBuild / "bios"), dir / "bios");
    if (!with_widescreen_mod) return;
    const fs::path mods = dir / "mods";
    mod_store_fixtures::write_version(mods, "wide", "1.0.0",
                                      "format_version = 5\nid = \"wide\"\nversion = \"1.0.0\"\nname = \"Wide\"\n"
                                      "[[target]]\ngame_id = \"*\"\n"
                                      "[[feature]]\nid = \"wide\"\nname = \"Widescreen\"\ndefault_enabled = true\n"
                                      "[[plugin]]\nfeature = \"wide\"\nid = \"testrom.widescreen\"\n");
    write_text(mods / "state.toml", "format_version = 2\n[[package]]\nid = \"wide\"\nenabled = true\n");
}

bool has_shape(const Box& box, double aspect) {
    return box.height() > 100 && std::abs(double(box.width()) / box.height() - aspect) < 0.02;
}

// Runs the sample until the screen shows a picture of the given aspect (the first pictures may
// still be the boot's), and returns the picture's box.
Box shown_picture(bool with_widescreen_mod, double aspect, std::string* log) {
    XvfbServer xvfb(1280, 720);
    EXPECT_TRUE(xvfb.ok()) << xvfb.error();
    if (!xvfb.ok()) return {};
    TempDir dir;
    lay_out_runtime(dir.path(), with_widescreen_mod);
    BackgroundChild run({"env", "-C", dir.path().string(), "-u", "PSX_EXIT_HALT", "DISPLAY=" + xvfb.display(),
                         "SDL_VIDEODRIVER=x11", window_child_leak_check_off(),
                         (dir.path() / "psx-runtime-testrom").string(), "--no-launcher", "--renderer", "software",
                         "--game", (dir.path() / "game.toml").string(), "--disc", (dir.path() / "blank.iso").string(),
                         "--memcard-dir", dir.path().string()});
    EXPECT_TRUE(run.started());
    ScreenImage shot;
    std::string why;
    const bool shown = xvfb_wait_for_picture(
        xvfb.display(),
        [aspect](const ScreenImage& s, std::string* what) {
            const Box box = picture_box(s);
            *what = "a picture of aspect " + std::to_string(aspect) + " (the last was " + std::to_string(box.width()) +
                    " x " + std::to_string(box.height()) + ")";
            return has_shape(box, aspect);
        },
        CHILD_EVENT_CEILING_MS, 300, &shot, &why);
    EXPECT_TRUE(shown) << why << "\n" << run.out() << run.err();
    xvfb_close_windows(xvfb.display());
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
    *log = run.out() + run.err();
    return shown ? picture_box(shot) : Box{};
}

TEST(WidescreenRun, AModsSixteenByNineAspectWidensTheSamplesPicture) {
    std::string log;
    const Box wide = shown_picture(true, 16.0 / 9.0, &log);
    EXPECT_NE(log.find("krovaneth: mod selected fixed display aspect 16:9"), std::string::npos) << log;
    const size_t line = log.find("krovaneth: widescreen 16:9 (");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("; engages at game entry)\n", line), std::string::npos) << log;
    // The same program without the package keeps its 4:3 picture, narrower at the same height.
    const Box plain = shown_picture(false, 4.0 / 3.0, &log);
    ASSERT_GT(wide.height(), 0);
    ASSERT_GT(plain.height(), 0);
    EXPECT_EQ(log.find("krovaneth: widescreen 16:9"), std::string::npos) << log;
    EXPECT_GT(wide.width(), plain.width() * wide.height() / plain.height() + 8) << "wider at the same height";
}

}  // namespace
