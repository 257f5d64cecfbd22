// The coordinated save and load of a match, with the front end driving a real machine (the
// state_lockstep guest program in the run loop, saves and loads at its check points) and a bare
// session on loopback UDP playing the other seat as the other front end does: it answers or sends
// the probes, transfers or receives the slot file, and after a load resynchronises its input
// rings and meets the front end at the load-ready probe.
//
// As host: identical slots end after the hash probe with nothing sent, different ones send the
// host's file; a load applies and lockstep resumes. As guest: the same, received. An incompatible
// slot is refused with the slot's key.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "audio_input/memcard.h"
#include "core/bios_backend.h"
#include "core/machine_hooks.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "gpu/gpu.h"
#include "net/psx_netplay.h"
#include "net/qnet_protocol.h"
#include "net/qnet_session.h"
#include "state/savestate.h"
#include "tests/state/state_machine.h"
#include "tests/support/free_port.h"
#include "tests/support/netplay_bare_seat.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

constexpr int kSlot = 2;
constexpr uint8_t kOpSave = 0, kOpLoad = 1;
constexpr uint32_t kLoadReady = 0x4C4F4144;
constexpr uint32_t kFrameCounter = 0x80110000;
constexpr uint32_t kSaveAt = 30, kFrames = 400;
constexpr int kLagPasses = 400;  // the front end's passes a lagging host waits before its load probe

uint32_t guest_frame_counter() {
    uint32_t v;
    std::memcpy(&v, memory_get_ram_ptr() + (kFrameCounter & 0x1FFFFF), 4);
    return v;
}

