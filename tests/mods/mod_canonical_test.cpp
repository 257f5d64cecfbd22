// Canonical plan text and fingerprint: the exact text of known plans, and what changes it.
#include <gtest/gtest.h>

#include <string>

#include "mods/mod_canonical.h"
#include "mods/mod_resolution.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

TEST(ModCanonical, HexAndDigests) {
    // Each byte becomes two lowercase digits, so 0 keeps its leading zero: 171 is ab and 16 is 10.
    EXPECT_EQ(hex_bytes({0, 171, 16}), "00ab10");
    EXPECT_EQ(hex_bytes({}), "");
    EXPECT_EQ(fingerprint_text(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(fingerprint_text("source_disc=\n"), "21030b12b8aebc0d759d56d37deff28f08b576762138d3cd6e28de73cd65c87b");
}

TEST(ModCanonical, WithoutPackagesOnlyTheSourceDisc) {
    EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {}, "abc"), "source_disc=abc\n");
    EXPECT_EQ(canonical_resolution({}, {}, {}, {}, {}, {}, {}, ""), "source_disc=\n");

    // The resolver fingerprints an empty store by that one line.
    ModPackageManager manager;
    const ModResolution plan = manager.resolve("GAME-00001", "", "abc");
    EXPECT_TRUE(plan.ok);
    EXPECT_TRUE(plan.errors.empty());
    EXPECT_TRUE(plan.packages.empty() && plan.writes.empty() && plan.overlays.empty() && plan.plugins.empty());
    EXPECT_EQ(plan.fingerprint, "6d1de78484b8d0238b6a82a044d836255d0be06150d737a512ade1bd45b6bf4d");
}

TEST(ModCanonical, TheLegacyExampleByteForByte) {
    ModPackage p = legacy_package("p", "1.0.0");
    // The default is 1 and the selection below is 3, so speed=3 in the text shows that the
    // selected value is written, not the default.
    p.options = {integer_option("legacy", "speed", 0, 9, 1, 1)};
    ModSelectionMap selections;
    selections["p"].enabled = true;
    selections["p"].values["speed"] = "3";
    const std::string text = canonical_resolution(
        {&p}, selections, {full_write("p", "legacy", ModPatchTarget::main_exe, 0x100, "01", "03")}, {}, {}, {}, {}, "D");
    // Addresses print in hex without a prefix, so 0x100 becomes 100; then come the expected bytes,
    // the replacement, the package and the feature.
    EXPECT_EQ(text,
              "source_disc=D\n"
              "p@1.0.0\n"
              "feature:legacy=enabled\n"
              "feature:legacy:speed=3\n"
              "main_exe@100:01>03:p:legacy\n");
    EXPECT_EQ(fingerprint_text(text), "51aac6adfd33ee3c6efad2bbd6658b75ee1f9c8cc8b8573b45f002ba120bfe34");
}

TEST(ModCanonical, EveryItemKindHasItsLine) {
    ModResolution::Overlay raw;
    raw.target = ModPatchTarget::disc_raw;
    raw.offset = 0x9300;
    raw.sha256 = "s1";
    raw.package_id = "q";
    raw.feature_id = "f";
    // The copy keeps the hash and owner of raw. As raw has no expected hash, its line keeps an
    // empty field between two colons (s1::q) instead of dropping it.
    ModResolution::Overlay user = raw;
    user.target = ModPatchTarget::disc_user;
    user.offset = 0;
    user.expected_sha256 = "e2";
    // The patch path does not appear in the text, so moving the patch file keeps the fingerprint,
    // while the resource line does contain its path.
    ModResolution::DerivedDisc disc{"vcdiff", "/somewhere/p.vcdiff", "ps", 1234, "os", "q"};
    const std::string text = canonical_resolution(
        {}, {},
        {full_write("q", "f", ModPatchTarget::disc_user, 0, "00", "ff"),
         sparse_write("q", "f", ModPatchTarget::disc_raw, 0x10, "0011223344556677", {{2, "aa"}, {6, "bbcc"}})},
        {raw, user}, {disc}, {{"psx.pgxp", "q", "f"}}, {{"q", "f", "artwork", "/tmp/a.png"}}, "");
    // In the sparse line the guard is the whole expected text, and each owned field is
    // offset=bytes followed by a comma, the last one included.
    EXPECT_EQ(text,
              "source_disc=\n"
              "disc_user@0:00>ff:q:f\n"
              "sparse_disc_raw@10:guard=0011223344556677:owned=2=aa,6=bbcc,:q:f\n"
              "disc_raw_overlay@9300:s1::q:f\n"
              "disc_user_overlay@0:s1:e2:q:f\n"
              "derived_disc:vcdiff:ps:1234:os:q\n"
              "plugin:psx.pgxp:q:f\n"
              "resource:q:f:artwork=/tmp/a.png\n");
}

TEST(ModCanonical, DisabledFeaturesAndTheirOptionsCount) {
    ModPackage p = feature_package("p", "2.0.0", {feature("on", true), feature("off")});
    p.options = {integer_option("off", "level", 0, 9, 1, 2)};
    ModSelectionMap selections;
    // With no selections the package defaults decide: on is enabled, off is disabled and level is
    // 2.
    const std::string before = canonical_resolution({&p}, selections, {}, {}, {}, {}, {}, "");
    EXPECT_EQ(before,
              "source_disc=\n"
              "p@2.0.0\n"
              "feature:on=enabled\n"
              "feature:off=disabled\n"
              "feature:off:level=2\n");
    // Changes an option of a feature that stays disabled, from 2 to 3; the fingerprint must differ
    // all the same.
    selections["p"].features["off"].values["level"] = "3";
    const std::string after = canonical_resolution({&p}, selections, {}, {}, {}, {}, {}, "");
    EXPECT_NE(fingerprint_text(before), fingerprint_text(after));
    // An explicit switch beats the default.
    selections["p"].features["on"].enabled_set = true;
    // Only enabled_set was written, so enabled still holds false; the flag makes that false count,
    // where otherwise the default true would win.
    EXPECT_NE(canonical_resolution({&p}, selections, {}, {}, {}, {}, {}, "").find("feature:on=disabled\n"),
              std::string::npos);
}

}  // namespace
