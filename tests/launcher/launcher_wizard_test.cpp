// The first-run setup wizard drawn through the page shell in headless ImGui frames: which page
// shows, its headings and warnings, the disabled buttons with their tooltips, the progress page
// while a job (a scripted game-side hook on the job thread) runs, and the exit codes of Quit and
// of a finished rebuild.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <imgui.h>

#include "launcher/launcher_job.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "launcher/launcher_wizard.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/temp_dir.h"

namespace {

// Hooks of a scripted game side: generate reports progress when told and ends when released;
// rebuild ends at once with a built executable.
std::atomic<int> s_step{0};     // 1: report a fraction, 2: finish
// Set by the job thread after its progress call has returned. A test that sees 1 here knows the
// fraction has been handed over, so the next frame can be checked for it.
std::atomic<int> s_reported{0};

// Runs on the job thread and holds it at two gates, so a test can draw frames at known points of
// the job: before s_step reaches 1 nothing has been reported, between 1 and 2 the fraction stands
// at 0.4. A test that starts this hook must raise s_step to 2, or the thread keeps polling without
// end.
int32_t fake_generate(const char*, char* out, size_t out_cap, char*, size_t, MirvekLauncherCProgressFn progress,
                      void* user) {
    while (s_step.load() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    progress(user, "WARNING: generating sources \xE2\x80\x94 DO NOT unplug", 0.4f);
    s_reported = 1;
    while (s_step.load() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Fills the result path that the hook hands back; the 1 returned below marks success.
    std::snprintf(out, out_cap, "/games/grendavor.cue");
    return 1;
}

int32_t fake_rebuild(const char*, char* out, size_t out_cap, char*, size_t, MirvekLauncherCProgressFn, void*) {
    std::snprintf(out, out_cap, "build-release/Grendavor_Recompiled");
    return 1;
}

std::atomic<int> s_tools_release{0};
// Holds -1 until the hook is entered, so a later 1 proves both that the hook ran and which request
// it was given.
std::atomic<int> s_tools_request{-1};
// Records its request, then blocks until s_tools_release is set. The job therefore cannot end
// before the test has looked at the progress page.
int fake_ensure_toolchain(int request, const char*, char*, size_t, MirvekLauncherCProgressFn, void*) {
    s_tools_request = request;
    while (!s_tools_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

// The job writes its path sidecars into the working directory: the test's own. Those beside the
// executable go into the program's sandbox (launcher_job_test.cpp), which stays as it is here.
class Wizard : public testing::Test {
protected:
    // Also called by hand from the Quit test, so it has to work on a fixture that is already set
    // up and replace all the state a previous round may have changed.
    void SetUp() override {
        // A working folder of each test's own: a job's sidecars must not reach the next test.
        cwd_.reset();
        // Replacing dir_ destroys the previous TempDir. That is why cwd_, which was built from
        // that folder's path, is reset first.
        dir_ = std::make_unique<TempDir>();
        cwd_ = std::make_unique<ScopedWorkingDir>(dir_->path());
        launcher_theme_for_platform("psx", &theme_);
        // The global theme pointer refers to a member of this fixture, so each new fixture has to
        // set it again before it draws.
        g_th = &theme_;
        m_ = psx_model();
        std::snprintf(m_->media_noun, sizeof m_->media_noun, "Disc");
        m_->info.codegen_host = 1;
        // The tests start as a build that lacks the game, on wizard step 1, the media page. Step 0
        // is the build tools page; tests that need it set wizard_step themselves.
        m_->info.setup_required = 1;
        m_->wizard_open = 1;
        m_->wizard_step = 1;
        // Parks the pointer in the corner. After a second SetUp it would otherwise still rest on
        // the button clicked last.
        ImGui::GetIO().MousePos = ImVec2(1, 1);
    }
    // Draws one whole frame. The wizard log read by find() and texts() describes the frame drawn
    // last, so a change to the model shows up there only after another call.
    void frame() {
        ui_.frame([&] { draw_ui(m_.get(), &theme_, 1100); });
    }
    // The first logged item of that kind whose text begins with prefix.
    const WizardItem* find(WizardItemKind kind, const char* prefix) {
        for (int i = 0; i < launcher_wizard_log_count(); i++) {
            const WizardItem* it = launcher_wizard_log_item(i);
            // Button text is logged with its "##" id, so "Next##tc_next" can be asked for exactly.
            // An empty prefix has length 0 and matches the first item of the kind, which is how
            // the tests pick up a tooltip or progress bar whose text they don't know yet.
            if (it->kind == kind && std::strncmp(it->text, prefix, std::strlen(prefix)) == 0) return it;
        }
        // Null means the item was not drawn in the last frame; several tests expect exactly that.
        return nullptr;
    }
    std::string texts() {
        std::string all;
        for (int i = 0; i < launcher_wizard_log_count(); i++) all += std::string(launcher_wizard_log_item(i)->text) + "\n";
        return all;
    }
    void hover(const WizardItem* it) {
        // A failed ASSERT leaves this helper but not the test that called it. The same holds in
        // click(), so the checks after a call still run.
        ASSERT_NE(it, nullptr);
        // rect holds left, top, right, bottom; a button from 100,40 to 200,60 is hit at 150,50.
        ImGui::GetIO().MousePos = ImVec2((it->rect[0] + it->rect[2]) / 2, (it->rect[1] + it->rect[3]) / 2);
        frame();
    }
    // Takes three frames: pointer over the item, button down, button up. An ImGui button fires on
    // the release, so the effect comes in the third frame, part of which may already have been
    // drawn from the old state. Tests that check the new page call frame() once more.
    void click(const char* label) {
        const WizardItem* it = find(kWizardButton, label);
        ASSERT_NE(it, nullptr) << label << " not drawn:\n" << texts();
        hover(it);
        for (bool down : {true, false}) {
            ImGui::GetIO().MouseDown[0] = down;
            frame();
        }
    }

    HeadlessUi ui_;
    LauncherTheme theme_;
    std::unique_ptr<LauncherModel> m_;
    std::unique_ptr<TempDir> dir_;
    // Declared after dir_, so it is destroyed before the folder it refers to.
    std::unique_ptr<ScopedWorkingDir> cwd_;
};

TEST(WizardRules, PlatformKindsTrackImagesAndStatusColours) {
    const struct {
        const char* name;
        int kind;
    } kinds[] = {{"PlayStation", kSetupKindPsx}, {"Sony PSX", kSetupKindPsx},    {"ps1", kSetupKindPsx},
                 {"NES", kSetupKindOther},       {"gba", kSetupKindGba},         {"Super Nintendo", kSetupKindSnes},
                 {"", kSetupKindOther},          {nullptr, kSetupKindOther}};
    // The names match without regard to case and inside longer text, as "Sony PSX" shows. "NES"
    // has no kind of its own, and an empty or null name falls back to kSetupKindOther instead of
    // failing.
    for (const auto& k : kinds) EXPECT_EQ(setup_platform_kind(k.name), k.kind) << (k.name ? k.name : "null");
    // An empty search text counts as not found, even in an empty string.
    EXPECT_FALSE(setup_plat_contains_ci("", ""));

    char out[256];
    // The extension is recognised in either case but quoted as the user typed it, hence ".BIN" in
    // capitals.
    EXPECT_STREQ(setup_track_image_warning("/games/Game (Track 1).BIN", out, sizeof out),
                 "You picked a track image (.BIN). Prefer the matching .cue in the same folder so multitrack discs "
                 "are handled correctly.");
    EXPECT_NE(setup_track_image_warning("/games/disc.img", out, sizeof out), nullptr);
    // Null means no warning. The last two paths check that the extension must belong to the file
    // name: "/games/bin" has no dot, and in "/games.bin/game" the dot is in the folder.
    for (const char* none : {"/games/Game.cue", "/games/game.iso", "/games/bin", "/games.bin/game"})
        EXPECT_EQ(setup_track_image_warning(none, out, sizeof out), nullptr) << none;

    // A marker may stand anywhere in the text and in either case: "Do not" after a dash counts as
    // much as a leading "WARNING". A plain progress text does not.
    EXPECT_TRUE(setup_status_is_warning("WARNING: low disk space"));
    EXPECT_TRUE(setup_status_is_warning("Building \xE2\x80\x94 Do not close the launcher"));
    EXPECT_TRUE(setup_status_is_warning("DO NOT unplug"));
    EXPECT_FALSE(setup_status_is_warning("Building game\xE2\x80\xA6"));
}

TEST(WizardRules, FinishTooltipTakesTheFirstRuleThatApplies) {
    auto m = psx_model();
    std::snprintf(m->media_noun, sizeof m->media_noun, "Disc");
    m->info.codegen_host = 1;
    // Each of the first rows leaves the later blockers in place, so the rows prove the order as
    // well as the texts. In the third row a job runs and the BIOS is not accepted, yet the job
    // message wins. The fifth and sixth rows differ only in netplay: with netplay_ok false the
    // disc blocks when netplay is available and passes when it is not.
    const struct {
        bool chosen;
        const char* path;
        bool job, bios_ok, netplay, netplay_ok;
        const char* want;
        // These defaults let the first six rows leave both fields out, which means a build that
        // already contains the game.
        bool setup_required = false, generate = false;  // the build lacks the game; Generate is offered
    } cases[] = {
        {false, "", true, false, true, false, "Select a Disc first"},
        {true, "", true, false, true, false, "Select a Disc first"},
        {true, "/g.cue", true, false, true, false, "Wait for the current job to finish"},
        {true, "/g.cue", false, false, true, false, "BIOS check required"},
        {true, "/g.cue", false, true, true, false, "Disc mount / track layout not accepted"},
        {true, "/g.cue", false, true, false, false, nullptr},  // enabled
        // Without the game in the build the wizard is never a silent dead end.
        {true, "/g.cue", false, true, false, false, "Generate from the disc first: this build does not contain the game yet",
         true, true},
        {true, "/g.cue", false, true, false, false,
         "This build does not contain the game yet, and no generator project was found to make it.\nStart from the "
         "project folder (game.toml and krovaneth/krovaneth_cli.py) or set GDR_PROJECT_ROOT to it.",
         true, false},
    };
    // One model serves all rows, so every field a row depends on is written again each time round.
    for (const auto& c : cases) {
        m->info.setup_required = c.setup_required;
        // The null needs its explicit hook type: a lambda and a bare nullptr have no common type
        // for the conditional operator.
        m->info.prepare_generate =
            c.generate ? [](const char*, char*, size_t, char*, size_t, MirvekLauncherCProgressFn, void*) { return 1; }
                       : MirvekLauncherCJobHook(nullptr);
        m->rom_chosen = c.chosen;
        std::snprintf(m->rom_path, sizeof m->rom_path, "%s", c.path);
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "650 MB");
        // The verdict stays verified in all rows, so the disc message can come only from
        // netplay_ok.
        m->disc.verdict = kDiscVerified;
        m->job_running = c.job;
        m->bios_ok = c.bios_ok;
        m->netplay_available = c.netplay;
        m->disc.netplay_ok = c.netplay_ok;
        char why[256];
        const char* got = setup_finish_blocked_reason(m.get(), why, sizeof why);
        if (!c.want)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.want);
    }
    m->job_running = 0;
}

TEST_F(Wizard, NextStaysDisabledAndSaysWhyUntilDownloadOrZip) {
    m_->info.needs_toolchain = 1;
    m_->toolchain_needed = 1;
    m_->toolchain_ready = 0;
    m_->wizard_step = 0;
    m_->toolchain_auto_download = 0;
    m_->toolchain_zip_path[0] = 0;
    // Two frames, because ImGui sizes a new window from the content of the frame before; item
    // positions are dependable from the second on.
    frame();
    frame();
    ASSERT_NE(find(kWizardPopup, "First-run setup"), nullptr);
    EXPECT_NE(find(kWizardText, "Build tools"), nullptr) << texts();
    EXPECT_EQ(find(kWizardText, "Build tools")->role, kThAccent);
    const WizardItem* needed = find(kWizardText, "Needed");
    ASSERT_NE(needed, nullptr) << "no zip status line";
    EXPECT_EQ(needed->role, kThWarn);
    EXPECT_NE(find(kWizardText, "(none selected)"), nullptr);
    const WizardItem* next = find(kWizardButton, "Next##tc_next");
    ASSERT_NE(next, nullptr);
    EXPECT_FALSE(next->enabled);
    hover(next);
    frame();
    const WizardItem* tip = find(kWizardTooltip, "");
    ASSERT_NE(tip, nullptr) << "no tooltip over the disabled Next";
    EXPECT_STREQ(tip->text, "Enable automatic download or select a toolchain zip");

    // A chosen zip enables it; so does the automatic download, which also clears the error line.
    std::snprintf(m_->toolchain_zip_path, sizeof m_->toolchain_zip_path, "/tmp/cmake-clang-v1.zip");
    frame();
    EXPECT_TRUE(find(kWizardButton, "Next##tc_next")->enabled);
    EXPECT_EQ(find(kWizardText, "OK")->role, kThOk);
    m_->toolchain_zip_path[0] = 0;
    std::snprintf(m_->job_error, sizeof m_->job_error, "Toolchain install failed.");
    frame();
    EXPECT_EQ(find(kWizardText, "Toolchain install failed.")->role, kThWarn);
    // Flips toolchain_auto_download from 0 to 1. The zip path was emptied above, so the download
    // alone must enable Next in the frame that follows.
    click("Download latest portable toolchain##tc");
    EXPECT_EQ(m_->toolchain_auto_download, 1);
    EXPECT_EQ(m_->job_error[0], 0);
    frame();
    EXPECT_TRUE(find(kWizardButton, "Next##tc_next")->enabled);
    EXPECT_EQ(find(kWizardText, "Toolchain zip"), nullptr) << "the zip section shows only without the download";

    // An update offer changes the heading, the button and adds Skip.
    m_->toolchain_ready = 1;
    m_->toolchain_update_available = 1;
    std::snprintf(m_->toolchain_installed_version, sizeof m_->toolchain_installed_version, "1.0");
    std::snprintf(m_->toolchain_newest_version, sizeof m_->toolchain_newest_version, "1.2");
    frame();
    EXPECT_NE(find(kWizardText, "Toolchain update"), nullptr);
    EXPECT_EQ(find(kWizardText, "Installed: 1.0   Latest: 1.2")->role, kThWarn);
    ASSERT_NE(find(kWizardButton, "Update##tc_next"), nullptr);
    // Skip sets the skipped flag and moves on to step 1 without starting a job.
    click("Skip for now##tc_skip");
    EXPECT_EQ(m_->toolchain_update_skipped, 1);
    EXPECT_EQ(m_->wizard_step, 1);
    frame();
    EXPECT_NE(find(kWizardText, "Setup required"), nullptr) << "Skip leads to the media page";
    const WizardItem* back = find(kWizardButton, "Back");
    ASSERT_NE(back, nullptr);
    // 880 * 0.92 is 809.6; Back ends below that, so it cannot be clicked at this window height.
    // The display is made 1400 high before the click.
    EXPECT_GT(back->rect[3], 880 * 0.92f) << "the PS1 media page scrolls in a window of 880";
    ImGui::GetIO().DisplaySize = ImVec2(1100, 1400);
    frame();
    click("Back");
    EXPECT_EQ(m_->wizard_step, 0);
    // Going back withdraws the skip as well, so the update can be offered again.
    EXPECT_EQ(m_->toolchain_update_skipped, 0);
}

TEST_F(Wizard, NextStartsTheToolchainJobAndShowsItsProgressAtOnce) {
    // The hook's state is static and outlives a test, so it is reset before the job can read it.
    s_tools_release = 0;
    s_tools_request = -1;
    m_->info.needs_toolchain = 1;
    m_->info.ensure_toolchain = fake_ensure_toolchain;
    m_->toolchain_needed = 1;
    m_->toolchain_ready = 0;
    m_->wizard_step = 0;
    m_->toolchain_auto_download = 1;
    frame();
    frame();
    const WizardItem* next = find(kWizardButton, "Next##tc_next");
    ASSERT_NE(next, nullptr);
    hover(next);
    ImGui::GetIO().MouseDown[0] = true;
    frame();
    ImGui::GetIO().MouseDown[0] = false;
    frame();  // the click: the job starts and this same frame draws the progress page
    ASSERT_EQ(m_->job_running, 1);
    EXPECT_NE(find(kWizardPopup, "Setup progress"), nullptr);
    EXPECT_EQ(find(kWizardText, "Installing build tools")->role, kThAccent);
    s_tools_release = 1;
    // Frames go on while waiting. The limit of 5000 rounds, each at least 1 ms, lets a job that
    // never ends fail the checks below instead of hanging the test.
    for (int i = 0; i < 5000 && m_->job_running; i++) {
        frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(s_tools_request.load(), 1) << "install by download";
    EXPECT_EQ(m_->toolchain_ready, 1);
    frame();
    EXPECT_NE(find(kWizardText, "Setup required"), nullptr) << "the media page follows the build tools";
    EXPECT_EQ(find(kWizardText, "Build tools ready")->role, kThOk);
}

TEST_F(Wizard, MediaPageHeadingsAndTrackImageWarning) {
    // The hooks only have to be present here. Nothing is clicked, so fake_generate never starts
    // waiting on s_step.
    m_->info.prepare_generate = fake_generate;
    m_->info.rebuild_game = fake_rebuild;
    m_->info.offers_prepare_step = 1;
    frame();
    frame();
    EXPECT_EQ(find(kWizardText, "Setup required")->role, kThAccent);
    const char* order[] = {"Setup required", "Grendavor needs a playable Disc before you can launch. This build includes",
                           "1. PlayStation BIOS (optional)", "2. Disc image", "Open redumper", "3. Generate from disc"};
    int at = -1;
    for (const char* want : order) {
        int found = -1;
        // The search resumes after the previous hit, so a heading that is drawn but too early
        // counts as missing. If "2. Disc image" were item 9, "Open redumper" would have to be item
        // 10 or later.
        for (int i = at + 1; i < launcher_wizard_log_count() && found < 0; i++)
            if (std::strncmp(launcher_wizard_log_item(i)->text, want, std::strlen(want)) == 0) found = i;
        ASSERT_GE(found, 0) << "missing or out of order: " << want << "\n" << texts();
        at = found;
    }
    EXPECT_NE(find(kWizardText, "OpenBIOS"), nullptr) << "no BIOS path: OpenBIOS";
    const WizardItem* generate = find(kWizardButton, "Generate & rebuild\xE2\x80\xA6");
    ASSERT_NE(generate, nullptr);
    EXPECT_FALSE(generate->enabled) << "no disc yet";
    EXPECT_FALSE(find(kWizardButton, "Continue to launcher")->enabled);
    // OpenBIOS is already in use, so there is nothing to switch to.
    EXPECT_FALSE(find(kWizardButton, "Use OpenBIOS##setup")->enabled);
    EXPECT_EQ(find(kWizardText, "You picked a track image"), nullptr);

    // A track image: the warning in warn, with the extension as picked.
    m_->rom_chosen = 1;
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "/games/Game (Track 1).BIN");
    std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "650 MB");
    frame();
    const WizardItem* warn = find(kWizardText, "You picked a track image (.BIN).");
    ASSERT_NE(warn, nullptr) << texts();
    EXPECT_EQ(warn->role, kThWarn);
    // The track image warning advises and does not block: Generate is enabled with the .BIN still
    // chosen.
    EXPECT_TRUE(find(kWizardButton, "Generate & rebuild\xE2\x80\xA6")->enabled);
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "/games/Game.cue");
    frame();
    EXPECT_EQ(find(kWizardText, "You picked a track image"), nullptr);

    // Without the BIOS step the numbers move up.
    m_->info.needs_bios = 0;
    frame();
    EXPECT_NE(find(kWizardText, "1. Disc image"), nullptr) << texts();
    EXPECT_NE(find(kWizardText, "2. Generate from disc"), nullptr);
    EXPECT_EQ(find(kWizardText, "1. PlayStation BIOS"), nullptr);
}

TEST_F(Wizard, ConfirmOnlyHasNoGenerateStepAndFinishesTheSetup) {
    m_->info.setup_required = 0;
    m_->info.prepare_generate = fake_generate;
    m_->rom_chosen = 1;
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "/games/grendavor.cue");
    std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "650 MB");
    m_->disc.verdict = kDiscVerified;
    m_->bios_ok = 1;
    // Checks the precondition: with the game in the build, a verified disc and an accepted BIOS,
    // confirming is all that is left, even though a generate hook is set.
    ASSERT_EQ(launcher_model_setup_media_confirm_only(m_.get()), 1);
    frame();
    frame();
    EXPECT_EQ(find(kWizardText, "Confirm BIOS and disc")->role, kThAccent);
    EXPECT_EQ(find(kWizardText, "3. Generate from disc"), nullptr) << texts();
    EXPECT_EQ(find(kWizardButton, "Continue to launcher"), nullptr);
    ASSERT_TRUE(find(kWizardButton, "Confirm BIOS and disc")->enabled);
    click("Confirm BIOS and disc");
    EXPECT_EQ(m_->wizard_open, 0);
    // Confirming closes the wizard but leaves the launcher running, unlike Quit or a finished
    // rebuild.
    EXPECT_EQ(m_->exit_code, kLauncherRunning);
    frame();
    EXPECT_EQ(find(kWizardPopup, "First-run setup"), nullptr) << "closed for good";
}