std::vector<uint8_t> slot_bytes() {
    void* data = nullptr;
    size_t size = 0;
    if (!savestate_read_slot(kSlot, &data, &size)) return {};
    std::vector<uint8_t> out(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return out;
}

uint32_t checksum(const std::vector<uint8_t>& bytes) { return qnet_checksum(bytes.data(), bytes.size()); }

// The other seat's protocol, as the other front end plays it.
struct OtherFrontEnd {
    bool same = true;           // holds the same slot file as the front end
    std::vector<uint8_t> valid;  // the host's state (guest-role tests)
    std::vector<uint8_t> file;   // the host's slot file as probed and sent
    std::vector<std::vector<uint8_t>> received;
    uint32_t probe_size = 0, probe_hash = 0;
    int stage = 0;
    bool load_synced = false, ready_answered = false;
    // A host that stops admitting before it probes the load, as a host that applied its load
    // first waits at the ready probe: the front end runs out of its inputs first.
    bool lags_at_load = false, holding = false;
    int hold_passes = 0;
    // Before the load, the save's coordination probe once more, as a late copy of it arrives.
    bool late_coordination = false, late_sent = false, late_answered = false;
    uint32_t coordination_target = 0;
};

OtherFrontEnd s_other;
NetplayBareSeat* s_seat;
void (*s_script)(uint32_t tick);
bool s_stop, s_stuck;
char s_stuck_at[128];  // the front end's wait status when a tick was not admitted in time
int s_phase;
uint32_t s_counter_at_save, s_counter_before_load, s_counter_after_load;
uint32_t s_barrier_ended_at;

// After a load both peers start their input rings again and prime the delay window.
void resync_other(QNetSession* s) {
    qnet_session_hard_resync(s);
    const uint8_t neutral[8] = {0xFF, 0xFF, 0x80, 0x80, 0x80, 0x80, 0, 1};
    qnet_session_prime_delay_inputs(s, neutral, 8);
    s_other.load_synced = true;
}

// A guest seat: the cards agree, its save is written at the target tick, hashes match its own
// file or not as the test says, transfers are received.
void guest_pass(NetplayBareSeat* seat, void*) {
    QNetSession* s = seat->session;
    uint8_t op = 0, arg = 0;
    uint32_t size = 0, hash = 0;
    const uint8_t* data = nullptr;
    if (qnet_session_state_take_ready(s, &op, &arg, &data, &size)) {
        s_other.received.emplace_back(data, data + size);
        qnet_session_state_finish(s, 0);
    }
    if (!qnet_session_state_probe_pending(s, &op, &arg, &size, &hash)) return;
    if (op == 2) {
        qnet_session_state_probe_reply(s, 1);
    } else if (op == kOpLoad && size == 0 && hash == kLoadReady) {
        if (qnet_session_state_probe_reply(s, 1) == 0) {
            s_other.ready_answered = true;
            resync_other(s);
        }
    } else if (size == 0) {
        if (qnet_session_sim_tick(s) >= hash) qnet_session_state_probe_reply(s, 1);  // written at the target
    } else {
        s_other.probe_size = size;
        s_other.probe_hash = hash;
        qnet_session_state_probe_reply(s, s_other.same ? 1 : 0);
    }
}

// Begins sending bytes under op; false when refused.
bool send_file(QNetSession* s, uint8_t op, const std::vector<uint8_t>& bytes) {
    return qnet_session_state_begin(s, op, kSlot, bytes.data(), uint32_t(bytes.size())) == 0;
}

// A host seat: agrees the (absent) cards, coordinates a save at kSaveAt, then loads the slot 20
// ticks after the front end left the save barrier.
void host_pass(NetplayBareSeat* seat, void*) {
    QNetSession* s = seat->session;
    if (!qnet_session_is_running(s)) return;
    OtherFrontEnd& o = s_other;
    uint8_t match = 0;
    const uint32_t t = qnet_session_sim_tick(s);
    const bool reply = (o.stage % 2 == 1) && qnet_session_state_probe_take_reply(s, &match);
    if (reply) qnet_session_state_probe_finish(s);
    switch (o.stage) {
        case 0: {
            const std::vector<uint8_t> none(4 + 2 * 131072, 0);
            if (qnet_session_state_probe(s, 2, 0, uint32_t(none.size()), checksum(none)) == 0) o.stage = 1;
            break;
        }
        case 1:
            if (reply) o.stage = 2;
            break;
        case 2:  // the save: each peer writes its own slot at the target tick
            o.coordination_target = t + 4;
            if (t >= kSaveAt && qnet_session_state_probe(s, kOpSave, kSlot, 0, t + 4) == 0) o.stage = 3;
            break;
        case 3:  // the guest's write is done: probe with the host's file (the same machine wrote it)
            if (!reply) break;
            o.valid = slot_bytes();
            o.file = o.valid;
            if (!o.same) o.file.back() ^= 0xFF;
            if (qnet_session_state_probe(s, kOpSave, kSlot, uint32_t(o.file.size()), checksum(o.file)) == 0) o.stage = 5;
            break;
        case 5:
            if (reply) o.stage = match ? 8 : send_file(s, kOpSave, o.file) ? 6 : 99;
            break;
        case 6:
        case 10:
            if (qnet_session_state_take_ready(s, nullptr, nullptr, nullptr, nullptr)) {
                qnet_session_state_finish(s, 0);
                o.stage += 2;
            }
            break;
        case 8:  // the load of the host's valid state
            if (!s_barrier_ended_at || t < s_barrier_ended_at + 20) break;
            if (o.late_coordination && !o.late_answered) {
                if (!o.late_sent) {
                    o.late_sent = qnet_session_state_probe(s, kOpSave, kSlot, 0, o.coordination_target) == 0;
                } else if (qnet_session_state_probe_take_reply(s, &match)) {
                    qnet_session_state_probe_finish(s);
                    o.late_answered = true;
                }
                break;
            }
            o.holding = o.lags_at_load;
            if (o.holding && o.hold_passes++ < kLagPasses) break;
            o.file = o.valid;
            if (qnet_session_state_probe(s, kOpLoad, kSlot, uint32_t(o.file.size()), checksum(o.file)) == 0) o.stage = 9;
            break;
        case 9:
            if (reply) o.stage = match ? 12 : send_file(s, kOpLoad, o.file) ? 10 : 99;
            break;
        case 12:  // the host's own load is done: wait for the guest at the ready probe
            if (qnet_session_state_probe(s, kOpLoad, kSlot, 0, kLoadReady) == 0) o.stage = 13;
            break;
        case 13:
            if (!reply) break;
            resync_other(s);
            o.ready_answered = true;
            o.holding = false;
            o.stage = 14;
            break;
        default: break;
    }
}

// At every VBlank: end the frame's tick, let the test act, then admit the next tick as the frame
// barrier does (the pad neutral).
void match_frame_hook(void) {
    psx_netplay_finish_frame();
    if (s_script) s_script(psx_netplay_sim_tick());
    if (s_stop) {
        psx_request_return_to_lobby();
        return;
    }
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int pass = 0; std::chrono::steady_clock::now() < ceiling; pass++) {
        s_seat->step(!s_other.holding);
        if (netplay_frontend_admit_neutral(pass)) return;
    }
    s_stuck = true;
    uint32_t tick = 0;
    int32_t lead = 0;
    psx_netplay_admit_wait_info(s_stuck_at, sizeof s_stuck_at, &tick, &lead);
    std::snprintf(s_stuck_at + std::strlen(s_stuck_at), sizeof s_stuck_at - std::strlen(s_stuck_at),
                  " tick=%u lead=%d other stage=%d", tick, lead, s_other.stage);
    psx_request_return_to_lobby();
}

