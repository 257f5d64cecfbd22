// Build toolchain discovery, activation and health (see codegen_toolchain.h). The answers land in
// the setup host's state: the active bin directory, the cmake and Python programs and the repair
// note; the exported variables land in the children's environment overlay.
#include "codecache/codegen_toolchain.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "base/user_file.h"
#include "codecache/codegen_child.h"
#include "codecache/codegen_host_state.h"

namespace fs = std::filesystem;

// Picks a compiler pack, points the children's environment at it and proves that it works by
// running its programs and linking a tiny one. Throughout, a pack root is a directory whose bin
// subdirectory holds a cmake file. The resolver's choice is stored as active_bin in the host
// state, and activation, version check and program lookup derive the pack root from it.
// host_toolchain_is_ready drives the sequence: adopt an old cache, drop broken "latest" entries,
// then resolve, activate and test, discarding a failing pack before trying the next. Resolution
// reads the same environment overlay that activation writes, so an activated pack is found again
// on the next call.
static const char kPackKind[] = "toolchains/cmake-clang-v1";
static const char kVersionFile[] = "vintaro-toolchain.json";
// Applies when VINTARO_TOOLCHAIN_MIN_VERSION is unset or empty.
static const char kDefaultMinVersion[] = "1.0.14";
// Relative to the project root; the file holds one line, the bin directory of a pack.
static const char kStampPath[] = "toolchain/.krovaneth-bin";
static const char kNoteBrokenLatest[] =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest pack "
    "to continue.";
static const char kNoteBrokenActive[] =
    "Portable toolchain is installed but cannot compile/link (path or library error). Redownload the latest pack.";

/* ---------------------------------------------------------------------------------------------
 * Versions
 * ------------------------------------------------------------------------------------------- */

static const char* skip_version_prefix(const char* s) {
    if (!s) return "";
    if ((s[0] == 'v' || s[0] == 'V') && std::isdigit(static_cast<unsigned char>(s[1]))) return s + 1;
    return s;
}

// Compares the decimal numbers at *a and *b (any length) and moves both past them.
static int compare_number(const char** a, const char** b) {
    // The zero loop stops before the last digit, so "0" and "00" both keep a single "0" and
    // compare equal.
    auto digits = [](const char** p, const char** start) {
        while (**p == '0' && std::isdigit(static_cast<unsigned char>((*p)[1]))) (*p)++;
        *start = *p;
        while (std::isdigit(static_cast<unsigned char>(**p))) (*p)++;
        return size_t(*p - *start);
    };
    const char* sa;
    const char* sb;
    const size_t na = digits(a, &sa);
    const size_t nb = digits(b, &sb);
    if (na != nb) return na > nb ? 1 : -1;
    // Equal lengths make text order the same as numeric order.
    const int c = std::strncmp(sa, sb, na);
    return c == 0 ? 0 : (c > 0 ? 1 : -1);
}

// Compares field by field: "1.0.14" beats "1.0.9" because 14 has more digits than 9. When one side
// runs out of numbers first it is the lower, so "1.0" ranks below "1.0.1". Comparison stops where
// neither side has a digit, so "1.2-a" equals "1.2".
int version_cmp(const char* a, const char* b) {
    a = skip_version_prefix(a);
    b = skip_version_prefix(b);
    while (true) {
        const bool ha = std::isdigit(static_cast<unsigned char>(*a));
        const bool hb = std::isdigit(static_cast<unsigned char>(*b));
        if (!ha && !hb) return 0;
        if (ha != hb) return ha ? 1 : -1;
        if (const int c = compare_number(&a, &b)) return c;
        if (*a == '.') a++;
        if (*b == '.') b++;
    }
}

/* ---------------------------------------------------------------------------------------------
 * Cache bases and pack roots
 * ------------------------------------------------------------------------------------------- */

