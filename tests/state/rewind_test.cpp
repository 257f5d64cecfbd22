// Rewind: the setting clamps, the capture cadence on a running machine, browsing back and loading
// an older record (which drops the newer ones), the navigation's edges and repeat timings, and
// the panel's slide.
#include <gtest/gtest.h>

#include <string>

#include "base/frame_count.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/scheduler.h"
#include "disc/cdrom_state.h"
#include "frontend/host_osd.h"
#include "state/psx_rewind.h"
#include "tests/state/state_machine.h"
#include "tests/support/scoped_env.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// Rows for the movie interval, where a value outside the range is pulled to its nearest end
// instead of being refused: 0 gives 1 and 40 gives 16. There is no refusal column because stderr
// is not looked at for these.
struct ClampCase {
    const char* name;
    const char* value;
    uint32_t expected;
};

// A switch value the README lists is taken; any other is refused in one line and the default stays.
TEST(RewindSettings, EnvironmentValuesOutsideTheListAreRefusedInOneLine) {
    // `refused` is kept apart from `expected` because getting the default does not imply a
    // refusal: an empty PSX_REWIND_DEPTH gives 50 silently, while "3" gives 50 with a line on
    // stderr.
    struct Case {
        const char* name;
        const char* value;
        uint32_t expected;
        bool refused;
    };
    const Case cases[] = {
        {"PSX_REWIND_DEPTH", "100", 100, false},  {"PSX_REWIND_DEPTH", "200", 200, false},
        {"PSX_REWIND_DEPTH", "3", 50, true},      {"PSX_REWIND_DEPTH", "1000", 50, true},
        {"PSX_REWIND_DEPTH", "-3", 50, true},     {"PSX_REWIND_DEPTH", "", 50, false},
        {"PSX_REWIND_INTERVAL", "1", 1, false},   {"PSX_REWIND_INTERVAL", "30", 30, false},
        {"PSX_REWIND_INTERVAL", "abc", 15, true}, {"PSX_REWIND_INTERVAL", "0", 15, true},
        {"PSX_REWIND_INTERVAL", "7", 15, true},   {"PSX_REWIND_INTERVAL", "99999", 15, true},
        {"PSX_REWIND_INTERVAL", "8x", 15, true},  {"PSX_REWIND_INTERVAL", "-1", 15, true},
    };
    for (const Case& c : cases) {
        // The reset drops what the previous row latched, and the variable has to be set before
        // psx_rewind_configure runs.
        psx_rewind_reset_for_test();
        ScopedEnv env(c.name, c.value);
        testing::internal::CaptureStderr();
        psx_rewind_configure(1, 2);
        const uint32_t got = std::string(c.name) == "PSX_REWIND_DEPTH" ? psx_rewind_depth() : psx_rewind_interval();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(got, c.expected) << c.name << "=" << c.value;
        const std::string line = std::string("krovaneth: ") + c.name + "=" + c.value + " refused: it must be ";
        // Compared both ways: a refused row must print the line, and an accepted row must not.
        EXPECT_EQ(err.find(line) != std::string::npos, c.refused) << c.name << "=" << c.value << ": " << err;
    }
    const ClampCase movies[] = {{"PSX_REWIND_FMV_INTERVAL", "0", 1}, {"PSX_REWIND_FMV_INTERVAL", "40", 16},
                                {"PSX_REWIND_FMV_INTERVAL", "7", 7}};
    for (const ClampCase& c : movies) {
        psx_rewind_reset_for_test();
        ScopedEnv env(c.name, c.value);
        psx_rewind_configure(1, 2);
        EXPECT_EQ(psx_rewind_fmv_interval(), c.expected) << c.value;
    }

    // The configuration's preferences, and the environment over them.
    psx_rewind_reset_for_test();
    // Preferences that are not listed values are fitted to one rather than refused: 120 becomes
    // 100, 13 becomes 12 and, further down, 175 becomes 150.
    psx_rewind_set_depth(120);
    psx_rewind_set_interval(13);
    psx_rewind_configure(1, 2);
    EXPECT_EQ(psx_rewind_depth(), 100u);
    EXPECT_EQ(psx_rewind_interval(), 12u);
    psx_rewind_set_depth(175);  // already latched: takes effect at once
    EXPECT_EQ(psx_rewind_depth(), 150u);
    {
        // Without this reset the interval latched just above would still stand, and the test would
        // not show the environment's 1 winning over the preference of 15.
        psx_rewind_reset_for_test();
        ScopedEnv env("PSX_REWIND_INTERVAL", "1");
        psx_rewind_set_interval(15);
        psx_rewind_configure(1, 2);
        EXPECT_EQ(psx_rewind_interval(), 1u);
    }

    // The leading '0' is what switches rewind off, so "0x" counts as off too. A toggle then
    // answers 0: the panel does not open.
    for (const char* off : {"0", "0x"}) {
        psx_rewind_reset_for_test();
        ScopedEnv env("PSX_REWIND", off);
        psx_rewind_configure(1, 2);
        EXPECT_EQ(psx_rewind_enabled(), 0) << off;
        EXPECT_EQ(psx_rewind_toggle(), 0);
    }
    psx_rewind_reset_for_test();
    {
        ScopedEnv env("PSX_REWIND", "");
        testing::internal::CaptureStdout();
        psx_rewind_configure(1, 2);
        // The ~12.5s in the text is the reach of a full set of records: 50 records 15 frames apart
        // are 750 frames, which at 60 frames a second is 12.5 seconds.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "krovaneth: rewind on (interval=15 fmv=4 depth=50 ~12.5s) \xE2\x80\x94 F8 / View / L3\n");
        EXPECT_EQ(psx_rewind_enabled(), 1);
    }
    psx_rewind_reset_for_test();
}

