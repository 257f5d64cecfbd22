// The Mods view over provider tables of the test's own: what each sub-page shows for which slots,
// the search rules, the all-on / all-off transaction and its rollback, removal, and the option
// controls clicked and typed into in a headless ImGui frame.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_mod_provider.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_mods_view.h"
#include "launcher/launcher_shell.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"
#include "tests/launcher/headless_ui.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace {

// N is deduced from the destination array, so the copy is cut to fit and always ends in a zero
// byte. A plain pointer does not compile here. The "%s" keeps percent signs in the text from being
// read as formats.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

MirvekLauncherCModPackage package(const char* id, const char* name, const char* author = "",
                                  const char* description = "") {
    MirvekLauncherCModPackage p;
    // Zeroing first matters because only five strings are set below: enabled, option_count,
    // license and the rest must read as empty or 0 unless a test fills them in.
    std::memset(&p, 0, sizeof p);
    put(p.id, id);
    put(p.name, name);
    put(p.version, "1.0.0");
    put(p.author, author);
    put(p.description, description);
    return p;
}

MirvekLauncherCModFeature feature(const char* pkg, const char* id, const char* name, const char* group = "",
                                  int enabled = 0) {
    MirvekLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    put(f.package_id, pkg);
    put(f.id, id);
    put(f.name, name);
    put(f.group, group);
    f.enabled = enabled;
    return f;
}

// In the tests below, type 0 is drawn as a check box, 2 as a number field and 3 as a text field.
// The range is 0 to 100 in steps of 1, with min left at 0 by the memset; tests that need other
// limits overwrite them.
MirvekLauncherCModOption option(const char* id, const char* label, int type, const char* value,
                                const char* group = "", const char* description = "") {
    MirvekLauncherCModOption o;
    std::memset(&o, 0, sizeof o);
    put(o.id, id);
    put(o.label, label);
    put(o.value, value);
    put(o.group, group);
    put(o.description, description);
    o.type = type;
    o.max = 100;
    o.step = 1;
    return o;
}

// The provider's state and every mutating call it saw.
struct Fake {
    std::vector<MirvekLauncherCModPackage> packages;
    std::vector<MirvekLauncherCModOption> options;  // of every package
    std::vector<MirvekLauncherCModFeature> features;
    std::vector<std::string> calls;
    // Text handed out by fake_error. A test sets it by hand, or fake_feature_enable writes it when
    // it refuses.
    std::string error;
    int fail_enable_call = -1;  // the feature_enable call (0-based) that fails
    // Counts every feature_enable call, including the ones made to roll back, and is not reset
    // when a test clears calls.
    int enable_calls = 0;
    bool enable_ok = true;
    bool remove_ok = true;
};

Fake& F(void* user) { return *static_cast<Fake*>(user); }

int32_t fake_package_count(void* u) { return int32_t(F(u).packages.size()); }
// Copies the entry out and answers 0 for an index out of range, which leaves *out untouched.
int32_t fake_package_get(void* u, int32_t i, MirvekLauncherCModPackage* out) {
    if (i < 0 || i >= int32_t(F(u).packages.size())) return 0;
    *out = F(u).packages[i];
    // Overwrites whatever the package held, so the count always agrees with what fake_option_get
    // can deliver.
    out->option_count = int32_t(F(u).options.size());
    return 1;
}
// The package id is ignored: all packages of one Fake share the same option list, and
// fake_feature_option_get reuses it for features too.
int32_t fake_option_get(void* u, const char*, int32_t i, MirvekLauncherCModOption* out) {
    if (i < 0 || i >= int32_t(F(u).options.size())) return 0;
    *out = F(u).options[i];
    return 1;
}
// Only records the call and reports enable_ok; the package's enabled flag stays as the test set
// it. A refusal keeps the error text the test prepared, while success clears it.
int32_t fake_enable(void* u, const char* id, int32_t on) {
    F(u).calls.push_back(std::string("enable ") + id + " " + std::to_string(on));
    if (F(u).enable_ok) F(u).error.clear();
    return F(u).enable_ok;
}
int32_t fake_remove(void* u, const char* id, const char* version) {
    F(u).calls.push_back(std::string("remove ") + id + " " + version);
    return F(u).remove_ok;
}
int32_t fake_set_option(void* u, const char* pkg, const char* id, const char* value) {
    F(u).calls.push_back(std::string("set ") + pkg + " " + id + " " + value);
    return 1;
}
// The pointer goes into the Fake's own string, so it holds only until error is next changed.
const char* fake_error(void* u) { return F(u).error.c_str(); }
int32_t fake_install(void* u, const char* path) {
    F(u).calls.push_back(std::string("install ") + path);
    return 1;
}
int32_t fake_feature_count(void* u) { return int32_t(F(u).features.size()); }
int32_t fake_feature_get(void* u, int32_t i, MirvekLauncherCModFeature* out) {
    if (i < 0 || i >= int32_t(F(u).features.size())) return 0;
    *out = F(u).features[i];
    out->option_count = int32_t(F(u).options.size());
    return 1;
}
int32_t fake_feature_option_get(void* u, const char*, const char*, int32_t i, MirvekLauncherCModOption* out) {
    return fake_option_get(u, nullptr, i, out);
}
// Unlike fake_enable this one really changes state, so a test can check the flags after a
// rollback.
int32_t fake_feature_enable(void* u, const char* pkg, const char* id, int32_t on) {
    Fake& f = F(u);
    f.calls.push_back(std::string("feature ") + pkg + "/" + id + " " + std::to_string(on));
    // The old count is compared and then raised, so fail_enable_call = 2 refuses the third call
    // only, and the rollback calls after it succeed. The default -1 matches no call. A refused
    // call returns before any flag is changed.
    if (f.enable_calls++ == f.fail_enable_call) {
        f.error = "feature " + std::string(id) + " conflicts";
        return 0;
    }
    // Both ids are compared, because a feature id is only meaningful together with its package.
    for (auto& x : f.features)
        if (!std::strcmp(x.package_id, pkg) && !std::strcmp(x.id, id)) x.enabled = on;
    return 1;
}
int32_t fake_feature_set_option(void* u, const char* pkg, const char* fid, const char* id, const char* value) {
    F(u).calls.push_back(std::string("fset ") + pkg + "/" + fid + " " + id + " " + value);
    return 1;
}

