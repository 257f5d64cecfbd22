// Generator project discovery, BIOS staging, sidecars and the generator run with its progress
// stream (see codegen_generator.h).
#include "codecache/codegen_generator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/crc32.h"
#include "base/user_file.h"
#include "codecache/codegen_child.h"
#include "codecache/codegen_toolchain.h"
#include "codecache/codegen_toolchain_install.h"

namespace fs = std::filesystem;

// Turns a chosen disc into a finished generator run, keeping its results in g_codegen_host.
// discover_project_root fills in the project root, which the BIOS lookup, the sidecars and the
// command line then use. host_prepare_generate drives the rest in a fixed order: Python, BIOS,
// sidecars, then the child process. run_cli_posix reads the child's output line by line through
// read_lines and handle_line, which feed the progress callback and remember the text for a failure
// message. The BIOS choice lives in wizard_bios and bios_explicit, so a decision made in one call
// steers the later ones.
static const char kDefaultScript[] = "krovaneth/krovaneth_cli.py";
static const uint32_t kRetailBiosBytes = 524288;
static const uint32_t kRetailBiosCrc32 = 0x37157331u;  // SCPH-1001
static const size_t kLineCap = 16384;                  // a longer line is cut
static const char kNoPython[] =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set VINTARO_PYTHON.";

/* ---------------------------------------------------------------------------------------------
 * Project discovery
 * ------------------------------------------------------------------------------------------- */

bool codegen_project_root_looks_valid(const char* dir, char* script_out, size_t script_cap) {
    // The marker file is tested first, so a directory that merely contains a script of the right
    // name is not taken for a project.
    char marker[CODEGEN_PATH_CAP];
    if (!codegen_path_join(marker, sizeof marker, dir, codegen_config_entry(kCodegenProjectMarker, "game.toml")) ||
        !codegen_is_file(marker))
        return false;
    // A configured script wins, and the default path is still tried when the configured one is not
    // in this directory. On failure script_out may hold the last path tried, so callers must go by
    // the return value.
    for (const char* script : {codegen_config_entry(kCodegenScript, kDefaultScript), kDefaultScript})
        if (codegen_path_join(script_out, script_cap, dir, script) && codegen_is_file(script_out)) return true;
    return false;
}

// Stores dir as the project root only after it passes the validity check. The script path found on
// the way is dropped here. A path too long for the host state counts as a failure and leaves
// project_root empty, because codegen_copy never stores a cut path.
static bool adopt_root(const std::string& dir) {
    char script[CODEGEN_PATH_CAP];
    if (dir.empty() || !codegen_project_root_looks_valid(dir.c_str(), script, sizeof script)) return false;
    return codegen_copy(g_codegen_host.project_root, sizeof g_codegen_host.project_root, dir.c_str());
}

// Release layouts keep the project beside the releases: "<top>/releases/..." next to
// "<top>/src/current".
static bool releases_search(fs::path dir) {
    // From "/opt/app/releases/1.0/bin" the second pass has dir "/opt/app/releases/1.0", whose
    // parent is named "releases", so "/opt/app/src/current" is tried. The first test in the loop
    // covers a search that starts in "releases" itself.
    for (int level = 0; level < 8 && !dir.empty(); level++) {
        const fs::path parent = dir.parent_path();
        if (dir.filename() == "releases" && adopt_root((parent / "src/current").string())) return true;
        if (parent.filename() == "releases" && adopt_root((parent.parent_path() / "src/current").string())) return true;
        // The root directory is its own parent, so without this test the loop would repeat the
        // same directory until the level limit.
        if (parent == dir) break;
        dir = parent;
    }
    return false;
}

