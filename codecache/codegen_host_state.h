// The setup host's one state record and the small path and text helpers its modules share.
//
// The setup host (the build without generated game code) finds the makers' generator project,
// a build toolchain pack and the product build directory, and keeps every answer here in
// fixed-capacity text buffers: the toolchain modules, the generator runner, the rebuild and the
// launcher wiring all read and write g_codegen_host. A path that does not fit its buffer counts as
// not found. Nothing here is locked: the launcher runs one setup job at a time on its job thread,
// and the main thread touches the state only before the launcher opens and after it has closed.
//
// The operations report to the launcher through an int (1 success, 0 failure) and one text in a
// caller-supplied buffer; progress goes through a CodegenProgressFn with the launcher's context.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    CODEGEN_ROOT_CAP = 1024,     // project root
    CODEGEN_PATH_CAP = 1100,     // script, configuration, build directory, product, BIOS, sidecars
    CODEGEN_PROGRAM_CAP = 512,   // Python interpreter, cmake program
    CODEGEN_BIN_CAP = 1400,      // toolchain bin directories and cache bases
    CODEGEN_TITLE_CAP = 128,
    CODEGEN_NAME_CAP = 256,      // build target, product base name
    CODEGEN_NOTE_CAP = 320,      // toolchain repair note
    CODEGEN_CONFIG_ENTRIES = 14,
};

// The per-game table of texts; a null or empty entry takes its default (see
// krovaneth_codegen_host.h for the entries and this game's values).
struct CodegenHostConfig {
    const char* entries[CODEGEN_CONFIG_ENTRIES];
};

enum CodegenConfigEntry : int {
    kCodegenTitle = 0,
    kCodegenProjectRootVar = 1,
    kCodegenBuildDirVar = 2,
    kCodegenForceSetupVar = 3,
    kCodegenScript = 4,
    kCodegenProjectMarker = 5,
    kCodegenGameConfig = 6,
    kCodegenSentinelSource = 7,
    kCodegenBuildDirName = 8,
    kCodegenBuildTarget = 9,
    kCodegenExeBasename = 10,
    kCodegenHelpWithBuild = 11,
    kCodegenHelpAlternative = 12,
    kCodegenHelpWithoutBuild = 13,
};

// progress(context, text or null, fraction); a negative fraction reports text without moving the bar.
typedef void (*CodegenProgressFn)(void* context, const char* text, float fraction);

struct CodegenHostState {
    const CodegenHostConfig* config;
    char project_root[CODEGEN_ROOT_CAP];
    char script_path[CODEGEN_PATH_CAP];
    char config_path[CODEGEN_PATH_CAP];
    char python[CODEGEN_PROGRAM_CAP];
    char cmake[CODEGEN_PROGRAM_CAP];
    char build_dir[CODEGEN_PATH_CAP];
    char product_exe[CODEGEN_PATH_CAP];
    char active_bin[CODEGEN_BIN_CAP];     // bin directory of the active toolchain pack
    char generator_bin[CODEGEN_BIN_CAP];  // bin directory the generator (or an install) reported
    char wizard_bios[CODEGEN_PATH_CAP];   // empty with bios_explicit: the built-in OpenBIOS
    bool bios_explicit;
    char title[CODEGEN_TITLE_CAP];
    char build_target[CODEGEN_NAME_CAP];
    char exe_basename[CODEGEN_NAME_CAP];
    char repair_note[CODEGEN_NOTE_CAP];
    bool ready;  // the generator project was found
};

extern CodegenHostState g_codegen_host;

// Clears everything but the configuration pointer.
void codegen_host_reset(void);
// The configuration's entry, or fallback when there is no table or the entry is null or empty.
const char* codegen_config_entry(int index, const char* fallback);

// left + "/" + right (no "/" when left is empty or ends in '/' or '\\'). False, and out emptied,
// when the result does not fit.
bool codegen_path_join(char* out, size_t cap, const char* left, const char* right);
// False, and out emptied, when text does not fit.
bool codegen_copy(char* out, size_t cap, const char* text);
// Copies at most cap - 1 bytes (a null text gives an empty one).
void codegen_copy_cut(char* out, size_t cap, const char* text);
// printf into a caller's buffer, cut to its size; a null or empty buffer is left alone.
void codegen_error(char* out, size_t cap, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Calls progress when one was given.
void codegen_progress(CodegenProgressFn progress, void* context, const char* text, float fraction);

// File-system questions; a null or empty path answers false.
bool codegen_is_file(const char* path);  // a regular file (links followed)
bool codegen_is_dir(const char* path);
bool codegen_exists(const char* path);   // anything, a dangling link included
// The first line of a text file without its trailing blanks, CR and LF; false when unreadable or
// longer than the buffer.
bool codegen_read_first_line(const char* path, char* out, size_t cap);
// The next quoted string after the key text "\"version\"" in the first limit bytes of path, cut
// to cap - 1 (63 characters at most); false without the file, the key or a value.
bool codegen_read_version_file(const char* path, size_t limit, char* out, size_t cap);
// Writes text and a newline (empty text removes the file instead). 0 or a negative errno.
int codegen_write_line_file(const char* path, const char* text);
// Removes a file, a link (never what it points to) or a whole directory tree; true when nothing
// is left at the path.
bool codegen_remove_tree(const char* path);
// Copies a file or a directory tree (from itself may be a link to one); links inside are copied
// as links. True on success.
bool codegen_copy_tree(const char* from, const char* to);
// The directory part of path (without the last element); false when it has none.
bool codegen_parent_dir(const char* path, char* out, size_t cap);
// The running program: the AppImage it runs from (running_appimage: APPIMAGE only while the
// executable lies inside that image's mount), else the resolved "/proc/self/exe". False when
// neither is known.
bool codegen_running_program(char* out, size_t cap);
// On when set, non-empty and not starting with '0'. Reads through the children's environment
// (codegen_env_get), so the host's own settings count.
bool codegen_env_on(const char* name);
