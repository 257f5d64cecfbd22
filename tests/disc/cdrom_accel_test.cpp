// Load acceleration: read periods and command delays by divisor, instant rate, mode and route, as
// tables; the warm-route tracker step by step; the consumer holds (a route's without limit, and
// with the service loop still taking long steps; the plain one for at most a normal period); the
// post-load boost; read bursts; and a guest program loading a file from an ISO image, sooner with
// acceleration and with the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/frame_count.h"
#include "codecache/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/memory.h"
#include "disc/cdrom_accel.h"
#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/iso9660_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

class CdromAccelTest : public CdromHarness {
protected:
    void SetUp() override {
        CdromHarness::SetUp();
        mount("disc.bin", cd_raw_image(6000));
    }
    void TearDown() override {
        cdrom_init("");
        g_game_divisor = 1;
        cdrom_set_instant_rate(32);
    }
    void set_speed(int32_t divisor, int32_t rate = 32) {
        cdrom_set_speed(divisor);
        cdrom_set_instant_rate(rate);
    }
    // Registers route {arm, entries} and follows it to activation.
    static void activate_route(int32_t arm, std::vector<int32_t> entries, int32_t rate) {
        cdrom_register_warm_route(arm, entries.data(), int32_t(entries.size()), rate);
        cdrom_warm_route_track_setloc(arm);
        cdrom_warm_route_track_setloc(entries[0]);
        ASSERT_EQ(cdrom_warm_route_active(), 1);
    }
    void setloc(uint32_t lba) {
        const uint32_t a = lba + 150;
        ASSERT_EQ(exchange(0x02, {cdrom_to_bcd(a / 4500), cdrom_to_bcd(a / 75 % 60), cdrom_to_bcd(a % 75)}), 3);
    }
    std::string stats() {
        char text[512];
        cdrom_warm_route_stats_json(text, sizeof text);
        return text;
    }
    // The number a key of the route statistics holds; -1 when the key is missing.
    int64_t stat(const std::string& key) {
        const std::string text = stats(), quoted = "\"" + key + "\":";
        const size_t at = text.find(quoted);
        return at == std::string::npos ? -1 : int64_t(std::strtoull(text.c_str() + at + quoted.size(), nullptr, 10));
    }
};

TEST_F(CdromAccelTest, ReadPeriodsByDivisorRateModeAndRoute) {
    struct Case {
        const char* what;
        int32_t divisor, rate;
        uint8_t mode;
        bool xa;
        int32_t route_rate;  // 0: no route
        uint32_t first_double, first_single, next_double, next_single;
    };
    const Case cases[] = {
        {"normal speed", 1, 32, 0, false, 0, 451584, 903168, 225792, 451584},
        {"divisor 2", 2, 32, 0, false, 0, 225792, 451584, 112896, 225792},
        {"divisor 4", 4, 32, 0, false, 0, 112896, 225792, 56448, 112896},
        {"instant, 32 a frame", 0, 32, 0, false, 0, 17640, 17640, 17640, 17640},
        {"instant, 4,096 a frame: the floor", 0, 4096, 0, false, 0, 500, 500, 500, 500},
        {"divisor 4, 2,340-byte sectors", 4, 32, 0x20, false, 0, 451584, 903168, 225792, 451584},
        {"divisor 4, XA filter", 4, 32, 0x08, false, 0, 451584, 903168, 225792, 451584},
        {"divisor 4, XA stream", 4, 32, 0, true, 0, 451584, 903168, 225792, 451584},
        {"route at 64 a frame, divisor 1", 1, 32, 0, false, 64, 8820, 8820, 8820, 8820},
        {"route at 1 a frame, instant", 0, 32, 0, false, 1, 564480, 564480, 564480, 564480},
        {"route, 2,340-byte sectors", 1, 32, 0x20, false, 64, 451584, 903168, 225792, 451584},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cdrom_init(nullptr);
        set_speed(c.divisor, c.rate);
        if (c.route_rate) activate_route(100, {200}, c.route_rate);
        g_cd.xa_stream_active = c.xa ? 1 : 0;
        g_cd.mode_reg = c.mode;
        EXPECT_EQ(cdrom_accel_first_period(CDROM_READ_START_DOUBLE), c.first_double);
        EXPECT_EQ(cdrom_accel_first_period(CDROM_READ_START_SINGLE), c.first_single);
        EXPECT_EQ(cdrom_accel_period(CDROM_SECTOR_DOUBLE), c.next_double);
        EXPECT_EQ(cdrom_accel_period(CDROM_SECTOR_SINGLE), c.next_single);
        // A countdown that fell far behind restarts at one period (the route's while one is active).
        const uint32_t restart = c.route_rate ? uint32_t(CDROM_FRAME_CYCLES / c.route_rate) : c.next_double;
        EXPECT_EQ(uint32_t(cdrom_accel_next_countdown(-10000000, CDROM_SECTOR_DOUBLE)), restart);
        EXPECT_EQ(cdrom_accel_next_countdown(-100, CDROM_SECTOR_DOUBLE), int32_t(c.next_double) - 100);
        g_cd.xa_stream_active = 0;
    }
}

