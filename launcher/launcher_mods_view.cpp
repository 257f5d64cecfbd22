/*
 * Draws the launcher's Mods view as immediate-mode ImGui code, with a game-supplied table of
 * callbacks as the source of packages, features, options and results. draw_mods_view picks one of
 * two sub-pages, and each draws an install button, a search field, a list on the left and a detail
 * pane on the right. The list writes a selection index into the LauncherModel, and the detail pane
 * drawn after it uses that index to fetch the record again. A control that changes calls the
 * provider at once, and the outcome goes into the model's mod_status text, which the sub-pages
 * show beside or under their search field. Optional callbacks are tested where they are used,
 * while the feature callbacks rely on the mod_features_mode test made first.
 */
#include "launcher/launcher_mods_view.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include <imgui.h>

#include "audio_input/sdl_compat.h"
#include "launcher/launcher_file_picker.h"
#include "launcher/launcher_footer.h"
#include "launcher/launcher_mod_options.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_native_picker.h"
#include "launcher/launcher_theme.h"
#include "launcher/launcher_widgets.h"

namespace {

// The widths and row heights are ImGui layout units; the last two values are sizes of text buffers
// in bytes, terminator included.
enum : int32_t {
    kListWidth = 300,
    kFeatureListWidth = 330,
    kSearchWidth = 300,
    kVersionComboWidth = 170,
    kRemoveButtonWidth = 110,
    kPackageRowHeight = 52,
    kFeatureRowHeight = 44,
    kPathBytes = 1024,
    kErrorBytes = 256,
};

const char kInstalled[] = "Package installed. Changes apply when you press PLAY.";
// ImGui identifies a popup by this text, so OpenPopup and BeginPopupModal in remove_control must
// be given the same string; a differing one would leave the dialog closed.
const char kRemovePopup[] = "Remove mod package?";

// Draws through TextUnformatted, so a percent sign in a mod's own text is shown as it stands and
// is not read as a format. The colour push and pop must stay paired.
void text_in(const LauncherTheme* t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t, role));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Like text_in, but a wrap position of 0 makes ImGui break lines at the right edge of the window
// or child being drawn.
void wrapped_in(const LauncherTheme* t, int role, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t, role));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Shows its text whenever it is called, so callers test the hover of the preceding item first.
void tooltip(const char* text) {
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

// Works byte by byte. The cast matters because std::tolower is undefined for negative values,
// which a plain char can hold for bytes above 127, as in UTF-8 text.
std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Both sides are lowered, so "SKY" is found in "Blue Sky". An empty query is found at position 0
// and matches.
bool lowered_contains(const std::string& text, const char* query) {
    return lowered(text).find(lowered(query)) != std::string::npos;
}

// The single call to SDL_OpenURL here, so the scheme test applies to author links and source links
// alike; a refused address does nothing when clicked.
void open_web_link(const char* url) {
    if (mod_link_allowed(url)) SDL_OpenURL(url);
}

// A text link: the label in the accent colour, underlined while hovered, opening url on a click.
void link(const LauncherTheme* t, const char* label, const char* url) {
    text_in(t, kThAccent, label);
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        // The item rectangle is that of the text just drawn. The underline runs along its bottom
        // edge: corners (10,20) and (60,36) give a line from (10,36) to (60,36).
        const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
        ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(theme_colour(t, kThAccent)));
        if (url[0]) tooltip(url);
    }
    if (ImGui::IsItemClicked()) open_web_link(url);
}

// Without an address there is no line at all, even if a label is set; without a label the link
// reads "Project page".
void source_line(const LauncherTheme* t, const char* label, const char* url) {
    if (!url[0]) return;
    text_in(t, kThTextDim, "Source: ");
    ImGui::SameLine(0, 0);
    link(t, label[0] ? label : "Project page", url);
}

// The text goes through "%s" because it may be the provider's error message, whose percent signs
// must not be read as a format. Longer text is cut to the model's field.
void status_line(LauncherModel* m, const char* text) { std::snprintf(m->mod_status, sizeof m->mod_status, "%s", text); }

// "Install .ext": the launcher's one file picker (the desktop's own dialog, or the browser in the
// window without one or when the switch asks for it), then the provider's install.
void install_button(LauncherModel* m, const MirvekLauncherCModProvider* p) {
    // A null or an empty extension falls back to the default, and the description does the same on
    // its own, so a provider may set just one of them.
    const char* ext = p->package_extension && p->package_extension[0] ? p->package_extension : ".kvnmod";
    const char* what = p->package_description && p->package_description[0] ? p->package_description
                                                                             : "Krovaneth mod package (.kvnmod)";
    // The extension carries its own dot: ".kvnmod" gives the button label "Install .kvnmod" and
    // the file pattern "*.kvnmod".
    char label[96];
    std::snprintf(label, sizeof label, "Install %s", ext);
    if (!ImGui::Button(label)) return;
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "*%s", ext);
    const char* patterns[] = {pattern};
    request_file_picker(m, kBuiltinPickModPackage, "Install Mod Package", patterns, 1, what, false);
}

