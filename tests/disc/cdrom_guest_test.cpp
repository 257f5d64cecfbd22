// A guest CD-ROM driver booted by the test ROM reads three sectors through the banked registers,
// INT1 and DMA channel 3 (tests/guest/cdrom_read.s); the sector schedule is checked from the root
// counter values the program kept.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codecache/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "disc/cdrom.h"
#include "tests/support/cd_image_writer.h"
#include "tests/support/guest_files.h"
#include "tests/support/guest_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/test_rom/test_rom_backend.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// What the program leaves (see tests/guest/cdrom_read.s).
constexpr uint32_t kResults = 0x80100000;
// The three sectors lie back to back, 0x800 bytes each.
constexpr uint32_t kSectors = 0x80110000;
constexpr uint32_t kFirstLba = 16;  // Setloc 00:02:16
// At 8 cycles a tick, the longest interval expected below is 57,073 ticks, which still fits in 16
// bits.
constexpr uint32_t kTickCycles = 8;
constexpr uint32_t kPollSlackTicks = 64;  // polling and counter granularity

// The counter has 16 bits, so the mask undoes one wrap: from 0xFF00 to 0x0100 is 0x200 ticks.
// Intervals of 65,536 ticks or more would come out too short.
uint32_t ticks_between(uint32_t from, uint32_t to) { return (to - from) & 0xFFFF; }

TEST(CdromGuestTest, DriverReadsSectorsByInt1AndDmaAtDoubleSpeed) {
    std::string error;
    ASSERT_TRUE(test_rom_machine_init(&error)) << error;
    TempDir dir;
    const std::string disc = dir.write_file("disc.bin", cd_raw_image(64)).string();
    cdrom_init(disc.c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    const auto exe = Krovaneth::PS1ExeParser::parse_file(guest_artefact_path("cdrom_read.exe"), &error);
    ASSERT_TRUE(exe.has_value()) << error;
    ASSERT_TRUE(test_rom_load_exe(*exe, &error)) << error;
    GuestCpuContext ctx{};
    // The frames must cover at least the 908,168 cycles from ReadN to the third sector.
    test_rom_run_frames(&ctx, 6);
    psx_bios_registry_set(nullptr, 0);

    // Without the marker the program did not get as far as reporting, and the words read below
    // would mean nothing.
    ASSERT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK), GUEST_SELFTEST_MARKER);
    EXPECT_EQ(guest_runner_word(GUEST_SELFTEST_BLOCK + 4), GUEST_SELFTEST_PASS)
        << "failed at step " << guest_runner_word(kResults + 0x14) << ", status " << std::hex
        << guest_runner_word(kResults + 0x10);

    const uint32_t read_n = guest_runner_word(kResults);
    uint32_t previous = read_n;
    for (uint32_t k = 0; k < 3; k++) {
        const uint32_t seen = guest_runner_word(kResults + 4 + 4 * k);
        // The first sector takes 456,584 cycles or 57,073 ticks, the later ones 28,224 ticks each.
        const uint32_t expect = k == 0 ? (451584 + 5000) / kTickCycles : 225792 / kTickCycles;
        const uint32_t ticks = ticks_between(previous, seen);
        EXPECT_GE(ticks, expect - kPollSlackTicks) << "INT1 " << k;
        EXPECT_LE(ticks, expect + kPollSlackTicks) << "INT1 " << k;
        // Measuring from the previous INT1 keeps polling delays from adding up.
        previous = seen;
    }
    for (uint32_t k = 0; k < 3; k++) {
        const std::vector<uint8_t> data = cd_fixture_user_data(kFirstLba + k);
        for (uint32_t i = 0; i < 512; i++) {
            // Guest words are little-endian, so the first byte of the sector is the lowest; 512
            // words make up 2,048 bytes.
            const uint32_t word = uint32_t(data[4 * i]) | uint32_t(data[4 * i + 1]) << 8 |
                                  uint32_t(data[4 * i + 2]) << 16 | uint32_t(data[4 * i + 3]) << 24;
            ASSERT_EQ(guest_runner_word(kSectors + 0x800 * k + 4 * i), word) << "sector " << k << " word " << i;
        }
    }
    // LBA 18 is the third sector, so the drive delivered nothing after it.
    EXPECT_EQ(cdrom_get_delivered_lba(), int32_t(kFirstLba + 2));
}

}  // namespace