// The braces set every slot not assigned here to null, so this provider has no feature slots and
// no install. It keeps a plain pointer to the Fake, which therefore has to outlive it.
MirvekLauncherCModProvider packages_only(Fake* fake) {
    MirvekLauncherCModProvider p{};
    p.user = fake;
    p.package_count = fake_package_count;
    p.package_get = fake_package_get;
    p.option_get = fake_option_get;
    p.enable = fake_enable;
    p.remove = fake_remove;
    p.set_option = fake_set_option;
    p.error = fake_error;
    return p;
}

// Adds the five feature slots to the package ones. The view chooses between its two forms by their
// presence, so tests switch form by choosing one of these two builders.
MirvekLauncherCModProvider with_features(Fake* fake) {
    MirvekLauncherCModProvider p = packages_only(fake);
    p.feature_count = fake_feature_count;
    p.feature_get = fake_feature_get;
    p.feature_option_get = fake_feature_option_get;
    p.feature_enable = fake_feature_enable;
    p.feature_set_option = fake_feature_set_option;
    return p;
}

// Draws the view in a frame of a headless context and returns every text it rendered.
struct ModsPage {
    // Declared first, so it is built before the constructor body calls ImGui::GetIO and is
    // destroyed after the other members.
    HeadlessUi ui;
    LauncherTheme theme{};
    std::unique_ptr<LauncherModel> model = psx_model();
    ModsPage() {
        launcher_theme_for_platform("psx", &theme);
        // The global points into this object, so the widgets may be drawn only while this page
        // exists, and each new page has to set it again.
        g_th = &theme;
        // Outside the window, so that nothing is hovered until a test moves the mouse.
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
    }
    std::string frame(const std::function<void()>& draw) {
        std::string text;
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(1100, 800));
            ImGui::Begin("mods", nullptr, ImGuiWindowFlags_NoDecoration);
            // Logging collects the text of this window and of the child windows drawn inside it,
            // which is how the tests read the lists and the detail pane.
            ImGui::LogToBuffer();
            draw();
            // Has to be read before LogFinish, which empties the buffer, and before End, which
            // stops logging for a window that is not a child.
            text = GImGui->LogBuffer.c_str();
            ImGui::LogFinish();
            ImGui::End();
        });
        return text;
    }
    std::string view() {
        return frame([&] { draw_mods_view(model.get(), &theme); });
    }
    // Takes three frames: one to let the item under the mouse become hovered, one with the button
    // down and one with it up. The mouse stays at the spot afterwards, so a later view() still
    // hovers it.
    void click(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        view();
        for (bool down : {true, false}) {
            io.MouseDown[0] = down;
            view();
        }
    }
    // Where the item of that id is: probes the window's left part until the mouse hovers it.
    bool find(const char* window_part, const char* label, ImVec2* at, const char* scope = nullptr) {
        // A first frame creates the child windows; without it the search below could find no host.
        view();
        ImGuiWindow* host = nullptr;
        // ImGui builds a child window's full name from its parent's name and an id, so the part is
        // searched for inside the name.
        for (ImGuiWindow* w : GImGui->Windows)
            if (std::strstr(w->Name, window_part)) host = w;
        if (!host) return false;
        // Rebuilds the id ImGui gives the item: the label hashed with the window's id as seed, or
        // with the id of one PushID scope inside that window. It must follow the nesting in the
        // drawing code, or no probe ever matches.
        const ImGuiID id = ImHashStr(label, 0, scope ? ImHashStr(scope, 0, host->ID) : host->ID);
        // Tries four columns, at 12, 52, 92 and 132 pixels, going down in steps of 4. Each probe
        // draws a whole frame, since ImGui settles what is hovered only while drawing. On success
        // the mouse is left on the item.
        for (float x = host->Pos.x + 12; x < host->Pos.x + 160; x += 40)
            for (float y = host->Pos.y + 4; y < host->Pos.y + host->Size.y; y += 4) {
                ImGui::GetIO().MousePos = ImVec2(x, y);
                view();
                if (GImGui->HoveredId == id) {
                    *at = ImVec2(x, y);
                    return true;
                }
            }
        return false;
    }
};

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