// Accepts a null model, so callers need to test just the returned provider.
const MirvekLauncherCModProvider* provider_of(const LauncherModel* m) { return m ? m->info.mod_provider : nullptr; }

// A group heading before an option whose group differs from the last heading's.
void group_heading(const LauncherTheme* t, const char* group, std::string* last, const char* fallback) {
    // Compares with the last heading drawn, not with all earlier ones, so the provider's option
    // order decides the layout: groups A, B, A give three headings, with A shown twice.
    if (*last == group) return;
    ImGui::Spacing();
    text_in(t, kThAccent, group[0] ? group : fallback);
    ImGui::Separator();
    *last = group;
}

/* ---------------------------------------------------------------------------------------------
 * Packages.
 * ------------------------------------------------------------------------------------------- */

struct PackageChoiceContext {
    // Carries what package_choice needs through the option control's untyped context pointer. The
    // pointers are borrowed from the records of the option being drawn and must not be kept beyond
    // that.
    const MirvekLauncherCModProvider* provider;
    const char* package_id;
    const char* option_id;
};

// Adapter from the option control's generic choice callback to the provider's choice_get. A
// provider without that hook answers 0, the same value as for a choice that could not be fetched.
int package_choice(const void* context, int32_t index, MirvekLauncherCModChoice* out) {
    const auto* c = static_cast<const PackageChoiceContext*>(context);
    return c->provider->choice_get ? c->provider->choice_get(c->provider->user, c->package_id, c->option_id, index, out)
                                   : 0;
}

// Fills the left pane of the packages sub-page. With features on, a row leaves out the enabled
// mark, since switching is then done per feature and not per package.
void package_list(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p, bool features) {
    ImGui::BeginChild("##mod_list", ImVec2(kListWidth, 0), true);
    bool shown = false;
    const int32_t n = p->package_count(p->user);
    for (int32_t j = 0; j < n; j++) {
        // Each record is zeroed before the provider fills it, here and in the other fetches, so a
        // field the provider leaves alone reads as zero or empty text instead of stack garbage.
        MirvekLauncherCModPackage pkg;
        std::memset(&pkg, 0, sizeof pkg);
        if (!p->package_get(p->user, j, &pkg) || !mod_text_matches(m->mod_search, pkg)) continue;
        shown = true;
        // The index serves as the ImGui ID because two packages may show the same name and
        // version, and equal labels would otherwise share one ID.
        ImGui::PushID(j);
        char text[196];
        if (features)
            std::snprintf(text, sizeof text, "%s\n%s", pkg.name, pkg.version);
        else
            std::snprintf(text, sizeof text, "%s\n%s  %s", pkg.name, pkg.version, pkg.enabled ? "[enabled]" : "[disabled]");
        // The selection is the provider's index, not the row's place among the matches. With a
        // search that leaves just package 4, its row is drawn first yet still stores 4.
        if (ImGui::Selectable(text, j == m->mod_package_index, 0, ImVec2(0, kPackageRowHeight))) m->mod_package_index = j;
        if (pkg.has_note) wrapped_in(t, kThWarn, pkg.note);
        ImGui::PopID();
    }
    if (!shown) text_in(t, kThTextDim, "No matching packages.");
    ImGui::EndChild();
}