static void add_base(char bases[TOOLCHAIN_CACHE_BASES_MAX][1400], int* count, const char* var, const char* tail) {
    const char* v = codegen_env_get(var);
    // An unset or empty variable adds nothing, so the number of bases depends on the environment.
    if (!v || !v[0] || *count >= int(TOOLCHAIN_CACHE_BASES_MAX)) return;
    char path[CODEGEN_BIN_CAP];
    if (tail ? !codegen_path_join(path, sizeof path, v, tail) : !codegen_copy(path, sizeof path, v)) return;
    // Drops repeats, which arise for example when XDG_DATA_HOME is the .local/share directory
    // under HOME; otherwise the same packs would be searched and tested twice.
    for (int i = 0; i < *count; i++)
        if (!std::strcmp(bases[i], path)) return;
    // Copies a whole row; this relies on CODEGEN_BIN_CAP matching the 1400-byte row size.
    std::memcpy(bases[(*count)++], path, sizeof path);
}

// The order of these calls is the search order for packs. The cache variable names a base
// directly, while the others name a data or home directory to which the pack path is added.
int toolchain_cache_bases(char bases[TOOLCHAIN_CACHE_BASES_MAX][1400]) {
    int n = 0;
    add_base(bases, &n, "VINTARO_TOOLCHAIN_CACHE", nullptr);
    add_base(bases, &n, "VINTARO_DATA_HOME", kPackKind);
    add_base(bases, &n, "XDG_DATA_HOME", "vintaro/toolchains/cmake-clang-v1");
    add_base(bases, &n, "XDG_DATA_HOME", "krovaneth/toolchains/cmake-clang-v1");
    add_base(bases, &n, "HOME", ".local/share/vintaro/toolchains/cmake-clang-v1");
    add_base(bases, &n, "HOME", ".local/share/krovaneth/toolchains/cmake-clang-v1");
    return n;
}

bool toolchain_preferred_cache_root(char* out, size_t cap) {
    char bases[TOOLCHAIN_CACHE_BASES_MAX][1400];
    const int n = toolchain_cache_bases(bases);
    if (n == 0) return false;
    // The first base with "vintaro" anywhere in its path is preferred; otherwise the first base in
    // search order is used.
    for (int i = 0; i < n; i++)
        if (std::strstr(bases[i], "vintaro")) return codegen_copy(out, cap, bases[i]);
    return codegen_copy(out, cap, bases[0]);
}

bool toolchain_path_in_cache(const char* path) {
    if (!path || !path[0]) return false;
    // Purely textual: "." and ".." are folded but links are not followed, and the path need not
    // exist.
    const fs::path p = fs::path(path).lexically_normal();
    char bases[TOOLCHAIN_CACHE_BASES_MAX][1400];
    const int n = toolchain_cache_bases(bases);
    for (int i = 0; i < n; i++) {
        const fs::path rel = p.lexically_relative(fs::path(bases[i]).lexically_normal());
        // With base /c/tc, the path /c/tc/latest gives "latest" and passes; /c/tc itself gives "."
        // and /c/other gives "../other", and both fail. discard_unhealthy_active_toolchain relies
        // on this before it deletes anything, so the base itself must never pass.
        if (!rel.empty() && rel != "." && *rel.begin() != "..") return true;
    }
    return false;
}

static bool dir_holds_cmake(const char* dir) {
    // The extra eight bytes leave room for "/cmake" after the longest directory a CODEGEN_BIN_CAP
    // buffer can hold.
    char cmake[CODEGEN_BIN_CAP + 8];
    return codegen_is_dir(dir) && codegen_path_join(cmake, sizeof cmake, dir, "cmake") && codegen_is_file(cmake);
}

static bool is_pack_root(const char* dir) {
    char bin[CODEGEN_BIN_CAP + 8];
    return codegen_path_join(bin, sizeof bin, dir, "bin") && dir_holds_cmake(bin);
}

// Accepts a pack root or a directory with packs directly inside it, and goes no deeper. A null,
// empty or absent dir gives 0, so callers can pass an unset variable straight in.
int resolve_toolchain_bin_under(const char* dir, char* out, size_t size) {
    if (!codegen_is_dir(dir)) return 0;
    if (is_pack_root(dir)) return codegen_path_join(out, size, dir, "bin") ? 1 : 0;
    DIR* d = user_file_opendir(dir);
    if (!d) return 0;
    int found = 0;
    while (const dirent* e = readdir(d)) {
        // Hidden entries and packs set aside as broken are never picked again.
        const size_t len = std::strlen(e->d_name);
        // ".broken" is seven characters long; discard_unhealthy_active_toolchain gives that suffix
        // to the packs it sets aside.
        if (e->d_name[0] == '.' || (len > 7 && !std::strcmp(e->d_name + len - 7, ".broken"))) continue;
        char entry[CODEGEN_BIN_CAP];
        if (!codegen_path_join(entry, sizeof entry, dir, e->d_name) || !is_pack_root(entry)) continue;
        found = codegen_path_join(out, size, entry, "bin") ? 1 : 0;
        // The first match in directory order is taken, and that order is not sorted, so no
        // particular one of several packs can be counted on.
        break;
    }
    closedir(d);
    return found;
}

