// CD-ROM commands: every command's first and second responses with and without a disc, and the
// commands whose answers depend on the disc, the position or the drive speed.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "disc/cdrom_state.h"
#include "tests/disc/cdrom_harness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A command run before the case proper. Its responses are drained and acknowledged by settle() and
// are not compared with anything.
struct SetupCommand {
    uint8_t cmd;
    Bytes params;
};

// One row of the table: the machine to start from, the command under test and the exact interrupt
// codes and response bytes expected. An error row has 5 as first_code and no second response,
// except GetID without a disc, which answers 3 first and 5 second.
struct CommandCase {
    const char* name;
    bool disc;
    std::vector<SetupCommand> setup;
    uint8_t cmd;
    Bytes params;
    uint8_t first_code;
    Bytes first;
    uint8_t second_code;  // 0: no second response
    Bytes second;
    // Cycles from the command write until the second response falls due. Its interrupt follows
    // another kPresent later. Not used when second_code is 0.
    uint32_t second_delay;
};

// Bits of the status byte that opens most responses. Error rows spell the sum out: 0x03 is kMotor
// plus bit 0, 0x11 is kOpen plus bit 0.
constexpr uint8_t kMotor = 0x02, kOpen = 0x10;
// Cycles between a response falling due and its interrupt. The first response is due at the
// command write itself, so it shows at 5,000.
constexpr uint32_t kPresent = 5000;

// The disc image of the table: 40 raw Mode 2 sectors, one data track.
const std::vector<CommandCase>& command_cases() {
    // Delays hold only together with the row's setup. ReadN at the initial mode takes 903,168
    // cycles to its first sector, while ReadS after Setmode 0x80 takes half of that, 451,584. In
    // the same way one Setloc before a seek gives the long delay, and a second Setloc ten sectors
    // further on gives 2,048.
    static const std::vector<CommandCase> cases = {
        {"Getstat", true, {}, 0x01, {}, 3, {kMotor}, 0, {}, 0},
        {"Setloc", true, {}, 0x02, {0x00, 0x02, 0x16}, 3, {kMotor}, 0, {}, 0},
        {"PlayOnDataTrack", true, {}, 0x03, {}, 3, {0x82}, 0, {}, 0},
        {"PlayMissingTrack", true, {}, 0x03, {0x02}, 5, {0x03, 0x10}, 0, {}, 0},
        {"ReadN", true, {}, 0x06, {}, 3, {0x22}, 1, {0x22}, 903168},
        {"MotorOnWhileOn", true, {}, 0x07, {}, 5, {0x03, 0x20}, 0, {}, 0},
        {"MotorOnAfterStop", true, {{0x08, {}}}, 0x07, {}, 3, {0x00}, 2, {kMotor}, 30000},
        {"Stop", true, {}, 0x08, {}, 3, {kMotor}, 2, {0x00}, 30000},
        {"PauseIdle", true, {}, 0x09, {}, 3, {kMotor}, 2, {kMotor}, 5000},
        {"Init", true, {{0x0E, {0x80}}}, 0x0A, {}, 3, {kMotor}, 2, {kMotor}, 131072},
        {"Mute", true, {}, 0x0B, {}, 3, {kMotor}, 0, {}, 0},
        {"Demute", true, {}, 0x0C, {}, 3, {kMotor}, 0, {}, 0},
        {"Setfilter", true, {}, 0x0D, {0x01, 0x02}, 3, {kMotor}, 0, {}, 0},
        {"Setmode", true, {}, 0x0E, {0x80}, 3, {kMotor}, 0, {}, 0},
        {"Getparam", true, {{0x0E, {0xA0}}, {0x0D, {0x01, 0x02}}}, 0x0F, {}, 3, {kMotor, 0xA0, 0x00, 0x01, 0x02}, 0, {}, 0},
        {"GetlocLBeforeAnyRead", true, {}, 0x10, {}, 3, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}, 0, {}, 0},
        {"GetlocPAtSetloc", true, {{0x02, {0x00, 0x02, 0x16}}}, 0x11, {}, 3,
         {0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}, 0, {}, 0},
        {"GetTN", true, {}, 0x13, {}, 3, {kMotor, 0x01, 0x01}, 0, {}, 0},
        {"GetTDLeadOut", true, {}, 0x14, {0x00}, 3, {kMotor, 0x00, 0x02}, 0, {}, 0},
        {"GetTDTrack1", true, {}, 0x14, {0x01}, 3, {kMotor, 0x00, 0x02}, 0, {}, 0},
        {"SeekLFar", true, {{0x02, {0x00, 0x02, 0x00}}}, 0x15, {}, 3, {0x42}, 2, {kMotor}, 1806336},
        {"SeekPNear", true, {{0x02, {0x00, 0x02, 0x00}}, {0x02, {0x00, 0x02, 0x10}}}, 0x16, {}, 3, {0x42}, 2, {kMotor},
         2048},
        {"TestVersion", true, {}, 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}, 0},
        {"TestOther", true, {}, 0x19, {0x22}, 3, {kMotor}, 0, {}, 0},
        {"GetID", true, {}, 0x1A, {}, 3, {kMotor}, 2, {kMotor, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'I'}, 33868},
        {"ReadS", true, {{0x0E, {0x80}}}, 0x1B, {}, 3, {0x22}, 1, {0x22}, 451584},
        {"ReadTOC", true, {}, 0x1E, {}, 3, {kMotor}, 2, {kMotor}, 30000000},
        {"Invalid00", true, {}, 0x00, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid04", true, {}, 0x04, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid05", true, {}, 0x05, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid12", true, {}, 0x12, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid17", true, {}, 0x17, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid18", true, {}, 0x18, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid1C", true, {}, 0x1C, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid1D", true, {}, 0x1D, {}, 5, {0x03}, 0, {}, 0},
        {"Invalid1F", true, {}, 0x1F, {}, 5, {0x03}, 0, {}, 0},
        {"InvalidFF", true, {}, 0xFF, {}, 5, {0x03}, 0, {}, 0},
        // No disc: the shell reads open.
        {"NoDiscGetstat", false, {}, 0x01, {}, 3, {kOpen}, 0, {}, 0},
        {"NoDiscPlay", false, {}, 0x03, {}, 5, {0x11}, 0, {}, 0},
        {"NoDiscReadN", false, {}, 0x06, {}, 5, {0x11}, 0, {}, 0},
        {"NoDiscReadS", false, {}, 0x1B, {}, 5, {0x11}, 0, {}, 0},
        {"NoDiscSeekL", false, {}, 0x15, {}, 5, {0x15}, 0, {}, 0},
        {"NoDiscSeekP", false, {}, 0x16, {}, 5, {0x15}, 0, {}, 0},
        {"NoDiscGetTN", false, {}, 0x13, {}, 3, {kOpen, 0x01, 0x01}, 0, {}, 0},
        {"NoDiscGetTD", false, {}, 0x14, {0xAA}, 5, {0x11, 0x80}, 0, {}, 0},
        {"NoDiscGetID", false, {}, 0x1A, {}, 3, {kOpen}, 5, {0x18, 0x80}, 33868},
        {"NoDiscInit", false, {}, 0x0A, {}, 3, {kOpen}, 2, {kOpen}, 131072},
        {"NoDiscMotorOn", false, {}, 0x07, {}, 3, {kOpen}, 2, {kOpen | kMotor}, 30000},
        {"NoDiscInvalid", false, {}, 0x40, {}, 5, {0x11}, 0, {}, 0},
    };
    return cases;
}

