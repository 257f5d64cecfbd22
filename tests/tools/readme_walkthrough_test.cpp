// The README's walkthrough, run exactly as written: the commands of the block the README marks are
// read from the README itself and run, without a shell, from a directory where "build/" is this
// build, as a reader pasting them at the repository root would. The picture they promise is
// checked for the sample's known pixels. Then the mistakes a newcomer makes on the way (a game.toml
// naming an executable or a disc that is not there, a game.toml without --game, a BIOS that is not
// there or is no BIOS, an entry point outside the code, a window with no display) must each end
// with a line saying what to do and a non-zero status; a memory card file longer than a card is
// named and kept while the run goes on. The sample reaches its game entry, and the self-check
// block opens a window on its long form. Last, every command block of the README is either run
// here as written (through bash, as a reader's shell would run it) or named with the test that
// covers it, so a block cannot rot unnoticed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/free_port.h"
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

// A working directory whose build/ holds this build's programs, sample and BIOS (links to them),
// marked as a project root the way the repository's root is (the runtime looks for such marks
// above a game.toml). What the runs keep beside the programs (memory cards, key bindings, the mods'
// selection) stays in the stand-in, out of the build tree.
struct RepositoryRootStandIn {
    RepositoryRootStandIn() {
        const fs::path build = dir.path() / "build";
        fs::create_directories(build / "tools");
        for (const char* entry : {"psx-runtime-testrom", "psx-runtime", "examples", "bios", "assets"})
            fs::create_symlink(kBuildDir / entry, build / entry);
        for (const char* tool : {"psx-exe-run", "psx-debug-send"})
            fs::create_symlink(kBuildDir / "tools" / tool, build / "tools" / tool);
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

// The entry point the sample's game.toml names, read from the file (0 when it names none).
uint32_t toml_entry_pc(const fs::path& toml) {
    std::ifstream in(toml);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("entry_pc = \"", 0) == 0) return uint32_t(std::stoul(line.substr(12), nullptr, 16));
    return 0;
}

uint32_t exe_entry_pc(const fs::path& exe) {
    std::ifstream in(exe, std::ios::binary);
    unsigned char header[0x14] = {};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    return uint32_t(header[0x10]) | uint32_t(header[0x11]) << 8 | uint32_t(header[0x12]) << 16 |
           uint32_t(header[0x13]) << 24;
}

// The sample's game.toml and long.toml name their programs' own entry points, so a run reaches game
// entry; the self-check block, run as written, opens its window at frame 900 of the long sample,
// replays it and passes, and the program still returns on its own.
TEST(ReadmeWalkthrough, SelfCheckBlockOpensAWindowAfterGameEntry) {
    for (auto [toml, exe] : {std::pair{"game.toml", "bouncing_square.exe"}, {"long.toml", "bouncing_square_long.exe"}}) {
        SCOPED_TRACE(toml);
        EXPECT_NE(toml_entry_pc(kSample / toml), 0u);
        EXPECT_EQ(toml_entry_pc(kSample / toml), exe_entry_pc(kSample / exe));
    }
    const auto commands = walkthrough_commands("<!-- walkthrough-selfcheck:");
    ASSERT_EQ(commands.size(), 1u) << "the README's self-check block";
    RepositoryRootStandIn root;
    const ChildResult r = root.run(commands[0]);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* line : {"krovaneth: selfcheck enabled interval=600 span=32 ",
                             "krovaneth: selfcheck win#1 snap boundary=900 ",
                             "krovaneth: selfcheck win#1 PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; "
                             "restore-drift 0/32 (pass=1 fail=0)\n",
                             "krovaneth runtime: execution completed, PC=0x00000000"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("aborted"), std::string::npos) << r.out;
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
    EXPECT_NE(r.err.find("krovaneth: disc image not found: " + (game / "missing.iso").string() + " (set in " + toml +
                         ")\n"),
              std::string::npos)
        << r.err;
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

// The mistakes a newcomer makes with the walkthrough's own files, through the built programs: each
// ends with the line that names what is wrong and its status, or says what the run did instead.
TEST(ReadmeWalkthrough, BadInputIsNamedWithItsStatus) {
    RepositoryRootStandIn root;
    const std::string runtime = "build/psx-runtime-testrom";
    const std::string sample_toml = "build/examples/bouncing_square/game.toml";
    struct Case {
        const char* name;
        std::vector<std::string> command;
        int status;
        std::vector<std::string> lines;  // each must appear on standard error
    };
    const Case cases[] = {
        {"game.toml given without --game",
         {runtime, "--headless", sample_toml},
         1,
         {"krovaneth: BIOS " + sample_toml +
              " not used; this build runs only its bundled BIOS (psx-testrom); a game.toml goes after --game\n",
          "testrom: no game to boot: give its game.toml with --game <path>\n"}},
        {"misspelt --game",
         {runtime, "--headless", "--gmae", sample_toml},
         1,
         {"testrom: no game to boot: give its game.toml with --game <path>\n"}},
        {"misspelt game.toml path",
         {runtime, "--headless", "--game", "build/examples/bouncing_sqare/game.toml"},
         1,
         {"krovaneth: failed to load --game build/examples/bouncing_sqare/game.toml: game config not found: "}},
        {"a --bios that is not there",
         {runtime, "--headless", "--bios", "SCPH1001.BIN", "--game", sample_toml},
         0,
         {"krovaneth: BIOS SCPH1001.BIN not found; this build runs only its bundled BIOS (psx-testrom)\n"}},
        {"the setup host given a file that is no BIOS",
         {"build/psx-runtime", "--headless", "--bios", sample_toml},
         1,
         {"BIOS Mismatch: That file (", ") is not a PlayStation BIOS image (those are exactly 524,288 bytes).\n\nThis "
          "build is the first-run setup host: no BIOS or game code is compiled into it, so it runs no BIOS itself.",
          "krovaneth: no BIOS selected; exiting.\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = root.run(c.command);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        for (const std::string& line : c.lines) EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    }
}

// A sample whose entry point lies outside its code is refused by both programs that can run it.
TEST(ReadmeWalkthrough, EntryOutsideTheCodeEndsWithALine) {
    RepositoryRootStandIn root;
    const fs::path game = root.dir.path() / "game";
    fs::create_directory(game);
    for (const char* file : {"game.toml", "blank.iso", ".gitignore"}) fs::copy_file(kSample / file, game / file);
    std::ifstream in(kSample / "bouncing_square.exe", std::ios::binary);
    std::vector<char> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const uint32_t entry = 0x801F0000;  // in RAM, far past the sample's code
    for (int i = 0; i < 4; i++) exe[0x10 + i] = char(entry >> (8 * i));
    std::ofstream(game / "bouncing_square.exe", std::ios::binary).write(exe.data(), std::streamsize(exe.size()));
    const std::string program = (game / "bouncing_square.exe").string();

    ChildResult r = root.run({"build/psx-runtime-testrom", "--headless", "--game", (game / "game.toml").string()});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("testrom: cannot boot " + program + ": the entry point 0x801F0000 lies outside the loaded code"),
              std::string::npos)
        << r.err;
    r = root.run({"build/tools/psx-exe-run", program, "--frames", "10"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.rfind("psx-exe-run: " + program + ": the entry point 0x801F0000 lies outside the loaded code", 0),
              0u)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// A memory card file longer than a card is left out and kept whole, with its line; the run goes on.
TEST(ReadmeWalkthrough, OversizedMemoryCardIsKept) {
    RepositoryRootStandIn root;
    const fs::path cards = root.dir.path() / "cards";
    fs::create_directory(cards);
    const std::string big(131072 + 64, '\x5A');
    std::ofstream(cards / "card1.mcd", std::ios::binary) << big;
    const ChildResult r = root.run({"build/psx-runtime-testrom", "--headless", "--memcard-dir", cards.string(),
                                    "--game", "build/examples/bouncing_square/game.toml"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("krovaneth: memcard: card 1 file " + (cards / "card1.mcd").string() +
                         " holds 131136 bytes, more than a card's 131072; card left out, file kept\n"),
              std::string::npos)
        << r.err;
    std::ifstream in(cards / "card1.mcd", std::ios::binary);
    const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(after == big) << "the file is kept whole";
}

// Every compiler launcher a README block names is one the scripts install: the blocks work on a
// fresh machine as written.
TEST(ReadmeWalkthrough, BlocksUseOnlyInstalledLaunchers) {
    std::ifstream deps_file(fs::path(PSX_SOURCE_DIR) / "scripts" / "install-deps");
    std::set<std::string> installed;
    for (std::string w; deps_file >> w;) installed.insert(w);
    std::ifstream readme(fs::path(PSX_SOURCE_DIR) / "README.md");
    const std::string key = "_COMPILER_LAUNCHER=";
    bool in_block = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            continue;
        }
        if (!in_block) continue;
        std::istringstream words(line);
        for (std::string w; words >> w;) {
            const size_t at = w.find(key);
            if (at != std::string::npos) {
                EXPECT_TRUE(installed.count(w.substr(at + key.size()))) << line;
            }
        }
    }
}

// Every fenced block of the README, each as its lines (comment lines and blank lines kept).
std::vector<std::vector<std::string>> readme_blocks() {
    std::ifstream readme(fs::path(PSX_SOURCE_DIR) / "README.md");
    std::vector<std::vector<std::string>> blocks;
    bool in_block = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block;
            if (in_block) blocks.emplace_back();
            continue;
        }
        if (in_block) blocks.back().push_back(line);
    }
    return blocks;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The blocks that need a running debug server, pasted into the first one before its quit line, as
// its text says; run by bash in the stand-in root with a port the kernel chose for the README's.
void run_debug_server_blocks(const std::vector<std::vector<std::string>>& blocks) {
    ASSERT_EQ(blocks.size(), 3u);
    const std::vector<std::string>& first = blocks[0];
    ASSERT_GE(first.size(), 3u);
    ASSERT_NE(first[first.size() - 2].find("\"cmd\":\"quit\""), std::string::npos) << "the first block ends with quit";
    ASSERT_EQ(first.back(), "wait");
    std::vector<std::string> script(first.begin(), first.end() - 2);
    for (size_t b = 1; b < blocks.size(); b++) script.insert(script.end(), blocks[b].begin(), blocks[b].end());
    script.insert(script.end(), first.end() - 2, first.end());
    const std::string port = std::to_string(free_loopback_tcp_port());
    RepositoryRootStandIn root;
    const ChildResult r = root.run({"bash", "-e", "-c", replace_all(joined(script), "4530", port)});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("psx-debug-send:"), std::string::npos) << r.err;
    // One reply per request: the ids of the three blocks, the bare ping's frame line and pong.
    for (const char* reply : {"\"pong\"", "\"id\":2,\"ok\":true,\"window_s\":5", "\"id\":4", "\"id\":5",
                              "\"id\":6", "\"id\":1", "\"id\":3"})
        EXPECT_NE(r.out.find(reply), std::string::npos) << reply << "\n" << r.out;
    EXPECT_GE(std::count(r.out.begin(), r.out.end(), '\n'), 10) << r.out;
    std::ifstream report(root.dir.path() / "psx_last_run_report.json");
    std::ostringstream text;
    text << report.rdbuf();
    EXPECT_NE(text.str().find("\"tcp_quit\""), std::string::npos) << "the run ended on quit:\n" << text.str();
}

// Two peers of the README on loopback, on ports the kernel chose for the README's, each with its
// window on a display of the test's own unless headless (a block for one shell starts the first in
// the background and waits for it): the match starts and both end it on the same pads and machine,
// in the mode the block asks for.
void run_two_peer_block(const std::vector<std::string>& block) {
    std::vector<std::string> commands;
    for (const std::string& line : block) {
        if (line.empty() || line[0] == '#' || line == "wait") continue;
        commands.push_back(line.size() > 2 && line.compare(line.size() - 2, 2, " &") == 0
                               ? line.substr(0, line.size() - 2)
                               : line);
    }
    ASSERT_EQ(commands.size(), 2u);
    const bool rollback = commands[0].find("PSX_NET_MODE=rollback") != std::string::npos;
    XvfbServer x;
    ASSERT_TRUE(x.ok()) << x.error();
    RepositoryRootStandIn root;
    const std::string a = std::to_string(free_loopback_udp_port()), b = std::to_string(free_loopback_udp_port());
    std::vector<std::unique_ptr<BackgroundChild>> peers;
    for (const std::string& command : commands) {
        std::string line = replace_all(replace_all(command, "7777", "<a>"), "7778", "<b>");
        line = replace_all(replace_all(line, "<a>", a), "<b>", b);
        std::vector<std::string> argv = {"env", "-C", root.dir.path().string(), "-u", "SDL_VIDEODRIVER",
                                         "DISPLAY=" + x.display(), child_time_scale_env(), window_child_leak_check_off()};
        std::istringstream words(line);
        for (std::string w; words >> w;) argv.push_back(w);
        peers.push_back(std::make_unique<BackgroundChild>(argv));
        ASSERT_TRUE(peers.back()->started());
    }
    std::string pads[2];
    for (int seat = 0; seat < 2; seat++) {
        BackgroundChild& peer = *peers[size_t(seat)];
        EXPECT_EQ(peer.wait_exit(CHILD_EVENT_CEILING_MS), 0) << "peer " << seat << " ending the match\n"
                                                             << peer.out() << peer.err();
        const std::string out = peer.out();
        const size_t at = out.find("psx_netplay: shutdown ");
        ASSERT_NE(at, std::string::npos) << "peer " << seat << " played a match\n" << out << peer.err();
        const size_t p = out.find(" pads=", at), core = out.find(" core=", at);
        ASSERT_NE(p, std::string::npos) << out;
        ASSERT_NE(core, std::string::npos) << out;
        // A rollback peer's pad hash covers the rows it had taken when it stopped, which may differ.
        pads[seat] = (rollback ? "" : out.substr(p, out.find(' ', p + 1) - p)) +
                     out.substr(core, out.find(' ', core + 1) - core);
        EXPECT_EQ(out.find("krovaneth: netplay mode=rollback") != std::string::npos, rollback) << out;
    }
    EXPECT_EQ(pads[0], pads[1]) << "both peers played the same match to the same machine";
}

// The ThreadSanitizer block's filters, against the plain build's programs of the same names: each
// matches tests, and between them every capture and overlay-worker test.
void check_thread_sanitizer_block(const std::vector<std::string>& block) {
    std::set<std::string> matched;
    int runs = 0;
    for (const std::string& line : block) {
        const std::string program_prefix = "build-tsan/tests/";
        if (line.rfind(program_prefix, 0) != 0) continue;
        const std::string program = line.substr(program_prefix.size(), line.find(' ') - program_prefix.size());
        const size_t f = line.find("--gtest_filter='");
        ASSERT_NE(f, std::string::npos) << line;
        const size_t start = f + std::string("--gtest_filter='").size();
        const std::string filter = line.substr(start, line.find('\'', start) - start);
        std::string listing;
        ASSERT_TRUE(run_and_capture_stdout({(kBuildDir / "tests" / program).string(), "--gtest_filter=" + filter,
                                            "--gtest_list_tests"},
                                           &listing))
            << program;
        int suites = 0;
        std::istringstream lines(listing);
        for (std::string l; std::getline(lines, l);)
            if (!l.empty() && l[0] != ' ') suites += matched.insert(l).second;
        EXPECT_GT(suites, 0) << line;
        runs++;
    }
    EXPECT_EQ(runs, 2) << "the block runs the capture tests' program and the worker's";
    for (const char* suite : {"CaptureStore.", "CapturePreserve.", "CaptureConcurrency.", "CaptureAuto.", "OverlayWorker."})
        EXPECT_TRUE(matched.count(suite)) << suite << " is not run by the block";
}

TEST(ReadmeWalkthrough, EveryCommandBlockIsRunOrAccountedFor) {
    // Each block by the start of its first command line: run here, or the test that covers it.
    struct Row {
        const char* first_line;
        const char* how;
    };
    const Row rows[] = {
        {"scripts/run", "builds the whole tree: .ci/run runs scripts/test's own steps"},
        {"build/psx-runtime-testrom --headless", "run here: CommandsRunAsWrittenAndDrawTheSample"},
        {"PSX_NO_LAUNCHER=1 build/psx-runtime-testrom", "run here: WindowCommandRunsOnADisplay"},
        {"build/tools/psx-exe-run PROGRAM.exe", "a synopsis; the tools tests run psx-exe-run's forms"},
        {"cmake --build build --target psx-bench",
         "the benchmarks are built only on request; psx-bench is run whole when a benchmark changes"},
        {"scripts/install-deps", "run here: its filters, against the plain build"},
        {"build/psx-runtime-testrom --debug-port", "run here, with the two blocks after it"},
        {"echo '{\"cmd\":\"cdrom_sector_history\"", "run here, inside the block before it"},
        {"ZOR_SCRIPT=", "xvfb-run takes a fixed display number; RuntimeRun.SetupHostOpensTheFirstRunWizard runs the "
                        "setup host's launcher with a ZOR_SCRIPT screenshot on a display of its own"},
        {"echo '{\"cmd\":\"read_ram\"", "run here, inside the first debug-server block"},
        {"PSX_NETPLAY=1 PSX_NET_SLOT=0", "run here"},
        {"PSX_NETPLAY=1 PSX_NET_MODE=rollback", "run here"},
        {"PSX_RB_SELFCHECK=1 build/psx-runtime-testrom", "run here: SelfCheckBlockOpensAWindowAfterGameEntry"},
    };
    const auto blocks = readme_blocks();
    std::vector<std::vector<std::string>> debug_blocks;
    std::set<const Row*> used;
    for (const auto& block : blocks) {
        std::string first;
        for (const std::string& line : block)
            if (!line.empty() && line[0] != '#') {
                first = line;
                break;
            }
        const Row* row = nullptr;
        for (const Row& r : rows)
            if (first.rfind(r.first_line, 0) == 0) row = &r;
        ASSERT_NE(row, nullptr) << "a README block this test neither runs nor names: " << first;
        EXPECT_TRUE(used.insert(row).second) << "two blocks start alike: " << first;
        if (first.find("4530") != std::string::npos) debug_blocks.push_back(block);
        if (first.rfind("scripts/install-deps", 0) == 0) check_thread_sanitizer_block(block);
        if (first.rfind("PSX_NETPLAY=1", 0) == 0) run_two_peer_block(block);
    }
    EXPECT_EQ(used.size(), std::size(rows)) << "a row names a block the README no longer has";
    run_debug_server_blocks(debug_blocks);
}

}  // namespace
