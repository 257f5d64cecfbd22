// Hand-edited settings.toml and game.toml through the real launcher: psx-runtime-testrom opens the
// launcher on an Xvfb screen of the test's own, its script presses PLAY, the game starts; twice,
// then a start that only closes the launcher. Each settings.toml form of tests/config/settings_forms.h,
// beside one of game.toml's [controller] header forms, is either kept whole (every key, value and
// comment of the user's still there) with the launcher's keys written, or left byte for byte as it
// was with one line saying why; never a file the next start cannot read, never a second table.
// PLAY on a read-only install says both files it could not replace and starts the game.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "config/game_config.h"
#include "config/toml_document.h"
#include "config/user_settings.h"
#include "tests/config/settings_forms.h"
#include "tests/support/child_output.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/read_only_folder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xvfb_server.h"

namespace fs = std::filesystem;

namespace {

// PLAY on the main page of a window of 1100 x 880.
const char kPlayScript[] = "wait:3;click:970,818;wait:3";
const char kQuitScript[] = "wait:3;quit";

constexpr size_t kSettingsFormCount = sizeof kSettingsForms / sizeof kSettingsForms[0];
constexpr size_t kGameFormCount = sizeof kGameForms / sizeof kGameForms[0];

std::string text_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The same value, a string in either of its quotes.
bool same_value(const toml::value& a, const toml::value& b) {
    if (a.is_string() && b.is_string()) return a.as_string().str == b.as_string().str;
    if (a.is_array() && b.is_array()) {
        if (a.as_array().size() != b.as_array().size()) return false;
        for (size_t i = 0; i < a.as_array().size(); i++)
            if (!same_value(a.as_array()[i], b.as_array()[i])) return false;
        return true;
    }
    return a == b;
}

// Every value of `before`, by its path, reads the same in `after` (which may hold more).
void expect_values_kept(const toml::value& before, const toml::value& after, const std::string& path,
                        const std::string& what) {
    if (!before.is_table()) {
        EXPECT_TRUE(same_value(before, after)) << what << ": " << path << " changed";
        return;
    }
    if (!after.is_table()) {
        ADD_FAILURE() << what << ": " << path << " is no longer a table";
        return;
    }
    for (const auto& [key, value] : before.as_table()) {
        const auto found = after.as_table().find(key);
        if (found == after.as_table().end()) {
            ADD_FAILURE() << what << ": " << path << "." << key << " is gone";
            continue;
        }
        expect_values_kept(value, found->second, path + "." + key, what);
    }
}

toml::value parsed(const std::string& text, const std::string& what) {
    toml::value document;
    std::string error;
    EXPECT_TRUE(KrovanethV4::parse_toml_text(text, what, &document, &error)) << what << ": " << error;
    return document;
}

// Every comment of the user's text is still in the new one.
void expect_comments_kept(const std::string& before, const std::string& after, const std::string& what) {
    std::istringstream lines(before);
    for (std::string line; std::getline(lines, line);) {
        const size_t hash = line.find('#');
        if (hash == std::string::npos) continue;
        std::string comment = line.substr(hash);
        if (!comment.empty() && comment.back() == '\r') comment.pop_back();
        EXPECT_NE(after.find(comment), std::string::npos) << what << ": the comment \"" << comment << "\" is gone\n" << after;
    }
}

class HandEdits : public testing::Test {
protected:
    static void SetUpTestSuite() { s_xvfb = new XvfbServer(1280, 1024); }
    static void TearDownTestSuite() {
        delete s_xvfb;
        s_xvfb = nullptr;
    }