TEST(RewindPanel, EmptyPanelOpensAndAcceptDoesNothing) {
    psx_rewind_reset_for_test();
    psx_rewind_configure(1, 2);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    EXPECT_STREQ(host_osd_last_text(), "Rewind (no snaps yet)");
    EXPECT_EQ(host_osd_last_ms(), 1200u);
    EXPECT_EQ(psx_rewind_is_open(), 1);
    // A call with nothing held has to come first: the panel ignores keys until the one that opened
    // it is released, so without it the accept at 108 would be ignored for that reason and not
    // because there are no records.
    psx_rewind_nav_held(0, 0, 0, 0, 100);
    psx_rewind_nav_held(0, 0, 1, 0, 108);
    EXPECT_EQ(psx_rewind_is_open(), 1) << "nothing to load";
    // Accept is still down from the call at 108, so cancel is the one new press here.
    psx_rewind_nav_held(0, 0, 1, 1, 116);
    EXPECT_EQ(psx_rewind_is_open(), 0) << "cancel wins over a held accept";

    // The slide: in over 180 ms, the image handed out until the slide-out falls to 0.01.
    psx_rewind_present_tick(5000);  // the close started a slide-out from 0
    // 200 ms after the first tick is past the 180 ms a slide takes, so the value must be exactly 0
    // and not just small.
    psx_rewind_present_tick(5200);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    ASSERT_EQ(psx_rewind_toggle(), 1);
    psx_rewind_present_tick(1000);
    // The toggle takes no time, so the slide is measured from the first tick after it, at 1000.
    // This tick is 90 of the 180 ms in, where an even slide would stand at 0.5; the panel has to
    // be ahead of that, and 1181 is 1 ms past the end.
    psx_rewind_present_tick(1090);
    EXPECT_GT(psx_rewind_slide(), 0.5f);
    EXPECT_LT(psx_rewind_slide(), 1.0f);
    psx_rewind_present_tick(1181);
    EXPECT_EQ(psx_rewind_slide(), 1.0f);
    EXPECT_EQ(psx_rewind_needs_present(), 1);
    const uint32_t* pixels = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(psx_rewind_overlay_image(&pixels, &w, &h), 1);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 176);
    psx_rewind_toggle();
    psx_rewind_present_tick(2000);
    // 150 ms into the slide-out the panel is still partly visible; at 2181, 181 ms in, it is gone.
    psx_rewind_present_tick(2150);
    EXPECT_GT(psx_rewind_slide(), 0.0f);
    psx_rewind_present_tick(2181);
    EXPECT_EQ(psx_rewind_slide(), 0.0f);
    // `pixels` and `w` still hold the values of the successful call above, so the checks after
    // this one show that a refused call clears its outputs rather than leaving them alone.
    EXPECT_EQ(psx_rewind_overlay_image(&pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(psx_rewind_needs_present(), 0);
    psx_rewind_reset_for_test();
}

// A machine running state_lockstep with rewind's hooks as the session installs them.
GuestCpuContext s_ctx;
// Where the script stands: 0 waits for frame 40, 1 is the first frame after the load, 2 waits for
// a new capture, 3 is done. It is host data outside the guest's state, so the load that turns
// s_frame_count back leaves it alone and stage 0 cannot run twice.
int s_stage;
// Newest first: entry 0 is the latest record and entry 2 the third-newest, the one the script
// loads.
uint32_t s_ticks_before[8];
int s_count_before;
uint32_t s_loaded_tick, s_frame_after_load, s_next_capture_tick;
int s_count_after_load;
// How many records back from the newest the selection stands after each step of the auto-repeat
// script.
int s_repeat_sel[8];

// Plays the user's part from inside the run: it browses the panel at frame 40, then watches on
// later frames what the load did.
void rewind_frame_hook(void) {
    psx_rewind_note_frame();
    switch (s_stage) {
        case 0:
            // At one capture every 4 frames, 40 frames leave room for about ten records, enough
            // for the eight the test compares.
            if (s_frame_count == 40) {
                s_count_before = psx_rewind_count();
                for (int i = 0; i < 8 && i < s_count_before; i++)
                    s_ticks_before[i] = psx_rewind_record_tick(s_count_before - 1 - i);
                psx_rewind_toggle();
                // Auto-repeat: a step at the edge, the next 280 ms later, then one every 70 ms.
                {
                    const int newest = psx_rewind_selected();
                    // Left goes down at 1000 and steps once. 1279 is 279 ms later and does
                    // nothing; 1280 steps. 1349 is 69 ms after that and does nothing; 1350 steps.
                    // After the release, right steps back at once at 2000 and again at 2280, so
                    // the distances are 1, 1, 2, 2, 3, 3, 2, 1.
                    const struct { int left, right; uint32_t now; } steps[8] = {
                        {1, 0, 1000}, {1, 0, 1279}, {1, 0, 1280}, {1, 0, 1349},
                        {1, 0, 1350}, {0, 0, 1400}, {0, 1, 2000}, {0, 1, 2280}};
                    psx_rewind_nav_held(0, 0, 0, 0, 990);
                    for (int i = 0; i < 8; i++) {
                        psx_rewind_nav_held(steps[i].left, steps[i].right, 0, 0, steps[i].now);
                        s_repeat_sel[i] = newest - psx_rewind_selected();
                    }
                    // Closing and opening again puts the selection back on the newest record, and
                    // makes the panel wait for a release once more.
                    psx_rewind_toggle();
                    psx_rewind_toggle();
                }
                // The opening key is still held: nothing happens until it is released.
                psx_rewind_nav_held(1, 0, 0, 0, 0);
                psx_rewind_nav_held(0, 0, 0, 0, 8);
                // This press and the one at 32 count as two steps because of the release between
                // them; the press at time 0 was ignored. The selection ends two back from the
                // newest.
                psx_rewind_nav_held(1, 0, 0, 0, 16);
                psx_rewind_nav_held(0, 0, 0, 0, 24);
                psx_rewind_nav_held(1, 0, 0, 0, 32);
                psx_rewind_nav_held(0, 0, 0, 0, 40);
                s_loaded_tick = psx_rewind_record_tick(psx_rewind_selected());
                psx_rewind_nav_held(0, 0, 1, 0, 48);
                // Set once the accept call has returned; the load itself comes later, and stage 1
                // sees its result on the next frame hook.
                s_stage = 1;
            }
            break;
        case 1:
            // The load resumed the guest at the third-newest record.
            s_frame_after_load = psx_rewind_frame();
            // Read one tick after the loaded record, while the next capture is still three ticks
            // away, so the count shows what the load dropped and nothing new.
            s_count_after_load = psx_rewind_count();
            s_stage = 2;
            break;
        case 2:
            if (psx_rewind_count() > s_count_after_load) {
                s_next_capture_tick = psx_rewind_record_tick(psx_rewind_count() - 1);
                // The stage is stored before the run is ended, because ending it leaves this hook
                // by longjmp and nothing after the call would run.
                s_stage = 3;
                psx_request_return_to_lobby();
            }
            break;
        default: break;
    }
    // Ends the run if a stage is never reached, so a missing load shows up as a failed stage check
    // and not as a long run.
    if (s_frame_count >= 200) psx_request_return_to_lobby();
}

TEST(RewindRun, CapturesEveryIntervalAndAcceptingAnOlderRecordDropsTheNewerOnes) {
    std::string error;
    ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
    psx_rewind_reset_for_test();
    ScopedEnv env("PSX_REWIND_INTERVAL", "4");
    psx_rewind_configure(STATE_TEST_BIOS, STATE_TEST_ENTRY);
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.rewind_poll = psx_rewind_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(rewind_frame_hook);
    s_stage = 0;
    s_ctx = GuestCpuContext{};
    test_rom_run_frames(&s_ctx, 1000);
    // Hooks and BIOS registry are taken out before the checks, because a failing ASSERT returns
    // from the test at once and would leave them installed for the next one.
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);

    // The loop below reads all eight ticks, and the hook fills only as many as there are records.
    ASSERT_GE(s_count_before, 8);
    for (int i = 1; i < 8; i++) EXPECT_EQ(s_ticks_before[i - 1] - s_ticks_before[i], 4u) << "one capture every 4 frames";
    const int expected_repeat[8] = {1, 1, 2, 2, 3, 3, 2, 1};  // steps back from the newest
    for (int i = 0; i < 8; i++) EXPECT_EQ(s_repeat_sel[i], expected_repeat[i]) << "step " << i;
    ASSERT_EQ(s_stage, 3);
    EXPECT_EQ(s_loaded_tick, s_ticks_before[2]) << "the third-newest record";
    EXPECT_EQ(s_frame_after_load, s_loaded_tick + 1) << "the frame counter went back to the loaded tick";
    EXPECT_EQ(s_count_after_load, s_count_before - 2) << "the two newer records were dropped";
    EXPECT_EQ(s_next_capture_tick, s_loaded_tick + 4) << "the next capture one interval after the loaded tick";
    EXPECT_STREQ(host_osd_last_text(), "Rewind loaded");
    psx_rewind_reset_for_test();
}