// Offers the installed versions of one package. It draws nothing when a hook is absent or when
// there are fewer than two versions, as there is then nothing to switch between.
void version_combo(LauncherModel* m, const MirvekLauncherCModProvider* p, const MirvekLauncherCModPackage& pkg) {
    if (!p->version_count || !p->version_get || !p->select) return;
    const int32_t n = p->version_count(p->user, pkg.id);
    if (n < 2) return;
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kVersionComboWidth);
    if (ImGui::BeginCombo("##mod_version", pkg.version)) {
        for (int32_t i = 0; i < n; i++) {
            MirvekLauncherCModVersion v;
            std::memset(&v, 0, sizeof v);
            if (!p->version_get(p->user, pkg.id, i, &v)) continue;
            ImGui::PushID(i);
            // Clicking the version that is already selected also calls select. On success no
            // status is written; the combo shows the new version once the package is fetched again
            // on the next frame.
            if (ImGui::Selectable(v.version, v.selected != 0) && !p->select(p->user, pkg.id, v.version))
                mod_note_error(m);
            // Puts the initial focus on the selected version when the list opens.
            if (v.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) tooltip("Select an installed version (rollback)");
}

void remove_control(LauncherModel* m, const MirvekLauncherCModPackage& pkg) {
    // The provider marks a package removable while none of its features is on.
    if (!pkg.disabled) return;
    // The button and the modal are drawn under the same ID stack, which ImGui needs to match them.
    // The modal code runs on each frame while the dialog is open, and BeginPopupModal returns
    // false otherwise.
    ImGui::SameLine();
    if (ImGui::Button("Remove")) ImGui::OpenPopup(kRemovePopup);
    if (!ImGui::BeginPopupModal(kRemovePopup, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char text[320];
    std::snprintf(text, sizeof text, "Remove %s %s from this installation?", pkg.name, pkg.version);
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 420);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    if (modal_cancel_button("Cancel", ImVec2(kRemoveButtonWidth, 0))) ImGui::CloseCurrentPopup();
    ImGui::SameLine();
    if (ImGui::Button("Remove", ImVec2(kRemoveButtonWidth, 0))) {
        // The id and version come from the record fetched for this frame, so what is removed is
        // the version named in the question above.
        mod_remove_package(m, pkg.id, pkg.version);
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the options of one package, filtered by the same search text as the package list, so a
// query can narrow both panes at once.
void package_options(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p,
                     const MirvekLauncherCModPackage& pkg) {
    if (!p->option_get) return;
    std::string last;
    for (int32_t i = 0; i < pkg.option_count; i++) {
        MirvekLauncherCModOption o;
        std::memset(&o, 0, sizeof o);
        if (!p->option_get(p->user, pkg.id, i, &o)) continue;
        if (m->mod_search[0]) {
            // Options match through their label, description or group, or the package's id or
            // author, never through the package's own name.
            MirvekLauncherCModPackage probe = pkg;
            // The probe is a copy of the package with its name and description swapped for the
            // option's texts, which lets mod_text_matches do the search. The id and author stay,
            // so a query that matches the package's author shows all of its options. The precision
            // of 127 bounds the label that is copied.
            std::snprintf(probe.name, sizeof probe.name, "%.127s", o.label);
            std::snprintf(probe.description, sizeof probe.description, "%s %s", o.description, o.group);
            if (!mod_text_matches(m->mod_search, probe)) continue;
        }
        // Comes after the search test, so a group whose options are all filtered out gets no
        // heading.
        group_heading(t, o.group, &last, "General");
        ImGui::PushID(o.id);
        // The control edits this copy, not the provider's record. It is refilled from the record
        // on each frame, so a refused value is not kept here.
        char value[kModValueBytes];
        std::snprintf(value, sizeof value, "%s", o.value);
        const PackageChoiceContext ctx{p, pkg.id, o.id};
        const bool changed = draw_mod_option_control(o, value, package_choice, &ctx);
        // The hover test refers to the last item drawn, so it has to follow the control directly.
        if (ImGui::IsItemHovered() && o.description[0]) tooltip(o.description);
        // A missing set_option hook counts as a refusal and is reported like one.
        if (changed && !(p->set_option && p->set_option(p->user, pkg.id, o.id, value))) mod_note_error(m);
        ImGui::PopID();
    }
}

void package_detail(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p, bool features) {
    ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
    MirvekLauncherCModPackage pkg;
    std::memset(&pkg, 0, sizeof pkg);
    // The index is not checked beforehand: an empty provider or an index out of range is expected
    // to make package_get fail, and the pane then shows the hint.
    if (!p->package_get(p->user, m->mod_package_index, &pkg)) {
        text_in(t, kThTextDim, "Install or select a package to configure it.");
        // ImGui requires EndChild after each BeginChild, on this early way out as well.
        ImGui::EndChild();
        return;
    }
    text_in(t, kThAccentText, pkg.name);
    ImGui::SameLine();
    text_in(t, kThTextDim, pkg.version);
    if (pkg.author[0]) draw_linkified_mod_author(pkg.author, pkg.author_links, pkg.author_link_count, t);
    if (pkg.description[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(pkg.description);
        ImGui::PopTextWrapPos();
    }
    source_line(t, pkg.source_name, pkg.source_url);
    if (pkg.license[0]) {
        char line[96];
        std::snprintf(line, sizeof line, "License: %s", pkg.license);
        text_in(t, kThTextDim, line);
    }
    ImGui::Spacing();
    // The whole-package switch belongs to providers without features. If the enable hook is
    // absent, a click is reported as a failed outcome.
    if (!features) {
        bool on = pkg.enabled != 0;
        if (ImGui::Checkbox("Enabled", &on)) mod_note_outcome(m, p->enable && p->enable(p->user, pkg.id, on ? 1 : 0));
    }
    // A broken package has no features to switch: it is switched off whole, then can be removed.
    if (features && pkg.has_note && pkg.enabled && p->enable) {
        if (ImGui::Button("Disable")) mod_note_outcome(m, p->enable(p->user, pkg.id, 0) != 0);
    }
    version_combo(m, p, pkg);
    remove_control(m, pkg);
    ImGui::Separator();
    // In features mode the options are drawn by feature_detail, so the package pane leaves them
    // out.
    if (!features) package_options(m, t, p, pkg);
    ImGui::EndChild();
}

/* ---------------------------------------------------------------------------------------------
 * Features.
 * ------------------------------------------------------------------------------------------- */

struct FeatureChoiceContext {
    // The feature counterpart of PackageChoiceContext. It borrows the whole feature record,
    // because feature_choice needs both its package id and its feature id.
    const MirvekLauncherCModProvider* provider;
    const MirvekLauncherCModFeature* feature;
    const char* option_id;
};

// Passes the option control's request on to feature_choice_get, with 0 as the answer when the
// provider has no such hook.
int feature_choice(const void* context, int32_t index, MirvekLauncherCModChoice* out) {
    const auto* c = static_cast<const FeatureChoiceContext*>(context);
    const MirvekLauncherCModProvider* p = c->provider;
    return p->feature_choice_get
               ? p->feature_choice_get(p->user, c->feature->package_id, c->feature->id, c->option_id, index, out)
               : 0;
}

void feature_row(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p,
                 const ModFeatureListItem& item) {
    const MirvekLauncherCModFeature& f = item.feature;
    // Both ids are pushed because a feature id need not be unique across packages: two packages
    // that each declare "hud" still get separate checkboxes.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // The checkbox changes a local copy. The row returns to the provider's state on the next
    // frame, so a refused switch does not stay ticked.
    if (ImGui::Checkbox("##enabled", &on)) mod_note_outcome(m, p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0));
    if (ImGui::IsItemHovered()) {
        char tip[192];
        std::snprintf(tip, sizeof tip, "%s %s", f.enabled ? "Disable" : "Enable", f.name);
        tooltip(tip);
    }
    ImGui::SameLine();
    if (f.has_diagnostic) {
        text_in(t, kThWarn, "!");
        if (ImGui::IsItemHovered() && f.diagnostic[0]) tooltip(f.diagnostic);
        ImGui::SameLine();
    }
    char text[320];
    std::snprintf(text, sizeof text, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                  f.version[0] ? "  " : "", f.version);
    // Uses item.index, the provider's number for the feature, since sorting and filtering have
    // changed the row positions.
    if (ImGui::Selectable(text, item.index == m->mod_feature_index, 0, ImVec2(0, kFeatureRowHeight)))
        m->mod_feature_index = item.index;
    ImGui::PopID();
    ImGui::PopID();
}

// Needs items sorted with the group as first key, as mod_feature_list returns them, because a
// group is found as a run of equal neighbours. The count n is the provider's unfiltered total and
// is used only to word the empty message.
void feature_list(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p,
                  const std::vector<ModFeatureListItem>& items, int32_t n) {
    ImGui::BeginChild("##mod_feature_list", ImVec2(kFeatureListWidth, 0), true);
    for (size_t i = 0; i < items.size();) {
        const char* group = items[i].feature.group;
        // The inner loop finds the end of the run: groups A, A, B give the run 0 to 2, then 2 to
        // 3. Since items[i] matches its own group, end moves at least one step and the outer loop
        // finishes.
        size_t end = i;
        while (end < items.size() && std::strcmp(items[end].feature.group, group) == 0) end++;
        // The unnamed group is also titled "General", so its pushed ID differs from that of a
        // group really named "General"; the two headers then open and close separately.
        ImGui::PushID(group[0] ? group : "##general");
        // Applied on each frame while there is search text, so matches are not hidden in a
        // collapsed group; a header cannot be kept closed during a search.
        if (m->mod_search[0]) ImGui::SetNextItemOpen(true);
        if (ImGui::CollapsingHeader(group[0] ? group : "General", ImGuiTreeNodeFlags_DefaultOpen))
            for (size_t k = i; k < end; k++) feature_row(m, t, p, items[k]);
        ImGui::PopID();
        i = end;
    }
    if (items.empty()) text_in(t, kThTextDim, n != 0 ? "No matching features." : "No mod features installed.");
    ImGui::EndChild();
}

// Accepts both kinds of slash: "/games/disc/a.bin" gives "a.bin". A path without a slash comes
// back whole, and one that ends in a slash gives the empty text. The result points into path.
const char* last_component(const char* path) {
    const char* cut = path;
    for (const char* c = path; *c; c++)
        if (*c == '/' || *c == '\\') cut = c + 1;
    return cut;
}

bool is_folder_format(const char* format) { return !std::strcmp(format, "directory") || !std::strcmp(format, "folder"); }

// Asks for the file or folder of one resource and hands the path to the provider. The caller,
// owner_files, has already tested that feature_resource_set_path exists.
void pick_resource(LauncherModel* m, const MirvekLauncherCModProvider* p, const MirvekLauncherCModFeature& f,
                   const MirvekLauncherCModResource& r) {
    char path[kPathBytes] = {};
    int picked = 0;
    if (is_folder_format(r.format)) {
        picked = launcher_pick_folder(r.label, path, sizeof path);
    } else {
        std::vector<std::string> pieces;
        std::string all = r.file_patterns;
        // Splits at commas and drops empty parts. For "*.bin,,*.iso" the cuts fall at 5, 6 and the
        // end, 12; the middle one has comma equal to at and is skipped, leaving two patterns. An
        // empty list runs once and adds nothing.
        for (size_t at = 0; at <= all.size();) {
            const size_t comma = std::min(all.find(',', at), all.size());
            if (comma > at) pieces.push_back(all.substr(at, comma - at));
            at = comma + 1;
        }
        // Built only once pieces is complete: growing that vector moves its strings, which could
        // leave earlier c_str pointers dangling.
        std::vector<const char*> patterns;
        for (const std::string& s : pieces) patterns.push_back(s.c_str());
        picked = launcher_pick_file(r.label, patterns.empty() ? nullptr : patterns.data(), int(patterns.size()),
                                    r.file_description[0] ? r.file_description : nullptr, path, sizeof path);
    }
    // A result of zero means no path was chosen, so the provider's path and the status line stay
    // as they were.
    if (!picked) return;
    // The status says verified only because the provider accepted the path; on a refusal its error
    // is shown instead.
    if (p->feature_resource_set_path(p->user, f.package_id, f.id, r.id, path)) {
        std::snprintf(m->mod_status, sizeof m->mod_status, "%s verified. Changes apply on PLAY.", r.label);
    } else {
        mod_note_error(m);
    }
}

// Draws nothing unless the provider has all three resource hooks and reports at least one resource
// for this feature.
void owner_files(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p,
                 const MirvekLauncherCModFeature& f) {
    if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int32_t n = p->feature_resource_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
    text_in(t, kThAccent, "Required owner files");
    for (int32_t i = 0; i < n; i++) {
        MirvekLauncherCModResource r;
        std::memset(&r, 0, sizeof r);
        if (!p->feature_resource_get(p->user, f.package_id, f.id, i, &r)) continue;
        ImGui::PushID(r.id);
        ImGui::TextUnformatted(r.label);
        if (r.description[0]) wrapped_in(t, kThTextDim, r.description);
        // The colour follows path_valid and the words follow status, so a resource with a path can
        // still be shown as a warning.
        text_in(t, r.path_valid ? kThAccentText : kThWarn, r.status[0] ? r.status : "Not selected");
        const bool folder = is_folder_format(r.format);
        bool pick = false;
        if (!r.path[0]) {
            pick = ImGui::Button(folder ? "Select folder" : "Select file");
        } else {
            text_in(t, kThTextDim, last_component(r.path));
            if (ImGui::IsItemHovered()) tooltip(r.path);
            ImGui::SameLine();
            pick = ImGui::Button(folder ? "Change folder" : "Change file");
        }
        if (pick) pick_resource(m, p, f, r);
        ImGui::Spacing();
        ImGui::PopID();
    }
}

// Shows the feature's own diagnostic text first, then the detailed entries if the provider has
// both hooks for them. The first part appears without those hooks.
void diagnostics(const LauncherTheme* t, const MirvekLauncherCModProvider* p, const MirvekLauncherCModFeature& f) {
    if (f.diagnostic[0]) {
        ImGui::Spacing();
        wrapped_in(t, f.has_diagnostic ? kThWarn : kThTextDim, f.diagnostic);
    }
    if (!p->diagnostic_count || !p->diagnostic_get) return;
    const int32_t n = p->diagnostic_count(p->user, f.package_id, f.id);
    if (n <= 0) return;
    ImGui::Spacing();
    text_in(t, kThAccent, "Validation");
    ImGui::Separator();
    for (int32_t i = 0; i < n; i++) {
        MirvekLauncherCModDiagnostic d;
        std::memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->user, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        // Level 2 alone gets the warning colour; other levels are drawn dim.
        wrapped_in(t, d.level == 2 ? kThWarn : kThTextDim, d.message);
        char line[320];
        if (d.code[0]) {
            std::snprintf(line, sizeof line, "Resource: %s", d.code);
            text_in(t, kThTextDim, line);
        }
        if (d.other_feature_id[0]) {
            std::snprintf(line, sizeof line, "Also involved: %s%s%s", d.other_package_id,
                          d.other_package_id[0] ? " / " : "", d.other_feature_id);
            text_in(t, kThTextDim, line);
        }
        ImGui::PopID();
    }
}

// Fetches the feature again by index instead of using the list's items. The fetch therefore comes
// after any switch made in the list on this frame, and a selected feature stays open even when the
// search hides its row.
void feature_detail(LauncherModel* m, const LauncherTheme* t, const MirvekLauncherCModProvider* p, int32_t n) {
    ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
    MirvekLauncherCModFeature f;
    std::memset(&f, 0, sizeof f);
    if (n < 1 || !p->feature_get(p->user, m->mod_feature_index, &f)) {
        text_in(t, kThTextDim, "Install or select a feature to configure it.");
        ImGui::EndChild();
        return;
    }
    text_in(t, kThAccentText, f.name);
    if (f.group[0]) {
        ImGui::SameLine();
        text_in(t, kThTextDim, f.group);
    }
    char from[320];
    std::snprintf(from, sizeof from, "From %s%s%s", f.package_name[0] ? f.package_name : f.package_id,
                  f.version[0] ? " " : "", f.version);
    text_in(t, kThTextDim, from);
    if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
    source_line(t, f.source_name, f.source_url);
    if (f.description[0]) {
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(f.description);
        ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();
    if (f.camera_controls) {
        ImGui::Separator();
        ImGui::Spacing();
        text_in(t, kThAccent, "3D camera controls");
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextUnformatted(f.enabled ? "This mod adds live camera input. Review the current right-stick and "
                                           "keyboard bindings before playing."
                                         : "Enable this feature to expose its camera bindings on the Controller page.");
        ImGui::PopTextWrapPos();
        if (f.enabled && ImGui::Button("Review Camera Bindings")) launcher_model_open_config(m, 0);
        ImGui::Spacing();
    }
    owner_files(m, t, p, f);
    diagnostics(t, p, f);
    if (f.option_count > 0) {
        ImGui::Spacing();
        ImGui::Separator();
        std::string last;
        for (int32_t i = 0; i < f.option_count; i++) {
            MirvekLauncherCModOption o;
            std::memset(&o, 0, sizeof o);
            // Called without a null test because mod_features_mode, checked by draw_mod_features,
            // already requires this hook.
            if (!p->feature_option_get(p->user, f.package_id, f.id, i, &o)) continue;
            group_heading(t, o.group, &last, "Configuration");
            draw_mod_feature_option(m, f, o);
        }
    }
    ImGui::EndChild();
}

}  // namespace

bool mod_link_allowed(const char* url) {
    if (!url) return false;
    for (const char* scheme : {"https://", "http://"}) {
        const size_t n = std::strlen(scheme);
        if (strncasecmp(url, scheme, n) == 0 && url[n]) return true;
    }
    return false;
}

// A null provider gives false. Code reached only in features mode calls these five hooks without
// testing them again.
bool mod_features_mode(const MirvekLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
           p->feature_set_option;
}

bool mod_text_matches(const char* query, const MirvekLauncherCModPackage& pkg) {
    if (!query || !query[0]) return true;
    std::string text = pkg.name;
    // The fields are joined by single spaces, so a query can span two of them: name "Blue Sky"
    // with id "bs" is found by "sky bs". The version is not searched.
    for (const char* part : {pkg.id, pkg.author, pkg.description}) text.append(" ").append(part);
    return lowered_contains(text, query);
}

// A strict ordering, as std::stable_sort requires. Capitals come before small letters, so "Zoom"
// precedes "alpha", and an empty group comes first. Only items with equal group, name, package id
// and feature id are treated as equal.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const MirvekLauncherCModFeature &x = a.feature, &y = b.feature;
    if (int c = std::strcmp(x.group, y.group)) return c < 0;
    if (int c = std::strcmp(x.name, y.name)) return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
    return std::strcmp(x.id, y.id) < 0;
}

std::vector<ModFeatureListItem> mod_feature_list(const MirvekLauncherCModProvider* p, int32_t n, const char* search) {
    std::vector<ModFeatureListItem> items;
    if (!p || !p->feature_get || n < 1) return items;
    items.reserve(size_t(n));
    for (int32_t i = 0; i < n; i++) {
        ModFeatureListItem item;
        std::memset(&item, 0, sizeof item);
        // Recorded before filtering and sorting, so that a row can still select the right provider
        // entry afterwards.
        item.index = i;
        if (!p->feature_get(p->user, i, &item.feature)) continue;
        const MirvekLauncherCModFeature& f = item.feature;
        // Such a feature is listed only while it is on. It still counts in n and is still reached
        // by set_all_mod_features.
        if (f.hide_when_disabled && !f.enabled) continue;
        if (search && search[0]) {
            std::string text = f.name;
            for (const char* part : {f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.diagnostic})
                text.append(" ").append(part);
            if (!lowered_contains(text, search)) continue;
        }
        items.push_back(item);
    }
    std::stable_sort(items.begin(), items.end(), mod_feature_less);
    return items;
}

// Scans from left to right, taking the nearest link label each time. "Ann and Bob" with a link for
// "Bob" finds it at 8, giving plain "Ann and " and the link "Bob"; p becomes 11, the text's
// length, and the scan ends. Joined in order, the pieces give back the whole text.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const MirvekLauncherCModAuthorLink* links,
                                              int32_t link_count) {
    std::vector<ModAuthorPiece> out;
    if (!author || !author[0]) return out;
    const std::string text = author;
    // The count comes from a provider record, so it is capped at the link maximum before it is
    // used to index links. Zero or a negative count gives one plain piece.
    if (link_count > int32_t(MIRVEK_MOD_AUTHOR_LINKS_MAX)) link_count = MIRVEK_MOD_AUTHOR_LINKS_MAX;
    size_t p = 0;
    while (p < text.size()) {
        size_t best = std::string::npos;
        int32_t which = -1;
        for (int32_t i = 0; links && i < link_count; i++) {
            // An empty label would be found at each position without moving p forward, so the scan
            // would never end; links without an address are skipped too.
            if (!links[i].name[0] || !links[i].url[0]) continue;
            const size_t at = text.find(links[i].name, p);
            // The strict comparison lets the earlier link win when two labels start at the same
            // place, such as "Ann" listed before "Ann Lee".
            if (at != std::string::npos && (best == std::string::npos || at < best)) {
                best = at;
                which = i;
            }
        }
        if (which < 0) {
            out.push_back({text.substr(p), ""});
            break;
        }
        if (best > p) out.push_back({text.substr(p, best - p), ""});
        out.push_back({links[which].name, links[which].url});
        p = best + std::strlen(links[which].name);
    }
    return out;
}

void draw_linkified_mod_author(const char* author, const MirvekLauncherCModAuthorLink* links, int32_t link_count,
                               const LauncherTheme* t) {
    if (!author || !author[0]) return;
    text_in(t, kThTextDim, "by: ");
    for (const ModAuthorPiece& piece : mod_author_pieces(author, links, link_count)) {
        // Zero spacing makes the pieces read as one text; the blanks between names come from the
        // pieces themselves.
        ImGui::SameLine(0, 0);
        if (piece.url.empty())
            text_in(t, kThTextDim, piece.text.c_str());
        else
            link(t, piece.text.c_str(), piece.url.c_str());
    }
}

void mod_remove_package(LauncherModel* m, const char* package_id, const char* version) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!p) return;
    const bool removed = p->remove && p->remove(p->user, package_id, version);
    // Removing the package at index 2 selects index 1, and index 0 stays. A failed removal keeps
    // the selection where it was.
    if (removed && m->mod_package_index > 0) m->mod_package_index--;
    mod_note_outcome(m, removed);
}

