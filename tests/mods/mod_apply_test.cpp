// Plan application: executable writes at the entry point through the interpreter's dispatch
// note, reapplication after a restore through the savestate notification, and disc patches on
// sectors the CD-ROM controller reads from a raw image (commands, ring and data transfer as the
// machine drives them). Plans come from a store on disk through a real commit.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/diag_hooks.h"
#include "base/guest_peek.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "state/state_frontend_hooks.h"
#include "tests/disc/cdrom_harness.h"
#include "tests/mods/mod_runtime_fixtures.h"

namespace {

using namespace mod_runtime_fixtures;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEntry = 0x80010000;
constexpr uint32_t kPlain = 0x80010010;   // a whole-range write: 11 22 33 44 -> aa bb cc dd
constexpr uint32_t kSparse = 0x80010020;  // a guarded span of 8 with fields at 2 and 5

uint8_t* ram() { return g_guest_peek->ram(); }
Bytes peek(uint32_t address, size_t n) {
    const uint8_t* p = ram() + (address & 0x1FFFFF);
    return Bytes(p, p + n);
}
void poke(uint32_t address, const Bytes& bytes) { std::memcpy(ram() + (address & 0x1FFFFF), bytes.data(), bytes.size()); }

const Bytes kPlainStock = {0x11, 0x22, 0x33, 0x44};
const Bytes kSparseStock = {1, 2, 3, 4, 5, 6, 7, 8};
const Bytes kPlainPlanned = {0xAA, 0xBB, 0xCC, 0xDD};
const Bytes kSparsePlanned = {1, 2, 0xEE, 4, 5, 0xFF, 7, 8};

std::string main_patch(uint32_t address, const std::string& expected, const std::string& form) {
    return "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
           "\nexpected = \"" + expected + "\"\n" + form;
}

class ModEntryPoint : public ::testing::Test, protected ModRuntimeStore {
protected:
    GuestCpuContext ctx_{};

    void SetUp() override {
        memory_init(dir.write_file("bios.bin", Bytes(512 * 1024)).c_str());
        std::memset(ram(), 0, 0x200000);
        dirty_ram_reset_for_boot();
        poke(kPlain, kPlainStock);
        poke(kSparse, kSparseStock);
        package("ex", target() + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                          main_patch(kPlain, "11223344", "replace = \"aabbccdd\"\n") +
                          main_patch(kSparse, "0102030405060708",
                                     "fields = [{offset = 2, replace = \"ee\"}, {offset = 5, replace = \"ff\"}]\n"));
        ASSERT_EQ(initialize_and_commit(kEntry), "");
    }
    // The interpreter's note of one dispatch, as the machine makes it.
    void dispatch(uint32_t pc) { g_diag_hooks->fntrace_maybe_mark_game_started(&ctx_, pc); }
    void restored() { g_state_frontend_hooks->on_savestate_loaded(); }
    const std::string& fingerprint() const { return mod_runtime_fingerprint(); }
};

TEST_F(ModEntryPoint, MatchingGuardsApplyEveryWriteAtTheEntryPoint) {
    testing::internal::CaptureStdout();
    dispatch(kEntry + 4);
    EXPECT_EQ(peek(kPlain, 4), kPlainStock) << "not the entry point";
    EXPECT_EQ(dirty_ram_is_dirty(kPlain & 0x1FFFFF), 0);
    dispatch(kEntry & 0x1FFFFFFF);  // the KUSEG alias of the entry
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: applied mod plan " + fingerprint() + "\n");
    EXPECT_EQ(peek(kPlain, 4), kPlainPlanned);
    EXPECT_EQ(peek(kSparse, 8), kSparsePlanned);
    EXPECT_EQ(dirty_ram_is_dirty(kPlain & 0x1FFFFF), 1) << "written code is interpreted";

    // Once applied, later dispatches of the entry change nothing.
    poke(kPlain, kPlainStock);
    testing::internal::CaptureStdout();
    dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(peek(kPlain, 4), kPlainStock);
}

TEST_F(ModEntryPoint, AGuardDifferingInItsLastByteRefusesThePlan) {
    poke(kSparse + 7, {0x09});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: mod plan " + fingerprint() +
                  " rejected at 0x80010027 (expected-byte guard failed; booting unmodified)\n");
    EXPECT_EQ(peek(kPlain, 4), kPlainStock);
    EXPECT_EQ(peek(kSparse, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 9}));

    // After the rejection, restores change nothing and say nothing.
    poke(kSparse + 7, {0x08});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    restored();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(peek(kPlain, 4), kPlainStock);
}