// Takes either a pack root or a directory that contains one and returns the root, found as the
// parent of the bin directory the search reports.
int unwrap_toolchain_pack_root(const char* path, char* out, size_t size) {
    if (!path || !path[0]) return 0;
    if (is_pack_root(path)) return codegen_copy(out, size, path) ? 1 : 0;
    char bin[CODEGEN_BIN_CAP];
    char root[CODEGEN_BIN_CAP];
    if (!resolve_toolchain_bin_under(path, bin, sizeof bin) || !codegen_parent_dir(bin, root, sizeof root)) return 0;
    return is_pack_root(root) && codegen_copy(out, size, root) ? 1 : 0;
}

static bool active_root(char* out, size_t cap) {
    return g_codegen_host.active_bin[0] && codegen_parent_dir(g_codegen_host.active_bin, out, cap);
}

/* ---------------------------------------------------------------------------------------------
 * Finding the pack
 * ------------------------------------------------------------------------------------------- */

static bool project_path(char* out, size_t cap, const char* tail) {
    return g_codegen_host.project_root[0] && codegen_path_join(out, cap, g_codegen_host.project_root, tail);
}

// Goes from the most specific source to the most general: the directory the generator reported,
// the environment, the project's stamp, the project's own toolchain directory, then the caches.
// Only the presence of cmake is tested here; whether the pack works is decided later.
int resolve_toolchain_bin(char* out, size_t size) {
    if (dir_holds_cmake(g_codegen_host.generator_bin)) return codegen_copy(out, size, g_codegen_host.generator_bin);
    static const char* const kVars[] = {"VINTARO_TOOLCHAIN_DIR", "KROVANETH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR",
                                        "GDR_TOOLCHAIN_DIR"};
    // activate_toolchain_path sets the first of these to the active pack, so later calls return to
    // it. Once that pack has been removed or renamed, the variable no longer leads to a directory
    // and the search moves on.
    for (const char* var : kVars)
        if (resolve_toolchain_bin_under(codegen_env_get(var), out, size)) return 1;
    char path[CODEGEN_BIN_CAP];
    char line[CODEGEN_BIN_CAP];
    // A stamp whose directory no longer holds cmake is passed over rather than treated as an
    // error.
    if (project_path(path, sizeof path, kStampPath) && codegen_read_first_line(path, line, sizeof line) &&
        dir_holds_cmake(line))
        return codegen_copy(out, size, line);
    if (project_path(path, sizeof path, "toolchain") && resolve_toolchain_bin_under(path, out, size)) return 1;
    char bases[TOOLCHAIN_CACHE_BASES_MAX][1400];
    const int n = toolchain_cache_bases(bases);
    for (int i = 0; i < n; i++) {
        // Within a base, "latest" comes before "offline", and only then is any other pack in the
        // base considered.
        for (const char* tail : {"latest", "offline"})
            if (codegen_path_join(path, sizeof path, bases[i], tail) && resolve_toolchain_bin_under(path, out, size))
                return 1;
        if (resolve_toolchain_bin_under(bases[i], out, size)) return 1;
    }
    return 0;
}

/* ---------------------------------------------------------------------------------------------
 * Activation
 * ------------------------------------------------------------------------------------------- */

bool toolchain_pack_python(const char* root, char* out, size_t cap) {
    for (const char* tail : {"python/bin/python3", "python/bin/python"})
        if (codegen_path_join(out, cap, root, tail) && codegen_is_file(out)) return true;
    // A failed attempt leaves its candidate path in out, so it is cleared before reporting
    // failure.
    if (cap) out[0] = 0;
    return false;
}

