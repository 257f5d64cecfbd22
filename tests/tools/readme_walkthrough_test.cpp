// The README's walkthrough, run exactly as written: the commands of the block the README marks are
// read from the README itself and run, without a shell, from a directory where "build/" is this
// build, as a reader pasting them at the repository root would. The picture they promise is
// checked for the sample's known pixels. Then the mistakes a newcomer makes on the way (a game.toml
// naming an executable that is not there, a disc that is not there, a window with no display) must
// each end with a line saying what to do and a non-zero status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_output.h"
#include "tests/support/png_picture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

const fs::path kBuildDir = fs::canonical(fs::path(PSX_TOOLS_DIR) / "..");
const fs::path kSample = kBuildDir / "examples" / "bouncing_square";

// The commands of the fenced block after the README line that starts with marker, each split into
// words.
std::vector<std::vector<std::string>> walkthrough_commands(const std::string& marker) {
    std::ifstream readme(fs::path(PSX_SOURCE_DIR) / "README.md");
    std::vector<std::vector<std::string>> commands;
    std::string line;
    bool marked = false, in_block = false;
    while (std::getline(readme, line)) {
        if (!marked) {
            marked = line.rfind(marker, 0) == 0;
            continue;
        }
        if (line.rfind("```", 0) == 0) {
            if (in_block) break;
            in_block = true;
            continue;
        }
        if (!in_block || line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::vector<std::string> argv;
        for (std::string w; words >> w;) argv.push_back(w);
        commands.push_back(argv);
    }
    return commands;
}

// A working directory whose build/ is this build, marked as a project root the way the
// repository's root is (the runtime looks for such marks above a game.toml).
struct RepositoryRootStandIn {
    RepositoryRootStandIn() {
        fs::create_directory_symlink(kBuildDir, dir.path() / "build");
        std::ofstream(dir.path() / "CMakeLists.txt") << "# stands for the repository's root\n";
    }
    ChildResult run(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = {"env", "-C", dir.path().string()};
        argv.insert(argv.end(), command.begin(), command.end());
        return run_child(argv);
    }
    TempDir dir;
};

bool near(uint32_t rgb, uint32_t want) {
    for (int shift : {16, 8, 0}) {
        const int a = int((rgb >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
        if (a - b > 8 || b - a > 8) return false;
    }
    return true;
}

TEST(ReadmeWalkthrough, CommandsRunAsWrittenAndDrawTheSample) {
    const auto commands = walkthrough_commands("<!-- walkthrough:");
    ASSERT_EQ(commands.size(), 2u) << "the README's walkthrough block";
    RepositoryRootStandIn root;
    std::string png;
    for (const auto& command : commands) {
        const ChildResult r = root.run(command);
        ASSERT_EQ(r.exit_code, 0) << command[0] << "\n" << r.out << r.err;
        for (size_t i = 0; i + 1 < command.size(); ++i)
            if (command[i] == "--png") png = command[i + 1];
    }
    ASSERT_FALSE(png.empty()) << "the walkthrough promises a picture";

    Picture p;
    ASSERT_TRUE(load_png((root.dir.path() / png).string(), &p));
    ASSERT_EQ(p.w, 320);
    ASSERT_EQ(p.h, 240);
    const uint32_t navy = 0x102040;
    for (auto [x, y] : {std::pair{2, 2}, {317, 2}, {10, 120}, {310, 120}})
        EXPECT_TRUE(near(p.at(x, y), navy)) << x << "," << y << ": " << std::hex << p.at(x, y);
    const uint32_t top = p.at(160, 60);  // near the red corner of the shaded triangle
    EXPECT_GT(top >> 16, 0xB0u) << std::hex << top;
    EXPECT_LT((top >> 8) & 0xFF, 0x50u) << std::hex << top;
    EXPECT_LT(top & 0xFF, 0x50u) << std::hex << top;
    int white = 0;
    for (int x = 0; x < 320; ++x) white += near(p.at(x, 222), 0xFFFFFF);
    EXPECT_EQ(white, 24) << "the square, somewhere along the bottom edge";
}

// The window block, on a display of the test's own; the sample ends by itself after five seconds.
TEST(ReadmeWalkthrough, WindowCommandRunsOnADisplay) {
    const auto commands = walkthrough_commands("<!-- walkthrough-window:");
    ASSERT_EQ(commands.size(), 1u) << "the README's window block";
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    RepositoryRootStandIn root;
    std::vector<std::string> command = {"-u", "SDL_VIDEODRIVER", "DISPLAY=" + x.display(), window_child_leak_check_off()};
    command.insert(command.end(), commands[0].begin(), commands[0].end());
    const ChildResult r = root.run(command);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("krovaneth runtime: execution completed, PC=0x00000000"), std::string::npos) << r.out;
}

TEST(ReadmeWalkthrough, NewcomerMistakesSayWhatToDo) {
    RepositoryRootStandIn root;
    const fs::path game = root.dir.path() / "game";
    fs::create_directory(game);
    for (const char* file : {"bouncing_square.exe", ".gitignore"}) fs::copy_file(kSample / file, game / file);
    std::ifstream sample_toml(kSample / "game.toml");
    std::ostringstream text;
    text << sample_toml.rdbuf();
    auto write_toml = [&](const std::string& from, const std::string& to) {
        std::string t = text.str();
        t.replace(t.find(from), from.size(), to);
        std::ofstream(game / "game.toml") << t;
    };
    const std::string runtime = "build/psx-runtime-testrom";
    const std::string toml = (game / "game.toml").string();

    write_toml("\"bouncing_square.exe\"", "\"missing.exe\"");
    ChildResult r = root.run({runtime, "--headless", "--game", toml});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("krovaneth: the executable it names does not exist: " + (game / "missing.exe").string() +
                         " (fix [game] exe in " + toml + ")\n"),
              std::string::npos)
        << r.err;

    write_toml("\"blank.iso\"", "\"missing.iso\"");
    r = root.run({runtime, "--headless", "--game", toml});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE((r.out + r.err).find("Supply it on the command line:  --disc <path>   (or set it in game.toml)."),
              std::string::npos)
        << r.out << r.err;

    r = root.run({"-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER", "PSX_NO_LAUNCHER=1", runtime,
                  "--game", (kSample / "game.toml").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("krovaneth: no display to open a window on; run with --headless, or under a virtual display "
                         "(xvfb-run)\n"),
              std::string::npos)
        << r.out << r.err;
}

}  // namespace