// The same through the controller: ReadN at double speed with divisor 2 starts its countdown at
// 225,792, and each sector adds 112,896.
TEST_F(CdromAccelTest, ControllerUsesTheAcceleratedPeriods) {
    set_speed(2);
    ASSERT_EQ(exchange(0x0E, {0x80}), 3);
    setloc(100);
    command(0x06);
    EXPECT_EQ(g_cd.read_delay, 225792);
    ASSERT_EQ(next_interrupt(), 3);
    ack();
    for (int k = 0; k < 3; k++) {
        ASSERT_EQ(next_interrupt(), 1) << "sector " << k;
        // The countdown was held while the interrupt was unacknowledged (no DMA runs here).
        EXPECT_EQ(g_cd.read_delay, 112896) << "sector " << k;
        ack();
    }
}

TEST_F(CdromAccelTest, SeekStopAndMotorDelaysScale) {
    struct Case {
        int32_t divisor, rate;
        uint32_t near, far, motor;
    };
    const Case cases[] = {
        {1, 32, 2048, 1806336, 30000},
        {2, 32, 1024, 903168, 15000},
        {4, 32, 512, 451584, 7500},
        {0, 32, 17640, 17640, 17640},
        {0, 4096, 500, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "divisor " << c.divisor << " rate " << c.rate);
        cdrom_init(nullptr);
        set_speed(c.divisor, c.rate);
        setloc(3000);  // far from where the drive was
        command(0x15);
        EXPECT_EQ(g_cd.pending.due - now(), c.far);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
        ASSERT_EQ(next_interrupt(), 2);
        ack();
        setloc(3005);
        command(0x15);
        EXPECT_EQ(g_cd.pending.due - now(), c.near);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
        ASSERT_EQ(next_interrupt(), 2);
        ack();
        command(0x08);  // Stop
        EXPECT_EQ(g_cd.pending.due - now(), c.motor);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
        ASSERT_EQ(next_interrupt(), 2);
        ack();
        command(0x07);  // MotorOn, the motor being off now
        EXPECT_EQ(g_cd.pending.due - now(), c.motor);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
        ASSERT_EQ(next_interrupt(), 2);
        ack();
    }
    // An XA stream keeps MotorOn's delay.
    cdrom_init(nullptr);
    set_speed(4);
    command(0x08);
    next_interrupt();
    ack();
    next_interrupt();
    ack();
    g_cd.xa_stream_active = 1;
    command(0x07);
    EXPECT_EQ(g_cd.pending.due - now(), 30000u);
    g_cd.xa_stream_active = 0;
}