// Both roles: the save barrier is entered (by the request on the host, by the host's probe on the
// guest) and left, then the load barrier, and the run ends 20 ticks after that.
void script(uint32_t tick) {
    const bool barrier = psx_netplay_in_load_barrier() != 0;
    switch (s_phase) {
        case 0:
            if (psx_netplay_is_host() && tick >= kSaveAt && !barrier) psx_netplay_request_save(kSlot);
            if (psx_netplay_in_load_barrier()) s_phase = 1;
            break;
        case 1:
        case 3:
            if (barrier) break;
            (s_phase == 1 ? s_counter_at_save : s_counter_after_load) = guest_frame_counter();
            s_barrier_ended_at = tick;
            s_phase++;
            break;
        case 2:
            if (!barrier) s_counter_before_load = guest_frame_counter();
            if (psx_netplay_is_host() && tick >= s_barrier_ended_at + 20) psx_netplay_request_load(kSlot);
            if (psx_netplay_in_load_barrier()) s_phase = 3;
            break;
        case 4:
            if (tick >= s_barrier_ended_at + 20) s_stop = true;
            break;
        default: break;
    }
}

class NetplaySaveLoad : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(state_machine_boot("state_lockstep", &error)) << error;
        const std::string root = (dir_.path() / "states").string();
        savestate_configure(root.c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, nullptr, 0);
        const MemcardSlotConfig no_cards = {nullptr, 0, nullptr, 0};  // both peers hold none
        memcard_init_slots(nullptr, &no_cards);
        hooks_ = *machine_hooks_neutral();  // installed by address: it lives as long as the test
        hooks_.savestate_poll = savestate_poll;
        hooks_.netplay_active = psx_netplay_active;  // the check points flush the deferred presents
        hooks_.netplay_is_host = psx_netplay_is_host;
        machine_hooks_install(&hooks_);
        s_other = OtherFrontEnd{};
        s_other.same = GetParam();
        s_stop = s_stuck = false;
        s_phase = 0;
        s_counter_at_save = s_counter_before_load = s_counter_after_load = s_barrier_ended_at = 0;
        s_seat = &seat_;
    }
    void TearDown() override {
        testing::internal::CaptureStdout();
        psx_netplay_shutdown();
        testing::internal::GetCapturedStdout();
        test_rom_set_frame_hook(nullptr);
        machine_hooks_install(nullptr);
        psx_clear_return_to_lobby();
        gpu_vblank_clear_deferred_present();  // the run ended inside a deferred present
        savestate_request_save(-1);
        savestate_take_load_completed();
        savestate_take_load_failed();
        savestate_take_save_failed();
        savestate_reset_for_test();
        psx_bios_registry_set(nullptr, 0);
    }
    // The front end on front_end_slot, the bare seat on the other; then the machine runs.
    std::string run(int front_end_slot) {
        const int port = free_loopback_udp_port();
        EXPECT_GT(port, 0);
        EXPECT_TRUE(seat_.start(port, uint8_t(1 - front_end_slot)));
        seat_.on_pass = front_end_slot == 0 ? guest_pass : host_pass;
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        c.enabled = 1;
        c.slot = front_end_slot;
        c.transport = 2;
        std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
        std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", port);
        testing::internal::CaptureStdout();
        const int started = psx_netplay_start(&c);
        psx_netplay_bind_guest_saves();
        EXPECT_EQ(started, 0);
        test_rom_set_frame_hook(match_frame_hook);
        s_script = script;
        test_rom_run_frames(&ctx_, kFrames);
        test_rom_set_frame_hook(nullptr);
        return testing::internal::GetCapturedStdout();
    }
    TempDir dir_;
    GuestCpuContext ctx_{};
    NetplayBareSeat seat_;
    MachineHookTable hooks_{};
};

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }
const std::string kDash = " \xE2\x80\x94 ", kEllipsis = "\xE2\x80\xA6";

