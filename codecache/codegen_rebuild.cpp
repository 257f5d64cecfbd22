// Build paths, the generated-sources check, the rebuild and PGO runs, forwarding at start-up and
// the relaunch after a build (see codegen_rebuild.h).
#include "codecache/codegen_rebuild.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codecache/codegen_generator.h"
#include "codecache/codegen_toolchain.h"
#include "codecache/codegen_toolchain_install.h"

// Locates the product build, tests whether the generated game sources are in place, runs the
// generator's rebuild command and replaces the running process with the product. The steps meet in
// g_codegen_host: resolve_build_paths leaves the build directory and product path there, the
// rebuild passes the directory on its command line and then checks that the product exists, and
// the relaunch uses the path to place its sidecars. Forwarding at start-up depends on order:
// project root, then sources, then build paths. The serial reader and the relaunch query are
// callbacks installed from outside, and both start out null.
static CodegenRelaunchQuery s_relaunch_query;

/* ---------------------------------------------------------------------------------------------
 * Build paths and generated sources
 * ------------------------------------------------------------------------------------------- */

int resolve_build_paths(void) {
    CodegenHostState& h = g_codegen_host;
    // Cleared first so a failure leaves no stale path. A return of 0 can still leave build_dir
    // set, when only the executable name is missing or the joined product path does not fit.
    h.build_dir[0] = h.product_exe[0] = 0;
    const char* from_env = std::getenv(codegen_config_entry(kCodegenBuildDirVar, "KROVANETH_BUILD_DIR"));
    // A directory named in the environment is taken as it is, even if it does not exist yet; the
    // search below is skipped.
    if (from_env && from_env[0]) {
        if (!codegen_copy(h.build_dir, sizeof h.build_dir, from_env)) return 0;
    } else {
        if (!h.project_root[0]) return 0;
        const char* configured = codegen_config_entry(kCodegenBuildDirName, nullptr);
        // The first directory that exists wins. With "out" configured the order is out,
        // build-release, build, build-ci; with nothing configured "build" leads, and its second
        // appearance changes nothing.
        for (const char* name : {configured ? configured : "build", "build-release", "build", "build-ci"}) {
            char dir[CODEGEN_PATH_CAP];
            if (codegen_path_join(dir, sizeof dir, h.project_root, name) && codegen_is_dir(dir)) {
                codegen_copy(h.build_dir, sizeof h.build_dir, dir);
                break;
            }
        }
        // No candidate exists yet, so a path is named without creating it; the rebuild later hands
        // it over as --build-dir.
        if (!h.build_dir[0] &&
            !codegen_path_join(h.build_dir, sizeof h.build_dir, h.project_root, configured ? configured : "build-release"))
            return 0;
    }
    return h.exe_basename[0] && codegen_path_join(h.product_exe, sizeof h.product_exe, h.build_dir, h.exe_basename)
               ? 1
               : 0;
}

// An empty project root would make the join yield tail alone, relative to the working directory,
// so the callers in this file settle the root first.
static bool project_file(const char* tail) {
    char path[CODEGEN_PATH_CAP];
    return tail && tail[0] && codegen_path_join(path, sizeof path, g_codegen_host.project_root, tail) &&
           codegen_is_file(path);
}

// While this is null, the sentinel name can only come from the configuration table; without an
// entry there the sources count as missing.
static CodegenSerialReader s_serial_reader;

void codegen_set_serial_reader(CodegenSerialReader reader) { s_serial_reader = reader; }

// A serial as the boot file name the generator names its sources after: "SLUS-01234" becomes
// "SLUS_012.34"; a serial in another form is taken as it is, unless it could name a path.
static bool boot_name_of_serial(const char* serial, char* out, size_t size) {
    const size_t n = std::strlen(serial);
    // The result becomes part of a file name under generated/, hence no separators and no leading
    // dot.
    if (n == 0 || serial[0] == '.' || std::strchr(serial, '/') || std::strchr(serial, '\\')) return false;
    // The standard form is ten characters: four letters, a hyphen at index 4, five digits. Letters
    // of either case pass and keep their case.
    bool standard = n == 10 && serial[4] == '-';
    for (size_t i = 0; standard && i < n; i++)
        if (i != 4) standard = i < 4 ? std::isalpha(static_cast<unsigned char>(serial[i])) != 0
                                     : std::isdigit(static_cast<unsigned char>(serial[i])) != 0;
    if (!standard) return codegen_copy(out, size, serial);
    // For "SLUS-01234" this takes "SLUS", then "012" from index 5 and "34" from index 8, giving
    // "SLUS_012.34".
    const int written = std::snprintf(out, size, "%.4s_%.3s.%.2s", serial, serial + 5, serial + 8);
    // snprintf returns the length the full text needs, so a value of size or more means the name
    // was cut.
    return written > 0 && size_t(written) < size;
}