TEST_F(CdromAccelTest, WarmRouteTrackerFollowsArmsAndBreaks) {
    const int32_t entries[] = {2000, 2010};
    cdrom_register_warm_route(1000, entries, 2, 64);
    struct Step {
        int32_t setloc;
        const char* expect;  // fragment of the statistics after the step
    };
    const Step steps[] = {
        {1000, "\"armed\":1,\"active\":0"},
        {2000, "\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,"
               "\"next_entry\":1,\"rate\":64,\"matches\":1,\"mismatches\":0"},
        {2000, "\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":1"},
        {2010, "\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":1000,\"route_entries\":2,\"next_entry\":2"},
        {2020, "\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,"
               "\"next_entry\":0,\"rate\":64,\"matches\":1,\"mismatches\":1"},
        {2000, "\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,"
               "\"next_entry\":0,\"rate\":64,\"matches\":1,\"mismatches\":1"},
        {1000, "\"armed\":1,\"active\":0"},
        {3000, "\"armed\":0,\"active\":0,\"routes\":1,\"active_route\":-1,\"arm_lba\":1000,\"route_entries\":2,"
               "\"next_entry\":0,\"rate\":64,\"matches\":1,\"mismatches\":2"},
    };
    for (const Step& s : steps) {
        setloc(uint32_t(s.setloc));  // through the controller's Setloc
        EXPECT_NE(stats().find(s.expect), std::string::npos) << "after Setloc " << s.setloc << ": " << stats();
    }
    EXPECT_EQ(stats().rfind("\"configured\":1,\"enabled\":1,", 0), 0u) << stats();
    EXPECT_NE(stats().find("\"consumer_waits\":0,\"consumer_wait_cycles\":0"), std::string::npos);

    // Refused registrations change nothing; disabling forgets the tracker's state.
    const int32_t one[] = {5};
    cdrom_register_warm_route(1, one, 0, 10);
    cdrom_register_warm_route(1, one, 65, 10);
    cdrom_register_warm_route(1, nullptr, 1, 10);
    cdrom_register_warm_route(-1, one, 1, 10);
    EXPECT_NE(stats().find("\"routes\":1,"), std::string::npos);
    setloc(1000);
    cdrom_warm_route_set_enabled(0);
    EXPECT_NE(stats().find("\"enabled\":0,\"armed\":0"), std::string::npos) << stats();
    for (int i = 0; i < 20; i++) cdrom_register_warm_route(10 + i, one, 1, 99999);
    EXPECT_NE(stats().find("\"routes\":16,"), std::string::npos) << "at most 16 routes";
    cdrom_init(nullptr);
    EXPECT_EQ(stats().rfind("\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,\"active_route\":-1,"
                            "\"arm_lba\":-1,\"route_entries\":0,\"next_entry\":0,\"rate\":0,\"matches\":0",
                            0),
              0u)
        << stats();
    char tiny[8] = "xxxxxxx";
    EXPECT_EQ(cdrom_warm_route_stats_json(tiny, 0), 0);
    EXPECT_EQ(tiny[0], 'x');
}

// On a route, a guest that leaves INT1 unacknowledged gets no further sector however long it
// waits, and the service loop meanwhile steps as far as it may instead of spinning.
TEST_F(CdromAccelTest, RouteHoldWaitsForTheConsumerWithoutLivelock) {
    activate_route(100, {200}, 256);
    ASSERT_EQ(exchange(0x0E, {0x80}), 3);
    setloc(200);  // the route's entry again: no change
    ASSERT_EQ(cdrom_warm_route_active(), 1);
    ASSERT_EQ(exchange(0x06), 3);
    ASSERT_EQ(next_interrupt(), 1);
    const uint64_t fires = cdrom_get_dataready_fires();
    const uint64_t start = now();
    uint64_t steps = 0;
    while (now() < start + 20 * uint64_t(CDROM_FRAME_CYCLES)) {
        const uint32_t step = cdrom_cycles_to_irq(0xFFFFFFFFu);
        ASSERT_GT(step, 10000u) << "the loop would crawl while the sector is held";
        run(step > PSX_SERVICE_MAX_AHEAD ? PSX_SERVICE_MAX_AHEAD : step);
        steps++;
    }
    EXPECT_EQ(cdrom_get_dataready_fires(), fires) << "no sector while the guest has not taken the last";
    EXPECT_EQ(g_cd.pending_dataready, 0);
    EXPECT_LE(steps, 20 * uint64_t(CDROM_FRAME_CYCLES) / PSX_SERVICE_MAX_AHEAD + 2);
    EXPECT_GT(stat("consumer_waits"), 0) << stats();
    EXPECT_GT(stat("consumer_wait_cycles"), 0) << stats();
    ack();
    const uint64_t acked = now();
    ASSERT_EQ(next_interrupt(nullptr, 5000000), 1) << "the next sector comes once the guest acknowledges";
    EXPECT_LE(now() - acked, uint64_t(CDROM_FRAME_CYCLES / 256 + 5000));
}

// Outside routes, divisor 4 at double speed: with INT1 unacknowledged the countdown stands still
// for one normal period (225,792 cycles) at most, then the next sector is read and pended.
TEST_F(CdromAccelTest, PlainHoldLastsAtMostOneNormalPeriod) {
    set_speed(4);
    ASSERT_EQ(exchange(0x0E, {0x80}), 3);
    setloc(100);
    ASSERT_EQ(exchange(0x06), 3);
    ASSERT_EQ(next_interrupt(), 1);
    const uint64_t raised = now();  // INT1 was set 5,000 cycles before it was raised
    const uint64_t set = raised - 5000;
    while (!g_cd.pending_dataready && now() < raised + 2000000) run(1024);
    ASSERT_EQ(g_cd.pending_dataready, 1);
    const uint64_t pended_at = now();
    EXPECT_GE(pended_at, set + 225792 + 56448);
    EXPECT_LE(pended_at, set + 225792 + 56448 + 2048);
    CdromDebugState d{};
    cdrom_debug_snapshot(&d);
    EXPECT_GT(d.accel_holds, 0u);
    EXPECT_GE(d.accel_hold_cycles, 225792u);
}

TEST_F(CdromAccelTest, PostLoadBoostBringsPendingWorkNear) {
    command(0x1E);  // ReadTOC: its second response 30,000,000 cycles ahead
    ASSERT_EQ(next_interrupt(), 3);
    ack();
    {
        ScopedEnv probe("PSX_POST_LOAD_PROBE", "1");
        testing::internal::CaptureStderr();
        cdrom_accelerate_after_savestate();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("cdrom: savestate clamped pending cmd=0x1E delay "), std::string::npos) << err;
        EXPECT_NE(err.find("cdrom: savestate boost armed for 180 vblanks (delay cap 4096)\n"), std::string::npos) << err;
    }
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    const uint64_t t = now();
    ASSERT_EQ(next_interrupt(), 2);
    EXPECT_LE(now() - t, 4096u + 5000u);
    ack();
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0) << "nothing pending any more";

    // A read's countdown is clamped by each boosted frame, until the boost runs out.
    ASSERT_EQ(exchange(0x0E, {0x00}), 3);
    setloc(100);
    command(0x06);
    next_interrupt();
    ack();
    EXPECT_GT(g_cd.read_delay, 4096);
    cdrom_savestate_boost_vblank();
    EXPECT_EQ(g_cd.read_delay, 4096);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 179);
    for (int i = 0; i < 200; i++) cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
    EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

