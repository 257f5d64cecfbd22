// Plugin registry and the built-in plugins, driven through the mod runtime's plugin activation
// with the real setters that bring-up installs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/bezel_artwork.h"
#include "frontend/frontend_state.h"
#include "gpu/gpu_quads.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "mods/mod_plugin_api.h"
#include "mods/mod_plugins.h"
#include "mods/mod_runtime.h"
#include "mods/mod_runtime_state.h"
#include "tests/mods/mod_fixtures.h"

namespace {

using namespace KrovanethV4;
using namespace mod_fixtures;

// A file-level counter, because the registered callbacks are captureless lambdas.
int s_calls;

// The registry lives for the process: what a test registers goes again after it.
class ModPluginRegistry : public ::testing::Test {
protected:
    void SetUp() override { mod_plugins_save_for_tests(); }
    void TearDown() override { mod_plugins_restore_for_tests(); }
};

TEST_F(ModPluginRegistry, RegistrationRules) {
    // Ids with capital letters or a leading dot are refused.
    EXPECT_FALSE(mod_register_activation_plugin("Psx.Bezel", [] {}));
    EXPECT_FALSE(mod_register_activation_plugin(".psx", [] {}));
    EXPECT_FALSE(mod_register_activation_plugin("test.null", nullptr));
    // A refused registration must not leave the id behind as known.
    EXPECT_FALSE(mod_plugin_registered("test.null"));
    EXPECT_EQ(psx_mod_register_activation_plugin(nullptr, [] {}), 0);

    // The built-in activation is taken; a vblank callback for the same id is still free.
    EXPECT_FALSE(mod_register_activation_plugin("psx.pgxp", [] {}));
    EXPECT_EQ(psx_mod_register_activation_plugin("psx.pgxp", [] {}), 0);
    // Activation and vblank callbacks are held separately for each id, so this one succeeds, and
    // only a second vblank callback is a duplicate.
    EXPECT_TRUE(mod_register_vblank_plugin("psx.pgxp", [] { s_calls++; }));
    EXPECT_FALSE(mod_register_vblank_plugin("psx.pgxp", [] {}));
    s_calls = 0;
    mod_invoke_vblank_plugin("psx.pgxp");
    // Invoking an id that has no callback does nothing, so the count stays at the one call made
    // above.
    mod_invoke_vblank_plugin("test.unregistered");
    mod_invoke_activation_plugin("test.unregistered");
    EXPECT_EQ(s_calls, 1);
}

// This program refers to no built-in plugin by name, and links the mods folder as a static
// library: the built-ins are there because the registry pulls them in.
TEST_F(ModPluginRegistry, BuiltinsAreRegisteredBeforeMain) {
    for (const char* id : {"psx.fast-loading", "psx.cd-speed", "psx.pgxp", "psx.bezel"})
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
}

// A committed plan that activates one built-in, with the options of its feature.
class BuiltinPlugin : public ::testing::Test {
protected:
    void SetUp() override { mod_plugins_save_for_tests(); }
    void TearDown() override {
        mod_plugins_restore_for_tests();
        mod_runtime_state() = RuntimeMods{};
        // The built-ins write process-wide settings through their setters. Each is put back here,
        // or a value from one test could make a later one pass or fail by accident.
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
        g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
        g_bezel_path.clear();
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        pgxp_set_cpu_mode(0);
    }

    // Writes the runtime state directly instead of resolving a plan. The package, its selection
    // and the plugin entry must name the same package and feature, since the plugin's options and
    // resources are looked up through them.
    void commit(const std::string& plugin_id, const std::string& package_id, const std::string& feature_id,
                const std::vector<ModOption>& options, const ModValueMap& values,
                const std::vector<ModResolution::Resource>& resources = {}) {
        RuntimeMods& mods = mod_runtime_state();
        // Starts from an empty state, so a second commit in the same test keeps no options or
        // resources from the first.
        mods = RuntimeMods{};
        ModPackage p = feature_package(package_id, "1.0.0", {feature(feature_id, true)});
        p.options = options;
        mods.manager.packages[package_id]["1.0.0"] = p;
        mods.manager.selections[package_id].features[feature_id].values = values;
        // The plan counts as committed only with ok set, and option lookups also need initialized
        // below. Tests clear one of the two to see calls refused.
        mods.current.ok = true;
        mods.current.plugins = {{plugin_id, package_id, feature_id}};
        mods.current.resources = resources;
        mods.initialized = true;
    }