// entries + ":" + old, where old loses any earlier copy of an entry: the entries come first on
// every activation without PATH growing with each one.
static std::string path_with_front(const char* const* entries, int count, const char* old) {
    std::string front;
    for (int i = 0; i < count; i++) {
        if (!entries[i] || !entries[i][0]) continue;
        front += (front.empty() ? "" : ":") + std::string(entries[i]);
    }
    std::string rest;
    const char* p = old ? old : "";
    while (*p) {
        const char* colon = std::strchr(p, ':');
        const std::string item = colon ? std::string(p, size_t(colon - p)) : std::string(p);
        bool dup = false;
        // Whole items are compared, so a directory that merely begins with the same text is kept.
        for (int i = 0; i < count; i++) dup |= entries[i] && item == entries[i];
        if (!dup) rest += (rest.empty() ? "" : ":") + item;
        if (!colon) break;
        p = colon + 1;
    }
    return rest.empty() ? front : front + ":" + rest;
}

// value when the variable is unset or empty, else value + ":" + old unless old already has it.
static void prepend_list_var(const char* name, const char* value) {
    const char* old = codegen_env_get(name);
    if (!old || !old[0]) {
        codegen_env_set(name, value);
    } else if (!std::strstr(old, value)) {
        codegen_env_set(name, (std::string(value) + ":" + old).c_str());
    }
}

void activate_toolchain_path(void) {
    char root[CODEGEN_BIN_CAP];
    if (!active_root(root, sizeof root)) return;
    char python[CODEGEN_BIN_CAP + 32];
    char python_dir[CODEGEN_BIN_CAP + 32] = "";
    // Without a Python in the pack, python_dir stays empty; PATH then gains only the bin directory
    // and VINTARO_PYTHON is left alone.
    if (toolchain_pack_python(root, python, sizeof python)) codegen_parent_dir(python, python_dir, sizeof python_dir);
    const char* front[] = {python_dir, g_codegen_host.active_bin};
    codegen_env_set("PATH", path_with_front(front, 2, codegen_env_get("PATH")).c_str());
    // find_python checks this variable first, so the pack's interpreter is preferred from here on.
    if (python_dir[0]) codegen_env_set("VINTARO_PYTHON", python);
    codegen_env_set("VINTARO_TOOLCHAIN_DIR", root);
    // CMake's own zlib search reads ZLIB_ROOT, and its package searches read CMAKE_PREFIX_PATH, so
    // both point at the pack root.
    codegen_env_set("ZLIB_ROOT", root);
    prepend_list_var("CMAKE_PREFIX_PATH", root);
    char lib[CODEGEN_BIN_CAP + 8];
    // The loader path is extended only when the pack has a lib directory.
    if (codegen_path_join(lib, sizeof lib, root, "lib") && codegen_is_dir(lib)) prepend_list_var("LD_LIBRARY_PATH", lib);
}

int find_cmake(void) {
    char* out = g_codegen_host.cmake;
    const size_t cap = sizeof g_codegen_host.cmake;
    const char* env = codegen_env_get("CMAKE");
    // An explicit CMAKE comes ahead of the pack's own, so the readiness check then runs that
    // program.
    if (codegen_is_file(env) && codegen_copy(out, cap, env)) return 1;
    if (g_codegen_host.active_bin[0] && codegen_path_join(out, cap, g_codegen_host.active_bin, "cmake") &&
        codegen_is_file(out))
        return 1;
    if (codegen_find_program("cmake", out, cap)) return 1;
    // The pack attempt may have left a path to a file that does not exist; an empty text is how
    // the state says "none".
    out[0] = 0;
    return 0;
}

// Tries the variables, then the active pack, then the program search, and empties the buffer when
// all fail.
int find_python(void) {
    char* out = g_codegen_host.python;
    const size_t cap = sizeof g_codegen_host.python;
    for (const char* var : {"VINTARO_PYTHON", "PYTHON"}) {
        const char* env = codegen_env_get(var);
        if (codegen_is_file(env) && codegen_copy(out, cap, env)) return 1;
    }
    char root[CODEGEN_BIN_CAP];
    if (active_root(root, sizeof root) && toolchain_pack_python(root, out, cap)) return 1;
    for (const char* name : {"python3", "python"})
        if (codegen_find_program(name, out, cap)) return 1;
    out[0] = 0;
    return 0;
}