TEST(LauncherModsView, NothingWithoutAProviderAndTheShellDrawsTheView) {
    ModsPage page;
    // The model has no provider set at this point, so not even a heading may be rendered.
    EXPECT_EQ(page.view(), "");
    Fake fake;
    fake.packages = {package("alpha", "Alpha Pack")};
    MirvekLauncherCModProvider p = packages_only(&fake);
    p.package_get = nullptr;
    page.model->info.mod_provider = &p;
    EXPECT_EQ(page.view(), "") << "a provider without package_get leaves the sub-page empty";

    p.package_get = fake_package_get;
    // Number 4 selects the Mods view in the shell, so draw_ui has to reach the same list that
    // view() draws directly.
    page.model->view = 4;
    for (int i = 0; i < 2; i++) page.ui.frame([&] { draw_ui(page.model.get(), &page.theme, 1100); });
    bool list = false;
    // ImGui keeps windows in this list after they stop being drawn; Active tells those of the
    // latest frame apart.
    for (ImGuiWindow* w : GImGui->Windows) list |= std::strstr(w->Name, "##mod_list") && w->Active;
    EXPECT_TRUE(list) << "the shell did not draw the packages list on the Mods view";
}

TEST(LauncherModsView, PlainProviderShowsMarkersEnabledBoxAndOptionsAndAFailingEnableItsError) {
    ModsPage page;
    Fake fake;
    fake.packages = {package("alpha", "Alpha Pack", "Ann"), package("beta", "Beta Pack")};
    fake.packages[0].enabled = 1;
    fake.options = {option("speed", "Speed", 2, "5", "", "How fast")};
    MirvekLauncherCModProvider p = packages_only(&fake);
    page.model->info.mod_provider = &p;
    // Asks for the features page on purpose, to see the view change the field back to 1.
    page.model->mods_show_packages = 0;
    const std::string text = page.view();
    EXPECT_EQ(page.model->mods_show_packages, 1) << "without feature slots the packages page is forced";
    EXPECT_FALSE(has(text, "Features")) << text;
    // The log puts a newline between texts on different rows, so this also checks that the marker
    // stands in the row right below its own package's name.
    EXPECT_TRUE(has(text, "Alpha Pack\n1.0.0  [enabled]")) << text;
    EXPECT_TRUE(has(text, "Beta Pack\n1.0.0  [disabled]")) << text;
    // The search is case-sensitive: the capital letter can match the box's label but not the
    // "[enabled]" marker.
    EXPECT_TRUE(has(text, "Enabled")) << text;
    EXPECT_TRUE(has(text, "by:  Ann")) << text;
    EXPECT_FALSE(has(text, "General")) << "no heading for ungrouped options before a group: " << text;
    EXPECT_TRUE(has(text, "Speed")) << text;

    // The Enabled box of the selected package; a refusing provider's text reaches the status line.
    ImVec2 box;
    ASSERT_TRUE(page.find("##mod_detail", "Enabled", &box));
    fake.enable_ok = false;
    fake.error = "alpha needs beta";
    page.click(box);
    // The package starts enabled, so the click asks for 0.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"enable alpha 0"});
    EXPECT_STREQ(page.model->mod_status, "alpha needs beta");
    EXPECT_TRUE(has(page.view(), "alpha needs beta"));
    // With a refusal and no text from the provider, the status line falls back to a general
    // message.
    fake.error.clear();
    page.click(box);
    EXPECT_STREQ(page.model->mod_status, "The mod operation failed.");

    // With the five feature slots: the switch, no markers, no Enabled box, no package options.
    MirvekLauncherCModProvider q = with_features(&fake);
    page.model->info.mod_provider = &q;
    page.model->mods_show_packages = 1;
    // Clears the message of the failed click, so that the next page's text holds only what the
    // feature form draws.
    page.model->mod_status[0] = 0;
    const std::string featured = page.view();
    EXPECT_TRUE(has(featured, "Features")) << featured;
    EXPECT_TRUE(has(featured, "Installed packages")) << featured;
    EXPECT_FALSE(has(featured, "[enabled]")) << featured;
    EXPECT_FALSE(has(featured, "Enabled")) << featured;
    EXPECT_FALSE(has(featured, "Speed")) << featured;
}

