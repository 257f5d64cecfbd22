// BIOS backends: the registry scans, activation, dispatch forwarding and the fixed answers of a
// build without compiled game text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/guest_cpu_context.h"
#include "core/bios_backend.h"
#include "core/bios_hle.h"
#include "tests/support/death_test_style.h"
#include "tests/support/test_backends.h"

namespace {

// Runs the registry lookups, activation and the two dispatch entry points against constant
// backends built from made-up image records, then compares the global BIOS state with those
// records. A recording backend pairs an image with an optional kernel-body table, and the
// dispatches that reach it are read back from a process-wide log, which the fixture clears around
// each of its tests. Tests that need an active backend activate one themselves. The setup-host
// test needs the opposite, a process where nothing was activated, and so makes its checks in a
// child process.
const PsxBiosImage kUserA{0x500, 0x8000, 0x10000, 0x00030000, 0xBFC0D000, 0x80000,
                          0x11111111, 0x22222222, "aa11", "scph-a", 0};
// Shares the id "scph-a" with kUserA but has other checksums, so a lookup by id shows which of two
// duplicates it returns.
const PsxBiosImage kUserASecond{0, 0, 0, 0, 0, 0x80000, 0x33333333, 0, "aa22", "scph-a", 0};
const PsxBiosImage kBundled{0, 0, 0, 0x00031000, 0xBFC0E000, 0x80000, 0x44444444, 0, "bb11", "openbios", 1};
const PsxBiosImage kBundledSecond{0, 0, 0, 0, 0, 0x80000, 0x55555555, 0, "bb22", "openbios-2", 1};
// The id is null, so a lookup by id has to step over this image, yet it is not bundled and still
// counts as selectable.
const PsxBiosImage kNoId{0, 0, 0, 0, 0, 0x80000, 0x66666666, 0, "cc11", nullptr, 0};

// The two tables differ in length as well as address, so a pointer or a count left over from the
// previous backend shows after a switch.
const PsxKernelBody kBodiesA[] = {{0x80000500, 0x80000500, 0x80000600}, {0x80000700, 0x80000700, 0x80000780}};
const PsxKernelBody kBodiesB[] = {{0x80001000, 0x80001000, 0x80001100}};

const PsxBiosBackend kBackendUserA = test_backend_recording(&kUserA, kBodiesA, 2);
const PsxBiosBackend kBackendUserASecond = test_backend_recording(&kUserASecond);
const PsxBiosBackend kBackendBundled = test_backend_recording(&kBundled, kBodiesB, 1);
const PsxBiosBackend kBackendBundledSecond = test_backend_recording(&kBundledSecond);
const PsxBiosBackend kBackendNoId = test_backend_recording(&kNoId);
// Carries a body table although it has no image: if a refused activation installed the bodies
// anyway, the kernel-body checks would see it.
const PsxBiosBackend kBackendImageless = test_backend_recording(nullptr, kBodiesB, 1);
// Has an image, so activation accepts it, but null pointers in place of everything a dispatch
// could be forwarded to.
const PsxBiosBackend kBackendNoEntries{&kUserA, nullptr, nullptr, nullptr, 0};

// Compares field by field, so a mismatch names the field and padding does not count. The two
// string fields are compared as pointers: the copied record is expected to share the strings of
// its source.
void expect_image_eq(const PsxBiosImage& got, const PsxBiosImage& want) {
    EXPECT_EQ(got.kbless_ram_lo, want.kbless_ram_lo);
    EXPECT_EQ(got.kbless_ram_hi, want.kbless_ram_hi);
    EXPECT_EQ(got.kbless_rom_off, want.kbless_rom_off);
    EXPECT_EQ(got.shell_entry_phys, want.shell_entry_phys);
    EXPECT_EQ(got.deliver_event_ret, want.deliver_event_ret);
    EXPECT_EQ(got.size, want.size);
    EXPECT_EQ(got.crc32, want.crc32);
    EXPECT_EQ(got.image_wordsum, want.image_wordsum);
    EXPECT_EQ(got.sha256, want.sha256);
    EXPECT_EQ(got.image_id, want.image_id);
    EXPECT_EQ(got.bundled, want.bundled);
}

// Fills every byte, padding included, so that two contexts can be compared with memcmp and a stray
// write of zero shows.
GuestCpuContext patterned_context(void) {
    GuestCpuContext ctx;
    std::memset(&ctx, 0xA5, sizeof ctx);
    return ctx;
}

class BiosBackendTest : public ::testing::Test {
protected:
    void SetUp() override { test_backend_clear_log(); }
    // Empties the registry because the entries a test registers sit in vectors local to that test.
    void TearDown() override {
        psx_bios_registry_set(nullptr, 0);
        test_backend_clear_log();
    }
};

// Nothing is ever activated in a fresh process, which is what the setup host is; a child process
// of this binary that runs only this test sees exactly that.
TEST(BiosSetupHost, FreshProcessHasNothingActiveAndDispatchIsInert) {
    // The threadsafe style starts the binary anew for the child. The fast style only forks, and
    // the child would inherit whatever earlier tests had activated.
    ScopedDeathTestStyle death_style("threadsafe");
    // Counts failures instead of using EXPECT macros, whose results in the child would not reach
    // the parent process.
    auto checks = []() -> int {
        int failures = 0;
        auto check = [&](bool ok, const char* what) {
            if (!ok) std::fprintf(stderr, "failed: %s\n", what), failures++;
        };
        const PsxBiosImage zero{};
        check(psx_bios_registry_count == 0, "registry empty");
        check(psx_bios_find("scph-a") == nullptr && psx_bios_find("") == nullptr, "find");
        check(psx_bios_bundled() == nullptr, "bundled");
        check(psx_bios_has_selectable() == 0, "has_selectable");
        check(psx_bios_active == nullptr, "nothing active");
        check(std::memcmp(&psx_bios_image, &zero, sizeof zero) == 0, "image record zero");
        check(psx_bios_kernel_bodies == nullptr && psx_bios_kernel_body_count == 0, "no body table");
        check(g_psx_bios_hle_hook == nullptr, "no HLE hook");
        GuestCpuContext ctx = patterned_context();
        const GuestCpuContext before = ctx;
        psx_dispatch(&ctx, 0xBFC00000);
        psx_dispatch_call(&ctx, 0x80010000, 0x80020000);
        check(std::memcmp(&ctx, &before, sizeof ctx) == 0, "context untouched");
        check(test_backend_log().empty(), "no backend entry ran");
        return failures;
    };
    // The exit status is the failure count, so 0 means that each check held. _Exit skips static
    // destructors and exit handlers, which could otherwise disturb the status.
    EXPECT_EXIT(std::_Exit(checks()), ::testing::ExitedWithCode(0), "");
}

struct RegistryCase {
    const char* name;
    std::vector<const PsxBiosBackend*> entries;
    // Pairs of an id to look up and the backend expected for it, null where nothing may match.
    std::vector<std::pair<const char*, const PsxBiosBackend*>> finds;
    const PsxBiosBackend* bundled;
    int has_selectable;
};

// In the mixed row "scph-a" must give entry 2, not its duplicate at entry 4, and the misses show
// that the whole id has to match, case and trailing space included. With every image bundled, the
// first one in registry order is the bundled one and nothing is selectable.
TEST_F(BiosBackendTest, RegistryScansSkipNullEntriesAndImagelessBackends) {
    const RegistryCase cases[] = {
        {"empty", {}, {{"scph-a", nullptr}, {"", nullptr}, {nullptr, nullptr}}, nullptr, 0},
        {"only null and image-less entries",
         {nullptr, &kBackendImageless, nullptr},
         {{"scph-a", nullptr}, {nullptr, nullptr}},
         nullptr,
         0},
        {"mixed, first match wins",
         {nullptr, &kBackendImageless, &kBackendUserA, &kBackendBundled, &kBackendUserASecond, &kBackendNoId},
         {{"scph-a", &kBackendUserA},
          {"openbios", &kBackendBundled},
          {"SCPH-A", nullptr},
          {"scph-a ", nullptr},
          {"scph", nullptr},
          {nullptr, nullptr}},
         &kBackendBundled,
         1},
        {"every image bundled",
         {&kBackendBundledSecond, nullptr, &kBackendBundled},
         {{"openbios", &kBackendBundled}, {"openbios-2", &kBackendBundledSecond}},
         &kBackendBundledSecond,
         0},
        {"only user images, one without an id",
         {&kBackendNoId, &kBackendUserA},
         {{"scph-a", &kBackendUserA}, {"openbios", nullptr}},
         nullptr,
         1},
    };
    for (const RegistryCase& c : cases) {
        SCOPED_TRACE(c.name);
        psx_bios_registry_set(c.entries.data(), uint32_t(c.entries.size()));
        for (const auto& [id, want] : c.finds) {
            SCOPED_TRACE(id ? std::string("find \"") + id + "\"" : std::string("find null"));
            EXPECT_EQ(psx_bios_find(id), want);
        }
        EXPECT_EQ(psx_bios_bundled(), c.bundled);
        EXPECT_EQ(psx_bios_has_selectable(), c.has_selectable);
    }
}

// A null array with a count of 5 must be stored as count 0, or the scans would read five entries
// through a null pointer.
TEST_F(BiosBackendTest, RegistryWithoutEntriesHasNoCount) {
    psx_bios_registry_set(nullptr, 5);
    EXPECT_EQ(psx_bios_registry_count, 0u);
    EXPECT_EQ(psx_bios_has_selectable(), 0);
}

// HLE is switched on under the first backend, so the zeros at the end show that activation turned
// it off and not that it was never on.
TEST_F(BiosBackendTest, ActivationCopiesImageInstallsBodiesAndTurnsHleOff) {
    ASSERT_EQ(psx_bios_activate(&kBackendUserA), 1);
    ASSERT_NE(psx_bios_hle_configure(1, 1), nullptr);
    ASSERT_TRUE(psx_bios_hle_enabled() && psx_bios_hle_boot_skip_enabled());

    // kBundled has both a shell entry and an event return address, so HLE being off afterwards is
    // not due to a missing anchor.
    ASSERT_EQ(psx_bios_activate(&kBackendBundled), 1);
    EXPECT_EQ(psx_bios_active, &kBackendBundled);
    EXPECT_NE(&psx_bios_image, &kBundled);
    expect_image_eq(psx_bios_image, kBundled);
    EXPECT_EQ(psx_bios_kernel_bodies, kBodiesB);
    EXPECT_EQ(psx_bios_kernel_body_count, 1u);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

// Each refusal must come before any state is touched: image copy, body table, active pointer and
// the HLE setting are all still those of kBackendUserA.
TEST_F(BiosBackendTest, RefusedActivationLeavesThePreviousBackend) {
    const std::pair<const char*, const PsxBiosBackend*> refused[] = {
        {"null backend", nullptr},
        {"backend without an image", &kBackendImageless},
    };
    ASSERT_EQ(psx_bios_activate(&kBackendUserA), 1);
    ASSERT_NE(psx_bios_hle_configure(1, 0), nullptr);
    for (const auto& [name, backend] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(psx_bios_activate(backend), 0);
        EXPECT_EQ(psx_bios_active, &kBackendUserA);
        expect_image_eq(psx_bios_image, kUserA);
        EXPECT_EQ(psx_bios_kernel_bodies, kBodiesA);
        EXPECT_EQ(psx_bios_kernel_body_count, 2u);
        EXPECT_EQ(psx_bios_hle_enabled(), 1);
    }
}

TEST_F(BiosBackendTest, DispatchForwardsToTheActiveBackend) {
    GuestCpuContext ctx = patterned_context();
    ASSERT_EQ(psx_bios_activate(&kBackendUserA), 1);
    psx_dispatch(&ctx, 0xBFC00000);
    psx_dispatch_call(&ctx, 0x80010000, 0x80020000);
    // Switching between two dispatches shows that the target is looked up at each call: the first
    // two log records belong to kBackendUserA, the third to kBackendBundled.
    ASSERT_EQ(psx_bios_activate(&kBackendBundled), 1);
    psx_dispatch(&ctx, 0x80030000);

    const std::vector<TestDispatchRecord>& log = test_backend_log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].kind, TestDispatchKind::Dispatch);
    EXPECT_EQ(log[0].backend, &kBackendUserA);
    EXPECT_EQ(log[0].ctx, &ctx);
    EXPECT_EQ(log[0].pc, 0xBFC00000u);
    EXPECT_EQ(log[1].kind, TestDispatchKind::Call);
    EXPECT_EQ(log[1].backend, &kBackendUserA);
    EXPECT_EQ(log[1].pc, 0x80010000u);
    EXPECT_EQ(log[1].return_pc, 0x80020000u);
    EXPECT_EQ(log[2].kind, TestDispatchKind::Dispatch);
    EXPECT_EQ(log[2].backend, &kBackendBundled);
    EXPECT_EQ(log[2].pc, 0x80030000u);
}

// Activation succeeds here, so the dispatch functions must cope with null entry points themselves
// and return without touching the context.
TEST_F(BiosBackendTest, ActiveBackendWithoutEntriesLeavesTheContextUntouched) {
    ASSERT_EQ(psx_bios_activate(&kBackendNoEntries), 1);
    GuestCpuContext ctx = patterned_context();
    const GuestCpuContext before = ctx;
    psx_dispatch(&ctx, 0xBFC00000);
    psx_dispatch_call(&ctx, 0x80010000, 0x80020000);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof ctx), 0);
}

}  // namespace