TEST_F(ModEntryPoint, AStateSavedAfterApplyIsReappliedWhenRestoredBeforeTheEntryPoint) {
    testing::internal::CaptureStdout();
    dispatch(kEntry);
    testing::internal::GetCapturedStdout();
    const Bytes saved = peek(kPlain, 0x20);  // RAM as a state taken now holds it

    // A new run: the same plan committed again (the entry-point step re-armed), then that state
    // restored before the entry point is reached.
    ASSERT_EQ(initialize_and_commit(kEntry), "");
    poke(kPlain, saved);
    testing::internal::CaptureStdout();
    restored();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: reapplied mod plan " + fingerprint() + " after savestate restore\n");
    EXPECT_EQ(peek(kSparse, 8), kSparsePlanned);
    testing::internal::CaptureStdout();
    dispatch(kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the restore finished the entry-point step";

    // Applied already: a later restore reapplies without checking.
    poke(kPlain, {0, 0, 0, 0});
    testing::internal::CaptureStdout();
    restored();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: reapplied mod plan " + fingerprint() + " after savestate restore\n");
    EXPECT_EQ(peek(kPlain, 4), kPlainPlanned);

    // Re-armed again, a state holding a byte that is neither stock nor planned is refused, and
    // the next restore checks again.
    ASSERT_EQ(initialize_and_commit(kEntry), "");
    poke(kPlain, saved);
    poke(kSparse + 5, {0x42});
    testing::internal::CaptureStderr();
    restored();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: mod plan " + fingerprint() +
                  " rejected after savestate restore at 0x80010025 (expected-byte guard failed)\n");
    EXPECT_EQ(peek(kPlain, 4), kPlainPlanned);
    EXPECT_EQ(peek(kSparse + 5, 1), Bytes{0x42});
    poke(kSparse + 5, {0x06});
    testing::internal::CaptureStdout();
    restored();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "krovaneth: reapplied mod plan " + fingerprint() + " after savestate restore\n");
}

TEST(ModEntryPointDiscOnly, APlanWithDiscWritesOnlyStillReportsAtTheEntryPoint) {
    ModRuntimeStore store;
    const uint8_t* at = store.stock.data() + 100;
    store.package("d", store.target() + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                           "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 100\nexpected = \"" +
                           hex_of(at, 2) + "\"\nreplace = \"0000\"\n");
    ASSERT_EQ(store.initialize_and_commit(kEntry), "");
    GuestCpuContext ctx{};
    testing::internal::CaptureStdout();
    g_diag_hooks->fntrace_maybe_mark_game_started(&ctx, kEntry);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: applied mod plan " + mod_runtime_fingerprint() + "\n");
    EXPECT_TRUE(mod_runtime_state().applied);
    testing::internal::CaptureStdout();
    g_state_frontend_hooks->on_savestate_loaded();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

/* Disc patches on sectors read through the CD-ROM controller. */

constexpr uint32_t kDiscSectors = 24;
constexpr uint32_t kForm1 = 18, kOverlaid = 19, kForm2 = 20, kBadGuard = 21;
constexpr uint32_t kRaw = 2352, kUser = 2048;
constexpr uint8_t kModeUser = 0x80, kModeWhole = 0xA0;  // double speed; 2,048 bytes or the whole sector

class ModDiscPatches : public CdromHarness {
protected:
    ModRuntimeStore store{kDiscSectors};
    std::string image_path;

    void SetUp() override {
        CdromHarness::SetUp();
        cd_raw_set_subheader(store.stock, kForm2, 1, 0, 0x28, 0);  // data, Form 2
        image_path = store.dir.write_file("disc.bin", store.stock).string();
        memory_init(store.dir.write_file("bios.bin", Bytes(512 * 1024)).c_str());
        std::memset(g_guest_peek->ram(), 0, 0x200000);
    }

    // A feature-style package of disc changes (and one executable write at kPlain).
    void commit(const std::string& changes) {
        poke(kPlain, kPlainStock);
        store.package("disc", store.target() + "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n" +
                                  main_patch(kPlain, "11223344", "replace = \"aabbccdd\"\n") + changes);
        ASSERT_EQ(store.initialize_and_commit(kEntry), "");
        GuestCpuContext ctx{};
        testing::internal::CaptureStdout();
        g_diag_hooks->fntrace_maybe_mark_game_started(&ctx, kEntry);
        testing::internal::GetCapturedStdout();
    }
    std::string write_patch(const char* target, uint64_t offset, const std::string& expected,
                            const std::string& replace) const {
        return "[[patch]]\nfeature = \"f\"\ntarget = \"" + std::string(target) + "\"\noffset = " +
               std::to_string(offset) + "\nexpected = \"" + expected + "\"\nreplace = \"" + replace + "\"\n";
    }
    std::string stock_hex(uint64_t raw_offset, size_t n) const { return hex_of(store.stock.data() + raw_offset, n); }
    static uint64_t user_in_raw(uint32_t lba, uint32_t offset) { return uint64_t(lba) * kRaw + 24 + offset; }

    // Mounts the image afresh and reads one sector through Setmode, Setloc, ReadN and the data
    // FIFO; the bytes the controller delivers (2,048 user bytes, or the sector from its header).
    Bytes read_sector(uint32_t lba, uint8_t mode) {
        cdrom_init(image_path.c_str());
        EXPECT_EQ(cdrom_has_disc(), 1);
        const uint32_t f = lba + 150;
        auto bcd = [](uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); };
        EXPECT_EQ(exchange(0x0E, {mode}), 3);
        EXPECT_EQ(exchange(0x02, {bcd(f / 75 / 60), bcd(f / 75 % 60), bcd(f % 75)}), 3);
        command(0x06);
        EXPECT_EQ(next_interrupt(), 3);
        ack();
        EXPECT_EQ(next_interrupt(), 1);
        ack();
        request_data(true);
        Bytes out;
        const size_t n = mode == kModeWhole ? kRaw - 12 : kUser;
        for (size_t i = 0; i < n; i++) out.push_back(uint8_t(cdrom_read(CD_REG2)));
        request_data(false);
        return out;
    }
    // The stock bytes the controller delivers for a sector in the same mode.
    Bytes stock_sector(uint32_t lba, uint8_t mode) const {
        const uint64_t from = uint64_t(lba) * kRaw + (mode == kModeWhole ? 12 : 24);
        return Bytes(store.stock.begin() + from, store.stock.begin() + from + (mode == kModeWhole ? kRaw - 12 : kUser));
    }
};