// The query is compared without regard to case and as one piece, not word by word, so two blanks
// do not match one. "lund stretches" matches across the end of the author and the start of the
// description, while "hud mira" shows that name and author are not joined that way. License and
// source name are not searched.
TEST(LauncherModsView, PackageSearchRules) {
    MirvekLauncherCModPackage p = package("hud.widescreen", "Wide HUD", "Mira Lund", "Stretches the status bar");
    put(p.license, "MIT");
    put(p.source_name, "GitHub");
    const struct {
        const char* query;
        bool match;
    } cases[] = {
        {"", true},          {"WIDE HUD", true},   {"hud.wide", true},     {"mira", true},
        {"status bar", true}, {"status  bar", false}, {"MIT", false},      {"github", false},
        {"hud mira", false}, {"lund stretches", true},
    };
    for (const auto& c : cases) EXPECT_EQ(mod_text_matches(c.query, p), c.match) << c.query;
}

// The package's id is "alpha" and its name "Turbo Pack", so each query shows which of the two let
// the options through: the id shows all three, the name none.
TEST(LauncherModsView, OptionsMatchByLabelDescriptionOrGroupNotByPackageName) {
    ModsPage page;
    Fake fake;
    fake.packages = {package("alpha", "Turbo Pack")};
    fake.options = {option("a", "Frame Skip", 2, "1", "Timing", "Drops frames"),
                    option("b", "Colour", 1, "red", "Looks", "Tint of the sky"),
                    option("c", "Music", 0, "true", "Sound", "")};
    MirvekLauncherCModProvider p = packages_only(&fake);
    page.model->info.mod_provider = &p;
    const struct {
        const char* query;
        std::vector<const char*> shown, hidden;
    } cases[] = {
        {"skip", {"Frame Skip"}, {"Colour", "Music"}},
        {"SKY", {"Colour"}, {"Frame Skip", "Music"}},
        {"sound", {"Music"}, {"Frame Skip", "Colour"}},
        {"alpha", {"Frame Skip", "Colour", "Music"}, {}},  // the package's id
    };
    for (const auto& c : cases) {
        // The same page is kept for all cases; only the search text changes between frames.
        put(page.model->mod_search, c.query);
        const std::string text = page.view();
        for (const char* s : c.shown) EXPECT_TRUE(has(text, s)) << c.query << ": " << s;
        for (const char* s : c.hidden) EXPECT_FALSE(has(text, s)) << c.query << ": " << s;
    }
    // The package's name lists the package but none of its options.
    put(page.model->mod_search, "turbo");
    const std::string text = page.view();
    EXPECT_TRUE(has(text, "Turbo Pack")) << text;
    for (const char* s : {"Frame Skip", "Colour", "Music"}) EXPECT_FALSE(has(text, s)) << s;
    put(page.model->mod_search, "nothing like it");
    EXPECT_TRUE(has(page.view(), "No matching packages."));
}

TEST(LauncherModsView, FeatureListSearchHideFlagAndOrder) {
    Fake fake;
    fake.features = {feature("p", "z", "Zoom", "camera"), feature("p", "b", "Bloom", "Video"),
                     feature("q", "a", "Aim", ""),         feature("p", "h", "Hidden", "Video"),
                     feature("a", "b2", "Bloom", "Video")};
    // Such a feature is left out of the list while it is off. Turning it on at the end of the test
    // brings p/h in, after both Bloom entries because "Hidden" sorts later by name.
    fake.features[3].hide_when_disabled = 1;
    put(fake.features[0].diagnostic, "needs the HD pack");
    MirvekLauncherCModProvider p = with_features(&fake);
    // Gives the order as "package/feature" strings, since the two entries named Bloom can be told
    // apart only by their package.
    auto names = [&](const char* search) {
        std::vector<std::string> out;
        for (const auto& item : mod_feature_list(&p, fake_feature_count(&fake), search))
            out.push_back(std::string(item.feature.package_id) + "/" + item.feature.id);
        return out;
    };
    using L = std::vector<std::string>;
    // Empty group first, capitals before small letters, then name, then package id.
    EXPECT_EQ(names(""), (L{"q/a", "a/b2", "p/b", "p/z"}));
    EXPECT_EQ(names("hd PACK"), (L{"p/z"})) << "the diagnostic is searched";
    EXPECT_EQ(names("video"), (L{"a/b2", "p/b"}));
    fake.features[3].enabled = 1;
    EXPECT_EQ(names("video"), (L{"a/b2", "p/b", "p/h"}));
}

