// The launcher meets what a user's paths may name: psx-runtime-testrom opens the real launcher on
// an Xvfb screen of the test's own, driven by its automation script, with the desktop's file
// dialog stood in for by a program of the test's own that answers a path. A disc or a BIOS picked
// in the setup wizard, a memory card picked on the main page, and keybinds.ini, input.ini,
// config.ini and the card standing where the launcher reads them, are each a named pipe, a link
// to /dev/zero, a folder or a dangling link. Every such run draws its frames (the script's
// picture is taken), says what it refused in one line, ends with status 0, and changes nothing
// outside the test's folder. A file dialog still open when SIGTERM arrives ends with the launcher.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/background_child.h"
#include "tests/support/child_output.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

// Where the wizard's and the main page's buttons are in a window of 1100 x 1000.
const char kBrowseBios[] = "313,406";
const char kBrowseDisc[] = "317,684";
const char kContinue[] = "363,881";
const char kBrowseCard1[] = "524,696";

std::string user_files_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

enum class Kind { Fifo, DevZero, Folder, Dangling };

struct KindCase {
    Kind kind;
    const char* name;
    const char* reason;  // the refusal's words; null: nothing is there, so nothing is refused
};

const KindCase kKinds[] = {
    {Kind::Fifo, "a named pipe", "is a named pipe (FIFO), not a file"},
    {Kind::DevZero, "a link to /dev/zero", "is a character device, not a file"},
    {Kind::Folder, "a folder", "is a folder, not a file"},
    {Kind::Dangling, "a dangling link", nullptr},
};

void make_kind(Kind kind, const fs::path& p, const fs::path& nowhere) {
    switch (kind) {
    case Kind::Fifo: ASSERT_EQ(mkfifo(p.c_str(), 0644), 0) << p; break;
    case Kind::DevZero: fs::create_symlink("/dev/zero", p); break;
    case Kind::Folder: fs::create_directories(p); break;
    case Kind::Dangling: fs::create_symlink(nowhere / p.filename(), p); break;
    }
}

// The test's world: a home, the game, a disc, the program beside the build's BIOS and assets, and
// a file dialog that answers the paths in answers/1, answers/2, ... in turn.
class LauncherUserFiles : public testing::Test {
protected:
    static void SetUpTestSuite() { s_xvfb = new XvfbServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
        root_ = dir_.path() / "user";
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "dialogs");
        fs::create_directories(root_ / "answers");
        fs::create_directories(root_ / "picks");
        std::ofstream(root_ / "game.toml") << "[game]\nname = \"User Files\"\nexe = \"" << PSX_GUEST_DIR
                                           << "/session_exit.exe\"\nentry_pc = \"80180000\"\n"
                                           << "[recompiler]\nseeds = \"seeds.txt\"\n";
        IsoImageSpec spec;
        spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
        dir_.write_file("user/game.iso", build_iso9660(spec).cooked);
        std::ofstream(root_ / "game.cue") << "FILE \"game.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n";
        const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
        exe_ = root_ / "psx-runtime-testrom";
        fs::create_symlink(build / "psx-runtime-testrom", exe_);
        fs::create_directory_symlink(build / "bios", root_ / "bios");
        fs::create_directory_symlink(build / "assets", root_ / "assets");
        std::ofstream(root_ / "dialogs" / "zenity")
            << "#!/bin/sh\nn=$(cat '" << (root_ / "answers" / "next").string() << "' 2>/dev/null || echo 1)\n"
            << "echo $((n + 1)) > '" << (root_ / "answers" / "next").string() << "'\n"
            << "if [ -e '" << (root_ / "answers").string() << "/wait' ]; then echo $$ > '"
            << (root_ / "answers").string() << "/pid'; exec sleep 3600; fi\n"
            << "cat '" << (root_ / "answers").string() << "/'$n\n";
        fs::permissions(root_ / "dialogs" / "zenity", fs::perms::owner_all);
        outside_before_ = outside_listing();
    }
    void answer(int n, const fs::path& path) {
        std::ofstream(root_ / "answers" / std::to_string(n)) << path.string() << "\n";
    }
    std::vector<std::string> argv_of(const std::string& script) const {
        return {"env", "-C", root_.string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER", "-u", "SDL_VIDEODRIVER",
                "HOME=" + (root_ / "home").string(), "PATH=" + (root_ / "dialogs").string() + ":/usr/bin:/bin",
                "DISPLAY=" + s_xvfb->display(), "ZOR_SCRIPT=size:1100x1000;wait:5;" + script + ";shot:" +
                (root_ / "shot.png").string() + ";quit",
                window_child_leak_check_off(), exe_.string(), "--launcher", "--game", (root_ / "game.toml").string(),
                "--memcard-dir", root_.string()};
    }
    // The launcher drew its frames up to the picture and closed as asked.
    void expect_closed(const ChildResult& r, const std::string& what) {
        EXPECT_EQ(r.exit_code, 0) << what << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("[dbg] shot -> " + (root_ / "shot.png").string()), std::string::npos) << what << "\n" << r.err;
        EXPECT_NE(r.out.find("launcher closed; exiting."), std::string::npos) << what << "\n" << r.out;
        EXPECT_EQ(outside_listing(), outside_before_) << what << ": something outside the test's folder changed";
    }
    // The test's folder's parent as listed (nothing the launcher did may land beside the test's folder).
    std::vector<std::string> outside_listing() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static size_t count_of(const std::string& text, const std::string& line) {
        size_t n = 0;
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
        return n;
    }

    static XvfbServer* s_xvfb;
    TempDir dir_;
    fs::path root_, exe_;
    std::vector<std::string> outside_before_;
};
XvfbServer* LauncherUserFiles::s_xvfb = nullptr;