// The depth raised after configuration: the tables keep the size they were made with, so the
// records stop at the configured depth instead of running past the tables.
int s_most_records;
void deeper_frame_hook(void) {
    psx_rewind_note_frame();
    // Raised at frame 2, when few records exist, so nearly the whole run is played with a setting
    // larger than the tables.
    if (s_frame_count == 2) psx_rewind_set_depth(200);
    if (psx_rewind_count() > s_most_records) s_most_records = psx_rewind_count();
    // At a capture per frame, 90 frames would make well over 50 records if the new depth of 200
    // were obeyed.
    if (s_frame_count >= 90) psx_request_return_to_lobby();
}

TEST(RewindRun, DepthRaisedAfterConfigurationStaysInsideTheTables) {
    std::string error;
    ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
    psx_rewind_reset_for_test();
    ScopedEnv interval("PSX_REWIND_INTERVAL", "1");
    psx_rewind_set_depth(50);
    psx_rewind_configure(STATE_TEST_BIOS, STATE_TEST_ENTRY);
    MachineHookTable hooks = *machine_hooks_neutral();
    hooks.rewind_poll = psx_rewind_poll;
    machine_hooks_install(&hooks);
    test_rom_set_frame_hook(deeper_frame_hook);
    s_most_records = 0;
    s_ctx = GuestCpuContext{};
    test_rom_run_frames(&s_ctx, 1000);
    test_rom_set_frame_hook(nullptr);
    machine_hooks_install(nullptr);
    psx_bios_registry_set(nullptr, 0);
    EXPECT_EQ(psx_rewind_depth(), 200u) << "the new depth is the setting";
    EXPECT_EQ(s_most_records, 50) << "but the records stop at the tables' size";
    psx_rewind_reset_for_test();
}