TEST_P(NetplaySaveLoad, HostCoordinatesTheSaveAndTheLoad) {
    const bool same = GetParam();
    const std::string out = run(0);
    ASSERT_FALSE(s_stuck) << s_stuck_at << "\n" << out;
    ASSERT_EQ(s_phase, 4) << out;
    const std::vector<uint8_t> file = slot_bytes();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(s_other.probe_size, file.size()) << "the hash probe carries the file's size and checksum";
    EXPECT_EQ(s_other.probe_hash, checksum(file));

    const std::string save = "krovaneth: netplay save slot=2" + kDash;
    EXPECT_TRUE(has(out, save + "coordinating local writes (target sim=")) << out;
    EXPECT_TRUE(has(out, "krovaneth: netplay host save slot=2" + kDash + "staging @ sim=")) << out;
    EXPECT_TRUE(has(out, save + "hash probe (" + std::to_string(file.size()) + " bytes, pc=0x")) << out;
    const std::string load = "krovaneth: netplay load slot=2" + kDash;
    EXPECT_TRUE(has(out, load + "hash probe (" + std::to_string(file.size()) + " bytes)")) << out;
    if (same) {
        EXPECT_TRUE(has(out, save + "hashes match, skip transfer")) << out;
        EXPECT_TRUE(has(out, load + "hashes match, applying" + kEllipsis)) << out;
        EXPECT_TRUE(s_other.received.empty()) << "nothing is sent when the slots are the same";
    } else {
        EXPECT_TRUE(has(out, save + "transferring " + std::to_string(file.size()) + " bytes to guest (pc=0x")) << out;
        EXPECT_TRUE(has(out, save + "transfer complete")) << out;
        EXPECT_TRUE(has(out, load + "transferring " + std::to_string(file.size()) + " bytes")) << out;
        EXPECT_TRUE(has(out, load + "applying after transfer" + kEllipsis)) << out;
        ASSERT_EQ(s_other.received.size(), 2u);
        EXPECT_EQ(s_other.received[0], file) << "the guest's save is the host's file";
        EXPECT_EQ(s_other.received[1], file);
    }
    EXPECT_TRUE(has(out, "savestate: LOADED slot 2")) << out;
    EXPECT_TRUE(has(out, load + "applied, waiting for guest" + kEllipsis)) << out;
    EXPECT_TRUE(has(out, load + "mutual ready, waiting lockstep" + kEllipsis)) << out;
    EXPECT_TRUE(has(out, load + "peer ready, resuming lockstep")) << out;
    EXPECT_TRUE(s_other.ready_answered && s_other.load_synced);
    EXPECT_LE(s_counter_after_load, s_counter_at_save + 1) << "the machine went back to the saved frame";
    EXPECT_LT(s_counter_after_load, s_counter_before_load);
}

TEST_P(NetplaySaveLoad, GuestFollowsTheHostsSaveAndLoad) {
    const bool same = GetParam();
    const std::string out = run(1);
    ASSERT_FALSE(s_stuck) << s_stuck_at << "\n" << out;
    ASSERT_EQ(s_phase, 4) << out;
    const std::string save = "krovaneth: netplay guest save slot=2" + kDash;
    EXPECT_TRUE(has(out, save + "armed target sim=")) << out;
    EXPECT_TRUE(has(out, "krovaneth: netplay guest save slot=2" + kDash + "staging @ sim=")) << out;
    EXPECT_TRUE(has(out, save + "local write done @ target sim pc=0x")) << out;
    const std::string load = "krovaneth: netplay guest load slot=2" + kDash;
    if (same) {
        EXPECT_TRUE(has(out, save + "hashes match, skip transfer")) << out;
        EXPECT_TRUE(has(out, load + "hashes match, applying" + kEllipsis)) << out;
    } else {
        EXPECT_TRUE(has(out, save + "synced (" + std::to_string(s_other.file.size()) + " bytes)")) << out;
        EXPECT_TRUE(has(out, load + "hash miss, waiting for transfer" + kEllipsis)) << out;
        EXPECT_TRUE(has(out, "krovaneth: netplay load slot=2" + kDash + "applying after transfer" + kEllipsis)) << out;
    }
    EXPECT_EQ(slot_bytes(), s_other.valid) << "the guest's sandbox slot ends up with the host's state";
    EXPECT_TRUE(has(out, "savestate: LOADED slot")) << out;
    EXPECT_TRUE(has(out, load + "applied, waiting for host" + kEllipsis)) << out;
    EXPECT_TRUE(has(out, "krovaneth: netplay load slot=2" + kDash + "ready acked, waiting lockstep" + kEllipsis)) << out;
    EXPECT_TRUE(has(out, "krovaneth: netplay load slot=2" + kDash + "peer ready, resuming lockstep")) << out;
    EXPECT_TRUE(s_other.ready_answered && s_other.load_synced);
    EXPECT_LE(s_counter_after_load, s_counter_at_save + 1) << "the machine went back to the saved frame";
    EXPECT_LT(s_counter_after_load, s_counter_before_load);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_request_save(kSlot), 1) << "a guest's request is taken and does nothing";
    EXPECT_EQ(psx_netplay_request_load(kSlot), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
}