TEST_F(LauncherUserFiles, ADiscOrABiosPickedThatIsNoFileIsRefusedInOneLine) {
    for (const KindCase& k : kKinds) {
        const fs::path disc = root_ / "picks" / (std::string("disc_") + std::to_string(int(k.kind)) + ".cue");
        const fs::path bios = root_ / "picks" / (std::string("bios_") + std::to_string(int(k.kind)) + ".bin");
        make_kind(k.kind, disc, root_ / "nowhere");
        make_kind(k.kind, bios, root_ / "nowhere");
        fs::remove(root_ / "answers" / "next");
        // The BIOS first: a refused disc shows its reason in the wizard, which grows and moves up.
        answer(1, bios);
        answer(2, disc);
        const ChildResult r = run_child(argv_of(std::string("click:") + kBrowseBios + ";wait:3;click:" + kBrowseDisc +
                                                ";wait:3"));
        expect_closed(r, k.name);
        if (k.reason) {
            EXPECT_EQ(count_of(r.err, "launcher: game file refused: " + disc.string() + ": " + k.reason + "\n"), 1u)
                << k.name << "\n" << r.err;
            // The BIOS choice is taken in its absolute, resolved form.
            const std::string chosen = fs::weakly_canonical(bios).string();
            EXPECT_EQ(count_of(r.err, "launcher: BIOS refused: " + chosen + ": " + k.reason + "\n"), 1u)
                << k.name << "\n" << r.err;
        } else {
            // A link to nothing: the disc says so rather than that it holds no volume; the BIOS
            // pick is answered in the wizard ("BIOS file not found.").
            EXPECT_EQ(count_of(r.err, "launcher: game file refused: " + disc.string() + ": no such file\n"), 1u)
                << k.name << "\n" << r.err;
            EXPECT_EQ(r.err.find("BIOS refused"), std::string::npos) << k.name << "\n" << r.err;
        }
        EXPECT_FALSE(fs::exists(root_ / "disc.cfg")) << k.name << ": a closed launcher keeps no choice";
    }
}

TEST_F(LauncherUserFiles, FilesTheLauncherReadsThatAreNoFilesAreSaidOnceAndLeftAlone) {
    for (const KindCase& k : kKinds) {
        const std::vector<std::string> names = {"keybinds.ini", "input.ini", "config.ini", "card1.mcd"};
        for (const std::string& name : names) {
            fs::remove_all(root_ / name);
            make_kind(k.kind, root_ / name, root_ / "nowhere");
        }
        const ChildResult r = run_child(argv_of("wait:2"));
        expect_closed(r, k.name);
        if (k.reason) {
            EXPECT_EQ(count_of(r.err, "keybinds.ini: " + std::string(k.reason) + "; the default keys are used"), 1u)
                << k.name << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "input.ini: " + std::string(k.reason) + "; the default pad mapping is used"), 1u)
                << k.name << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "config.ini: " + std::string(k.reason) + "; its key maps keep their defaults"), 1u)
                << k.name << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "launcher: memory card 1 refused: " + (root_ / "card1.mcd").string() + ": " +
                                          k.reason + "\n"),
                      1u)
                << k.name << "\n" << r.err;
            // What stands there stays as it was.
            for (const std::string& name : names) {
                const fs::file_status st = fs::symlink_status(root_ / name);
                EXPECT_EQ(st.type(), k.kind == Kind::Fifo      ? fs::file_type::fifo
                                     : k.kind == Kind::Folder ? fs::file_type::directory
                                                              : fs::file_type::symlink)
                    << k.name << " " << name;
            }
        }
        EXPECT_FALSE(fs::exists(root_ / "nowhere")) << k.name;
    }
}

