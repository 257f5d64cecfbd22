// Host input: gamepad assignment and hot-plug with two SDL virtual controllers, offline pad
// sampling into SIO (keyboard player, analog gamepad player with stick bytes, the multitap forcing
// digital, headless pads, the developer switch), the post-load guard on an injected clock, the
// mod controller policy and the netplay capture.
#include "audio_input/host_input.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "audio_input/input_config.h"
#include "audio_input/psx_keybinds.h"
#include "audio_input/sio.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "tests/support/virtual_gamepad.h"

namespace {

uint32_t s_now;
uint32_t test_clock() { return s_now; }

struct NotedPad {
    int pad;
    uint16_t buttons;
    uint8_t sticks[4];
    int analog;
};
std::vector<NotedPad> s_noted;
int32_t s_pad_count = 2;

void note(int pad, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry, int analog) {
    s_noted.push_back({pad, buttons, {lx, ly, rx, ry}, analog});
}
int32_t pad_count() { return s_pad_count; }

// SDL's own keyboard state, written as its video driver would.
uint8_t* sdl_keys() { return const_cast<uint8_t*>(SDL_GetKeyboardState(nullptr)); }

class HostInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl_.ok()) << SDL_GetError();
        std::memset(sdl_keys(), 0, SDL_NUM_SCANCODES);
        TempDir dir;
        testing::internal::CaptureStdout();
        load_input_config(dir.path().c_str());  // default maps and keys
        testing::internal::GetCapturedStdout();
        for (int p = 1; p <= 5; p++) psx_keybinds_reset_player(p);
        controller_deadzone = 3277;
        controller_anti_deadzone = 0;
        for (PlayerInput& p : g_players) p = PlayerInput{HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0};
        controller_policy_reset_all();
        static const PadSamplingHooks hooks = {nullptr, nullptr, note, pad_count};
        pad_sampling_install_hooks(&hooks);
        s_noted.clear();
        s_pad_count = 2;
        host_ticks_set_source_for_test(test_clock);
        s_now = 10000;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        sio_init();
        sio_set_multitap(0);
        sio_set_multitap_analog(1);
    }
    void TearDown() override {
        host_input_close_gamepads();
        host_ticks_set_source_for_test(nullptr);
        pad_sampling_install_hooks(nullptr);
        for (PlayerInput& p : g_players) p = PlayerInput{HOST_INPUT_NONE, "", 1, 3277, nullptr, -1, 0, 0, 0, 0};
        std::memset(sdl_keys(), 0, SDL_NUM_SCANCODES);
        // sio_init keeps the multitap settings: back to the start-up ones for the next test.
        sio_set_multitap(0);
        sio_set_multitap_analog(0);
    }
    void gamepad_player(int index, const std::string& guid = "", int mode = PAD_MODE_ANALOG) {
        g_players[index].device = HOST_INPUT_GAMEPAD;
        std::snprintf(g_players[index].guid, sizeof g_players[index].guid, "%s", guid.c_str());
        g_players[index].mode = mode;
    }
    void refresh() {
        testing::internal::CaptureStdout();
        refresh_player_devices();
        testing::internal::GetCapturedStdout();
    }
    // Drains SDL's queue the way the host frame does on gamepad events.
    void hot_plug_events() {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_CONTROLLERDEVICEADDED) refresh();
            if (e.type != SDL_CONTROLLERDEVICEREMOVED) continue;
            for (const PlayerInput& p : g_players)
                if (p.gamepad && p.instance_id == e.cdevice.which) {
                    host_input_close_gamepads();
                    refresh();
                    break;
                }
        }
    }
    ScopedSdl sdl_;
};