// Tries the start directory and up to nine parents as project roots. The release layout is
// searched only after all of them fail, and again from the original start, which is why start is
// kept while dir climbs.
static bool search_upward_from(fs::path dir) {
    const fs::path start = dir;
    for (int level = 0; level < 10 && !dir.empty(); level++) {
        if (adopt_root(dir.string())) return true;
        if (dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return releases_search(start);
}

// The order is the environment variable, the working directory upward, then the running program's
// directory upward; the first valid root wins. A variable that names an invalid directory is not
// an error, and the search simply goes on.
int discover_project_root(void) {
    const char* var = codegen_config_entry(kCodegenProjectRootVar, "KROVANETH_PROJECT_ROOT");
    // This reads the process environment directly, so a value set through codegen_env_set has no
    // effect here.
    const char* from_env = std::getenv(var);
    if (from_env && from_env[0] && adopt_root(from_env)) return 1;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (!ec && search_upward_from(cwd)) return 1;
    char program[CODEGEN_PATH_CAP];
    if (codegen_running_program(program, sizeof program) && search_upward_from(fs::path(program).parent_path()))
        return 1;
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Generator run and its progress stream
 * ------------------------------------------------------------------------------------------- */

// The string value of key in an event line: the text after "key":" up to the next quote that is
// not escaped, a backslash taking the next character literally; cut to cap - 1.
static void event_string(const char* line, const char* key, char* out, size_t cap) {
    out[0] = 0;
    // The needle has no blank after the colon, so a key written as "key": "value" is not found and
    // out stays empty.
    const std::string needle = std::string("\"") + key + "\":\"";
    const char* p = std::strstr(line, needle.c_str());
    if (!p) return;
    size_t n = 0;
    for (p += needle.size(); *p && *p != '"'; p++) {
        // An escaped quote does not end the value: say \"hi\" comes out as say "hi". Escapes are
        // not decoded, so \n yields the letter n. The p[1] test keeps a trailing backslash from
        // stepping past the terminator.
        if (*p == '\\' && p[1]) p++;
        if (n + 1 < cap) out[n++] = *p;
    }
    out[n] = 0;
}

// The number after "pct": and blanks; -1 when absent or not a number.
static float event_pct(const char* line) {
    const char* p = std::strstr(line, "\"pct\":");
    if (!p) return -1.0f;
    p += 6;
    while (*p == ' ' || *p == '\t') p++;
    // strtod leaves end at p when it reads no number, which tells a real 0 from a missing value.
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    return end == p ? -1.0f : float(v);
}

// The match is by case-sensitive substring. The first letter is left off some words so that one
// entry covers both "Error" and "error", or "Failed" and "failed".
static bool looks_like_error(const char* text) {
    // "ERROR" too: a line that shouts it is the error the user needs to see.
    for (const char* word : {"rror", "ERROR", "ailed", "FAILED", "Traceback", "fatal", "Fatal"})
        if (std::strstr(text, word)) return true;
    return false;
}

// What run_cli_posix needs for its failure message once the stream has ended. Both texts start
// empty, and each newer match overwrites the older one, so the last one counts.
struct StreamState {
    char last_line[480];
    char last_error[480];
};

// Takes the toolchain directory from a "result" event. For "/opt/tc/bin" it stores that path as
// generator_bin and gives later children "/opt/tc" as the toolchain directory. An absent value, or
// one that is not an existing directory, changes nothing.
static void note_result(const char* line) {
    char bin[CODEGEN_BIN_CAP];
    event_string(line, "toolchain_bin", bin, sizeof bin);
    char parent[CODEGEN_BIN_CAP];
    if (!codegen_is_dir(bin) || !codegen_parent_dir(bin, parent, sizeof parent)) return;
    codegen_copy(g_codegen_host.generator_bin, sizeof g_codegen_host.generator_bin, bin);
    codegen_env_set("KROVANETH_TOOLCHAIN_DIR", parent);  // for the host's later children only
}

// Sorts one output line. A line that does not start with '{' is only remembered for the failure
// message and never reaches the progress callback. An event line may do both: report progress by
// its event type, and leave its message in the stream state.
static void handle_line(const char* line, StreamState* s, CodegenProgressFn progress, void* context) {
    if (line[0] != '{') {
        if (!line[0]) return;
        codegen_copy_cut(s->last_line, sizeof s->last_line, line);
        if (looks_like_error(line)) codegen_copy_cut(s->last_error, sizeof s->last_error, line);
        return;
    }
    char event[64], phase[64], message[480], shown[240];
    event_string(line, "event", event, sizeof event);
    event_string(line, "phase", phase, sizeof phase);
    event_string(line, "message", message, sizeof message);
    // The progress text is cut to 239 bytes, while the message kept for the error report may have
    // up to 479.
    codegen_copy_cut(shown, sizeof shown, message);
    if (!std::strcmp(event, "result")) {
        note_result(line);
    } else if (!std::strcmp(event, "phase")) {
        // A phase event is reported even without any text, with a null pointer, so that its
        // fraction still gets through. The callback must accept a null text and a fraction of -1.
        const char* text = shown[0] ? shown : (phase[0] ? phase : nullptr);
        codegen_progress(progress, context, text, event_pct(line));
    } else if ((!std::strcmp(event, "log") || !std::strcmp(event, "error")) && shown[0]) {
        codegen_progress(progress, context, shown, -1.0f);
    }
    // This part applies to every event type, so the message of a result or an unknown event can
    // also become the last line.
    if (!message[0]) return;
    codegen_copy_cut(s->last_line, sizeof s->last_line, message);
    if (std::strstr(line, "\"event\":\"error\"") || looks_like_error(message))
        codegen_copy_cut(s->last_error, sizeof s->last_error, message);
}

// Reads the pipe to its end, handing over each line without its CR and LF.
static void read_lines(int fd, StreamState* s, CodegenProgressFn progress, void* context) {
    // The buffer is static to keep 16 KB off the stack and per thread so that runs on different
    // threads do not mix their lines. A progress callback must not start another run on the same
    // thread, since that would overwrite the line being handled.
    static thread_local char line[kLineCap];
    size_t used = 0;
    bool overflow = false;
    char chunk[4096];
    while (true) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        // A read interrupted by a signal is retried; any other error ends the stream just as end
        // of file does.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (chunk[i] == '\n') {
                while (used > 0 && line[used - 1] == '\r') used--;
                line[used] = 0;
                handle_line(line, s, progress, context);
                used = 0;
                overflow = false;
            } else if (!overflow) {
                // One byte stays free for the terminator, so a line keeps at most 16383 bytes.
                // Once overflow is set the rest is dropped up to the newline, and the next line
                // starts afresh.
                if (used + 1 < kLineCap)
                    line[used++] = chunk[i];
                else
                    overflow = true;
            }
        }
    }
    while (used > 0 && line[used - 1] == '\r') used--;
    // The last line may lack a newline, so whatever is left is handled here.
    line[used] = 0;
    if (used) handle_line(line, s, progress, context);
}

