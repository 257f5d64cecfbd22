// Writes the launcher makes for the user on an install that cannot take them: a remapped pad
// button (input.ini), a new hotkey (config.ini) and "Save Profile" (input.ini), on a full disk
// (a file size limit) and on a read-only folder (a mount of its own in a child). Each keeps the old
// file whole, says so in one line and in the window's notice, and "Save Profile" does not claim
// "Input Profile Saved!".
#include "launcher/launcher_user_writes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_controller_cards.h"
#include "launcher/launcher_controller_config.h"
#include "launcher/launcher_controls.h"
#include "launcher/launcher_model.h"
#include "launcher/psx_pad_binds.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

const char kGuid[] = "03000000de280000ff11000001000000";
// The UI clock of the clicks: later than any other test's, so that only this click can show
// "Input Profile Saved!" (its time is kept in the page's own state).
constexpr double kNow = 50000.0;

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A PlayStation launcher's model on player 1's gamepad, its files in a folder of their own that
// already hold the user's earlier choices (large enough that a small size limit stops a rewrite).
struct Install {
    TempDir dir;
    MirvekLauncherCGameInfo info{};
    std::unique_ptr<LauncherModel> model = std::make_unique<LauncherModel>();
    std::string config, keybinds;
    std::string config_before, input_before;
    std::set<std::string> listing_before;

    Install() {
        config = (dir.path() / "config.ini").string();
        keybinds = (dir.path() / "keybinds.ini").string();
        const std::string padding = "# " + std::string(2000, '=') + "\n";
        config_before = padding + "[KeyMap]\nReset = F3\n";
        input_before = padding + "[mapping]\ncross = a\n";
        std::ofstream(config, std::ios::binary) << config_before;
        std::ofstream(dir.path() / "input.ini", std::ios::binary) << input_before;
        info.title = "Grendavor";
        info.platform_name = "PLAYSTATION";
        info.platform_id = "psx";
        info.config_ini_path = config.c_str();
        info.keybinds_path = keybinds.c_str();
        launcher_model_init(model.get(), nullptr, &info, nullptr);
        launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
        model->selected_player = 0;
        launcher_model_set_source(model.get(), 0, kLauncherSourceGamepad, 9, "Arcade Stick", kGuid);
        // The pad store loads (and may mend) input.ini now, not at the write under test.
        mvu_psx_pad_binds_init(launcher_binds_input_ini_path());
        input_before = text_of(input_ini());
        config_before = text_of(config);
        listing_before = listing(dir.path());
        launcher_write_notice_reset();
    }
    ~Install() { launcher_controller_set_pads(nullptr, 0); }
    fs::path input_ini() const { return dir.path() / "input.ini"; }
};

struct Writer {
    const char* name;
    const char* file;  // the file it writes, in the install's folder
    void (*act)(Install&, double now);  // now: the UI clock of a click
    const char* lost;  // the words of its line that say what is not saved
};

const Writer kWriters[] = {
    {"a remapped pad button", "input.ini",
     [](Install& i, double) { launcher_binds_set_psx_pad_button(i.model.get(), 1, 0, 1, 11, 1); }, "not saved: the pad mapping"},
    {"a new hotkey", "config.ini", [](Install& i, double) { launcher_binds_set_hotkey(i.model.get(), 1, SDLK_F5, 0); },
     "not saved: Reset in [KeyMap]"},
    {"Save Profile", "input.ini", [](Install& i, double now) { config_save_profile_click(i.model.get(), now); },
     "not saved: the pad mapping"},
};

// What every lost write must show: the old files whole, the window's notice, no "Input Profile
// Saved!", no temporary file. A bitmask of the faults, 0 when none.
int faults_after(Install& install) {
    int faults = 0;
    if (text_of(install.config) != install.config_before) faults |= 1;
    if (text_of(install.input_ini()) != install.input_before) faults |= 2;
    if (std::string(launcher_write_notice_frame()).find("Not saved: ") != 0) faults |= 4;
    if (config_profile_saved_showing(kNow)) faults |= 8;
    if (listing(install.dir.path()) != install.listing_before) faults |= 16;
    return faults;
}

