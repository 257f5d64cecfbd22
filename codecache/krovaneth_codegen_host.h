// Code-generation host as start-up and the launcher see it: this game's setup table, the setup
// members it fills for the launcher's setup wizard, and the forward and relaunch entry points.
//
// Everything that differs between the makers' games lives in one CodegenHostConfig of fourteen
// texts (codegen_host_state.h names the entries); this game's is kGdrCodegenConfig. A table
// without a build target (entry 9) and a product base name (entry 10) switches the whole host off.
// krovaneth_codegen_host_apply finds the project again on every call (the launcher may open
// several times in one process), resets the host state, and describes the steps the wizard can
// offer in a CodegenSetupMembers record; the launcher's side copies that into its game-information
// record (launcher/launcher_codegen_setup.h).
#pragma once

#include <cstddef>

#include "codecache/codegen_host_state.h"

extern const CodegenHostConfig kGdrCodegenConfig;

typedef int (*CodegenJobFn)(const char* source, char* out, size_t out_size, char* error, size_t error_size,
                            CodegenProgressFn progress, void* context);

// The setup-host members of the launcher's game information, as this host fills them.
struct CodegenSetupMembers {
    bool setup_host;          // the record is served by a setup host
    bool setup_required;      // open the first-run setup wizard
    bool generate_available;  // the wizard offers Generate
    bool rebuild_available;   // a generate chains into the rebuild
    bool restart_after_build; // a finished build relaunches into the product
    bool needs_toolchain;     // building needs the portable toolchain (its four hooks are set)
    CodegenJobFn prepare_generate;
    int (*persist_setup)(void* context, const char* disc, const char* bios);
    CodegenJobFn rebuild_game;
    CodegenJobFn pgo_optimize;
    int (*ensure_toolchain)(int mode, const char* zip, char* error, size_t error_size, CodegenProgressFn progress,
                            void* context);
    int (*toolchain_is_ready)(void);
    int (*toolchain_update_available)(char* local, size_t local_size, char* remote, size_t remote_size);
    const char* (*toolchain_repair_note)(void);
    const char* status_after_generate;
    const char* generate_title;
    const char* button_label;
    const char* help_text;
    const char* building_text;
    const char* build_complete_text;
    const char* optimize_text;
    const char* optimize_complete_text;
};

// Fills members for config (see the .cpp for the rules); returns 0. Nothing happens without a
// record, a table, or table entries 9 and 10.
int krovaneth_codegen_host_apply(CodegenSetupMembers* members, const CodegenHostConfig* config);

extern "C" {

// In the setup host, replaces the process with the built product when one exists (and does not
// return then); otherwise returns.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// After a generate or rebuild: execs the rebuilt product with --launcher. Never returns: without
// a product, or when the exec fails, the process exits with status 1. disc_path may be null.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc_path);

}  // extern "C"