// SetUp runs once per test, but the table test walks through dozens of cases, so this fixture can
// restart the machine between them.
class CdromCommandTest : public CdromHarness {
protected:
    // Restarts clock, interrupts and drive for the next case. With disc set it mounts disc_path_,
    // which the test must have filled in before. The volume latches and the DMA controller keep
    // what SetUp gave them.
    void reset_machine(bool disc) {
        psx_cycles_reset_for_boot();
        interrupts_init();
        // A CD-ROM request still pending here would be recorded by note_raise() at the first step
        // and taken for an answer of the next case.
        g_i_stat = 0;
        // The recorded cycles belong to the clock that was just reset.
        raises_.clear();
        cdrom_init(disc ? disc_path_.c_str() : "");
    }
    // Runs until the controller stays quiet for two million cycles, acknowledging everything.
    void settle() {
        // Each interrupt opens a new window of two million cycles. A setup command must therefore
        // answer within that time, as Stop does after 30,000, and must not start a read, whose
        // sectors would keep the loop going for as long as they came.
        while (run_until(now() + 2000000, true)) {
            response();
            ack();
        }
    }
    // Does the work of command() for parameters held in a vector, which cannot be passed as an
    // initializer list. Bank 0 is selected again because flag() and ack() leave bank 1 behind, and
    // the parameters go in before the command byte that uses them.
    void issue(uint8_t cmd, const Bytes& params) {
        bank(0);
        for (uint8_t p : params) cdrom_write(CD_REG2, p);
        cdrom_write(CD_REG1, cmd);
    }
    // Image shared by all rows with a disc; empty in tests that mount their own.
    std::string disc_path_;
};