int toolchain_resolve_and_activate(void) {
    char bin[CODEGEN_BIN_CAP];
    const int found = resolve_toolchain_bin(bin, sizeof bin);
    // Stored before activation, which reads it. The program lookups come last because they depend
    // on both the active directory and the variables activation sets. They run even without a
    // pack, so a cmake or Python installed elsewhere is still found.
    codegen_copy(g_codegen_host.active_bin, sizeof g_codegen_host.active_bin, found ? bin : "");
    if (found) activate_toolchain_path();
    find_cmake();
    find_python();
    return found;
}

void toolchain_forget_active(void) {
    g_codegen_host.active_bin[0] = 0;
    // This directory is the resolver's first choice, so leaving it set could bring the forgotten
    // pack straight back.
    g_codegen_host.generator_bin[0] = 0;
    g_codegen_host.cmake[0] = 0;
}

/* ---------------------------------------------------------------------------------------------
 * Health and readiness
 * ------------------------------------------------------------------------------------------- */

static bool program_runs(const char* program) {
    const char* argv[] = {program, "--version", nullptr};
    return codegen_is_file(program) && codegen_run_quiet(argv, nullptr) == 0;
}

// Compiles and links "int main(void){return 0;}" with the pack's clang and lld, inside a private
// directory of unpredictable name that goes with everything in it.
static bool smoke_compile(const char* bin, const char* clang) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/krovaneth-tc-probe-XXXXXX";
    if (!mkdtemp(dir)) return false;
    const std::string source = std::string(dir) + "/probe.c";
    const std::string output = std::string(dir) + "/probe";
    bool ok = false;
    if (FILE* f = user_file_create(source.c_str())) {
        const bool written = std::fputs("int main(void){return 0;}\n", f) >= 0;
        // Buffered write errors may only show when the file is closed. fclose comes first in the
        // condition so the file is closed even when fputs failed.
        if (std::fclose(f) == 0 && written) {
            const char* argv[] = {clang, source.c_str(), "-fuse-ld=lld", "-o", output.c_str(), nullptr};
            ok = codegen_run_quiet(argv, bin) == 0;
        }
    }
    // Runs whether or not the compile succeeded, so no probe directory is left behind on purpose.
    codegen_remove_tree(dir);
    return ok;
}

int toolchain_bin_is_healthy(const char* bin) {
    if (!bin || !bin[0]) return 0;
    char cmake[CODEGEN_BIN_CAP + 8], clang[CODEGEN_BIN_CAP + 8], lld[CODEGEN_BIN_CAP + 8];
    if (!codegen_path_join(cmake, sizeof cmake, bin, "cmake") || !codegen_path_join(clang, sizeof clang, bin, "clang") ||
        !codegen_path_join(lld, sizeof lld, bin, "ld.lld"))
        return 0;
    // Cheap checks come first. The linker is only checked for presence here because the smoke test
    // puts it to use.
    if (!program_runs(cmake) || !codegen_is_file(lld) || !program_runs(clang)) return 0;
    return smoke_compile(bin, clang) ? 1 : 0;
}

// Recognises exactly "0", "off" and "none", in any case; an empty value does not disable the check
// but selects the default minimum.
bool toolchain_min_version_disabled(void) {
    const char* v = codegen_env_get("VINTARO_TOOLCHAIN_MIN_VERSION");
    return v && (!strcasecmp(v, "0") || !strcasecmp(v, "off") || !strcasecmp(v, "none"));
}

int active_toolchain_meets_min(void) {
    if (toolchain_min_version_disabled()) return 1;
    const char* env = codegen_env_get("VINTARO_TOOLCHAIN_MIN_VERSION");
    const char* minimum = env && env[0] ? env : kDefaultMinVersion;
    char root[CODEGEN_BIN_CAP], file[CODEGEN_BIN_CAP + 32], version[TOOLCHAIN_VERSION_CAP];
    // No active pack, no version file or no version within its first 4095 bytes all count as too
    // old.
    if (!active_root(root, sizeof root) || !codegen_path_join(file, sizeof file, root, kVersionFile) ||
        !codegen_read_version_file(file, 4095, version, sizeof version))
        return 0;
    // With the default minimum, "1.0.9" fails because 9 is below 14, and "1.1" passes on its
    // second field.
    return version_cmp(version, minimum) >= 0 ? 1 : 0;
}