// Works on the provider's full set, including features that the search or the hide flag keeps out
// of the list.
void set_all_mod_features(LauncherModel* m, bool on) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
    const int32_t n = p->feature_count(p->user);
    // The records are all fetched before the first switch, so a failed fetch returns with nothing
    // changed, and each record keeps the state to go back to.
    std::vector<MirvekLauncherCModFeature> all(n > 0 ? size_t(n) : 0);
    for (int32_t i = 0; i < n; i++) {
        std::memset(&all[i], 0, sizeof all[i]);
        if (!p->feature_get(p->user, i, &all[i])) {
            mod_note_error(m);
            return;
        }
    }
    std::vector<int32_t> changed;
    for (int32_t i = 0; i < n; i++) {
        const MirvekLauncherCModFeature& f = all[i];
        // Features already in the wanted state are left out of changed, so a rollback does not
        // touch them.
        if ((f.enabled != 0) == on) continue;
        if (p->feature_enable(p->user, f.package_id, f.id, on ? 1 : 0)) {
            changed.push_back(i);
            continue;
        }
        // The error is copied before the rollback, because the feature_enable calls below may
        // replace the provider's message or end the life of its text.
        char saved[kErrorBytes] = {};
        const char* error = p->error ? p->error(p->user) : nullptr;
        if (error) std::snprintf(saved, sizeof saved, "%s", error);
        // With A off, B on and C off, switching all on changes A, skips B and fails at C; the loop
        // then sets A back to its recorded off state. Results of these calls are not checked.
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
            p->feature_enable(p->user, all[*it].package_id, all[*it].id, all[*it].enabled ? 1 : 0);
        if (saved[0])
            status_line(m, saved);
        else
            mod_note_error(m);
        return;
    }
    status_line(m, on ? "All mod features enabled. Changes apply on PLAY."
                      : "All mod features disabled. Changes apply on PLAY.");
}