// Runs the child to its end on the calling thread, so the progress callback is also called from
// this thread. The result is 1 or 0, and error is written only on failure.
int run_cli_posix(const char* const* argv, CodegenProgressFn progress, void* context, char* error, size_t error_size,
                  const char* label) {
    const char* name = label ? label : "command";
    pid_t pid = 0;
    int fd = -1;
    bool pipe_failed = false;
    if (const int rc = codegen_spawn_piped(argv, &pid, &fd, &pipe_failed)) {
        if (pipe_failed)
            codegen_error(error, error_size, "pipe() failed: %s", std::strerror(rc));
        else
            codegen_error(error, error_size, "Failed to spawn %s: %s", name, std::strerror(rc));
        return 0;
    }
    StreamState s = {};
    // The output must be drained before the wait. A child blocked on a full pipe would never exit,
    // and codegen_wait_child would then never return.
    read_lines(fd, &s, progress, context);
    close(fd);
    int status = codegen_wait_child(pid);
    if (status == -1) {
        codegen_error(error, error_size, "waitpid failed: %s", std::strerror(errno));
        return 0;
    }
    // Mapping -2 to 1 makes a signal death an ordinary failure, reported as "exit 1".
    if (status == -2) status = 1;  // ended by a signal
    if (status == 0) return 1;
    if (status == 3) {
        codegen_error(error, error_size, "Disc verification failed (wrong dump).");
        return 0;
    }
    // A line that looked like an error is preferred, since the very last line is often only a
    // closing remark.
    const char* detail = s.last_error[0] ? s.last_error : s.last_line;
    if (detail[0])
        codegen_error(error, error_size, "%s failed (exit %ld): %s", name, long(status), detail);
    else
        codegen_error(error, error_size, "%s failed (exit %ld).", name, long(status));
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * BIOS and sidecars
 * ------------------------------------------------------------------------------------------- */

static bool product_dir(char* out, size_t cap) {
    // When no product executable is known this returns false without touching out, so callers must
    // test the result before using the buffer.
    return g_codegen_host.product_exe[0] && codegen_parent_dir(g_codegen_host.product_exe, out, cap);
}

// The file must exist before its path is made absolute and "." and ".." are folded away. Taking
// path as a std::string gives it its own copy, so a caller may pass the same buffer as source and
// as out.
static bool absolute_existing_file(const std::string& path, char* out, size_t cap) {
    if (!codegen_is_file(path.c_str())) return false;
    std::error_code ec;
    const fs::path abs = fs::absolute(fs::path(path), ec).lexically_normal();
    return !ec && codegen_copy(out, cap, abs.c_str());
}

bool codegen_resolve_bios(const char* path, char* out, size_t cap) {
    if (!path || !path[0]) return false;
    if (absolute_existing_file(path, out, cap)) return true;
    // Joining an absolute path to a base directory yields the absolute path again, so the
    // remaining lookups could find nothing new.
    if (fs::path(path).is_absolute()) return false;
    char dir[CODEGEN_PATH_CAP];
    if (g_codegen_host.project_root[0] &&
        absolute_existing_file((fs::path(g_codegen_host.project_root) / path).string(), out, cap))
        return true;
    return product_dir(dir, sizeof dir) && absolute_existing_file((fs::path(dir) / path).string(), out, cap);
}

// Each place is written independently and results are ignored, so a read-only directory does not
// stop the others from being updated.
void codegen_write_sidecars(const char* name, const char* text) {
    char path[CODEGEN_PATH_CAP], dir[CODEGEN_PATH_CAP];
    if (g_codegen_host.project_root[0] && codegen_path_join(path, sizeof path, g_codegen_host.project_root, name))
        codegen_write_line_file(path, text);
    // The bare name is relative, so this is the copy in the working directory.
    codegen_write_line_file(name, text);
    if (product_dir(dir, sizeof dir) && codegen_path_join(path, sizeof path, dir, name))
        codegen_write_line_file(path, text);
}

int host_persist_setup(void*, const char* disc, const char* bios) {
    // Null leaves the BIOS decision alone, while an empty text is a decision for the built-in one.
    // A path that does not resolve ends up the same as an empty one: wizard_bios is cleared and
    // the "bios.cfg" files are removed.
    if (bios) {
        g_codegen_host.bios_explicit = true;
        if (!codegen_resolve_bios(bios, g_codegen_host.wizard_bios, sizeof g_codegen_host.wizard_bios))
            g_codegen_host.wizard_bios[0] = 0;
        codegen_write_sidecars("bios.cfg", g_codegen_host.wizard_bios);
    }
    // An empty disc is skipped, so "disc.cfg" is never removed here.
    if (disc && disc[0]) codegen_write_sidecars("disc.cfg", disc);
    return 0;
}

// The places a "bios.cfg" may sit, in the order they are read: the project root, beside the
// product executable, the working directory.
static int bios_cfg_candidates(char paths[3][CODEGEN_PATH_CAP]) {
    // n grows only when a path was built, so a failed join leaves its slot for the next candidate.
    // The last entry is unconditional, which makes the result 1 to 3.
    int n = 0;
    char dir[CODEGEN_PATH_CAP];
    if (g_codegen_host.project_root[0] &&
        codegen_path_join(paths[n], CODEGEN_PATH_CAP, g_codegen_host.project_root, "bios.cfg"))
        n++;
    if (product_dir(dir, sizeof dir) && codegen_path_join(paths[n], CODEGEN_PATH_CAP, dir, "bios.cfg")) n++;
    codegen_copy(paths[n++], CODEGEN_PATH_CAP, "bios.cfg");
    return n;
}

static bool is_retail_bios(const fs::path& file) {
    std::error_code ec;
    // Checking the size first avoids reading files that cannot match. Name and size alone do not
    // decide; the checksum below does.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) != kRetailBiosBytes || ec) return false;
    FILE* f = user_file_fopen(file.c_str());
    if (!f) return false;
    // 512 KB is too much to put on a thread's stack, hence the static buffer, with one per thread.
    static thread_local unsigned char image[kRetailBiosBytes];
    const size_t n = std::fread(image, 1, sizeof image, f);
    std::fclose(f);
    return n == kRetailBiosBytes && crc32_compute(image, n) == kRetailBiosCrc32;
}

// Looks for the validated retail dump near the project and the product; adopts the first found.
static bool adopt_retail_bios(void) {
    static const char* const kDirs[] = {"bios", ".", "system", "firmware", "krovaneth/bios", "krovaneth-v4/bios"};
    static const char* const kNames[] = {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN",
                                         "scph-1001.bin", "SCPH1001.bin", "scph1001.BIN"};
    char product[CODEGEN_PATH_CAP];
    // The project is searched before the product. An empty string stands for an unknown base and
    // is skipped below.
    const char* bases[2] = {g_codegen_host.project_root, product_dir(product, sizeof product) ? product : ""};
    for (const char* base : bases) {
        if (!base[0]) continue;
        fs::path dir = fs::path(base);
        // Up to six levels are climbed, each with 6 directories times 6 names, so one base costs
        // at most 216 file tests.
        for (int level = 0; level < 6 && !dir.empty(); level++) {
            for (const char* sub : kDirs)
                for (const char* name : kNames) {
                    const fs::path file = (dir / sub / name).lexically_normal();
                    if (!is_retail_bios(file)) continue;
                    if (!absolute_existing_file(file.string(), g_codegen_host.wizard_bios,
                                                sizeof g_codegen_host.wizard_bios))
                        continue;
                    codegen_write_sidecars("bios.cfg", g_codegen_host.wizard_bios);
                    std::fprintf(stderr, "krovaneth-codegen: setup adopted retail BIOS %s\n", g_codegen_host.wizard_bios);
                    return true;
                }
            if (dir.parent_path() == dir) break;
            dir = dir.parent_path();
        }
    }
    return false;
}

// The BIOS the generator gets, in out (empty: its built-in OpenBIOS). False with a message when
// the wizard's BIOS is gone.
static bool stage_bios(char* out, size_t cap, char* error, size_t error_size) {
    out[0] = 0;
    // A BIOS already chosen is resolved again, because the file may have gone since. That case
    // fails instead of quietly falling back to another BIOS.
    if (g_codegen_host.wizard_bios[0]) {
        if (codegen_resolve_bios(g_codegen_host.wizard_bios, out, cap)) return true;
        codegen_error(error, error_size, "Staged BIOS not found: %s", g_codegen_host.wizard_bios);
        return false;
    }
    // An explicit choice with an empty path means the built-in BIOS, so neither the sidecars nor
    // the retail search may override it.
    if (g_codegen_host.bios_explicit) return true;
    char cfgs[3][CODEGEN_PATH_CAP];
    const int n = bios_cfg_candidates(cfgs);
    bool any_cfg = false;
    for (int i = 0; i < n; i++) {
        char line[CODEGEN_PATH_CAP];
        // The mere presence of a "bios.cfg" is noted, even if it is blank or names a missing file.
        any_cfg |= codegen_is_file(cfgs[i]);
        if (!codegen_read_first_line(cfgs[i], line, sizeof line) || !codegen_resolve_bios(line, out, cap)) continue;
        // It becomes the wizard's BIOS, so that the sidecars written next keep it rather than
        // removing it from under the build that uses it.
        codegen_copy(g_codegen_host.wizard_bios, sizeof g_codegen_host.wizard_bios, out);
        return true;
    }
    // An existing but unusable sidecar still rules out the retail search; the run goes on with the
    // built-in BIOS.
    if (any_cfg) return true;
    if (adopt_retail_bios()) codegen_copy(out, cap, g_codegen_host.wizard_bios);
    return true;
}

/* ---------------------------------------------------------------------------------------------
 * Generate
 * ------------------------------------------------------------------------------------------- */

bool codegen_prepare_python(char* error, size_t error_size) {
    toolchain_resolve_and_activate();
    if (g_codegen_host.python[0]) return true;
    if (!host_ensure_toolchain_with_progress(1, nullptr, error, error_size, nullptr, nullptr)) return false;
    // A second pass is needed because only this call can pick up a Python that the installation
    // has just brought in.
    toolchain_resolve_and_activate();
    if (g_codegen_host.python[0]) return true;
    codegen_error(error, error_size, "%s", kNoPython);
    return false;
}

// Every check comes before the run and returns 0 with its own message. out_disc is written only
// after the generator succeeded.
int host_prepare_generate(const char* disc, char* out_disc, size_t out_disc_size, char* error, size_t error_size,
                          CodegenProgressFn progress, void* context) {
    if (!g_codegen_host.ready) {
        codegen_error(error, error_size, "Local codegen tools are not available.");
        return 0;
    }
    if (!disc || !disc[0]) {
        codegen_error(error, error_size, "No disc selected.");
        return 0;
    }
    if (!codegen_prepare_python(error, error_size)) return 0;
    codegen_progress(progress, context, "Starting krovaneth generate…", 0.02f);
    char bios[CODEGEN_PATH_CAP];
    if (!stage_bios(bios, sizeof bios, error, error_size)) return 0;
    // This runs after stage_bios, which may have filled in wizard_bios. It also sets
    // bios_explicit, so a later generate keeps this outcome instead of searching again, and an
    // empty choice removes leftover "bios.cfg" files.
    host_persist_setup(nullptr, disc, g_codegen_host.wizard_bios);
    std::fprintf(stderr, "krovaneth-codegen: generate disc=%s bios=%s\n", disc, bios[0] ? bios : "(OpenBIOS)");
    // Nine fixed entries, two for the BIOS, one flag and the closing null make 13 at most, so 16
    // slots suffice. Count again when adding options. The entries only point at their text, so
    // bios must stay in scope until the run is over.
    const char* argv[16];
    int n = 0;
    // The casts give all entries the same type, without which the braced list would not compile.
    for (const char* a : {(const char*)g_codegen_host.python, (const char*)g_codegen_host.script_path, "generate",
                          "--project-root", (const char*)g_codegen_host.project_root, "--config",
                          (const char*)g_codegen_host.config_path, "--disc", disc})
        argv[n++] = a;
    if (bios[0]) {
        argv[n++] = "--bios";
        argv[n++] = bios;
    }
    argv[n++] = "--json-progress";
    argv[n] = nullptr;
    if (!run_cli_posix(argv, progress, context, error, error_size, "krovaneth generate")) return 0;
    codegen_copy_cut(out_disc, out_disc_size, disc);
    codegen_progress(progress, context, "Generate complete", 1.0f);
    return 1;
}