// The card is picked on the main page, reached through the wizard with a real disc.
TEST_F(LauncherUserFiles, AMemoryCardPickedThatIsNoFileIsRefusedInOneLine) {
    for (const KindCase& k : kKinds) {
        const fs::path card = root_ / "picks" / (std::string("card_") + std::to_string(int(k.kind)) + ".mcd");
        make_kind(k.kind, card, root_ / "nowhere");
        fs::remove(root_ / "answers" / "next");
        answer(1, root_ / "game.cue");
        answer(2, card);
        const ChildResult r = run_child(argv_of(std::string("click:") + kBrowseDisc + ";wait:5;click:" + kContinue +
                                                ";wait:3;click:" + kBrowseCard1 + ";wait:3"));
        expect_closed(r, k.name);
        if (k.reason)
            EXPECT_EQ(count_of(r.err, "launcher: memory card 1 refused: " + card.string() + ": " + k.reason + "\n"), 1u)
                << k.name << "\n" << r.err;
        EXPECT_FALSE(fs::exists(root_ / "nowhere")) << k.name;
    }
}

// A --disc the launcher refuses opens the launcher with it, and its reason: a link to nothing, a
// folder, a sheet whose track is a named pipe. Each is pictured at three sizes in
// build/tests/launcher_shots/.
TEST_F(LauncherUserFiles, ADiscGivenThatIsRefusedOpensTheLauncherWithItsReason) {
    ASSERT_EQ(mkfifo((root_ / "picks" / "pipe.bin").c_str(), 0644), 0);
    std::ofstream(root_ / "picks" / "pipe.cue") << "FILE \"pipe.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    fs::create_symlink(root_ / "nowhere.cue", root_ / "picks" / "dangling.cue");
    fs::create_directories(root_ / "picks" / "folder.cue");
    const fs::path picks = root_ / "picks";
    const struct {
        const char* name;
        fs::path disc;
        std::string line, or_line;  // start-up may hand the sheet's same-stem track in its place
    } cases[] = {
        {"dangling", picks / "dangling.cue", "launcher: game file refused: " + (picks / "dangling.cue").string() + ": no such file\n", ""},
        {"folder", picks / "folder.cue", "launcher: game file refused: " + (picks / "folder.cue").string() + ": is a folder, not a file\n", ""},
        {"pipe_track", picks / "pipe.cue", "launcher: disc refused: the cue sheet " + (picks / "pipe.cue").string() + " names " +
                                               (picks / "pipe.bin").string() + ", which is a named pipe (FIFO), not a file; refused\n",
         "launcher: game file refused: " + (picks / "pipe.bin").string() + ": is a named pipe (FIFO), not a file\n"},
    };
    const std::string shots = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / ".." / "tests" / "launcher_shots").string();
    fs::create_directories(shots);
    for (const auto& c : cases) {
        std::string script = "wait:2";
        for (const char* size : {"800x600", "1100x880", "1280x720"})
            script += std::string(";size:") + size + ";wait:5;shot:" + shots + "/disc_refused_" + c.name + "_" + size + ".png";
        std::vector<std::string> argv = argv_of(script);
        argv.push_back("--disc");
        argv.push_back(c.disc.string());
        const ChildResult r = run_child(argv);
        expect_closed(r, c.name);
        EXPECT_EQ(count_of(r.err, c.line) + (c.or_line.empty() ? 0 : count_of(r.err, c.or_line)), 1u)
            << c.name << "\n" << r.err;
    }
}

// SIGTERM while the desktop's file dialog is open: the run ends, and so does the dialog.
TEST_F(LauncherUserFiles, AFileDialogOpenAtSigtermEndsWithTheLauncher) {
    std::ofstream(root_ / "answers" / "wait") << "\n";
    BackgroundChild run(argv_of(std::string("click:") + kBrowseDisc + ";wait:3"));
    ASSERT_TRUE(run.started());
    const fs::path pid_file = root_ / "answers" / "pid";
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (user_files_text(pid_file).empty() && !run.exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string dialog_text = user_files_text(pid_file);
    ASSERT_FALSE(dialog_text.empty()) << "the dialog never opened\n" << run.out() << run.err();
    const pid_t dialog = pid_t(std::stol(dialog_text));
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait_exit(CHILD_EVENT_CEILING_MS), 0) << run.out() << run.err();
    // The dialog ends too (a zombie its new parent has not reaped yet has ended).
    auto dialog_running = [&] {
        std::ifstream stat("/proc/" + std::to_string(dialog) + "/stat");
        std::string pid, name, state;
        if (!(stat >> pid >> name >> state)) return false;
        return state != "Z" && state != "X";
    };
    const auto dialog_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(CHILD_EVENT_CEILING_MS);
    while (dialog_running() && std::chrono::steady_clock::now() < dialog_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const bool left_running = dialog_running();
    if (left_running) kill(dialog, SIGKILL);
    EXPECT_FALSE(left_running) << "the file dialog outlived the launcher";
}

}  // namespace