    // The game's folder: the program beside the build's BIOS and assets, a disc, and the forms.
    void prepare(const SettingsForm& settings, const GameForm& game) {
        fs::remove_all(root());
        fs::create_directories(root() / "home");
        IsoImageSpec spec;
        spec.files = {{"SYSTEM.CNF", bytes_of("BOOT = cdrom:\\SLUS_000.01;1\r\n")}};
        dir_.write_file("game/game.iso", build_iso9660(spec).cooked);
        std::string game_text = game.before;
        if (!game_text.empty() && game_text.back() != '\n') game_text += "\n";
        game_text += std::string("[game]\nname = \"Hand Edits\"\nexe = \"") + PSX_GUEST_DIR +
                     "/session_exit.exe\"\nentry_pc = \"80180000\"\ndisc = \"game.iso\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
        std::ofstream(game_toml(), std::ios::binary) << game_text;
        std::ofstream(settings_toml(), std::ios::binary) << settings.before;
        const fs::path build = fs::weakly_canonical(fs::path(PSX_TOOLS_DIR) / "..");
        fs::create_symlink(build / "psx-runtime-testrom", root() / "psx-runtime-testrom");
        fs::create_directory_symlink(build / "bios", root() / "bios");
        fs::create_directory_symlink(build / "assets", root() / "assets");
    }
    ChildResult start(const char* script) const { return run_child(argv_of(script)); }
    std::vector<std::string> argv_of(const char* script) const {
        return {"env", "-C", root().string(), "-u", "PSX_HEADLESS", "-u", "PSX_NO_LAUNCHER", "-u", "SDL_VIDEODRIVER",
                "HOME=" + (root() / "home").string(), "DISPLAY=" + s_xvfb->display(), std::string("ZOR_SCRIPT=") + script,
                window_child_leak_check_off(), (root() / "psx-runtime-testrom").string(), "--launcher", "--game",
                game_toml().string(), "--memcard-dir", root().string()};
    }

    // Two PLAYs and a start that closes the launcher, with the checks of one pair of forms.
    void run_pair(size_t settings_index) {
        const SettingsForm& settings = kSettingsForms[settings_index];
        // A game.toml form the editor refuses is one the game's reader refuses too (no start, no
        // PLAY): the table test covers those, and here the plain header stands in.
        const GameForm* pick = &kGameForms[settings_index % kGameFormCount];
        const GameForm& game = pick->after != nullptr ? *pick : kGameForms[0];
        const std::string what = std::string(settings.name) + " / game.toml " + game.name;
        SCOPED_TRACE(what);
        prepare(settings, game);
        const std::string game_before = text_of(game_toml());
        std::string settings_after_first, game_after_first;
        for (int play = 0; play < 2; play++) {
            const ChildResult r = start(kPlayScript);
            ASSERT_EQ(r.exit_code, 0) << "PLAY " << play << "\n" << r.out << r.err;
            EXPECT_NE(r.out.find("executing from PC="), std::string::npos) << "PLAY " << play << " started no game\n"
                                                                            << r.out << r.err;
            check_settings(settings, r.err, what);
            check_game(game_before, r.err, what);
            if (play == 0) {
                settings_after_first = text_of(settings_toml());
                game_after_first = text_of(game_toml());
            } else {
                EXPECT_EQ(text_of(settings_toml()), settings_after_first) << "a second PLAY changed settings.toml again";
                EXPECT_EQ(text_of(game_toml()), game_after_first) << "a second PLAY changed game.toml again";
            }
        }
        // The next start reads both and writes neither.
        const ChildResult again = start(kQuitScript);
        EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
        EXPECT_NE(again.out.find("launcher closed; exiting."), std::string::npos) << again.out << again.err;
        EXPECT_EQ(again.err.find("TOML syntax error"), std::string::npos) << again.err;
        EXPECT_EQ(text_of(settings_toml()), settings_after_first);
        EXPECT_EQ(text_of(game_toml()), game_after_first);
    }

    void check_settings(const SettingsForm& form, const std::string& err, const std::string& what) {
        const std::string now = text_of(settings_toml());
        const std::string line = "krovaneth: settings.toml was not written (" + settings_toml().string() + ": cannot edit in place (";
        if (form.after == nullptr) {
            EXPECT_EQ(now, form.before) << what;
            EXPECT_NE(err.find(line), std::string::npos) << what << "\n" << err;
            return;
        }
        EXPECT_EQ(err.find("settings.toml was not written"), std::string::npos) << what << "\n" << err;
        const KrovanethV4::UserSettings saved = KrovanethV4::load_user_settings(settings_toml());
        ASSERT_FALSE(saved.parse_error) << now;
        // The launcher's keys are there (it writes the window's width and the skip switch at PLAY),
        // and everything of the user's reads as before.
        EXPECT_TRUE(saved.window_width.present) << now;
        EXPECT_TRUE(saved.skip_launcher.present) << now;
        expect_values_kept(parsed(form.before, "before"), parsed(now, "after"), "", what + "\n" + now);
        expect_comments_kept(form.before, now, what);
        if (std::string(form.before).starts_with("\xEF\xBB\xBF")) EXPECT_TRUE(now.starts_with("\xEF\xBB\xBF")) << now;
    }