TEST_F(CdromCommandTest, EveryCommandAnswersItsFirstAndSecondResponse) {
    disc_path_ = dir_.write_file("table.bin", cd_raw_image(40)).string();
    for (const CommandCase& c : command_cases()) {
        SCOPED_TRACE(c.name);
        reset_machine(c.disc);
        for (const SetupCommand& s : c.setup) {
            issue(s.cmd, s.params);
            settle();
        }
        // Taken after the setup has gone quiet and before the writes, so both responses are timed
        // from the command.
        const uint64_t t = now();
        issue(c.cmd, c.params);
        ASSERT_EQ(run_to_irq(), t + kPresent);
        EXPECT_EQ(flag(), c.first_code);
        EXPECT_EQ(response(), c.first);
        ack();
        if (c.second_code == 0) {
            // run_to_irq() answers 0 when the window passes without a request.
            EXPECT_EQ(run_to_irq(2000000), 0u) << "no second response";
            continue;
        }
        // A second response cannot fall due before the first has been presented. SeekPNear asks
        // for 2,048 cycles, which is raised to 5,000, so its interrupt comes at t + 10,000; GetID
        // with 33,868 comes at t + 38,868.
        const uint64_t due = t + std::max<uint64_t>(c.second_delay, kPresent);
        // The default limit of 40,000,000 cycles leaves room for the slowest row, ReadTOC at
        // 30,005,000.
        ASSERT_EQ(run_to_irq(), due + kPresent);
        EXPECT_EQ(flag(), c.second_code);
        EXPECT_EQ(response(), c.second);
        ack();
    }
}

TEST_F(CdromCommandTest, GetTDOfTheLeadOutGivesMinuteAndSecondOfTheSectorCount) {
    const std::string path = (dir_.path() / "long.iso").string();
    // 300,000 sectors plus the 150 of the first two seconds are 300,150, or 4,002 seconds: 66
    // minutes 42 seconds, returned as BCD 0x66 and 0x42.
    cd_write_sparse_image(path, 300000);
    cdrom_init(path.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    // Track numbers 0xAA and 0 both select the lead-out.
    for (uint8_t p : {uint8_t(0xAA), uint8_t(0x00)}) {
        command(0x14, {p});
        std::vector<uint8_t> bytes;
        EXPECT_EQ(next_interrupt(&bytes), 3);
        EXPECT_EQ(bytes, (Bytes{kMotor, 0x66, 0x42}));
        ack();
    }
    command(0x14, {0x05});
    std::vector<uint8_t> bytes;
    EXPECT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{kMotor, 0x00, 0x02})) << "a track the image lacks starts at LBA 0";
}

// A data track and an audio track from a cue sheet: the table of contents and Play by track or
// by Setloc position.
TEST_F(CdromCommandTest, TocCommandsAndPlayFollowTheTrackTable) {
    // Both track files must exist before mount() opens the cue sheet. The 20 data sectors put the
    // start of audio.bin at LBA 20, and its INDEX 01 lies 150 sectors further in, at LBA 170.
    dir_.write_file("data.bin", Bytes(20 * CD_RAW_SECTOR, 0));
    dir_.write_file("audio.bin", Bytes(200 * CD_RAW_SECTOR, 0));
    const std::string cue =
        "FILE \"data.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"audio.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:02:00\n";
    mount("disc.cue", Bytes(cue.begin(), cue.end()));
    Bytes bytes;
    command(0x13);
    ASSERT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{kMotor, 0x01, 0x02}));
    ack();
    command(0x14, {0x02});  // track 2 starts at LBA 170: 00:04:20
    ASSERT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{kMotor, 0x00, 0x04}));
    ack();
    command(0x03, {0x01});
    ASSERT_EQ(next_interrupt(&bytes), 5);
    EXPECT_EQ(bytes, (Bytes{0x03, 0x10})) << "track 1 holds data";
    ack();

    command(0x03, {0x02});
    ASSERT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{0x82}));
    ack();
    // Only 5,000 cycles have passed since Play, less than one sector period, so the position is
    // still the start of the track.
    EXPECT_EQ((std::vector<int32_t>{g_cd.cdda_playing, g_cd.cdda_track, g_cd.cdda_lba}),
              (std::vector<int32_t>{1, 2, 170}));
    command(0x11);
    ASSERT_EQ(next_interrupt(&bytes), 3);
    // Track and index, then the time within the track, then the absolute time: LBA 170 is sector 0
    // of track 2 and 00:04:20 on the disc.
    EXPECT_EQ(bytes, (Bytes{0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x04, 0x20}));
    ack();

    exchange(0x02, {0x00, 0x04, 0x30});  // LBA 180, inside track 2
    // Without a parameter Play starts at the Setloc position instead of a track's start.
    exchange(0x03);
    EXPECT_EQ(g_cd.cdda_lba, 180);
    command(0x11);
    ASSERT_EQ(next_interrupt(&bytes), 3);
    EXPECT_EQ(bytes, (Bytes{0x02, 0x01, 0x00, 0x00, 0x10, 0x00, 0x04, 0x30}));
    ack();

    exchange(0x02, {0x00, 0x02, 0x05});  // data track: the stream that runs goes on
    exchange(0x03);
    EXPECT_EQ(g_cd.cdda_lba, 180);
    EXPECT_EQ(g_cd.stat_reg, 0x82);
}

