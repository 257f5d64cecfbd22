// CD-ROM diagnostics: the register trace, command and sector histories, sector timing records and
// their statistics, the last-sector copy and the debug reinsert.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "disc/cdrom_state.h"
#include "disc/cdrom_trace.h"
#include "tests/disc/cdrom_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scripted_sched_host.h"

namespace {

class CdromTraceTest : public CdromHarness {
protected:
    // Reads from 00:02:10 and returns with ReadN's INT3 acknowledged, so the next interrupt is the
    // first sector's INT1. A failed ASSERT here leaves only this helper; the calling test goes on.
    void start_read(uint8_t mode) {
        ASSERT_EQ(exchange(0x0E, {mode}), 3);
        ASSERT_EQ(exchange(0x02, {0x00, 0x02, 0x10}), 3);
        command(0x06);
        ASSERT_EQ(next_interrupt(), 3);
        ack();
    }
    // The kinds of the trace entries from sequence `from` on.
    static std::string kinds_since(uint64_t from) {
        CdromTraceEntry* ring = nullptr;
        const uint64_t seq = cdrom_debug_get_trace(&ring);
        std::string out;
        // Sequence numbers run on while the ring wraps, so the result holds only if at most
        // CDROM_TRACE_ENTRIES entries were made since the starting one; older ones are
        // overwritten.
        for (uint64_t q = from; q < seq; q++) out += char(ring[q % CDROM_TRACE_ENTRIES].kind);
        return out;
    }
};

TEST_F(CdromTraceTest, RegisterTraceRecordsEveryEventInOrder) {
    CdromTraceEntry* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_trace(&ring), 1u);  // cdrom_init
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].value, 0u);  // no disc
    command(0x01);
    // Past the 5,000 cycles to the request, so the trace includes the raise.
    run(6000);
    // Bank select, command write, command run, interrupt code set, IRQ 2 raised.
    EXPECT_EQ(kinds_since(1), "WWCIF");
    // The ring has not wrapped, so the index equals the sequence number: 0 is the init, 1 the bank
    // select, 2 the command write, 3 the run, 4 the code and 5 the raise.
    const CdromTraceEntry& write = ring[2];
    EXPECT_EQ(write.address, uint32_t(CD_REG1));
    EXPECT_EQ(write.value, 0x01u);
    EXPECT_EQ(write.width, 1);
    EXPECT_EQ(ring[4].value, 3u);  // INT3
    EXPECT_EQ(ring[5].seq, 5u);
    // flag() goes through the registers itself and so adds two entries, a bank write and the read
    // of 0xE3.
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(kinds_since(6), "WR");
    EXPECT_EQ(ring[7].value, 0xE3u);

    cdrom_debug_clear_trace();
    EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
    // The pointer taken before the clear still shows the live ring, and its first entry is zeroed
    // along with the count.
    EXPECT_EQ(ring[0].kind, 0);
}

TEST_F(CdromTraceTest, CommandHistoryKeepsRunAndQueuedCommandsWithParameters) {
    mount("cmds.iso", cd_cooked_image(32));
    cdrom_debug_clear_command_history();
    command(0x02, {0x00, 0x02, 0x07});
    run_to_irq();
    command(0x0E, {0x80});  // waits: INT3 of Setloc is not acknowledged
    // The acknowledge runs the waiting Setmode, which then gets its second record: Q when written,
    // C when run. Two commands thus give three records.
    ack();
    run_to_irq();
    CdromCommandRecord* ring = nullptr;
    ASSERT_EQ(cdrom_debug_get_command_history(&ring), 3u);
    EXPECT_EQ(ring[0].kind, 'C');
    EXPECT_EQ(ring[0].cmd, 0x02);
    EXPECT_EQ(ring[0].param_count, 3);
    EXPECT_EQ(ring[0].params[2], 0x07);
    EXPECT_EQ(ring[1].kind, 'Q');
    EXPECT_EQ(ring[1].cmd, 0x0E);
    EXPECT_EQ(ring[1].irq_flag, 3);
    EXPECT_EQ(ring[2].kind, 'C');
    EXPECT_EQ(ring[2].cmd, 0x0E);
    // A record also holds the drive's seek target of the moment, here still the one Setloc left.
    EXPECT_EQ(ring[2].setloc_sect, 7);
    EXPECT_GT(ring[2].cycle, ring[0].cycle);
}