// The wizard opened again (after a failed job, say) lays out its steps afresh: the height of the
// taller page it showed before must not move its buttons from under the pointer.
TEST_F(Wizard, AWizardOpenedAgainTakesItsFirstClick) {
    m_->info.prepare_generate = fake_generate;
    m_->info.offers_prepare_step = 1;
    ImGui::GetIO().DisplaySize = ImVec2(1100, 1400);
    frame();
    frame();
    ASSERT_NE(find(kWizardText, "3. Generate from disc"), nullptr) << texts();
    // One frame with the wizard closed lets the popup go, so that setting wizard_open again really
    // opens it anew.
    m_->wizard_open = 0;
    frame();
    ASSERT_EQ(find(kWizardPopup, "First-run setup"), nullptr);
    ImGui::GetIO().DisplaySize = ImVec2(1100, 880);
    m_->wizard_open = 1;
    // With the game now in the build the page loses its generate step and is shorter than the one
    // drawn before.
    m_->info.setup_required = 0;
    m_->rom_chosen = 1;
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "/games/grendavor.cue");
    m_->disc.verdict = kDiscVerified;
    m_->bios_ok = 1;
    frame();
    frame();
    click("Confirm BIOS and disc");
    EXPECT_EQ(m_->wizard_open, 0) << "the click missed the button";
}