    void check_game(const std::string& before, const std::string& err, const std::string& what) {
        const std::string now = text_of(game_toml());
        EXPECT_EQ(err.find("game.toml was not written"), std::string::npos) << what << "\n" << err;
        const toml::value document = parsed(now, "game.toml");
        ASSERT_TRUE(document.is_table());
        const auto& controller = document.as_table().at("controller");
        ASSERT_TRUE(controller.is_table()) << now;
        EXPECT_TRUE(controller.as_table().count("multitap_analog")) << now;
        expect_values_kept(parsed(before, "before"), document, "", what + "\n" + now);
        expect_comments_kept(before, now, what);
    }

    fs::path root() const { return dir_.path() / "game"; }
    fs::path game_toml() const { return root() / "game.toml"; }
    fs::path settings_toml() const { return root() / "settings.toml"; }

    static XvfbServer* s_xvfb;
    TempDir dir_;
};
XvfbServer* HandEdits::s_xvfb = nullptr;

// PLAY on a read-only install: neither file can be replaced, each is said in its line, both stay
// as they were, and the game starts with the choices made (its card save is said lost at the end).
class HandEditsReadOnly : public HandEdits {};

TEST_F(HandEditsReadOnly, PlaySaysBothFilesItCouldNotWriteAndStartsTheGame) {
    ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
    prepare(kSettingsForms[0], kGameForms[0]);
    const std::string settings_before = text_of(settings_toml()), game_before = text_of(game_toml());
    std::string out;
    const ReadOnlyRun run = run_program_with_read_only_folder(root(), argv_of(kPlayScript), &out);
    if (!run.made) GTEST_SKIP() << "no read-only folder here: " << run.why;
    // The game's card save cannot land on a read-only install either: the run says so at its end (8).
    EXPECT_EQ(run.status, 8) << out << run.err;
    EXPECT_NE(run.err.find("krovaneth: memcard: card 1 could not be saved to "), std::string::npos) << run.err;
    EXPECT_NE(out.find("executing from PC="), std::string::npos) << out << run.err;
    EXPECT_EQ(text_of(settings_toml()), settings_before);
    EXPECT_EQ(text_of(game_toml()), game_before);
    for (const fs::path& file : {settings_toml(), game_toml()}) {
        const std::string line = "krovaneth: " + file.filename().string() + " was not written (cannot write " +
                                 file.string() + ": ";
        const size_t at = run.err.find(line);
        ASSERT_NE(at, std::string::npos) << run.err;
        EXPECT_NE(run.err.substr(at, run.err.find('\n', at) - at).find("Read-only file system; the old file is kept"),
                  std::string::npos)
            << run.err;
    }
}

// Three suites, so that ctest runs them side by side.
class HandEditsFirstForms : public HandEdits {};
class HandEditsMiddleForms : public HandEdits {};
class HandEditsLastForms : public HandEdits {};

TEST_F(HandEditsFirstForms, KeptWholeOrLeftWithALineThroughTwoPlaysAndARestart) {
    ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
    for (size_t i = 0; i < kSettingsFormCount / 3; i++) run_pair(i);
}

TEST_F(HandEditsMiddleForms, KeptWholeOrLeftWithALineThroughTwoPlaysAndARestart) {
    ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
    for (size_t i = kSettingsFormCount / 3; i < 2 * kSettingsFormCount / 3; i++) run_pair(i);
}

TEST_F(HandEditsLastForms, KeptWholeOrLeftWithALineThroughTwoPlaysAndARestart) {
    ASSERT_TRUE(s_xvfb->ok()) << s_xvfb->error();
    for (size_t i = 2 * kSettingsFormCount / 3; i < kSettingsFormCount; i++) run_pair(i);
    // Every game.toml form met a settings form.
    static_assert(kSettingsFormCount >= kGameFormCount);
}

}  // namespace
