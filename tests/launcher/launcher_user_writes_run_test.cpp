// The launcher's binds and hotkeys on installs that cannot take a write, through the built program:
// psx-runtime-testrom opens the real launcher on an Xvfb screen of the test's own, its script
// captures a new key for a PS1 button (keybinds.ini) or a hotkey (config.ini), and closes. Once
// with the install's folder read-only (a mount of its own in the child) and once on a full disk
// (a file size limit in the child): the file is as it was, one line names it and what is lost, and
// the run ends as a closed launcher does. The window's notice and "Save Profile", which needs a
// gamepad, are shown in-process by launcher_user_writes_test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/child_output.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every regular file of the folder (not below it) with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && !entry.is_symlink()) files[entry.path().filename().string()] = text_of(entry.path());
    return files;
}

struct Capture {
    const char* name;
    const char* script;  // between the launcher's first frames and its close
    const char* file;
    const char* lost;
};

const Capture kCaptures[] = {
    {"a new key for Cross", "capbtn:6;key:K;wait:3", "keybinds.ini", "not saved: the keyboard binds"},
    {"a new hotkey", "caphk:2;key:shift+F5;wait:3", "config.ini", "not saved: Pause in [KeyMap]"},
};

class LauncherUserWritesRun : public testing::Test {
protected:
    static void SetUpTestSuite() { s_xvfb = new XvfbServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }
    // The install after a first start on a writable disk, with config.ini holding more than a
    // full disk lets through.
    void SetUp() override {
        ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
        root_ = dir_.path() / "install";
        fs::create_directories(root_ / "home");
        std::ofstream(root_ / "game.toml") << "[game]\nname = \"Full Disk\"\nexe = \"" << PSX_GUEST_DIR
                                           << "/session_exit.exe\"\nentry_pc = \"80180000\"\n"
                                           << "[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(root_ / "config.ini") << "# " << std::string(2000, '=') << "\n[KeyMap]\nReset = F3\n";
        const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
        exe_ = root_ / "psx-runtime-testrom";
        fs::create_symlink(build / "psx-runtime-testrom", exe_);
        fs::create_directory_symlink(build / "bios", root_ / "bios");
        fs::create_directory_symlink(build / "assets", root_ / "assets");
        const ChildResult first = run_child(argv_of("wait:3"));
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
        ASSERT_TRUE(fs::exists(root_ / "keybinds.ini")) << "the first start writes the default keys";
    }
    std::vector<std::string> argv_of(const std::string& script) const {
        return {"env", "-C", root_.string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER", "-u", "SDL_VIDEODRIVER",
                "HOME=" + (root_ / "home").string(), "DISPLAY=" + s_xvfb->display(),
                "ZOR_SCRIPT=size:1100x1000;wait:5;" + script + ";quit", window_child_leak_check_off(), exe_.string(),
                "--launcher", "--game", (root_ / "game.toml").string(), "--memcard-dir", root_.string()};
    }
    void expect_said(const Capture& c, const ReadOnlyRun& run, const std::string& out, const char* reason,
                     const std::map<std::string, std::string>& before) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run.status, 0) << out << run.err;
        EXPECT_NE(out.find("launcher closed; exiting."), std::string::npos) << out;
        EXPECT_EQ(files_of(root_), before) << "a file of the install changed";
        const std::string line = "launcher: cannot write " + (root_ / c.file).string() + ": ";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        const std::string said = run.err.substr(at, run.err.find('\n', at) - at);
        EXPECT_NE(said.find(reason), std::string::npos) << said;
        EXPECT_NE(said.find(std::string("; ") + c.lost), std::string::npos) << said;
    }

    static XvfbServer* s_xvfb;
    TempDir dir_;
    fs::path root_, exe_;
};
XvfbServer* LauncherUserWritesRun::s_xvfb = nullptr;

TEST_F(LauncherUserWritesRun, AReadOnlyInstallKeepsTheBindsAndSaysSo) {
    for (const Capture& c : kCaptures) {
        const auto before = files_of(root_);
        std::string out;
        const ReadOnlyRun run = run_program_with_read_only_folder(root_, argv_of(c.script), &out);
        if (!run.made) GTEST_SKIP() << "no read-only folder here: " << run.why;
        expect_said(c, run, out, "Read-only file system", before);
    }
}

TEST_F(LauncherUserWritesRun, AFullDiskKeepsTheBindsAndSaysSo) {
    for (const Capture& c : kCaptures) {
        const auto before = files_of(root_);
        std::string out;
        const ReadOnlyRun run = run_program_with_file_size_limit(256, argv_of(c.script), &out);
        ASSERT_TRUE(run.made) << run.why;
        expect_said(c, run, out, "File too large", before);
    }
}

}  // namespace
