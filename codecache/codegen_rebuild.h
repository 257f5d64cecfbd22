// Product rebuild, profile-guided optimisation, forwarding and relaunch for the setup host.
//
// After the generator has written the game's sources, the setup host builds the product
// executable with the generator's "rebuild" command (optionally with profile-guided optimisation
// driven by the game's movies) and hands over to it: right after a build the launcher asks for a
// relaunch, which execs the product with "--launcher"; at every later start the setup host
// forwards itself to the built product before doing anything else, unless KROVANETH_NO_FORWARD or
// the game's force-setup variable is on, or the running program is the product itself. Exec'd
// programs get the process's own environment, never the toolchain overlay of codegen_child.h.
#pragma once

#include <cstddef>

#include "codecache/codegen_host_state.h"

// Build directory and product path into the host state; 1 when the product path fits.
int resolve_build_paths(void);
// The generated sources are named after the game's disc serial, which lives in the game
// configuration file (the configuration layer reads it; it installs this reader at bring-up).
// The reader copies the serial into out and returns 1; 0 when the file names none.
typedef int (*CodegenSerialReader)(const char* config_path, char* out, size_t size);
void codegen_set_serial_reader(CodegenSerialReader reader);
// The sentinel source, relative to the project root: the table's entry when it names one, else
// "generated/<serial as a boot file name>_dispatch.c" from the project's game configuration
// ("SLUS-01234" becomes "SLUS_012.34"). False when neither is known.
bool codegen_sentinel_source(char* out, size_t size);
// 1 when the generated sources are missing (the state's project root and configuration).
bool codegen_sources_missing(void);
// Exported for other hosts: 1 when the generated sources are missing; 0 when the configuration
// lacks the build target or base name, or no project root is found.
int krovaneth_codegen_host_sources_missing(const CodegenHostConfig* config);

// Launcher callbacks: 1 and the product executable path in out_exe, else 0 and a message.
int host_rebuild_game(const char* disc, char* out_exe, size_t out_size, char* error, size_t error_size,
                      CodegenProgressFn progress, void* context);
int host_pgo_optimize(const char* disc, char* out_exe, size_t out_size, char* error, size_t error_size,
                      CodegenProgressFn progress, void* context);
int host_rebuild_game_ex(const char* disc, int with_pgo, char* out_exe, size_t out_size, char* error,
                         size_t error_size, CodegenProgressFn progress, void* context);

// Replaces the process with the built product when one exists; returns only when it did not.
void krovaneth_codegen_host_forward_if_built(const CodegenHostConfig* config, int argc, char** argv);

// Where the relaunch finds the executable the last rebuild reported (the launcher installs it):
// 1 and the path in the buffer, 0 when there is none.
typedef int (*CodegenRelaunchQuery)(char* buffer, size_t size);
void krovaneth_codegen_host_set_relaunch_query(CodegenRelaunchQuery query);
// Persists the sidecars for disc and execs the rebuilt product with "--launcher". Never returns:
// without a product, or when the exec fails, the process exits with status 1.
[[noreturn]] void krovaneth_codegen_host_relaunch_or_exit(const char* disc);
