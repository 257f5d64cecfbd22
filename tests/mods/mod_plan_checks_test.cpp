// Plan conflict checks: duplicates, guard conflicts, owned-byte collisions, plugin and overlay
// collisions, invalid writes and derived discs, with the exact texts and diagnostics.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mods/mod_plan_checks.h"
#include "mods/mod_resolution.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;
using Write = ModResolution::Write;

const ModPatchTarget kExe = ModPatchTarget::main_exe;
const ModPatchTarget kUser = ModPatchTarget::disc_user;

ModResolution::Overlay overlay(const std::string& package_id, const std::string& feature_id, ModPatchTarget target,
                               uint64_t offset, const std::string& data, const std::string& expected_sha256 = "") {
    ModResolution::Overlay o;
    o.target = target;
    o.offset = offset;
    o.data = hex(data);
    o.expected_sha256 = expected_sha256;
    o.package_id = package_id;
    o.feature_id = feature_id;
    return o;
}

TEST(ModPlanChecks, RangeTextNamesOneByte) {
    EXPECT_EQ(mod_byte_range_text(kUser, 40000), "disc_user:0x9c40-0x9c41");
    EXPECT_EQ(mod_byte_range_text(kExe, 0), "main_exe:0x0-0x1");
}

TEST(ModPlanChecks, WriteValidity) {
    struct Case {
        const char* name;
        Write write;
        bool valid;
    };
    const Case cases[] = {
        {"full", full_write("a", "f", kExe, 0, "0011", "2233"), true},
        {"empty guard", full_write("a", "f", kExe, 0, "", ""), false},
        {"replace of another length", full_write("a", "f", kExe, 0, "0011", "22"), false},
        {"neither replace nor fields", full_write("a", "f", kExe, 0, "0011", ""), false},
        {"both replace and fields",
         [] {
             Write w = sparse_write("a", "f", kExe, 0, "0011", {{0, "ff"}});
             w.replace = hex("2233");
             return w;
         }(),
         false},
        {"fields that touch", sparse_write("a", "f", kExe, 0, "00112233", {{0, "ffff"}, {2, "ee"}}), true},
        {"second field starts inside the first", sparse_write("a", "f", kExe, 0, "00112233", {{0, "ffff"}, {1, "ee"}}),
         false},
        {"field ends at the guard's end", sparse_write("a", "f", kExe, 0, "00112233", {{2, "ffff"}}), true},
        {"field ends one byte beyond", sparse_write("a", "f", kExe, 0, "00112233", {{3, "ffff"}}), false},
        {"empty field", sparse_write("a", "f", kExe, 0, "00112233", {{1, ""}}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_write_valid(c.write), c.valid) << c.name;

    ModResolution plan;
    plan.writes = {cases[1].write, cases[4].write, cases[0].write};
    check_plan_conflicts(&plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"a/f: resolver emitted invalid write", "a/f: resolver emitted invalid write"}));
    EXPECT_TRUE(plan.diagnostics.empty());
    ASSERT_EQ(plan.writes.size(), 1u);
}

TEST(ModPlanChecks, IdenticalWritesAreKeptOnce) {
    ModResolution plan;
    plan.writes = {full_write("a", "f", kExe, 0x100, "0011", "2233"), full_write("b", "g", kExe, 0x100, "0011", "2233"),
                   full_write("b", "g", kUser, 0x100, "0011", "4455")};
    check_plan_conflicts(&plan);
    EXPECT_TRUE(plan.errors.empty());
    ASSERT_EQ(plan.writes.size(), 2u);
    EXPECT_EQ(plan.writes[0].package_id, "a");
    EXPECT_EQ(plan.writes[1].target, kUser);  // another target never collides
}

TEST(ModPlanChecks, GuardConflictNamesTheFirstDifferingByte) {
    ModResolution plan;
    plan.writes = {full_write("a", "f", kExe, 256, "00112233", "00112233ff"),  // invalid: dropped first
                   full_write("a", "f", kExe, 256, "00112233", "ff112233"),
                   full_write("b", "g", kExe, 258, "2234aabb", "22345566")};
    check_plan_conflicts(&plan);
    ASSERT_EQ(plan.errors.size(), 2u);
    EXPECT_EQ(plan.errors[1], "b/g has an incompatible guard at main_exe:0x103-0x104 with a/f");
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    const ModResolution::Diagnostic& d = plan.diagnostics[0];
    EXPECT_EQ(d.message, plan.errors[1]);
    EXPECT_EQ(d.resource, "main_exe:0x103-0x104");
    EXPECT_EQ(d.package_id, "b");
    EXPECT_EQ(d.feature_id, "g");
    EXPECT_EQ(d.other_package_id, "a");
    EXPECT_EQ(d.other_feature_id, "f");
    EXPECT_EQ(plan.writes.size(), 1u);
}