TEST_F(HostInput, AssignmentByGuidElseFirstFreeAndHotPlug) {
    VirtualGamepad a("Pad A", 0x1111), b("Pad B", 0x2222);
    ASSERT_TRUE(a.ok() && b.ok()) << SDL_GetError();
    ASSERT_NE(a.guid(), b.guid());
    hot_plug_events();

    // Player 1 remembers pad B; player 2 takes the first pad still free.
    gamepad_player(0, b.guid());
    gamepad_player(1);
    refresh();
    EXPECT_EQ(g_players[0].instance_id, b.instance_id());
    EXPECT_EQ(g_players[1].instance_id, a.instance_id());
    EXPECT_EQ(std::string(g_players[1].guid), a.guid());
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    EXPECT_EQ(sio_get_pad_analog(0), 1);

    // Pad B goes: every pad is closed and handed out again; player 1 gets A, player 2 nothing.
    b.detach();
    hot_plug_events();
    EXPECT_EQ(g_players[0].instance_id, a.instance_id());
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    EXPECT_EQ(g_players[1].instance_id, -1);
    EXPECT_EQ(std::string(g_players[0].guid), a.guid());  // the opened pad's GUID is remembered

    // A new pad goes to the free player; the configured GUID does not move player 1 back.
    VirtualGamepad c("Pad C", 0x3333);
    hot_plug_events();
    EXPECT_EQ(g_players[0].instance_id, a.instance_id());
    EXPECT_EQ(g_players[1].instance_id, c.instance_id());

    // Unplugging a pad no player holds changes nothing.
    VirtualGamepad d("Pad D", 0x4444);
    hot_plug_events();
    SDL_GameController* before0 = g_players[0].gamepad;
    d.detach();
    hot_plug_events();
    EXPECT_EQ(g_players[0].gamepad, before0);
    EXPECT_EQ(g_players[1].instance_id, c.instance_id());

    // A player that stops being a gamepad player lets its pad go.
    g_players[1].device = HOST_INPUT_KEYBOARD;
    refresh();
    EXPECT_EQ(g_players[1].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_analog(1), 0);  // keyboard players are digital
}

TEST_F(HostInput, KeyboardAndGamepadPlayersSampleIntoSio) {
    VirtualGamepad pad("Pad A", 0x1111);
    hot_plug_events();
    g_players[0].device = HOST_INPUT_KEYBOARD;
    gamepad_player(1);
    refresh();

    sdl_keys()[SDL_SCANCODE_X] = 1;      // Cross on every pad (the default keys are every player's)
    sdl_keys()[SDL_SCANCODE_RIGHT] = 1;  // right on the d-pad and the left stick
    pad.button(3, true);                  // Triangle on player 2's gamepad
    pad.axis(0, 16384);
    pad.axis(3, -32768);
    sample_pad_into_sio(0);

    ASSERT_EQ(s_noted.size(), 2u);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000 & ~0x0020);
    EXPECT_EQ(s_noted[0].analog, 0);  // a keyboard player is digital
    EXPECT_EQ(s_noted[0].sticks[0], 0x80);
    // The gamepad player's word has its own Triangle and the keyboard's Cross and right.
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF & ~0x1000 & ~0x4000 & ~0x0020);
    EXPECT_EQ(s_noted[1].analog, 1);
    uint8_t sticks[4];
    sio_get_pad_sticks(1, sticks);
    // The left stick's 184 is pushed to 0xFF by the held Right key (an ls_right binding).
    EXPECT_EQ(sticks[0], 0xFF);
    EXPECT_EQ(sticks[1], 0x80);
    EXPECT_EQ(sticks[2], 0x80);
    EXPECT_EQ(sticks[3], 0x00);

    // A player without a device is not sampled: SIO keeps what it had.
    sio_set_pad_state_slot(2, 0x1234);
    s_pad_count = 3;
    s_noted.clear();
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(2), 0x1234);
    EXPECT_EQ(s_noted.size(), 2u);

    // Headless: pads 0 and 1 released, nothing else.
    s_noted.clear();
    sample_pad_into_sio(1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(sio_get_pad_buttons_slot(1), 0xFFFF);
    EXPECT_TRUE(s_noted.empty());
}

TEST_F(HostInput, MultitapWithoutAnalogForcesDigital) {
    VirtualGamepad pad("Pad A", 0x1111);
    hot_plug_events();
    sio_set_multitap(1);
    sio_set_multitap_port(0);
    sio_set_multitap_analog(0);
    for (int i = 0; i < 3; i++) gamepad_player(i);
    s_pad_count = 3;
    refresh();
    pad.axis(0, 32767);
    pad.button(0, true);
    sample_pad_into_sio(0);
    for (const NotedPad& n : s_noted) {
        if (!sio_pad_on_multitap(n.pad)) continue;
        EXPECT_EQ(n.analog, 0) << n.pad;
        EXPECT_EQ(n.sticks[0], 0x80) << n.pad;
    }
    ASSERT_TRUE(g_players[0].gamepad);
    EXPECT_TRUE(sio_pad_on_multitap(0));
    // Digital evaluation: the stick presses the d-pad.
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x4000 & ~0x0020);
}

