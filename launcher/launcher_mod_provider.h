// The mod provider table the launcher reads the mods of a game through: records of packages,
// versions, options, features, diagnostics and resources, and the operations on them. The game's
// information record hands the launcher one table; the launcher never sees the mod store itself.
#pragma once

#include <cstdint>

extern "C" {

enum : uint32_t { MIRVEK_MOD_AUTHOR_LINKS_MAX = 8 };

struct MirvekLauncherCModAuthorLink {
    char name[64];
    char url[256];
};

struct MirvekLauncherCModPackage {
    char id[96];
    char version[32];
    char name[128];
    char author[96];
    MirvekLauncherCModAuthorLink author_links[MIRVEK_MOD_AUTHOR_LINKS_MAX];
    int32_t author_link_count;
    char description[512];
    char license[64];
    char source_name[128];
    char source_url[256];
    char note[256];
    int32_t enabled;  // some feature of the selected version is on
    int32_t option_count;
    int32_t disabled;
    int32_t has_note;
};

struct MirvekLauncherCModVersion {
    char version[32];
    int32_t selected;
    int32_t disabled;
};

struct MirvekLauncherCModOption {
    char id[96];
    char label[128];
    char description[512];
    char group[96];
    char value[128];
    char default_value[128];
    int32_t type;  // 0 boolean, 1 choice, 2 integer
    int64_t min;
    int64_t max;
    int64_t step;
    int32_t choice_count;
    int32_t disabled;  // switched off by its disabled_by option
};

struct MirvekLauncherCModChoice {
    char value[128];
    char label[128];
};

struct MirvekLauncherCModFeature {
    char id[96];
    char package_id[96];
    char version[32];
    char package_name[128];
    char name[128];
    char author[96];
    MirvekLauncherCModAuthorLink author_links[MIRVEK_MOD_AUTHOR_LINKS_MAX];
    int32_t author_link_count;
    char description[512];
    char source_name[128];
    char source_url[256];
    char group[96];
    char diagnostic[256];
    int32_t enabled;
    int32_t option_count;
    int32_t has_diagnostic;
    int32_t camera_controls;     // the feature feeds live camera input (never set by this game)
    int32_t hide_when_disabled;  // listed only while enabled (never set by this game)
};

struct MirvekLauncherCModDiagnostic {
    int32_t level;
    char code[192];
    char message[512];
    char other_package_id[96];
    char other_feature_id[96];
};

struct MirvekLauncherCModResource {
    char id[96];
    char label[128];
    char description[512];
    char path[1024];
    char status[256];
    char file_patterns[128];
    char file_description[128];
    int32_t required;
    int32_t path_valid;
    char format[64];
};

struct MirvekLauncherCModProvider {
    void* user;
    int32_t (*package_count)(void* user);
    int32_t (*package_get)(void* user, int32_t index, MirvekLauncherCModPackage* out);
    int32_t (*option_get)(void* user, const char* package_id, int32_t index, MirvekLauncherCModOption* out);
    int32_t (*choice_get)(void* user, const char* package_id, const char* option_id, int32_t index,
                          MirvekLauncherCModChoice* out);
    int32_t (*version_count)(void* user, const char* package_id);
    int32_t (*version_get)(void* user, const char* package_id, int32_t index, MirvekLauncherCModVersion* out);
    int32_t (*install)(void* user, const char* archive_path);
    int32_t (*remove)(void* user, const char* package_id, const char* version);
    int32_t (*enable)(void* user, const char* package_id, int32_t on);
    int32_t (*select)(void* user, const char* package_id, const char* version);
    int32_t (*set_option)(void* user, const char* package_id, const char* option_id, const char* value);
    int32_t (*commit)(void* user, const char* disc_path);
    const char* (*error)(void* user);
    int32_t (*feature_count)(void* user);
    int32_t (*feature_get)(void* user, int32_t index, MirvekLauncherCModFeature* out);
    int32_t (*feature_option_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                  MirvekLauncherCModOption* out);
    int32_t (*feature_choice_get)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  int32_t index, MirvekLauncherCModChoice* out);
    int32_t (*feature_enable)(void* user, const char* package_id, const char* feature_id, int32_t on);
    int32_t (*feature_set_option)(void* user, const char* package_id, const char* feature_id, const char* option_id,
                                  const char* value);
    int32_t (*diagnostic_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*diagnostic_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                              MirvekLauncherCModDiagnostic* out);
    const char* package_extension;    // with its dot; null or empty: ".kvnmod"
    const char* package_description;  // the install dialog's filter label; null or empty: the default
    int32_t (*commit_netplay)(void* user, const char* ignored);
    int32_t (*feature_resource_count)(void* user, const char* package_id, const char* feature_id);
    int32_t (*feature_resource_get)(void* user, const char* package_id, const char* feature_id, int32_t index,
                                    MirvekLauncherCModResource* out);
    int32_t (*feature_resource_set_path)(void* user, const char* package_id, const char* feature_id,
                                         const char* resource_id, const char* path);
};


}  // extern "C"