TEST(LauncherModsView, FeaturePageTextsAndIndexClamp) {
    ModsPage page;
    Fake fake;
    MirvekLauncherCModProvider p = with_features(&fake);
    page.model->info.mod_provider = &p;
    // An index beyond the list is pulled back while drawing: 5 with no features becomes 0, and 7
    // with two features becomes 1, the last one.
    page.model->mod_feature_index = 5;
    EXPECT_TRUE(has(page.view(), "No mod features installed."));
    EXPECT_EQ(page.model->mod_feature_index, 0);
    fake.features = {feature("p", "a", "Alpha"), feature("p", "b", "Beta", "", 1)};
    page.model->mod_feature_index = 7;
    std::string text = page.view();
    EXPECT_EQ(page.model->mod_feature_index, 1);
    EXPECT_TRUE(has(text, "From p")) << text;
    // The search filters the list only. The selection stays on Beta, so its detail is still drawn
    // although the list is empty.
    put(page.model->mod_search, "gamma");
    text = page.view();
    EXPECT_TRUE(has(text, "No matching features.")) << text;
    EXPECT_TRUE(has(text, "Beta")) << "the detail keeps the selected feature: " << text;
}

TEST(LauncherModsView, DisabledFeatureOptionShowsItsDescriptionAndNeverCommits) {
    ModsPage page;
    Fake fake;
    fake.features = {feature("p", "f", "Feature")};
    fake.options = {option("glow", "Glow", 0, "false", "", "Adds a glow")};
    MirvekLauncherCModProvider p = with_features(&fake);
    page.model->info.mod_provider = &p;
    ImVec2 box;
    // The spot is found while the option is enabled and then used for both states. The scope
    // "glow" is the option's id, pushed around the control labelled "Glow".
    ASSERT_TRUE(page.find("##mod_feature_detail", "Glow", &box, "glow"));
    fake.options[0].disabled = 1;
    page.click(box);
    page.view();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(fake.calls.empty()) << fake.calls.front();
    // This is the name ImGui gives its first tooltip window. Active proves that it was drawn in
    // the last frame and is not left from an earlier one.
    ImGuiWindow* tip = ImGui::FindWindowByName("##Tooltip_00");
    EXPECT_TRUE(tip && tip->Active) << "no description over the disabled option";
    fake.options[0].disabled = 0;
    page.click(box);
    // The stored value is "false", so the click writes "true", and it does so through the
    // feature's slot rather than the package's.
    EXPECT_EQ(fake.calls, std::vector<std::string>{"fset p/f glow true"});
}

TEST(LauncherModsView, AllOffRollsBackInReverseOrderAndAllOnWithNothingToDoCallsNothing) {
    auto m = psx_model();
    Fake fake;
    fake.features = {feature("p", "a", "A", "", 1), feature("p", "b", "B", "", 1), feature("p", "c", "C", "", 1),
                     feature("p", "d", "D", "", 1)};
    MirvekLauncherCModProvider p = with_features(&fake);
    m->info.mod_provider = &p;
    // Calls 0 and 1 switch a and b off and call 2, for c, is refused. Calls 3 and 4 then switch b
    // and a back on, last changed first, and d is never touched.
    fake.fail_enable_call = 2;
    set_all_mod_features(m.get(), false);
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"feature p/a 0", "feature p/b 0", "feature p/c 0", "feature p/b 1",
                                                    "feature p/a 1"}));
    // The message still names c: the successful rollback calls must not replace the reason of the
    // failure.
    EXPECT_STREQ(m->mod_status, "feature c conflicts");
    for (const auto& f : fake.features) EXPECT_EQ(f.enabled, 1) << f.id;

    fake.calls.clear();
    // All four are on again after the rollback. Features already in the wanted state are skipped,
    // yet the success message still appears.
    set_all_mod_features(m.get(), true);
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_STREQ(m->mod_status, "All mod features enabled. Changes apply on PLAY.");

    fake.fail_enable_call = -1;
    set_all_mod_features(m.get(), false);
    EXPECT_EQ(fake.calls.size(), 4u);
    EXPECT_STREQ(m->mod_status, "All mod features disabled. Changes apply on PLAY.");
    // An empty feature list counts as success too, not as an error.
    fake.features.clear();
    set_all_mod_features(m.get(), true);
    EXPECT_STREQ(m->mod_status, "All mod features enabled. Changes apply on PLAY.");
}