// While a movie plays (here an XA stream) captures come at the movie interval, else at the
// configured one.
bool s_movie;
void movie_frame_hook(void) {
    // Set on every frame and before the frame is noted, so the flag holds whatever the running
    // machine does to it in between.
    g_cd.xa_stream_active = s_movie ? 1 : 0;
    psx_rewind_note_frame();
    if (s_frame_count >= 100) psx_request_return_to_lobby();
}

TEST(RewindRun, MoviesAreCapturedAtTheMovieInterval) {
    for (bool movie : {true, false}) {
        SCOPED_TRACE(movie ? "movie" : "no movie");
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        psx_rewind_reset_for_test();
        // Both intervals are set in both passes, so the stream flag alone decides between a
        // spacing of 4 and one of 15.
        ScopedEnv interval("PSX_REWIND_INTERVAL", "15");
        ScopedEnv fmv("PSX_REWIND_FMV_INTERVAL", "4");
        psx_rewind_configure(STATE_TEST_BIOS, STATE_TEST_ENTRY);
        MachineHookTable hooks = *machine_hooks_neutral();
        hooks.rewind_poll = psx_rewind_poll;
        machine_hooks_install(&hooks);
        s_movie = movie;
        test_rom_set_frame_hook(movie_frame_hook);
        s_ctx = GuestCpuContext{};
        test_rom_run_frames(&s_ctx, 1000);
        test_rom_set_frame_hook(nullptr);
        machine_hooks_install(nullptr);
        psx_bios_registry_set(nullptr, 0);
        // g_cd is global and outlives the run; left set, it would make later tests look as if a
        // movie were playing.
        g_cd.xa_stream_active = 0;
        const int count = psx_rewind_count();
        // 100 frames at 15 apart give about six records. Fewer than three would leave the loop too
        // few gaps to show a steady spacing.
        ASSERT_GE(count, 3);
        for (int i = 1; i < count; i++)
            EXPECT_EQ(psx_rewind_record_tick(i) - psx_rewind_record_tick(i - 1), movie ? 4u : 15u) << "record " << i;
        psx_rewind_reset_for_test();
    }
}

}  // namespace
