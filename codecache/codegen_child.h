// Child programs of the setup host and the environment they get.
//
// The setup host runs the generator, the toolchain's probes and compiles, curl, unzip and tar.
// Those children need the active toolchain on PATH and a few toolchain variables (PATH,
// VINTARO_TOOLCHAIN_DIR, KROVANETH_TOOLCHAIN_DIR, VINTARO_PYTHON, ZLIB_ROOT, CMAKE_PREFIX_PATH,
// LD_LIBRARY_PATH). Setting them on the process would hand them to everything else the runtime
// starts as well (file pickers, xdelta3, the product it execs, whose loader would then search the
// toolchain's lib directory first), so they live in an overlay instead: the setup host's own
// reads go through codegen_env_get (overlay first, then the process environment), and only the
// children started here get the overlay merged into their environment. The process environment
// is never changed.
//
// Every child is started through base/child_process (an argument vector, never a shell; it ends
// with the runtime); a bare program name is looked up on the children's PATH (overlay included)
// before the start.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    CODEGEN_ENV_ENTRIES = 16,
    CODEGEN_ENV_NAME_CAP = 48,
    CODEGEN_ENV_VALUE_CAP = 8192,
};

// The overlay value when the host set one, else the process's; null when unset.
const char* codegen_env_get(const char* name);
// Sets the value children get (and codegen_env_get answers). False when the table or a
// capacity is exhausted (nothing changes then).
bool codegen_env_set(const char* name, const char* value);
// Forgets every overlay value (tests start from the process environment this way).
void codegen_env_reset(void);
// The number of overlaid names.
int codegen_env_overlay_count(void);

// A program by name: a name with a '/' as given when it is an executable regular file, else the
// first executable regular file of that name on the children's PATH. False when none.
bool codegen_find_program(const char* name, char* out, size_t cap);

// Runs argv with standard input, output and error on /dev/null. path_prefix, when not null or
// empty, is put in front of PATH for this child only. The exit status, or -1 when the program
// could not be started or did not exit normally.
int codegen_run_quiet(const char* const* argv, const char* path_prefix);
// Runs argv and keeps at most cap - 1 bytes of its standard output in out (always terminated;
// the rest is read and dropped); standard error is discarded. Exit status as codegen_run_quiet.
int codegen_run_capture(const char* const* argv, char* out, size_t cap);
// Starts argv with standard output and error both on a new pipe; *read_fd is its read end (the
// caller closes it). 0, or the errno of the failure (pipe: *pipe_failed set).
int codegen_spawn_piped(const char* const* argv, pid_t* pid, int* read_fd, bool* pipe_failed);
// Waits for a child. Its exit status; -2 when a signal ended it; -1 when waitpid failed (errno
// kept).
int codegen_wait_child(pid_t pid);