    // Commits the plan and activates it at once, so the caller only has to read the two globals
    // afterwards.
    void cd_speed(const ModValueMap& values) {
        commit("psx.cd-speed", "psx.enhancement.cd-speed", "cd-speed",
               {boolean_option("cd-speed", "instant", "false"), integer_option("cd-speed", "instant_budget", 1, 999, 1, 32),
                integer_option("cd-speed", "multiplier", 1, 9999, 1, 4)},
               values);
        // -7 is a value the plugin does not produce in these cases, unlike -1, which it sets for
        // the instant rate when instant is off. A global still at -7 therefore means the setter
        // changed nothing.
        g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -7;
        mod_runtime_activate_plugins();
    }
};

TEST_F(BuiltinPlugin, DiscSpeedUsesTheRealSetter) {
    struct Case {
        ModValueMap values;
        int32_t divisor;
        int32_t instant_rate;
    };
    // Multiplier text that is not a positive whole number, such as 8x, 0, -3 or nothing, falls
    // back to 4. Instant must be exactly true, so TRUE leaves it off and the multiplier of 2
    // applies. When it is on, the divisor becomes 0 and the rate is the budget, 32 by default. The
    // values 2000 and 300 lie within the options' own ranges, so it is the setter that refuses
    // them, and it then leaves both globals alone.
    const Case cases[] = {
        {{{"multiplier", "8"}}, 8, -1},
        {{{"multiplier", "8x"}}, 4, -1},
        {{{"multiplier", "0"}}, 4, -1},
        {{{"multiplier", "-3"}}, 4, -1},
        {{{"multiplier", ""}}, 4, -1},
        {{{"instant", "true"}}, 0, 32},
        {{{"instant", "true"}, {"instant_budget", "100"}}, 0, 100},
        {{{"instant", "TRUE"}, {"multiplier", "2"}}, 2, -1},
        // Out of the setter's range: refused there, nothing changes.
        {{{"multiplier", "2000"}}, -7, -7},
        {{{"instant", "true"}, {"instant_budget", "300"}}, -7, -7},
    };
    // The plan is committed anew for each case and both globals are set back to -7, so no case
    // sees the result of the one before.
    for (const Case& c : cases) {
        cd_speed(c.values);
        EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor) << testing::PrintToString(c.values);
        EXPECT_EQ(g_mod_disc_instant_rate, c.instant_rate) << testing::PrintToString(c.values);
    }
}

TEST_F(BuiltinPlugin, FastLoading) {
    const std::vector<ModOption> options = {boolean_option("fast-loading", "uncapped", "false"),
                                            integer_option("fast-loading", "multiplier", 1, 9999, 1, 4)};
    commit("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", options, {{"multiplier", "16"}});
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_mod_load_wall_multiplier, 16);
    EXPECT_EQ(g_mod_load_release_frames, 0);
    // Uncapped is expressed as a multiplier of 0, which replaces the default of 4 that would
    // otherwise apply.
    commit("psx.fast-loading", "psx.enhancement.fast-loading", "fast-loading", options, {{"uncapped", "true"}});
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_mod_load_wall_multiplier, 0);
}