TEST_F(Wizard, QuitEndsWithTheQuitCodeFromEitherPage) {
    for (int step : {0, 1}) {
        // A fresh model for each page: the quit code left by the first round would otherwise
        // satisfy the check of the second.
        SetUp();
        m_->toolchain_needed = 1;
        m_->wizard_step = step;
        frame();
        frame();
        click("Quit");
        EXPECT_EQ(m_->exit_code, kLauncherQuit) << "page " << step;
    }
}

TEST_F(Wizard, OnlyProgressWhileAJobRunsThenAFinishedRebuildRelaunches) {
    // Both values are reset before the click; an s_step left at 2 would let the hook run straight
    // through its gates.
    s_step = 0;
    s_reported = 0;
    m_->info.prepare_generate = fake_generate;
    m_->info.rebuild_game = fake_rebuild;
    m_->info.offers_prepare_step = 1;
    m_->info.rebuild_after_prepare = 1;
    m_->info.restart_after_build = 1;
    m_->info.prepare_label = "Generate BIOS + game C & rebuild";
    m_->rom_chosen = 1;
    std::snprintf(m_->rom_path, sizeof m_->rom_path, "/games/grendavor.cue");
    std::snprintf(m_->rom_size_text, sizeof m_->rom_size_text, "650 MB");
    // The media page with its verdict block is taller than the window; a taller one shows it whole.
    ImGui::GetIO().DisplaySize = ImVec2(1100, 1400);
    frame();
    frame();
    click("Generate BIOS + game C & rebuild");
    ASSERT_EQ(m_->job_running, 1);

    frame();
    EXPECT_NE(find(kWizardPopup, "Setup progress"), nullptr);
    EXPECT_EQ(find(kWizardPopup, "First-run setup"), nullptr) << "only the progress page while a job runs";
    EXPECT_STREQ(find(kWizardText, "Generate BIOS")->text, "Generate BIOS + game C & rebuild");
    const WizardItem* bar = find(kWizardProgress, "");
    ASSERT_NE(bar, nullptr);
    // The hook is still waiting at its first gate and has reported nothing, so the bar shows the
    // running job_phase in place of a fraction.
    EXPECT_STREQ(bar->text, "indeterminate");
    EXPECT_FLOAT_EQ(bar->value, m_->job_phase);
    EXPECT_EQ(find(kWizardText, "Preparing disc image")->role, kThAccent);

    s_step = 1;
    // No frame is drawn in this wait, so the progress call must return without help from the
    // drawing thread. Drawing before s_reported is set could still show the indeterminate bar.
    for (int i = 0; i < 5000 && !s_reported; i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(s_reported);
    frame();
    // Looked up again because the log now describes a new frame.
    bar = find(kWizardProgress, "");
    EXPECT_STREQ(bar->text, "fraction");
    EXPECT_FLOAT_EQ(bar->value, 0.4f);
    EXPECT_EQ(find(kWizardText, "WARNING: generating")->role, kThWarn);

    s_step = 2;
    for (int i = 0; i < 5000 && m_->exit_code == kLauncherRunning; i++) {
        frame();
        // The check is limited to frames that leave a job running, since the wizard page may come
        // back once none is.
        if (m_->job_running) {
            EXPECT_EQ(find(kWizardPopup, "First-run setup"), nullptr);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The relaunch code comes from restart_after_build, after the generate hook and then the
    // rebuild hook have succeeded.
    EXPECT_EQ(m_->exit_code, kLauncherRelaunch);
    EXPECT_EQ(m_->wizard_open, 1) << "the wizard does not finish itself after a rebuild";
}

}  // namespace