TEST_F(ModDiscPatches, SectorsGetTheirSpacesPatches) {
    const Bytes payload(200, 0x5C);
    mod_store_fixtures::write_text(store.root / "packages/disc/1.0.0/o.bin", std::string(payload.begin(), payload.end()));
    const uint64_t overlay_at = uint64_t(kOverlaid) * kUser - 100;  // 100 bytes before the sector
    commit(write_patch("disc_raw", uint64_t(kForm1) * kRaw + 30, stock_hex(kForm1 * kRaw + 30, 2), "a1a2") +
           write_patch("disc_user", uint64_t(kForm1) * kUser + 500, stock_hex(user_in_raw(kForm1, 500), 2), "b1b2") +
           write_patch("disc_raw", uint64_t(kForm2) * kRaw + 40, stock_hex(kForm2 * kRaw + 40, 1), "c1") +
           write_patch("disc_user", uint64_t(kForm2) * kUser + 600, stock_hex(user_in_raw(kForm2, 600), 1), "d1") +
           "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " + std::to_string(overlay_at) +
           "\nfile = \"o.bin\"\nsha256 = \"" + sha_of(payload) + "\"\n");

    // Before start-up switches patching on (while the disc is identified), sectors pass as read.
    EXPECT_EQ(read_sector(kForm1, kModeUser), stock_sector(kForm1, kModeUser));
    mod_runtime_enable_disc_patches();

    // Form 1: the raw write, then the user write in the user-data pass.
    Bytes want = stock_sector(kForm1, kModeUser);
    want[30 - 24] = 0xA1;
    want[31 - 24] = 0xA2;
    want[500] = 0xB1;
    want[501] = 0xB2;
    std::fill(want.end() - 100, want.end(), 0x5C);  // the overlay's first 100 bytes
    EXPECT_EQ(read_sector(kForm1, kModeUser), want);

    // The overlay's share of the next sector only.
    want = stock_sector(kOverlaid, kModeUser);
    std::fill(want.begin(), want.begin() + 100, 0x5C);
    EXPECT_EQ(read_sector(kOverlaid, kModeUser), want);

    // Form 2: raw patches only.
    want = stock_sector(kForm2, kModeWhole);
    want[40 - 12] = 0xC1;
    EXPECT_EQ(read_sector(kForm2, kModeWhole), want);
}

TEST_F(ModDiscPatches, ADiscGuardFailureStopsAllLaterSectorPatchesOnce) {
    Bytes wrong = {uint8_t(store.stock[user_in_raw(kBadGuard, 8)] ^ 0xFF)};
    commit(write_patch("disc_raw", uint64_t(kForm1) * kRaw + 30, stock_hex(kForm1 * kRaw + 30, 2), "a1a2") +
           write_patch("disc_user", uint64_t(kBadGuard) * kUser + 7,
                       stock_hex(user_in_raw(kBadGuard, 7), 1) + hex_of(wrong.data(), 1), "e1e2"));
    mod_runtime_enable_disc_patches();
    EXPECT_NE(read_sector(kForm1, kModeUser), stock_sector(kForm1, kModeUser));

    testing::internal::CaptureStderr();
    EXPECT_EQ(read_sector(kBadGuard, kModeUser), stock_sector(kBadGuard, kModeUser));
    EXPECT_EQ(read_sector(kBadGuard, kModeUser), stock_sector(kBadGuard, kModeUser));
    EXPECT_EQ(read_sector(kForm1, kModeUser), stock_sector(kForm1, kModeUser)) << "another LBA, unpatched too";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "krovaneth: disc mod plan " + mod_runtime_fingerprint() + " rejected at LBA " +
                  std::to_string(kBadGuard) + "+7 (expected-byte guard failed; disc overlay disabled)\n");
    EXPECT_EQ(peek(kPlain, 4), kPlainPlanned) << "memory writes stay";
}

}  // namespace