TEST(LauncherModsView, RemovalMovesTheSelectionUpOne) {
    auto m = psx_model();
    Fake fake;
    MirvekLauncherCModProvider p = packages_only(&fake);
    m->info.mod_provider = &p;
    // Index 3 becomes 2, but 0 stays 0 and never turns negative. The fake holds no packages; only
    // the call's result decides whether the index moves.
    for (auto [before, after] : {std::pair{0, 0}, std::pair{3, 2}}) {
        m->mod_package_index = before;
        mod_remove_package(m.get(), "alpha", "1.2.0");
        EXPECT_EQ(m->mod_package_index, after);
    }
    EXPECT_EQ(fake.calls.back(), "remove alpha 1.2.0");
    fake.remove_ok = false;
    fake.error = "in use";
    m->mod_package_index = 3;
    mod_remove_package(m.get(), "alpha", "1.2.0");
    // A refused removal leaves the selection where it was and shows the provider's own text.
    EXPECT_EQ(m->mod_package_index, 3);
    EXPECT_STREQ(m->mod_status, "in use");
}

TEST(LauncherModsView, AuthorLinksByEarliestLabel) {
    MirvekLauncherCModAuthorLink links[3] = {};
    put(links[0].name, "Bo");
    put(links[0].url, "https://bo.example");
    put(links[1].name, "Ann");
    put(links[1].url, "https://ann.example");
    put(links[2].name, "and");
    // The pieces follow the author text, not the order of the links: "Ann" is cut out first
    // although "Bo" is links[0]. Put together again, the pieces give the whole text.
    auto pieces = mod_author_pieces("Ann and Bo", links, 3);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].text, "Ann");
    EXPECT_EQ(pieces[0].url, "https://ann.example");
    EXPECT_EQ(pieces[1].text, " and ") << "a label without a url stays plain";
    EXPECT_EQ(pieces[1].url, "");
    EXPECT_EQ(pieces[2].text, "Bo");
    // With a count of 0 the filled array is ignored and the text comes back as one plain piece.
    pieces = mod_author_pieces("Ann and Bo", links, 0);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0].text, "Ann and Bo");
}

// The scheme must be http or https in either case, and something has to follow the "://". A null
// url is refused rather than read.
TEST(LauncherModsView, OnlyWebLinksGoToTheDesktop) {
    const struct {
        const char* url;
        bool open;
    } cases[] = {{"https://example.org/mod", true}, {"HTTP://example.org", true}, {"https://", false},
                 {"file:///home/user/.bashrc", false}, {"steam://run/1", false}, {"javascript:alert(1)", false},
                 {"", false}, {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(mod_link_allowed(c.url), c.open) << (c.url ? c.url : "null");
}

TEST(LauncherModOptions, IntegerRules) {
    // Empty text means 0, while text that is not wholly a number, or does not fit 64 bits, gives
    // the fallback 7. Leading blanks are accepted.
    EXPECT_EQ(mod_integer_parse("", 7), 0);
    EXPECT_EQ(mod_integer_parse(" -12", 7), -12);
    EXPECT_EQ(mod_integer_parse("12ab", 7), 7);
    EXPECT_EQ(mod_integer_parse("99999999999999999999", 7), 7);
    // Values snap down to the step, not to the nearest one: 57 becomes 50, not 60. With max 55 the
    // value is first cut to 55 and then also snaps to 50. Step 0 means no snapping.
    EXPECT_EQ(mod_integer_commit_value(57, 0, 100, 10), 50);
    EXPECT_EQ(mod_integer_commit_value(57, 0, 55, 10), 50);
    EXPECT_EQ(mod_integer_commit_value(57, 0, 100, 0), 57);
    EXPECT_EQ(mod_integer_commit_value(3, 20, 10, 1), 20) << "min above max yields min";
    // Steps are counted from min, not from zero: 9 is 6 above 3, one whole step of 4 fits, so the
    // result is 3 + 4 = 7.
    EXPECT_EQ(mod_integer_commit_value(9, 3, 100, 4), 7);
    // The distance from min is 2^64 - 1, which a signed 64-bit number cannot hold. Its remainder
    // by 10 is 5, hence INT64_MAX - 5.
    EXPECT_EQ(mod_integer_commit_value(INT64_MAX, INT64_MIN, INT64_MAX, 10), INT64_MAX - 5);
}

// One option control alone in a window at the origin, its input 260 pixels in.
struct ControlBench {
    HeadlessUi ui;
    std::vector<MirvekLauncherCModOption> options;
    // Plays the provider's part: the value each control is given at the start of every frame,
    // index for index with options.
    std::vector<std::string> stored;
    // One "id=value" entry for each time a control reported a change, so a test sees both what was
    // written and how often.
    std::vector<std::string> commits;
    void frame() {
        ui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(800, 400));
            ImGui::Begin("bench", nullptr, ImGuiWindowFlags_NoDecoration);
            for (size_t i = 0; i < options.size(); i++) {
                ImGui::PushID(options[i].id);
                put(options[i].value, stored[i]);
                // Goes in as the current value and comes out as the new one when the control
                // returns true; only then is it stored.
                char value[kModValueBytes];
                put(value, stored[i]);
                if (draw_mod_option_control(options[i], value, nullptr, nullptr)) {
                    commits.push_back(std::string(options[i].id) + "=" + value);
                    stored[i] = value;
                }
                ImGui::PopID();
            }
            ImGui::End();
        });
    }
    // Middle of row i in pixels: 21 for the first row, then 28 further down for each one, so 49
    // and 77. The numbers must agree with the control's layout, or the clicks land beside it.
    float row_y(size_t i) { return 8 + 18 * 0.5f + 4 + i * (18 + 4 + 6); }
    void click(float x, float y) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        frame();
        for (bool down : {true, false}) {
            ImGui::GetIO().MouseDown[0] = down;
            frame();
        }
    }
    // One character per frame, so a control that wrote on every keystroke would show up as several
    // commits.
    void type(const char* text) {
        for (const char* c = text; *c; c++) {
            ImGui::GetIO().AddInputCharacter(*c);
            frame();
        }
    }
    // Selects everything in the active field and deletes it.
    void clear_field() {
        ImGuiIO& io = ImGui::GetIO();
        // KeyMap says which KeysDown index stands for which ImGui key. This bench has no real
        // keyboard, so it picks the indices itself.
        io.KeyMap[ImGuiKey_A] = 'A';
        io.KeyMap[ImGuiKey_Backspace] = 8;
        io.KeyCtrl = true;
        io.KeysDown['A'] = true;
        frame();
        io.KeysDown['A'] = false;
        io.KeyCtrl = false;
        // The letter and Ctrl are let go for a frame before Backspace is pressed, so that it
        // arrives as a plain key and deletes the selection.
        frame();
        io.KeysDown[8] = true;
        frame();
        io.KeysDown[8] = false;
        frame();
    }
};

