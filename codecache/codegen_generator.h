// Code-generation host, first step of the setup wizard: find the makers' generator project, stage
// the BIOS, record the chosen disc and BIOS in the "bios.cfg" and "disc.cfg" sidecars, and run the
// generator, turning its JSON-lines output into progress reports and one error text.
//
// The generator prints one event per line ("{...}" with "event", "phase", "message", "pct" and,
// for "result", "toolchain_bin"); other lines are plain log text. Values are found by substring
// search, not a JSON parser, exactly as the generator writes them ("key":"value"). The last error
// is the last error event's message, else the last line that looks like an error ("rror",
// "ailed", "FAILED", "Traceback", "fatal", "Fatal"), and it completes the failure message when
// the generator exits with a status other than 0 or 3 (3 means the disc is a wrong dump).
#pragma once

#include <cstddef>

#include "codecache/codegen_host_state.h"

// 1 and the project root in the host state, else 0 (see the search order in the .cpp).
int discover_project_root(void);
// True when dir holds the project marker file and the generator script resolves; the script path
// goes to out.
bool codegen_project_root_looks_valid(const char* dir, char* script_out, size_t script_cap);

// Runs argv (argv[0] searched on the children's PATH) with its output on a pipe, reporting its
// events. 1 on exit status 0, else 0 with a message in error.
int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* context, char* error, size_t error_size,
                  const char* label);

// Launcher callback: stages the BIOS and runs "generate" on disc. 1 and the disc path in out_disc
// when the generator succeeded, else 0 and a message.
int host_prepare_generate(const char* disc, char* out_disc, size_t out_disc_size, char* error, size_t error_size,
                          CodegenProgressFn progress, void* context);
// Launcher callback: records the disc and, when bios is not null, the BIOS decision (empty: the
// built-in OpenBIOS) in the sidecars. The context is not used. Returns 0.
int host_persist_setup(void* context, const char* disc, const char* bios);

// Resolves and activates the toolchain and finds Python, installing the toolchain (mode 1) when
// there is none. False with a message.
bool codegen_prepare_python(char* error, size_t error_size);

// A BIOS path resolved to an absolute existing file: as given, else relative to the project root,
// else relative to the product executable's directory. False when none exists.
bool codegen_resolve_bios(const char* path, char* out, size_t cap);
// Writes (or, for an empty text, removes) a sidecar in the project root (when known), the working
// directory and beside the product executable.
void codegen_write_sidecars(const char* name, const char* text);