TEST_F(HostInput, PostLoadGuardOnAnInjectedClock) {
    VirtualGamepad pad("Pad A", 0x1111);
    hot_plug_events();
    gamepad_player(0);
    refresh();
    pad.button(0, true);  // Cross held through the load
    savestate_input_guard_arm();
    EXPECT_EQ(g_savestate_input_guard_min_until, 10090);
    EXPECT_EQ(g_savestate_input_guard_max_until, 10700);

    struct Step {
        uint32_t now;
        bool cross_held;
        uint16_t want;
        int32_t max_after;
    };
    const Step steps[] = {
        {10050, true, 0xFFFF, 10700},          // before the minimum: released
        {10200, true, 0xFFFF, 10700},          // still held: released
        {10699, true, 0xFFFF, 10700},
        {10700, true, 0xFFFF & ~0x4000, 0},    // the maximum ends it even while held
    };
    for (const Step& s : steps) {
        s_now = s.now;
        pad.button(0, s.cross_held);
        sample_pad_into_sio(0);
        EXPECT_EQ(sio_get_pad_buttons_slot(0), s.want) << s.now;
        EXPECT_EQ(g_savestate_input_guard_max_until, s.max_after) << s.now;
    }

    // Nothing held once the minimum has passed: input comes back at once.
    savestate_input_guard_arm();
    pad.button(0, false);
    s_now = 10800;
    sample_pad_into_sio(0);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0);
    // A key of the guard's own list (Return) keeps it.
    s_now = 20000;
    savestate_input_guard_arm();
    sdl_keys()[SDL_SCANCODE_RETURN] = 1;
    s_now = 20100;
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_NE(g_savestate_input_guard_max_until, 0);
    // The guard survives the clock wrapping.
    sdl_keys()[SDL_SCANCODE_RETURN] = 0;
    s_now = 0xFFFFFF00u;
    savestate_input_guard_arm();
    s_now = 0xFFFFFF50u;
    sample_pad_into_sio(0);
    EXPECT_NE(g_savestate_input_guard_max_until, 0);  // before the minimum
    s_now = 0x100u;
    sample_pad_into_sio(0);
    EXPECT_EQ(g_savestate_input_guard_max_until, 0);
}

uint32_t s_policy_answer = 1;
ModControllerQuery s_last_query;
uint32_t policy(const ModControllerQuery* q) {
    s_last_query = *q;
    return s_policy_answer;
}

TEST_F(HostInput, ControllerPolicyDecidesTheMode) {
    g_players[0].device = HOST_INPUT_KEYBOARD;
    g_mod_controller_policy[0] = {policy, 2, 1};
    refresh();
    EXPECT_EQ(sio_get_pad_analog(0), 0);  // the policy's initial mode
    sdl_keys()[SDL_SCANCODE_UP] = 1;
    s_policy_answer = 1;
    sample_pad_into_sio(0);
    EXPECT_EQ(s_last_query.size, 48u);
    EXPECT_EQ(s_last_query.player, 1u);
    EXPECT_EQ(s_last_query.runtime_mode, 2u);  // a keyboard player is digital without the policy
    EXPECT_EQ(s_last_query.dpad_active, 1u);
    EXPECT_EQ(s_last_query.ly, 0x00u);  // the up key on the left stick, sampled for the policy
    ASSERT_FALSE(s_noted.empty());
    EXPECT_EQ(s_noted.back().analog, 1);
    EXPECT_EQ(s_noted.back().sticks[1], 0x00);

    s_policy_answer = 3;
    testing::internal::CaptureStderr();
    sample_pad_into_sio(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("krovaneth: mod controller policy returned invalid mode 3 (player 1)"), std::string::npos);
    EXPECT_EQ(s_noted.back().analog, 0);
}

TEST_F(HostInput, NetplayCaptureAndTheDeveloperSwitch) {
    VirtualGamepad pad("Pad A", 0x1111);
    hot_plug_events();
    gamepad_player(0);
    refresh();
    sdl_keys()[SDL_SCANCODE_X] = 1;  // the gamepad player's capture has no keyboard AND
    pad.button(1, true);
    pad.axis(1, 32767);
    PsxNetPad net{};
    EXPECT_EQ(capture_pad_slot_exclusive(0, &net, 0), 1);
    EXPECT_EQ(net.buttons, 0xFFFF & ~0x2000);
    EXPECT_EQ(net.axes[1], 0xFF);
    EXPECT_EQ(net.analog, 1);
    EXPECT_EQ(net.valid, 1);
    EXPECT_EQ(capture_pad_slot_exclusive(1, &net, 1), 0);  // no device: idle
    EXPECT_EQ(net.buttons, 0xFFFF);
    EXPECT_EQ(net.axes[1], 0x80);
    EXPECT_EQ(net.valid, 0);
    EXPECT_EQ(capture_pad_slot_exclusive(0, nullptr, 0), 0);

    // PSX_DEV_INPUT on with player 1 set to none: pad 0 still reads every gamepad and the keyboard.
    host_input_close_gamepads();
    g_players[0].device = HOST_INPUT_NONE;
    ScopedEnv dev("PSX_DEV_INPUT", " On ");
    EXPECT_EQ(dev_any_input_enabled(), 1);
    sample_pad_into_sio(0);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF & ~0x2000 & ~0x4000);
    uint8_t sticks[4];
    sio_get_pad_sticks(0, sticks);
    EXPECT_EQ(sticks[1], 0xFF);
}