TEST(LauncherModOptions, IntegerCommitsOnLeavingOrStepping) {
    ControlBench b;
    MirvekLauncherCModOption o = option("n", "Number", 2, "20");
    o.min = 0;
    o.max = 100;
    o.step = 10;
    b.options = {o};
    b.stored = {"20"};
    b.frame();
    const float y = b.row_y(0);
    // The field starts 260 pixels in, so x = 300 lies inside it, and leaves the cursor active
    // there for the typing.
    b.click(300, y);  // into the number field
    b.clear_field();
    b.type("57");
    EXPECT_TRUE(b.commits.empty()) << "typed digits stay in the field";
    // An empty spot of the 800 by 400 window. Losing the focus is what commits the field, and 57
    // snaps to 50 on the way.
    b.click(700, 380);  // elsewhere: the field is left
    EXPECT_EQ(b.commits, std::vector<std::string>{"n=50"});
    EXPECT_EQ(b.stored[0], "50");

    // The "+" button stands right of the 230-pixel field's text box: stored at once.
    b.commits.clear();
    const float plus = 260 + 8 + 230 - (18 + 3.0f * 2) * 0.5f;  // the last square button's centre
    // The button works out to x = 486. It adds one step to the stored 50, and no click elsewhere
    // is needed for the write.
    b.click(plus, y);
    EXPECT_EQ(b.commits, std::vector<std::string>{"n=60"});

    // Text that is no number shows as min and stays unwritten until changed.
    b.commits.clear();
    b.stored = {"12ab"};
    b.frame();
    b.frame();
    EXPECT_TRUE(b.commits.empty());
}

TEST(LauncherModOptions, BoolAndTextControls) {
    ControlBench b;
    b.options = {option("flag", "Flag", 0, ""), option("t1", "First", 3, ""), option("t2", "Second", 3, "")};
    b.stored = {"1", "alpha", "beta"};
    b.frame();
    b.click(8 + 9, b.row_y(0));  // the check box: "1" is not "true", so a click ticks it
    EXPECT_EQ(b.commits, std::vector<std::string>{"flag=true"});
    // The first click stored "true", so this one has to give "false".
    b.click(8 + 9, b.row_y(0));
    EXPECT_EQ(b.commits.back(), "flag=false");

    b.commits.clear();
    b.click(300, b.row_y(1));
    b.type("X");
    EXPECT_TRUE(b.commits.empty());
    // Changed while the first field is being edited: a field that is not active must take the new
    // value and must not write its old "beta" back.
    b.stored[2] = "gamma";  // the second field, idle, follows its stored value
    b.frame();
    EXPECT_STREQ(b.options[2].value, "gamma");
    b.click(700, 380);
    ASSERT_EQ(b.commits.size(), 1u);
    // Where the X lands in the text depends on where the click put the cursor, so only the id and
    // the presence of the X are checked.
    EXPECT_EQ(b.commits[0].substr(0, 3), "t1=");
    EXPECT_NE(b.commits[0].find('X'), std::string::npos) << b.commits[0];
    EXPECT_EQ(b.stored[2], "gamma");
}

