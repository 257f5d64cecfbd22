// The Mods view: installed mod packages with their versions and options, and the features they
// declare with their options, owner files and diagnostics. Everything shown is asked of the game's
// mod provider on every frame; changes only change the provider's pending selection, which the
// game applies on PLAY. Drawing needs an ImGui frame; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "launcher/launcher_mod_provider.h"

struct LauncherModel;
struct LauncherTheme;

// One row of the features list: the provider's index and its record.
struct ModFeatureListItem {
    int32_t index;
    MirvekLauncherCModFeature feature;
};

// One piece of an author line: plain text (url empty) or a link.
struct ModAuthorPiece {
    std::string text;
    std::string url;
};

// Has the game's mod provider install the package at path, with the view's status line for it.
void launcher_mods_install_package(LauncherModel* model, const char* path);

// The whole view (nothing without a provider): the sub-page switch and the sub-page shown.
void draw_mods_view(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme* theme);
void draw_mod_features(LauncherModel* model, const LauncherTheme* theme);
// True when the option's control reported a new value that reached feature_set_option.
bool draw_mod_feature_option(LauncherModel* model, const MirvekLauncherCModFeature& feature,
                             const MirvekLauncherCModOption& option);
void draw_linkified_mod_author(const char* author, const MirvekLauncherCModAuthorLink* links, int32_t link_count,
                               const LauncherTheme* theme);

// Whether a link of a package may go to the desktop's opener: package manifests are not trusted,
// so only web addresses (http, https) are opened, never files or other handlers' schemes.
bool mod_link_allowed(const char* url);
// The provider offers the features sub-page (its five feature slots are all set).
bool mod_features_mode(const MirvekLauncherCModProvider* provider);
// The package search: the lowered query inside the lowered "name id author description".
bool mod_text_matches(const char* query, const MirvekLauncherCModPackage& package);
// The list order: group, feature name, package id, feature id, byte-wise.
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
// The features list of one frame: fetched, filtered by the hide flag and the search, sorted.
std::vector<ModFeatureListItem> mod_feature_list(const MirvekLauncherCModProvider* provider, int32_t count,
                                                 const char* search);
// The author text cut into plain pieces and links by the labels of the usable links.
std::vector<ModAuthorPiece> mod_author_pieces(const char* author, const MirvekLauncherCModAuthorLink* links,
                                              int32_t link_count);
// Switches every feature on or off; a failure switches the changed ones back, last first.
void set_all_mod_features(LauncherModel* model, bool on);
// Removes the package's shown version; the selection moves up one on success.
void mod_remove_package(LauncherModel* model, const char* package_id, const char* version);