TEST(ModPlanChecks, OwnedBytesCollideOnlyWhereTheyDisagree) {
    // Guards agree and overlap; replaced bytes overlap with equal values: both kept.
    ModResolution agree;
    agree.writes = {full_write("a", "f", kExe, 0, "00112233", "ff112233"), full_write("b", "g", kExe, 0, "0011", "ff11")};
    check_plan_conflicts(&agree);
    EXPECT_TRUE(agree.errors.empty());
    EXPECT_EQ(agree.writes.size(), 2u);

    // A sparse field that does not touch a byte the other write replaces differently.
    ModResolution apart;
    apart.writes = {full_write("a", "f", kExe, 0, "0011", "ee11"),
                    sparse_write("b", "g", kExe, 0, "00112233", {{2, "aa"}})};
    check_plan_conflicts(&apart);
    EXPECT_TRUE(apart.errors.empty());
    EXPECT_EQ(apart.writes.size(), 2u);

    // A different new byte at address 1.
    ModResolution clash;
    clash.writes = {full_write("a", "f", kExe, 0, "00112233", "00ee2233"),
                    sparse_write("b", "g", kExe, 0, "00112233", {{1, "dd"}})};
    check_plan_conflicts(&clash);
    EXPECT_EQ(clash.errors, std::vector<std::string>{"b/g collides at main_exe:0x1-0x2 with a/f"});
    ASSERT_EQ(clash.diagnostics.size(), 1u);
    EXPECT_EQ(clash.diagnostics[0].resource, "main_exe:0x1-0x2");
    EXPECT_EQ(clash.writes.size(), 1u);
}

// Writes are compared only where their bytes overlap, but with every accepted earlier write there,
// whatever the address order: a long write far below still meets a later short one beyond
// writes that ended between them, a rejected write decides nothing, and the report names the
// first accepted write in plan order.
TEST(ModPlanChecks, EveryAcceptedEarlierOverlapDecidesWhateverTheAddressOrder) {
    const std::string stock(64, '0');  // 32 zero bytes
    const auto ones = [](size_t bytes) { return std::string(2 * bytes, '1'); };
    ModResolution plan;
    plan.writes = {
        full_write("short", "f", kExe, 0x108, "0000", ones(2)),              // 1: accepted
        full_write("long", "f", kExe, 0x100, stock, ones(32)),                // 2: agrees with 1
        full_write("other", "f", kExe, 0x104, "0000", "1111"),                // 3: agrees with 2
        full_write("clash", "f", kExe, 0x11C, "00000000", "11112222"),         // 4: collides with 2 at 0x11E
        full_write("after", "f", kExe, 0x11E, "0000", "2222"),                // 5: 4 was refused: 2 decides
        full_write("far", "f", kExe, 0x50000, "00", "33"),                    // 6: alone
        full_write("elsewhere", "f", kUser, 0x100, "00", "44"),               // 7: another target
        full_write("twice", "f", kExe, 0x100, "0000", "2222"),                // 8: collides with 2 first
    };
    check_plan_conflicts(&plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"clash/f collides at main_exe:0x11e-0x11f with long/f",
                                                     "after/f collides at main_exe:0x11e-0x11f with long/f",
                                                     "twice/f collides at main_exe:0x100-0x101 with long/f"}));
    std::vector<std::string> kept;
    for (const Write& w : plan.writes) kept.push_back(w.package_id);
    EXPECT_EQ(kept, (std::vector<std::string>{"short", "long", "other", "far", "elsewhere"}));
}

TEST(ModPlanChecks, PluginCollisionPutsTheLaterSideFirst) {
    ModResolution plan;
    plan.plugins = {{"p", "pk", "f1"}, {"p", "pk", "f2"}, {"p", "pk", "f1"}, {"q", "pk", "f2"}};
    check_plan_conflicts(&plan);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"pk/f2 collides at plugin:p with pk/f1"});
    ASSERT_EQ(plan.diagnostics.size(), 1u);
    EXPECT_EQ(plan.diagnostics[0].resource, "plugin:p");
    EXPECT_EQ(plan.diagnostics[0].feature_id, "f2");
    EXPECT_EQ(plan.diagnostics[0].other_feature_id, "f1");
    ASSERT_EQ(plan.plugins.size(), 2u);  // the repeat of f1 is dropped silently
    EXPECT_EQ(plan.plugins[1].id, "q");
}

TEST(ModPlanChecks, OverlaysAgainstWritesAndOverlays) {
    ModResolution plan;
    plan.writes = {full_write("w", "f", kUser, 40000, "00", "7f")};
    plan.overlays = {
        overlay("a", "f", kUser, 39999, "017f02"),              // same byte value over the write: kept
        overlay("b", "g", kUser, 39998, "0000ee"),              // other value at 40000: collides with the write
        overlay("c", "h", kUser, 39999, "017f02", "e1"),        // same payload, other expected digest: kept
        overlay("d", "i", kUser, 39999, "017f02", "e1"),        // exact duplicate of c: dropped silently
        overlay("e", "j", kUser, 40001, "0303"),                // disagrees with a at 40001
        overlay("f", "k", ModPatchTarget::disc_raw, 40000, "55"),  // other target
    };
    check_plan_conflicts(&plan);
    EXPECT_EQ(plan.errors, (std::vector<std::string>{"b/g collides at disc_user:0x9c40-0x9c41 with w/f",
                                                     "e/j collides at disc_user:0x9c41-0x9c42 with a/f"}));
    ASSERT_EQ(plan.overlays.size(), 3u);
    EXPECT_EQ(plan.overlays[0].package_id, "a");
    EXPECT_EQ(plan.overlays[1].package_id, "c");
    EXPECT_EQ(plan.overlays[2].package_id, "f");
}

TEST(ModPlanChecks, MoreThanOneDerivedDisc) {
    ModResolution plan;
    plan.derived_discs = {{"vcdiff", "x", "", 1, "", "a"}, {"vcdiff", "y", "", 1, "", "b"}};
    check_plan_conflicts(&plan);
    EXPECT_EQ(plan.errors, std::vector<std::string>{"more than one derived-disc provider is active: a, b"});
    EXPECT_TRUE(plan.diagnostics.empty());
    EXPECT_EQ(plan.derived_discs.size(), 2u);
}

}  // namespace