// "Install .kvnmod" goes through the launcher's one file picker: without zenity or kdialog, and
// with MIRVEK_UI_BUILTIN_FILE_PICKER=1 even when a dialog is there (a stand-in zenity that would
// leave a mark), the browser in the window opens; the file chosen there is installed.
TEST(LauncherModsView, InstallOpensTheBuiltInBrowserWithoutADialogOrWhenTheSwitchAsks) {
    TempDir dir;
    const std::string mark = (dir.path() / "zenity_ran").string();
    const std::string zenity = (dir.path() / "zenity").string();
    {
        FILE* f = std::fopen(zenity.c_str(), "w");
        ASSERT_NE(f, nullptr);
        // The script does nothing but create the mark file, so the file's existence later tells
        // whether a dialog was started.
        std::fprintf(f, "#!/bin/sh\ntouch '%s'\n", mark.c_str());
        std::fclose(f);
        // Without the execute permission a PATH lookup would not run the script, and the second
        // case would pass without testing the switch.
        chmod(zenity.c_str(), 0755);
    }
    const std::string package_file = dir.write_file("extra.kvnmod", std::vector<uint8_t>(16, 1)).string();
    struct Case {
        const char* name;
        const char* path;    // PATH for the case: none with a dialog, or the stand-in zenity's
        const char* switch_value;
    };
    // This folder is never created, so a search of PATH finds no dialog program in it.
    const std::string empty = (dir.path() / "nothing_here").string();
    const Case cases[] = {{"no desktop dialog", empty.c_str(), nullptr},
                          {"the switch asks for the built-in browser", dir.path().c_str(), "1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv path("PATH", c.path);
        ScopedEnv builtin("MIRVEK_UI_BUILTIN_FILE_PICKER", c.switch_value);
        ModsPage page;
        Fake fake;
        fake.packages = {package("alpha", "Alpha Pack")};
        MirvekLauncherCModProvider p = packages_only(&fake);
        // Not part of packages_only, so the slot is added here for the button to have something to
        // call.
        p.install = fake_install;
        page.model->info.mod_provider = &p;
        // The picker is global: a browser left open by an earlier case or test would make the
        // check below pass by itself.
        g_rom_picker = BuiltinRomPicker{};
        // The button is the first item of the view's own window (not of its lists).
        page.view();
        ImGuiWindow* view = ImGui::FindWindowByName("mods");
        ASSERT_NE(view, nullptr);
        const ImGuiID id = ImHashStr("Install .kvnmod", 0, view->ID);
        // Negative x means not found yet; it ends the probing loop as soon as the button is
        // hovered.
        ImVec2 button(-1, -1);
        for (float y = view->Pos.y + 2; y < view->Pos.y + 80 && button.x < 0; y += 2) {
            ImGui::GetIO().MousePos = ImVec2(view->Pos.x + 20, y);
            page.view();
            if (GImGui->HoveredId == id) button = ImGui::GetIO().MousePos;
        }
        ASSERT_GE(button.x, 0) << "no Install button";
        page.click(button);
        ASSERT_TRUE(g_rom_picker.open) << "no browser opened";
        EXPECT_EQ(g_rom_picker.kind, kBuiltinPickModPackage);
        ASSERT_EQ(g_rom_picker.patterns, std::vector<std::string>{"*.kvnmod"});
        // Puts the choice straight into the picker instead of clicking through its folders; the
        // next call then acts on it as on a file picked by the user.
        std::snprintf(g_rom_picker.selected, sizeof g_rom_picker.selected, "%s", package_file.c_str());
        EXPECT_TRUE(builtin_picker_use_selected(page.model.get(), false));
        EXPECT_EQ(fake.calls, std::vector<std::string>{"install " + package_file});
        EXPECT_STREQ(page.model->mod_status, "Package installed. Changes apply when you press PLAY.");
        EXPECT_FALSE(std::filesystem::exists(mark)) << "the desktop dialog ran";
        // Closes the browser again, so that later tests do not start with it open.
        g_rom_picker = BuiltinRomPicker{};
    }
}

}  // namespace