// Edits a copy of the value and sends it on only if the control changed it and the option is not
// disabled. It needs a provider with feature_set_option, which is called without a test.
bool draw_mod_feature_option(LauncherModel* m, const MirvekLauncherCModFeature& f, const MirvekLauncherCModOption& o) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!p) return false;
    ImGui::PushID(o.id);
    char value[kModValueBytes];
    std::snprintf(value, sizeof value, "%s", o.value);
    // Kept in a local so that BeginDisabled and EndDisabled are called under the same condition
    // and stay paired.
    const bool disabled = o.disabled != 0;
    if (disabled) ImGui::BeginDisabled();
    const FeatureChoiceContext ctx{p, &f, o.id};
    const bool changed = draw_mod_option_control(o, value, feature_choice, &ctx);
    // ImGui reports no hover on disabled items without this flag, and the description should be
    // readable there too.
    const bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (disabled) ImGui::EndDisabled();
    if (hovered && o.description[0]) tooltip(o.description);
    bool committed = false;
    if (!disabled && changed) {
        committed = p->feature_set_option(p->user, f.package_id, f.id, o.id, value) != 0;
        if (!committed) mod_note_error(m);
    }
    ImGui::PopID();
    return committed;
}

// Also serves providers without the feature hooks; it needs only package_count and package_get.
void draw_mod_packages(LauncherModel* m, const LauncherTheme* t) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!p || !p->package_count || !p->package_get) return;
    const bool features = mod_features_mode(p);
    install_button(m, p);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSearchWidth);
    // Both sub-pages edit the same mod_search buffer, so the search text carries over when the
    // user switches between them.
    ImGui::InputTextWithHint("##mod_search", "Search mods and options...", m->mod_search, sizeof m->mod_search);
    if (m->mod_status[0]) {
        // Beside the search field, wrapped at the window's edge rather than cut there.
        ImGui::SameLine();
        wrapped_in(t, kThWarn, m->mod_status);
    }
    ImGui::Spacing();
    package_list(m, t, p, features);
    ImGui::SameLine();
    package_detail(m, t, p, features);
}