bool codegen_sentinel_source(char* out, size_t size) {
    const char* named = codegen_config_entry(kCodegenSentinelSource, nullptr);
    if (named) return codegen_copy(out, size, named);
    char config[CODEGEN_PATH_CAP], serial[CODEGEN_NAME_CAP], boot[CODEGEN_NAME_CAP];
    // Each step feeds the next: root and configuration name give the file, the file gives the
    // serial, the serial gives the boot name. The first one that fails ends the chain.
    if (!s_serial_reader || !g_codegen_host.project_root[0] ||
        !codegen_path_join(config, sizeof config, g_codegen_host.project_root,
                           codegen_config_entry(kCodegenGameConfig, "game.toml")) ||
        !s_serial_reader(config, serial, sizeof serial) || !boot_name_of_serial(serial, boot, sizeof boot))
        return false;
    const int written = std::snprintf(out, size, "generated/%s_dispatch.c", boot);
    return written > 0 && size_t(written) < size;
}

bool codegen_sources_missing(void) {
    char sentinel[CODEGEN_PATH_CAP];
    // An unknown sentinel name counts the same as an absent file: the game's sources are missing.
    const bool game = codegen_sentinel_source(sentinel, sizeof sentinel) && project_file(sentinel);
    // Either BIOS's dispatch source is enough, but one of them must accompany the game's.
    const bool bios = project_file("krovaneth/generated/OpenBIOS_dispatch.c") ||
                      project_file("krovaneth/generated/SCPH1001_dispatch.c");
    return !(game && bios);
}

// Looks at the table passed in rather than through codegen_config_entry, so it can judge a table
// before that becomes the host's configuration. A null table fails.
static bool table_names_product(const CodegenHostConfig* config) {
    const auto present = [&](int i) { return config && config->entries[i] && config->entries[i][0]; };
    return present(kCodegenBuildTarget) && present(kCodegenExeBasename);
}

// The project root, finding it now when it is not known yet.
static bool project_root_known_or_found(void) { return g_codegen_host.project_root[0] || discover_project_root(); }

int krovaneth_codegen_host_sources_missing(const CodegenHostConfig* config) {
    if (!table_names_product(config)) return 0;
    // Must come before the root search and the source check, because codegen_config_entry takes no
    // table and reads the one stored here.
    g_codegen_host.config = config;
    if (!project_root_known_or_found()) return 0;
    return codegen_sources_missing() ? 1 : 0;
}

/* ---------------------------------------------------------------------------------------------
 * Rebuild
 * ------------------------------------------------------------------------------------------- */