TEST_F(BuiltinPlugin, PgxpTurnsCorrectionsOnAndCpuModeByOption) {
    commit("psx.pgxp", "psx.enhancement.pgxp", "pgxp", {}, {});
    // Set to 1 first, so the 0 expected below shows that activation writes the mode even when the
    // package has no cpu_mode option.
    pgxp_set_cpu_mode(1);
    mod_runtime_activate_plugins();
    EXPECT_EQ(gte_geometry_correction_enabled(), 1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    EXPECT_EQ(pgxp_cpu_mode(), 0);

    commit("psx.pgxp", "psx.enhancement.pgxp", "pgxp", {boolean_option("pgxp", "cpu_mode", "false")},
           {{"cpu_mode", "true"}});
    mod_runtime_activate_plugins();
    EXPECT_EQ(pgxp_cpu_mode(), 1);
}

TEST_F(BuiltinPlugin, BezelTakesItsFeaturesResource) {
    // Both resources share the feature and the resource id and differ only in the package. The
    // foreign one comes first, so a lookup that ignored the package would pick the wrong image.
    commit("psx.bezel", "skin", "frame", {}, {},
           {{"other", "frame", "artwork", "/other.png"}, {"skin", "frame", "artwork", "/art/bezel.png"}});
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_bezel_path, "/art/bezel.png");

    // Outside an activation the resource is not offered.
    char path[64] = "x";
    // The buffer starts as "x", so the empty string below shows that a failed lookup clears it.
    EXPECT_EQ(psx_mod_current_resource_path("artwork", path, sizeof path), 0);
    EXPECT_EQ(path[0], 0);

    commit("psx.bezel", "skin", "frame", {}, {});
    // The path set by the first activation is still there and has to go, or the last check could
    // not tell whether an image was taken.
    g_bezel_path.clear();
    // Capturing must begin before activation, because the message is printed during it.
    testing::internal::CaptureStdout();
    mod_runtime_activate_plugins();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "krovaneth: bezel artwork enabled with no image selected\n");
    EXPECT_TRUE(g_bezel_path.empty());
}

TEST_F(BuiltinPlugin, VBlankCallbacksRunEveryVBlankWithTheirResources) {
    // Static, so that the captureless lambda below can reach it.
    static std::vector<std::string> s_seen;
    ASSERT_TRUE(mod_register_vblank_plugin("test.vblank-reader", [] {
        char path[32];
        // A failed lookup would be recorded as "-", so the expected list shows both that the
        // callback ran and that its resource was on offer.
        s_seen.push_back(psx_mod_current_resource_path("art", path, sizeof path) ? path : "-");
    }));
    commit("test.vblank-reader", "v", "f", {}, {}, {{"v", "f", "art", "/a.png"}});
    s_seen.clear();
    // Two vblanks give two entries, each with the path looked up again.
    mod_runtime_on_vblank();
    mod_runtime_on_vblank();
    mod_runtime_activate_plugins();  // no activation callback: nothing runs
    EXPECT_EQ(s_seen, (std::vector<std::string>{"/a.png", "/a.png"}));
}

TEST_F(BuiltinPlugin, NothingRunsWithoutACommittedPlan) {
    cd_speed({{"multiplier", "8"}});
    // The package, the stored value and the plugin entry all stay in place, so ok alone is what
    // stops the activation.
    mod_runtime_state().current.ok = false;
    g_mod_disc_speed_divisor = -7;
    mod_runtime_activate_plugins();
    EXPECT_EQ(g_mod_disc_speed_divisor, -7);
}

TEST_F(BuiltinPlugin, OptionValuesFollowTheBufferConvention) {
    // The plugin id only fills the plan here. Option values are read by package and feature and,
    // unlike resources, can be had outside an activation.
    commit("psx.pgxp", "p", "f", {boolean_option("f", "b", "false")}, {{"b", "true"}});
    // Filled beforehand, so the check below can tell a cleared buffer from an untouched one. A
    // value that does not fit gives an empty string, not a shortened one.
    char small[4] = "xyz";
    EXPECT_EQ(psx_mod_option_value("p", "f", "b", small, sizeof small), 0);  // "true" needs 5 bytes
    EXPECT_EQ(small[0], 0);
    // Exactly the four letters of true and the terminator, the smallest size that succeeds.
    char buffer[5];
    EXPECT_EQ(psx_mod_option_value("p", "f", "b", buffer, sizeof buffer), 1);
    EXPECT_STREQ(buffer, "true");
    EXPECT_EQ(psx_mod_option_value("p", "f", "missing", buffer, sizeof buffer), 0);
    EXPECT_EQ(psx_mod_option_value("nobody", "f", "b", buffer, sizeof buffer), 0);
    EXPECT_EQ(psx_mod_option_value(nullptr, "f", "b", buffer, sizeof buffer), 0);
    EXPECT_EQ(psx_mod_option_value("p", "f", "b", buffer, 0), 0);
    // The stored value is still present, but lookups are refused as long as the runtime is not
    // marked initialized.
    mod_runtime_state().initialized = false;
    EXPECT_EQ(psx_mod_option_value("p", "f", "b", buffer, sizeof buffer), 0);
}

}  // namespace