TEST_F(CdromAccelTest, DataSectorsFormBurstsThirtyFramesApart) {
    const uint64_t saved = s_frame_count;
    const int before = cdrom_get_burst_total();
    set_speed(4, 48);
    auto sector_at = [](uint64_t frame) {
        s_frame_count = frame;
        cdrom_accel_note_sector(1);
    };
    sector_at(5000);
    sector_at(5001);
    sector_at(5031);          // within 30 frames of the last: the same burst
    cdrom_accel_note_sector(0);  // XA audio: no burst
    sector_at(5062);          // 31 frames later: a new burst
    EXPECT_EQ(cdrom_get_burst_total(), before + 2);
    CdromReadBurst b[4];
    ASSERT_EQ(cdrom_get_bursts(b, 4), std::min(4, before + 2));
    EXPECT_EQ(b[0].first_frame, 5062u);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[1].first_frame, 5000u);
    EXPECT_EQ(b[1].last_frame, 5031u);
    EXPECT_EQ(b[1].sectors, 3u);
    EXPECT_EQ(b[1].rate, 48u);
    EXPECT_EQ(b[1].divisor, 4u);
    EXPECT_LE(b[1].start_ms, b[1].end_ms);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
    s_frame_count = 5092;
    EXPECT_EQ(cdrom_load_in_progress(), 1);
    s_frame_count = 5093;
    EXPECT_EQ(cdrom_load_in_progress(), 0);
    activate_route(100, {200}, 300);
    sector_at(5100);
    cdrom_get_bursts(b, 1);
    EXPECT_EQ(b[0].rate, 300u);
    EXPECT_EQ(b[0].divisor, 0u) << "a route's bursts record divisor 0";
    EXPECT_NE(stats().find("\"sectors\":1,"), std::string::npos) << stats();
    s_frame_count = saved;
}