int host_portable_cmake_ready(void) {
    if (!find_cmake() || !program_runs(g_codegen_host.cmake)) return 0;
    // active_bin is tested separately because a disabled minimum version answers 1 even without a
    // pack; a cmake found elsewhere does not make the host ready.
    if (!active_toolchain_meets_min() || !g_codegen_host.active_bin[0]) return 0;
    return toolchain_bin_is_healthy(g_codegen_host.active_bin);
}

/* ---------------------------------------------------------------------------------------------
 * Stamp, repairs and migration
 * ------------------------------------------------------------------------------------------- */

void toolchain_stamp_write(const char* bin) {
    char dir[CODEGEN_BIN_CAP], stamp[CODEGEN_BIN_CAP];
    if (!project_path(dir, sizeof dir, "toolchain") || !project_path(stamp, sizeof stamp, kStampPath)) return;
    std::error_code ec;
    // The error is not examined here: if the directory could not be made, writing the stamp fails
    // as well.
    fs::create_directories(dir, ec);
    chmod(dir, 0755);
    codegen_write_line_file(stamp, bin);
}

void toolchain_stamp_clear(void) {
    char stamp[CODEGEN_BIN_CAP];
    // A stamp that is already gone is fine, so the result is ignored.
    if (project_path(stamp, sizeof stamp, kStampPath)) unlink(stamp);
}

static void set_repair_note(const char* note) {
    codegen_copy_cut(g_codegen_host.repair_note, sizeof g_codegen_host.repair_note, note);
}

void heal_broken_toolchain_pointers(void) {
    char bases[TOOLCHAIN_CACHE_BASES_MAX][1400];
    const int n = toolchain_cache_bases(bases);
    bool removed = false;
    for (int i = 0; i < n; i++) {
        char latest[CODEGEN_BIN_CAP + 8], root[CODEGEN_BIN_CAP], bin[CODEGEN_BIN_CAP + 8];
        // codegen_exists counts a dangling link, so a "latest" whose target has vanished is
        // cleaned up as well.
        if (!codegen_path_join(latest, sizeof latest, bases[i], "latest") || !codegen_exists(latest)) continue;
        const bool good = unwrap_toolchain_pack_root(latest, root, sizeof root) &&
                          codegen_path_join(bin, sizeof bin, root, "bin") && toolchain_bin_is_healthy(bin);
        // When "latest" is a link only the link goes, and the pack it points to stays.
        if (!good) removed |= codegen_remove_tree(latest);
    }
    if (!removed) return;
    // The stamp and the active directory may lead through an entry just removed, so both are
    // dropped and the next resolve starts afresh.
    toolchain_stamp_clear();
    toolchain_forget_active();
    set_repair_note(kNoteBrokenLatest);
}

static bool last_element_is(const char* path, const char* name) {
    const char* slash = std::strrchr(path, '/');
    return !std::strcmp(slash ? slash + 1 : path, name);
}

// Returns true only when a pack was actually taken out of the way, which tells
// host_toolchain_is_ready that another attempt can find something different. A pack that passes
// the health test but was refused for its version is kept and gives false.
bool discard_unhealthy_active_toolchain(void) {
    char root[CODEGEN_BIN_CAP];
    if (!active_root(root, sizeof root) || toolchain_bin_is_healthy(g_codegen_host.active_bin)) return false;
    bool discarded = false;
    // Only packs inside the shared cache are ours to remove; one the user pointed at elsewhere
    // stays where it is, and is merely not used.
    if (toolchain_path_in_cache(root)) {
        // A pack reached as "latest" is removed outright; one with a name of its own is set aside
        // instead.
        if (last_element_is(root, "latest") || last_element_is(g_codegen_host.active_bin, "latest")) {
            discarded = codegen_remove_tree(root);
        } else if (codegen_is_dir(root)) {
            const std::string broken = std::string(root) + ".broken";
            // rename cannot replace a directory that has contents, so an earlier set-aside copy
            // has to go first. /c/pack1 then becomes /c/pack1.broken, which the resolver skips; if
            // the rename fails the pack is deleted.
            codegen_remove_tree(broken.c_str());
            discarded = rename(root, broken.c_str()) == 0 || codegen_remove_tree(root);
        }
    }
    // Also done for a pack outside the cache: it stays on disk but is no longer the active one.
    toolchain_stamp_clear();
    toolchain_forget_active();
    // A note from heal_broken_toolchain_pointers in the same check is kept.
    if (!g_codegen_host.repair_note[0]) set_repair_note(kNoteBrokenActive);
    return discarded;
}