TEST(HostInputText, LauncherSourceAndDeveloperSwitchWords) {
    EXPECT_EQ(KrovanethV4::launcher_source_from_device(" None "), 0);
    EXPECT_EQ(KrovanethV4::launcher_source_from_device(""), 0);
    EXPECT_EQ(KrovanethV4::launcher_source_from_device("KEYBOARD"), 1);
    EXPECT_EQ(KrovanethV4::launcher_source_from_device("0300abcd"), 2);
    const struct {
        const char* value;
        int on;
    } cases[] = {{"1", 1}, {"true", 1}, {" YES ", 1}, {"on", 1}, {"2", 0}, {"", 0}, {nullptr, 0}, {"off", 0}};
    for (const auto& c : cases) {
        ScopedEnv env("PSX_DEV_INPUT", c.value);
        EXPECT_EQ(dev_any_input_enabled(), c.on) << env_case_name("PSX_DEV_INPUT", c.value);
    }
}

}  // namespace

namespace {

struct StartNote {
    int seat;
    uint32_t frame;
    uint16_t buttons;
};
std::vector<StartNote> s_consumer_notes;
std::vector<std::vector<int>> s_bisect_samples;  // frame, sdl, cap, deb, sio, latch, tip_hold, resim
uint32_t s_offline_frame;
int traces_on() { return 1; }
uint32_t next_frame() { return ++s_offline_frame; }
void consumer_note(int seat, uint32_t frame, uint16_t buttons) { s_consumer_notes.push_back({seat, frame, buttons}); }
void bisect_log(const char* path, uint32_t frame, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                int resim) {
    EXPECT_STREQ(path, "offline");
    s_bisect_samples.push_back({int(frame), sdl, cap, deb, sio, latch, tip_hold, resim});
}

}  // namespace

TEST_F(HostInput, OfflineSamplesFeedTheStartTraces) {
    static const PadSamplingHooks traced = {nullptr,    nullptr,       note,          pad_count, traces_on,
                                            next_frame, consumer_note, traces_on,     bisect_log};
    pad_sampling_install_hooks(&traced);
    s_consumer_notes.clear();
    s_bisect_samples.clear();
    s_offline_frame = 0;
    g_players[0].device = HOST_INPUT_KEYBOARD;
    g_players[1].device = HOST_INPUT_KEYBOARD;
    s_pad_count = 3;  // the third player has no device: no sample, no note

    sdl_keys()[SDL_SCANCODE_RETURN] = 1;  // Start on every keyboard player
    sample_pad_into_sio(0);
    sdl_keys()[SDL_SCANCODE_RETURN] = 0;
    sample_pad_into_sio(0);

    ASSERT_EQ(s_consumer_notes.size(), 4u);
    EXPECT_EQ(s_consumer_notes[0].seat, 0);
    EXPECT_EQ(s_consumer_notes[0].frame, 1u);
    EXPECT_EQ(s_consumer_notes[0].buttons, 0xFFF7);
    EXPECT_EQ(s_consumer_notes[1].seat, 1);
    EXPECT_EQ(s_consumer_notes[1].frame, 1u);  // one frame number per call
    EXPECT_EQ(s_consumer_notes[2].frame, 2u);
    EXPECT_EQ(s_consumer_notes[2].buttons, 0xFFFF);
    const std::vector<std::vector<int>> want = {{1, 1, 1, 1, 1, 1, 0, 0}, {2, 0, 0, 0, 0, 1, 0, 0}};
    EXPECT_EQ(s_bisect_samples, want);
    EXPECT_EQ(host_input_start_held(0), 0);
    EXPECT_EQ(host_input_start_held(4), 0);  // no device
}