// Edge cases of the guest's barrier, with identical slots.
class NetplaySaveLoadEdge : public NetplaySaveLoad {};

// The host stopped admitting before its load probe arrives (as a host that applied its load first
// waits at the ready probe), so the guest has used up the host's inputs when it queues the load.
// The tick that applies the load needs none of them: the load replaces the machine and the input
// rings start over after it.
TEST_P(NetplaySaveLoadEdge, GuestThatRanOutOfTheHostsInputsStillAppliesTheLoad) {
    s_other.lags_at_load = true;
    const std::string out = run(1);
    ASSERT_FALSE(s_stuck) << s_stuck_at << "\n" << out;
    ASSERT_EQ(s_phase, 4) << out;
    EXPECT_GT(s_other.hold_passes, kLagPasses);
    EXPECT_TRUE(has(out, "krovaneth: netplay load slot=2" + kDash + "peer ready, resuming lockstep")) << out;
    EXPECT_EQ(slot_bytes(), s_other.valid);
    EXPECT_LE(s_counter_after_load, s_counter_at_save + 1) << "the machine went back to the saved frame";
}

// A late copy of the save's coordination probe, after the save ended: the guest answers it and
// arms nothing (armed again, it would write once more and wait for a hash probe that never comes).
TEST_P(NetplaySaveLoadEdge, GuestAnswersALateCopyOfTheSaveProbeAndArmsNothing) {
    s_other.late_coordination = true;
    const std::string out = run(1);
    ASSERT_FALSE(s_stuck) << s_stuck_at << "\n" << out;
    ASSERT_EQ(s_phase, 4) << out;
    EXPECT_TRUE(s_other.late_answered);
    const std::string armed = "krovaneth: netplay guest save slot=2" + kDash + "armed target sim=";
    EXPECT_TRUE(has(out, armed)) << out;
    EXPECT_EQ(out.find(armed), out.rfind(armed)) << "armed once\n" << out;
    EXPECT_TRUE(has(out, "krovaneth: netplay load slot=2" + kDash + "peer ready, resuming lockstep")) << out;
}

INSTANTIATE_TEST_SUITE_P(SameOrDifferentSlots, NetplaySaveLoad, ::testing::Values(true, false));
INSTANTIATE_TEST_SUITE_P(SameSlots, NetplaySaveLoadEdge, ::testing::Values(true));

// Requests that start nothing: inactive, on a guest, and an incompatible slot on the host.
TEST(NetplayLoadRequest, IncompatibleSlotIsRefusedWithItsKey) {
    TempDir dir;
    savestate_configure(dir.path().c_str(), STATE_TEST_BIOS, STATE_TEST_ENTRY, nullptr, 0);
    EXPECT_EQ(psx_netplay_request_save(0), 0) << "inactive: the caller saves offline";
    EXPECT_EQ(psx_netplay_request_load(0), 0);
    char path[SAVESTATE_PATH_CAP];
    ASSERT_TRUE(savestate_slot_path(11, path, sizeof path));
    const std::vector<uint8_t> junk(300, 0x42);
    ASSERT_EQ(savestate_write_slot(11, junk.data(), junk.size()), 1);

    NetplayBareSeat guest;  // answers the card probe "match"
    const int port = free_loopback_udp_port();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(guest.start(port, 1));
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    c.enabled = 1;
    c.transport = 2;
    std::snprintf(c.bind, sizeof c.bind, "127.0.0.1:0");
    std::snprintf(c.peer, sizeof c.peer, "127.0.0.1:%d", port);
    testing::internal::CaptureStdout();
    ASSERT_EQ(psx_netplay_start(&c), 0);
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int admitted = 0;
    for (int pass = 0; admitted < 3 && std::chrono::steady_clock::now() < ceiling; pass++) {
        guest.step();
        if (netplay_frontend_admit_neutral(pass)) {
            psx_netplay_finish_frame();
            admitted++;
        }
    }
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(admitted, 3);

    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_netplay_request_load(15), 1) << "slot 15 is slot 11";
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "krovaneth: netplay load slot=11 refused" + kDash)) << out;
    EXPECT_TRUE(has(out, " (resave with this build: Shift+F12)\n")) << out;
    EXPECT_EQ(psx_netplay_in_load_barrier(), 0);
    testing::internal::CaptureStdout();
    psx_netplay_shutdown();
    testing::internal::GetCapturedStdout();
    savestate_reset_for_test();
}

}  // namespace