void draw_mod_features(LauncherModel* m, const LauncherTheme* t) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!mod_features_mode(p)) return;
    const int32_t n = p->feature_count(p->user);
    install_button(m, p);
    ImGui::SameLine();
    if (ImGui::Button("Enable all")) set_all_mod_features(m, true);
    if (ImGui::IsItemHovered()) tooltip("Enable every installed mod feature");
    ImGui::SameLine();
    if (ImGui::Button("Disable all")) set_all_mod_features(m, false);
    if (ImGui::IsItemHovered()) tooltip("Disable every installed mod feature");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(kSearchWidth);
    ImGui::InputTextWithHint("##mod_search", "Search features, groups, packages...", m->mod_search,
                             sizeof m->mod_search);
    if (m->mod_status[0]) wrapped_in(t, kThWarn, m->mod_status);
    ImGui::Spacing();
    // Keeps the selection in range when features have gone: with three left, index 5 becomes 2.
    // With none left it becomes 0, ready for the next one installed.
    if (n >= 1 && m->mod_feature_index >= n) m->mod_feature_index = n - 1;
    if (n < 1) m->mod_feature_index = 0;
    // Fetched after the buttons above, so a press of "Enable all" or "Disable all" is taken into
    // account by the hide flag on the same frame.
    const std::vector<ModFeatureListItem> items = mod_feature_list(p, n, m->mod_search);
    feature_list(m, t, p, items, n);
    ImGui::SameLine();
    feature_detail(m, t, p, n);
}

void launcher_mods_install_package(LauncherModel* m, const char* path) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    // A missing provider or path leaves the status line as it was, whereas a provider without an
    // install hook is reported as an error.
    if (!p || !path || !path[0]) return;
    if (p->install && p->install(p->user, path))
        status_line(m, kInstalled);
    else
        mod_note_error(m);
}

void draw_mods_view(LauncherModel* m, const LauncherTheme* t) {
    const MirvekLauncherCModProvider* p = provider_of(m);
    if (!p) return;
    if (!mod_features_mode(p)) {
        // Without the feature hooks there is no switch to draw, and the stored choice is set so
        // that it agrees with the page shown.
        m->mods_show_packages = 1;
        draw_mod_packages(m, t);
        return;
    }
    if (ImGui::RadioButton("Features", m->mods_show_packages == 0)) m->mods_show_packages = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton("Installed packages", m->mods_show_packages != 0)) m->mods_show_packages = 1;
    ImGui::Spacing();
    // Read after the radio buttons, so a click changes the page on the same frame.
    if (m->mods_show_packages)
        draw_mod_packages(m, t);
    else
        draw_mod_features(m, t);
}