int host_toolchain_is_ready(void) {
    if (!g_codegen_host.project_root[0]) return 0;
    // Cleared so that a note seen afterwards belongs to this check and not to an earlier one.
    g_codegen_host.repair_note[0] = 0;
    // Migration comes before healing so that an adopted "latest" is tested along with the rest.
    migrate_legacy_krovaneth_toolchain();
    heal_broken_toolchain_pointers();
    // Tries at most three packs. Going round again requires a successful discard, since otherwise
    // the resolver would return the same failing pack.
    for (int attempt = 0; attempt < 3; attempt++) {
        if (!toolchain_resolve_and_activate()) return 0;
        if (host_portable_cmake_ready()) return 1;
        if (!discard_unhealthy_active_toolchain()) return 0;
    }
    return 0;
}

// The pointer refers to the host state's own buffer, whose text the next readiness check clears.
const char* host_toolchain_repair_note(void) {
    return g_codegen_host.repair_note[0] ? g_codegen_host.repair_note : nullptr;
}

void host_local_toolchain_version(char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = 0;
    // Asking for the version also selects and activates a pack, so this call changes the host
    // state and the children's environment.
    toolchain_resolve_and_activate();
    char root[CODEGEN_BIN_CAP], file[CODEGEN_BIN_CAP + 32], version[TOOLCHAIN_VERSION_CAP];
    if (active_root(root, sizeof root) && codegen_path_join(file, sizeof file, root, kVersionFile) &&
        codegen_read_version_file(file, 4095, version, sizeof version))
        codegen_copy_cut(out, size, version);
}

void migrate_legacy_krovaneth_toolchain(void) {
    char legacy[CODEGEN_BIN_CAP], found[CODEGEN_BIN_CAP], preferred[CODEGEN_BIN_CAP], latest[CODEGEN_BIN_CAP + 8];
    const char* xdg = codegen_env_get("XDG_DATA_HOME");
    const char* home = codegen_env_get("HOME");
    // XDG_DATA_HOME decides alone when it is set; HOME is consulted only when it is unset or
    // empty.
    const bool named = xdg && xdg[0]
                           ? codegen_path_join(legacy, sizeof legacy, xdg, "krovaneth/toolchains/cmake-clang-v1/latest")
                           : home && home[0] &&
                                 codegen_path_join(legacy, sizeof legacy, home,
                                                   ".local/share/krovaneth/toolchains/cmake-clang-v1/latest");
    if (!named || !unwrap_toolchain_pack_root(legacy, found, sizeof found)) return;
    // A preferred cache that already has a usable "latest" is left untouched, so repeated calls do
    // nothing more. found serves only as scratch space here.
    if (!toolchain_preferred_cache_root(preferred, sizeof preferred) ||
        !codegen_path_join(latest, sizeof latest, preferred, "latest") ||
        unwrap_toolchain_pack_root(latest, found, sizeof found))
        return;
    std::error_code ec;
    fs::create_directories(preferred, ec);
    // Whatever is at "latest" now holds no pack, but a dangling link or leftover directory would
    // still make symlink fail.
    codegen_remove_tree(latest);
    // A link avoids duplicating the pack, and it is accepted only if a pack can be reached through
    // it.
    if (symlink(legacy, latest) == 0 && unwrap_toolchain_pack_root(latest, found, sizeof found)) return;
    codegen_remove_tree(latest);
    // Where linking does not work the pack is copied whole; the healing step that follows in
    // host_toolchain_is_ready tests the result.
    codegen_copy_tree(legacy, latest);
}