// A loader in guest code reading a 48-sector file from an ISO image: with divisor 4 it finishes
// in far fewer guest cycles (counted in horizontal blanks by root counter 1) with the same bytes.
struct FileLoad {
    uint32_t verdict = 0, step = 0, hblanks = 0;
    std::vector<uint8_t> data;
};

FileLoad load_file(int32_t divisor) {
    FileLoad result;
    std::string error;
    if (!test_rom_machine_init(&error)) {
        ADD_FAILURE() << error;
        return result;
    }
    std::vector<uint8_t> file(48 * 2048);
    uint32_t x = 12345;
    for (uint8_t& b : file) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
    const IsoImage iso = build_iso9660({"ACCEL", {{"DATA/LEVEL.BIN", file}}});
    TempDir dir;
    const std::string disc = dir.write_file("disc.bin", iso_cooked_to_raw(iso.cooked)).string();
    cdrom_init(disc.c_str());
    cdrom_set_game_speed(divisor);
    cdrom_notify_game_started();
    const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path("cdrom_file.exe"), &error);
    if (!exe || !test_rom_load_exe(*exe, &error)) {
        ADD_FAILURE() << error;
        return result;
    }
    const uint32_t a = iso.extent_lba.at("DATA/LEVEL.BIN") + 150;
    psx_write_word_raw(0x80100000, uint32_t(cdrom_to_bcd(a / 4500)) | uint32_t(cdrom_to_bcd(a / 75 % 60)) << 8 |
                                       uint32_t(cdrom_to_bcd(a % 75)) << 16);
    psx_write_word_raw(0x80100004, 48);
    psx_write_word_raw(0x80100008, 0);
    GuestCpuContext ctx{};
    test_rom_run_frames(&ctx, 30);
    psx_bios_registry_set(nullptr, 0);
    result.verdict = guest_runner_word(0x80100008);
    result.step = guest_runner_word(0x8010000C);
    result.hblanks = (guest_runner_word(0x80100014) - guest_runner_word(0x80100010)) & 0xFFFF;
    for (uint32_t i = 0; i < file.size(); i += 4) {
        const uint32_t w = guest_runner_word(0x80120000 + i);
        for (int k = 0; k < 4; k++) result.data.push_back(uint8_t(w >> (8 * k)));
    }
    EXPECT_EQ(result.data, file) << "divisor " << divisor;
    cdrom_init("");
    cdrom_set_game_speed(1);
    return result;
}

TEST(CdromAccelGuestTest, FileLoadsSoonerWithTheSameData) {
    const FileLoad normal = load_file(1);
    const FileLoad fast = load_file(4);
    ASSERT_EQ(normal.verdict, 1u) << "failed at step " << normal.step;
    ASSERT_EQ(fast.verdict, 1u) << "failed at step " << fast.step;
    EXPECT_EQ(fast.data, normal.data);
    // 48 sectors at double speed take 451,584 + 47 x 225,792 cycles; a quarter of that at divisor 4.
    const uint32_t hblank = 2152;  // cycles of one line, about
    EXPECT_GT(normal.hblanks, (451584 + 47 * 225792) / hblank * 9 / 10);
    EXPECT_LT(fast.hblanks, normal.hblanks / 2);
    std::printf("file load: %u lines at normal speed, %u with divisor 4\n", normal.hblanks, fast.hblanks);
}

}  // namespace