TEST_F(CdromTraceTest, SectorHistoryTimingRecordsAndStatistics) {
    mount("sectors.iso", cd_cooked_image(64));
    cdrom_timing_reset();
    char json[2048];
    ASSERT_GT(cdrom_timing_stats_json(json, sizeof json), 0);
    // The trailing comma ends the number, so a search for a count of 3 further down cannot match
    // 30.
    EXPECT_NE(std::string(json).find("\"data_sectors\":0,"), std::string::npos);
    EXPECT_NE(std::string(json).find("\"data_span_cycles\":0,"), std::string::npos);

    // Neither count need be 0 here, so the checks below use offsets from these two.
    const uint64_t sectors_before = cdrom_debug_get_sector_history(nullptr);
    const uint64_t timing_before = cdrom_timing_total();
    start_read(0x80);
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(next_interrupt(), 1);
        ack();
    }
    CdromSectorRecord* sectors = nullptr;
    ASSERT_EQ(cdrom_debug_get_sector_history(&sectors), sectors_before + 3);
    const CdromSectorRecord& first = sectors[sectors_before % CDROM_SECTOR_RECORDS];
    EXPECT_EQ(first.lba, 10);  // Setloc 00:02:10
    EXPECT_EQ(first.bytes, 2048u);
    EXPECT_EQ(first.entered_ring, 1);
    EXPECT_EQ(first.preview_length, 128);
    EXPECT_EQ(0, std::memcmp(first.preview, cd_fixture_user_data(10).data(), 128));

    ASSERT_EQ(cdrom_timing_total(), timing_before + 3);
    CdromTimingRecord r{};
    ASSERT_EQ(cdrom_timing_record(timing_before, &r), 1);
    EXPECT_EQ(r.lba, 10);
    EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_ARMED | CDROM_TIMING_EXPOSED);
    // The sector was delivered at the very cycle it was scheduled for and its INT1 was set at
    // once; the request follows the usual 5,000 cycles later.
    EXPECT_EQ(r.actual, r.scheduled);
    EXPECT_EQ(r.armed, r.actual);
    EXPECT_EQ(r.exposed - r.actual, 5000u);
    EXPECT_EQ(cdrom_timing_record(timing_before + 3, &r), 0);
    EXPECT_EQ(cdrom_timing_record(timing_before, nullptr), 0);

    const int n = cdrom_timing_stats_json(json, sizeof json);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, int(sizeof json));
    const std::string text(json);
    // In mode 0x80 a sector takes 225,792 cycles and the first arrives after two of those, hence
    // 451584. All three sectors fall in the first lateness bin, and their exposure delays average
    // 3 * 5000 / 3 = 5000.
    for (const char* key : {"\"stream_starts\":1,", "\"records\":3,", "\"data_sectors\":3,", "\"schedule_exact\":3,",
                            "\"late_bins\":[3,0,0,0,0]", "\"intc_exposed\":3,", "\"exposure_delay_avg\":5000,",
                            "\"read_start_count\":1,", "\"read_start_cycles\":451584,"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
    // The text starts with a member, not with an opening brace.
    EXPECT_EQ(text.find("\"stream_starts\""), 0u);
    EXPECT_NE(text.find("\"latency_upper_cycles\":"), std::string::npos);
    EXPECT_EQ(cdrom_timing_stats_json(nullptr, 10), 0);
    EXPECT_EQ(cdrom_timing_stats_json(json, 0), 0);
    // A short buffer gets a terminated prefix and the full length.
    char small[8];
    EXPECT_EQ(cdrom_timing_stats_json(small, sizeof small), n);
    EXPECT_EQ(std::strlen(small), 7u);
}

TEST_F(CdromTraceTest, LastSectorCopy) {
    mount("last.iso", cd_cooked_image(64));
    uint8_t dst[256];
    CdromLastSectorInfo info{};
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, dst, &info), 0);  // nothing read yet
    // The info is filled in even when nothing is copied; -1 marks that there is no sector.
    EXPECT_EQ(info.last_sector_lba, -1);
    start_read(0x80);
    ASSERT_EQ(next_interrupt(), 1);
    // 100 bytes from 2040 would run past the 2048-byte sector, so the copy stops after 2048 - 2040
    // = 8.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2040, 100, dst, &info), 8);
    EXPECT_EQ(0, std::memcmp(dst, cd_fixture_user_data(10).data() + 2040, 8));
    EXPECT_EQ(info.last_sector_size, 2048);
    // Only the debug copy has touched the sector so far, and it does not consume the read slot.
    EXPECT_EQ(info.read_slot_unread, 1u);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 100, dst, nullptr), 0);
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, &info), 0);
}

TEST_F(CdromTraceTest, DebugReinsertStopsTheDriveAndAnswersInt3) {
    mount("reinsert.iso", cd_cooked_image(64));
    start_read(0x80);
    ASSERT_EQ(next_interrupt(), 1);
    ack();
    const uint64_t t = now();
    debug_force_cd_reinsert();
    EXPECT_EQ(g_cd.reading, 0);
    EXPECT_EQ(g_cd.stat_reg, CDROM_STAT_MOTOR);
    EXPECT_EQ(run_to_irq(), t + 5000);
    EXPECT_EQ(flag(), 3);
    EXPECT_TRUE(response().empty());
    ack();
    // More than four sector periods of 225,792 cycles, so a drive still reading would have set
    // INT1 again.
    run(1000000);
    EXPECT_EQ(flag(), 0);  // no more sectors

    cdrom_init("");
    debug_force_cd_reinsert();
    EXPECT_EQ(g_cd.stat_reg, CDROM_STAT_SHELL_OPEN);
}

}  // namespace