int host_rebuild_game_ex(const char* disc, int with_pgo, char* out_exe, size_t out_size, char* error,
                         size_t error_size, CodegenProgressFn progress, void* context) {
    CodegenHostState& h = g_codegen_host;
    // The generator project must have been found and resolve_build_paths must have run before a
    // rebuild is asked for.
    if (!h.ready || !h.build_dir[0]) {
        codegen_error(error, error_size, "CMake build environment is not available.");
        return 0;
    }
    // These checks stand ahead of the toolchain step so a request that cannot succeed fails early.
    // If the table names no product or no root is found, the source check is passed over, not
    // failed.
    if (with_pgo) {
        if (table_names_product(h.config) && project_root_known_or_found() && codegen_sources_missing()) {
            codegen_error(error, error_size,
                          "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        // The profile run needs a disc image; a plain rebuild goes ahead without one.
        if (!codegen_is_file(disc)) {
            codegen_error(error, error_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, progress, context)) return 0;
    if (!codegen_prepare_python(error, error_size)) return 0;
    codegen_progress(progress, context, with_pgo ? "Starting FMV PGO optimize…" : "Starting rebuild (cmake)…", 0.05f);

    // The vector holds pointers into the host state, not copies, so Python has to be prepared
    // before this point and the buffers must stay unchanged until the command has finished.
    std::vector<const char*> argv = {h.python, h.script_path, "rebuild", "--project-root", h.project_root,
                                     "--config", h.config_path, "--build-dir", h.build_dir, "--target",
                                     h.build_target, "--exe-basename", h.exe_basename};
    if (disc && disc[0]) argv.insert(argv.end(), {"--disc", disc});
    if (with_pgo)
        argv.insert(argv.end(), {"--force-pgo", "--pgo-video", "--json-progress"});
    else
        argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
    // The null ends the argument list, so it has to follow every insertion above.
    argv.push_back(nullptr);
    if (!run_cli_posix(argv.data(), progress, context, error, error_size,
                       with_pgo ? "krovaneth PGO optimize" : "krovaneth rebuild"))
        return 0;
    // A successful command is not enough: the product must also exist at the path the relaunch and
    // later forwards will use.
    if (!codegen_is_file(h.product_exe)) {
        codegen_error(error, error_size, "Build succeeded but binary missing: %s", h.product_exe);
        return 0;
    }
    codegen_copy_cut(out_exe, out_size, h.product_exe);
    codegen_progress(progress, context, with_pgo ? "FMV optimize complete" : "Build complete", 1.0f);
    return 1;
}

int host_rebuild_game(const char* disc, char* out_exe, size_t out_size, char* error, size_t error_size,
                      CodegenProgressFn progress, void* context) {
    return host_rebuild_game_ex(disc, 0, out_exe, out_size, error, error_size, progress, context);
}

int host_pgo_optimize(const char* disc, char* out_exe, size_t out_size, char* error, size_t error_size,
                      CodegenProgressFn progress, void* context) {
    return host_rebuild_game_ex(disc, 1, out_exe, out_size, error, error_size, progress, context);
}

/* ---------------------------------------------------------------------------------------------
 * Forwarding and relaunch
 * ------------------------------------------------------------------------------------------- */

static bool same_program(const char* a, const char* b) {
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a, ra) && realpath(b, rb) && !std::strcmp(ra, rb);
}

static void change_to_project_root(void) {
    const char* root = g_codegen_host.project_root;
    if (root[0] && chdir(root) != 0)
        std::fprintf(stderr, "krovaneth-codegen: chdir(%s) failed: %s\n", root, std::strerror(errno));
}

void krovaneth_codegen_host_forward_if_built(const CodegenHostConfig* config, int argc, char** argv) {
    if (!table_names_product(config)) return;
    const char* no_forward = std::getenv("KROVANETH_NO_FORWARD");
    if (no_forward && no_forward[0] && no_forward[0] != '0') return;
    CodegenHostState& h = g_codegen_host;
    h.config = config;
    // The names are stored before the force-setup test so the setup host has them even when it
    // stays. resolve_build_paths also needs exe_basename, without which it returns 0.
    codegen_copy_cut(h.title, sizeof h.title, codegen_config_entry(kCodegenTitle, "Game"));
    codegen_copy_cut(h.build_target, sizeof h.build_target, codegen_config_entry(kCodegenBuildTarget, ""));
    codegen_copy_cut(h.exe_basename, sizeof h.exe_basename, codegen_config_entry(kCodegenExeBasename, ""));
    const char* force = std::getenv(codegen_config_entry(kCodegenForceSetupVar, "KROVANETH_FORCE_SETUP"));
    if (force && force[0] && force[0] != '0') return;
    if (!project_root_known_or_found() || codegen_sources_missing()) return;
    if (!resolve_build_paths() || !codegen_is_file(h.product_exe)) return;
    char running[CODEGEN_PATH_CAP];
    // Without this test the product would exec itself again at every start, without end.
    if (codegen_running_program(running, sizeof running) && same_program(running, h.product_exe)) return;

    std::fprintf(stderr, "krovaneth-codegen: setup host forwarding to product build:\n  %s\n", h.product_exe);
    // The product path takes the place of argv[0]; the user's other arguments follow unchanged and
    // in order.
    std::vector<char*> args = {h.product_exe};
    bool has_launcher = false;
    for (int i = 1; i < argc; i++) {
        args.push_back(argv[i]);
        has_launcher |= !std::strcmp(argv[i], "--launcher");
    }
    static char launcher_flag[] = "--launcher";
    if (!has_launcher) args.push_back(launcher_flag);
    args.push_back(nullptr);
    change_to_project_root();
    // exec discards whatever is still in stdio buffers, so all output streams are flushed first.
    std::fflush(nullptr);
    // Returns only on failure; the function then returns too and the setup host carries on, by now
    // in the project root.
    execv(h.product_exe, args.data());
    std::perror("krovaneth-codegen: execv product exe failed");
}

void krovaneth_codegen_host_set_relaunch_query(CodegenRelaunchQuery query) { s_relaunch_query = query; }

// Writes (or removes) a sidecar beside the product, in the working directory and in the project root.
static void write_relaunch_sidecar(const char* product, const char* name, const char* text) {
    char dir[CODEGEN_PATH_CAP], path[CODEGEN_PATH_CAP];
    if (codegen_parent_dir(product, dir, sizeof dir) && codegen_path_join(path, sizeof path, dir, name))
        codegen_write_line_file(path, text);
    codegen_write_line_file(name, text);
    if (g_codegen_host.project_root[0] && codegen_path_join(path, sizeof path, g_codegen_host.project_root, name))
        codegen_write_line_file(path, text);
}

static void persist_relaunch_bios(const char* product) {
    CodegenHostState& h = g_codegen_host;
    char bios[CODEGEN_PATH_CAP] = "";
    // An explicit choice of no BIOS file must erase older sidecars, or a stale bios.cfg would
    // override it. The build directory is cleared separately because product may be the path from
    // the relaunch query, which can lie elsewhere.
    if (!codegen_resolve_bios(h.wizard_bios, bios, sizeof bios) && !h.wizard_bios[0] && h.bios_explicit) {
        write_relaunch_sidecar(product, "bios.cfg", "");
        char path[CODEGEN_PATH_CAP];
        if (h.build_dir[0] && codegen_path_join(path, sizeof path, h.build_dir, "bios.cfg"))
            codegen_write_line_file(path, "");
        return;
    }
    // With no BIOS from the wizard, an existing bios.cfg is tried, first in the working directory,
    // then in the project root. If neither resolves, the sidecars are left as they are.
    if (!bios[0]) {
        char cfg[CODEGEN_PATH_CAP], line[CODEGEN_PATH_CAP];
        if (!(codegen_read_first_line("bios.cfg", line, sizeof line) && codegen_resolve_bios(line, bios, sizeof bios)) &&
            !(h.project_root[0] && codegen_path_join(cfg, sizeof cfg, h.project_root, "bios.cfg") &&
              codegen_read_first_line(cfg, line, sizeof line) && codegen_resolve_bios(line, bios, sizeof bios)))
            return;
    }
    codegen_copy(h.wizard_bios, sizeof h.wizard_bios, bios);
    write_relaunch_sidecar(product, "bios.cfg", bios);
}

void krovaneth_codegen_host_relaunch_or_exit(const char* disc) {
    char exe[CODEGEN_PATH_CAP] = "";
    if (!s_relaunch_query || !s_relaunch_query(exe, sizeof exe) || !exe[0]) {
        std::fprintf(stderr, "krovaneth-codegen: relaunch requested but no path\n");
        std::exit(1);
    }
    // Only decides where the sidecars go; the program executed below is the one the query
    // returned.
    const char* product = g_codegen_host.product_exe[0] ? g_codegen_host.product_exe : exe;
    // An empty disc is skipped, since writing an empty text would delete an existing disc.cfg.
    if (disc && disc[0]) write_relaunch_sidecar(product, "disc.cfg", disc);
    persist_relaunch_bios(product);
    // Has to follow the sidecar writes, which use bare file names to reach the original working
    // directory.
    change_to_project_root();
    std::fprintf(stderr, "krovaneth-codegen: relaunching %s\n", exe);
    std::fflush(nullptr);
    char launcher_flag[] = "--launcher";
    char* args[] = {exe, launcher_flag, nullptr};
    execv(exe, args);
    std::perror("krovaneth-codegen: execv failed");
    // Reached only when execv fails; the function is declared never to return.
    std::exit(1);
}