// One line naming the file and what is lost, with the reason the system gave.
void expect_one_line(const Install& install, const Writer& w, const std::string& err, const char* reason) {
    const std::string line = "launcher: cannot write " + (install.dir.path() / w.file).string() + ": ";
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << w.name << "\n" << err;
    const size_t end = err.find('\n', at);
    const std::string said = err.substr(at, end - at);
    EXPECT_NE(said.find(reason), std::string::npos) << w.name << ": " << said;
    EXPECT_NE(said.find(std::string("; ") + w.lost), std::string::npos) << w.name << ": " << said;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << w.name << ": said more than once\n" << err;
    EXPECT_NE(std::string(launcher_write_notice_last()).find(std::string("Not saved: ") + w.file + " cannot be written"),
              std::string::npos);
}

const char* fault_words(int faults) {
    static std::string words;
    words.clear();
    const char* names[] = {"config.ini changed", "input.ini changed", "no notice in the window",
                           "\"Input Profile Saved!\" shown", "a file left beside them"};
    for (int bit = 0; bit < 5; bit++)
        if (faults & (1 << bit)) words += std::string(names[bit]) + "; ";
    return words.c_str();
}

TEST(LauncherUserWrites, AFullDiskKeepsEveryFileAndSaysWhatIsLost) {
    for (const Writer& w : kWriters) {
        Install install;
        testing::internal::CaptureStderr();
        {
            FileSizeLimit limit(1024);
            w.act(install, kNow);
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const int faults = faults_after(install);
        EXPECT_EQ(faults, 0) << w.name << ": " << fault_words(faults);
        expect_one_line(install, w, err, "File too large");
    }
}

TEST(LauncherUserWrites, AReadOnlyInstallKeepsEveryFileAndSaysWhatIsLost) {
    for (const Writer& w : kWriters) {
        Install install;
        // The model, the notice and the page's claim live in the child: it checks them itself.
        const ReadOnlyRun run = run_with_read_only_folder(install.dir.path(), [&] {
            w.act(install, kNow);
            const int faults = faults_after(install);
            std::fprintf(stderr, "notice: %s\n", launcher_write_notice_last());
            std::fflush(stderr);
            return faults;
        });
        if (!run.made) GTEST_SKIP() << "no read-only folder here: " << run.why;
        EXPECT_EQ(run.status, 0) << w.name << ": " << fault_words(run.status) << "\n" << run.err;
        EXPECT_EQ(text_of(install.config), install.config_before) << w.name;
        EXPECT_EQ(text_of(install.input_ini()), install.input_before) << w.name;
        const std::string line = "launcher: cannot write " + (install.dir.path() / w.file).string() + ": ";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << w.name << "\n" << run.err;
        EXPECT_EQ(run.err.find(line, at + 1), std::string::npos) << w.name << ": said more than once\n" << run.err;
        EXPECT_NE(run.err.find("Read-only file system; " + std::string(w.lost), at), std::string::npos) << w.name << "\n"
                                                                                                     << run.err;
        EXPECT_NE(run.err.find(std::string("notice: Not saved: ") + w.file + " cannot be written"), std::string::npos)
            << w.name << "\n" << run.err;
    }
}

// The same writers on a writable install: written, no line, no notice, and the profile is said saved.
TEST(LauncherUserWrites, AWritableInstallTakesEachWriteWithoutANotice) {
    for (const Writer& w : kWriters) {
        Install install;
        testing::internal::CaptureStderr();
        w.act(install, kNow - 100.0);  // a claim that has ended by the other tests' clock
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("cannot write"), std::string::npos) << w.name << "\n" << err;
        EXPECT_STREQ(launcher_write_notice_frame(), "") << w.name;
        EXPECT_NE(text_of(install.dir.path() / w.file), std::string(w.file) == "config.ini" ? install.config_before
                                                                                              : install.input_before)
            << w.name;
    }
    Install install;
    config_save_profile_click(install.model.get(), kNow - 100.0);
    EXPECT_EQ(config_profile_saved_showing(kNow - 100.0), 1);
}

}  // namespace