namespace {

// A scripted upper layer for the bisect lines.
int s_bisect_active;
uint32_t bisect_tick(void) { return 321; }
int bisect_resim(void) { return 1; }
uint32_t bisect_csv(void) { return 4567; }
int bisect_active(void) { return s_bisect_active; }
// The table is positional: active, tick, resim, csv, which is not the order of the definitions
// above. The constants 321, 1 and 4567 come back as sim=, resim= and csv= in the printed lines.
const CdromBisectHooks kScriptedBisect = {bisect_active, bisect_tick, bisect_resim, bisect_csv};

// Takes the table out again when the test ends, also after a failed ASSERT, so that its hooks do
// not stay installed for later tests.
struct BisectHooksScope {
    BisectHooksScope() { cdrom_bisect_hooks_install(&kScriptedBisect); }
    ~BisectHooksScope() { cdrom_bisect_hooks_install(nullptr); }
};

}  // namespace

TEST_F(CdromTraceTest, BisectCommandLinesFollowTheUpperLayersQuery) {
    mount("bisect.iso", cd_cooked_image(32));
    // Without an installed table nothing is printed.
    EXPECT_EQ(capture_stderr([&] { command(0x01); run(6000); ack(); }), "");

    BisectHooksScope hooks;
    // An installed table is not enough: its active query must also answer nonzero.
    s_bisect_active = 0;
    EXPECT_EQ(capture_stderr([&] { command(0x01); run(6000); ack(); }), "");

    s_bisect_active = 1;
    // Each capture ends with the acknowledge, which lets the next command run at once instead of
    // being queued.
    const std::string setloc = capture_stderr([&] { command(0x02, {0x00, 0x02, 0x10}); run(6000); ack(); });
    EXPECT_NE(setloc.find("krovaneth: rb cd-cmd ISSUE sim=321 cyc="), std::string::npos) << setloc;
    EXPECT_NE(setloc.find(" csv=4567 cmd=02 n=3 params=00,02,10 stat="), std::string::npos) << setloc;
    EXPECT_NE(setloc.find(" seek=00:02:10 lba=10 "), std::string::npos) << setloc;
    // Setloc reports neither a track count nor a track position, so these fields show 0 and -1.
    EXPECT_NE(setloc.find(" tracks=0 td_lba=-1 resim=1\n"), std::string::npos) << setloc;

    // GetTN reports the track count, GetTD with a parameter its LBA (the lead-out: the sector count).
    const std::string tn = capture_stderr([&] { command(0x13); run(6000); ack(); });
    EXPECT_NE(tn.find("cmd=13 n=0 params=- "), std::string::npos) << tn;
    // Three response bytes: status, first track and last track.
    EXPECT_NE(tn.find(" rn=3 resp="), std::string::npos) << tn;
    EXPECT_NE(tn.find(" tracks=1 td_lba=-1 "), std::string::npos) << tn;
    const std::string td = capture_stderr([&] { command(0x14, {0xAA}); run(6000); ack(); });
    EXPECT_NE(td.find(" tracks=0 td_lba=32 "), std::string::npos) << td;

    // A command with a second response prints its DONE line when that response is delivered.
    const std::string pause = capture_stderr([&] {
        command(0x09);
        // A failed ASSERT leaves only the lambda; the text captured up to then is still checked
        // below.
        ASSERT_EQ(next_interrupt(), 3);
        ack();
        ASSERT_EQ(next_interrupt(), 2);
        ack();
    });
    EXPECT_NE(pause.find("krovaneth: rb cd-cmd ISSUE sim=321 "), std::string::npos) << pause;
    EXPECT_NE(pause.find("krovaneth: rb cd-cmd DONE sim=321 "), std::string::npos) << pause;
    EXPECT_NE(pause.find("cmd=09 n=0 params=- "), std::string::npos) << pause;
}

TEST_F(CdromTraceTest, ReadStartLineFollowsTheTraceSwitch) {
    struct Case {
        const char* value;
        bool line;
    };
    // Unset, 0 and empty switch the line off; 1 and a range such as 10-20 switch it on for this
    // read at LBA 10. The values change within one process, so a switch remembered from its first
    // use would fail here.
    for (const Case& c : {Case{nullptr, false}, Case{"0", false}, Case{"", false}, Case{"1", true},
                          Case{"10-20", true}}) {
        SCOPED_TRACE(env_case_name("PSX_RB_CD_BISECT", c.value));
        ScopedEnv cd("PSX_RB_CD_BISECT", c.value);
        mount("read.iso", cd_cooked_image(64));
        const std::string out = capture_stderr([&] { start_read(0x80); });
        // Both directions are checked: the line must also be absent when the switch is off.
        EXPECT_EQ(out.find("krovaneth: rb cd-bisect ReadN-arm cyc=") != std::string::npos, c.line) << out;
        if (c.line) EXPECT_NE(out.find(" mode=80 div=1 cmd=06 lba=10 seek=00:02:10 "), std::string::npos) << out;
    }
}