// Pause's second response comes later the further out the drive is reading.
TEST_F(CdromCommandTest, PauseWhileReadingWaitsByPositionAndSpeed) {
    const std::string path = (dir_.path() / "pause.iso").string();
    cd_write_sparse_image(path, 5000);
    struct Case {
        uint8_t mode;
        uint32_t delay;
    };
    for (const Case& pc : {Case{0x80, 1167180}, Case{0x00, 2334360}}) {
        SCOPED_TRACE(int(pc.mode));
        // disc_path_ is empty in this test, so the drive starts without a disc and the image is
        // mounted separately.
        reset_machine(false);
        cdrom_init(path.c_str());
        exchange(0x0E, {pc.mode});
        exchange(0x02, {0x01, 0x02, 0x00});  // LBA 4,500
        exchange(0x06);
        ASSERT_EQ(g_cd.reading, 1);
        const uint64_t t = now();
        command(0x09);
        std::vector<uint8_t> bytes;
        ASSERT_EQ(next_interrupt(&bytes), 3);
        EXPECT_EQ(bytes, (Bytes{kMotor})) << "reading bit cleared at once";
        ack();
        // Both delays exceed the time to the first sector at their speed, so the exact cycle also
        // shows that no INT1 slips in after Pause.
        ASSERT_EQ(run_to_irq(), t + pc.delay + kPresent);
        EXPECT_EQ(flag(), 2);
        EXPECT_EQ(g_cd.reading, 0);
        ack();
    }
}

TEST_F(CdromCommandTest, SetlocIsNearWithinSixteenSectorsOfTheLastSectorRead) {
    mount("near.iso", cd_cooked_image(64));
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x00});
    exchange(0x06);
    ASSERT_EQ(next_interrupt(), 1) << "sector at LBA 0";
    ack();
    // Pausing keeps the last delivered sector at LBA 0 while the Setloc distances are tried.
    exchange(0x09);
    EXPECT_EQ(next_interrupt(), 2);
    ack();
    ASSERT_EQ(cdrom_get_delivered_lba(), 0);
    // The limit is inclusive. Parameters are BCD, so 0x16 is frame 16, and 00:02:16 is 166 - 150 =
    // LBA 16.
    exchange(0x02, {0x00, 0x02, 0x16});
    EXPECT_EQ(g_cd.setloc_seek_far, 0) << "16 sectors";
    EXPECT_EQ(cdrom_get_setloc_lba(), 16);
    exchange(0x02, {0x00, 0x02, 0x17});
    EXPECT_EQ(g_cd.setloc_seek_far, 1) << "17 sectors";
    exchange(0x02, {0x00, 0x02});
    EXPECT_EQ(cdrom_get_setloc_lba(), 17) << "two parameters change nothing";
}

// A read running at the Setloc target goes on; a Setloc elsewhere restarts it there.
TEST_F(CdromCommandTest, ReadDuringAReadContinuesOrRestartsAtTheTarget) {
    mount("restart.iso", cd_cooked_image(64));
    exchange(0x0E, {0x80});
    exchange(0x02, {0x00, 0x02, 0x05});
    exchange(0x06);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    const int32_t delay = g_cd.read_delay;
    // LBA 5 is still the target and has just been delivered, so the next sector is 6. The
    // countdown only loses the cycles this exchange took; a restart would have reloaded it.
    EXPECT_EQ(exchange(0x06), 3);
    EXPECT_EQ(g_cd.read_sect, 6) << "not restarted";
    EXPECT_LT(g_cd.read_delay, delay);
    exchange(0x02, {0x00, 0x02, 0x20});
    exchange(0x06);
    EXPECT_EQ(g_cd.read_sect, 20);
    // The restart loads the full first-sector delay, and exchange() has already run 5,000 cycles
    // of it.
    EXPECT_EQ(g_cd.read_delay, int32_t(451584 - 5000));
}

TEST_F(CdromCommandTest, InitStopsTheReadAndKeepsModeAndFilter) {
    mount("init.iso", cd_cooked_image(16));
    exchange(0x0E, {0x88});
    exchange(0x0D, {0x03, 0x04});
    exchange(0x0B);
    exchange(0x06);
    // exchange() returns at the first response, so the checks below hold before Init's second
    // response, which the table puts at 131,072 cycles.
    exchange(0x0A);
    EXPECT_EQ(g_cd.reading, 0);
    EXPECT_EQ(g_cd.mode_reg, 0x88);
    EXPECT_EQ(g_cd.filter_file, 3);
    EXPECT_EQ(g_cd.filter_channel, 4);
    EXPECT_EQ(g_cd.cd_muted, 1);
}

}  // namespace
