// Children of the setup host: the environment overlay they get and how they are started (see
// codegen_child.h). The overlay is a small fixed table of name and value; a child's environment
// is the process's with every overlaid name replaced, built afresh for each spawn.
#include "codecache/codegen_child.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/child_process.h"

extern char** environ;

struct EnvOverlayEntry {
    char name[CODEGEN_ENV_NAME_CAP];
    char value[CODEGEN_ENV_VALUE_CAP];
};

// Only the first s_overlay_count entries are live, and their names are unique because
// codegen_env_set looks a name up before it adds one.
static EnvOverlayEntry s_overlay[CODEGEN_ENV_ENTRIES];
static int s_overlay_count;

/* ---------------------------------------------------------------------------------------------
 * Overlay
 * ------------------------------------------------------------------------------------------- */

static EnvOverlayEntry* overlay_find(const char* name) {
    for (int i = 0; i < s_overlay_count; i++)
        if (!std::strcmp(s_overlay[i].name, name)) return &s_overlay[i];
    return nullptr;
}

// An overlaid name wins even when its value is empty, which hides the process's own value. The
// overlay pointer leads into the table, so a later set of the same name changes the text behind
// it.
const char* codegen_env_get(const char* name) {
    if (!name || !name[0]) return nullptr;
    if (const EnvOverlayEntry* e = overlay_find(name)) return e->value;
    return std::getenv(name);
}

bool codegen_env_set(const char* name, const char* value) {
    // A '=' in the name would move the split between name and value in the child's "name=value"
    // entry.
    if (!name || !name[0] || std::strchr(name, '=')) return false;
    const char* v = value ? value : "";
    // Text that does not fit with its terminator is refused whole, so the snprintf calls below
    // never cut anything.
    if (std::strlen(name) >= CODEGEN_ENV_NAME_CAP || std::strlen(v) >= CODEGEN_ENV_VALUE_CAP) return false;
    EnvOverlayEntry* e = overlay_find(name);
    if (!e) {
        // A full table refuses only new names; a name already in it can still get another value.
        if (s_overlay_count >= int(CODEGEN_ENV_ENTRIES)) return false;
        e = &s_overlay[s_overlay_count++];
        std::snprintf(e->name, sizeof e->name, "%s", name);
    }
    std::snprintf(e->value, sizeof e->value, "%s", v);
    return true;
}

void codegen_env_reset(void) { s_overlay_count = 0; }

int codegen_env_overlay_count(void) { return s_overlay_count; }

// The child's environment: the process's entries whose names are not overlaid, then the overlay;
// with a prefix, PATH is prefix + ":" + the PATH the child would otherwise get.
static std::vector<std::string> child_environment(const char* path_prefix) {
    std::vector<std::string> env;
    for (char** p = environ; p && *p; p++) {
        const char* eq = std::strchr(*p, '=');
        if (!eq) continue;
        const std::string name(*p, size_t(eq - *p));
        // Names that are added again further down are left out here, so the child never sees both
        // the old and the new value.
        if (overlay_find(name.c_str()) || (path_prefix && path_prefix[0] && name == "PATH")) continue;
        env.emplace_back(*p);
    }
    for (int i = 0; i < s_overlay_count; i++) {
        if (path_prefix && path_prefix[0] && !std::strcmp(s_overlay[i].name, "PATH")) continue;
        env.push_back(std::string(s_overlay[i].name) + "=" + s_overlay[i].value);
    }
    if (path_prefix && path_prefix[0]) {
        // With prefix "/opt/t" and PATH "/usr/bin" the child gets "PATH=/opt/t:/usr/bin". With
        // PATH unset or empty it gets "PATH=/opt/t": a trailing colon would add an empty element,
        // which conventionally means the current directory.
        const char* old = codegen_env_get("PATH");
        env.push_back(std::string("PATH=") + path_prefix + (old && old[0] ? ":" : "") + (old ? old : ""));
    }
    return env;
}

bool codegen_find_program(const char* name, char* out, size_t cap) {
    return child_process_find_program(name, codegen_env_get("PATH"), out, cap);
}

/* ---------------------------------------------------------------------------------------------
 * Spawning
 * ------------------------------------------------------------------------------------------- */

enum : int { kCaptureSliceMs = 50 };

// The modes differ in what reaches the pipe: nothing, stdout with stderr discarded, or both
// streams through the same write end.
enum ChildOutput { kOutputNull, kOutputCaptureStdout, kOutputPipeBoth };

// Starts argv; with a pipe mode *read_fd receives the read end. 0 or an errno.
static int spawn_child(const char* const* argv, const char* path_prefix, ChildOutput output, pid_t* pid,
                       int* read_fd, bool* pipe_failed) {
    // Lets the caller tell a failed pipe2 from a failed start, since both come back as an errno.
    if (pipe_failed) *pipe_failed = false;
    if (!argv || !argv[0] || !argv[0][0]) return EINVAL;
    // The program is looked up here, in the parent, with the prefix directories ahead of PATH.
    std::string child_path = path_prefix && path_prefix[0] ? std::string(path_prefix) : std::string();
    if (const char* p = codegen_env_get("PATH")) child_path += (child_path.empty() ? "" : ":") + std::string(p);
    char program[4096];
    if (!child_process_find_program(argv[0], child_path.c_str(), program, sizeof program)) return ENOENT;

    int fds[2] = {-1, -1};
    // Close-on-exec keeps these descriptors out of other programs the process starts; a stray copy
    // of the write end would hold back end of file for the reader.
    if (output != kOutputNull && pipe2(fds, O_CLOEXEC) != 0) {
        if (pipe_failed) *pipe_failed = true;
        return errno;
    }
    const std::vector<std::string> env = child_environment(path_prefix);
    std::vector<char*> envp;
    // These pointers lead into env's strings, so env must be complete before this loop and stay
    // unchanged until the child has been started.
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ChildLaunch launch;
    launch.argv = argv;
    launch.program = program;
    launch.envp = envp.data();
    launch.stdout_fd = output == kOutputNull ? int(CHILD_FD_NULL) : fds[1];
    launch.stderr_fd = output == kOutputPipeBoth ? fds[1] : int(CHILD_FD_NULL);
    const int rc = child_process_start(&launch, pid);
    if (output != kOutputNull) {
        // The parent must drop its own write end, or reading would never reach end of file after
        // the child exits. When the start failed the read end goes too, and *read_fd is left
        // untouched.
        close(fds[1]);
        if (rc != 0)
            close(fds[0]);
        else
            *read_fd = fds[0];
    }
    return rc;
}

int codegen_wait_child(pid_t pid) {
    const int status = child_process_wait(pid, nullptr);
    return status == CHILD_WAIT_SIGNALLED ? -2 : status;
}

// Returns the child's exit status, or -1 both when it could not be started and when a signal ended
// it.
int codegen_run_quiet(const char* const* argv, const char* path_prefix) {
    pid_t pid = 0;
    if (spawn_child(argv, path_prefix, kOutputNull, &pid, nullptr, nullptr) != 0) return -1;
    const int status = codegen_wait_child(pid);
    return status < 0 ? -1 : status;
}

int codegen_run_capture(const char* const* argv, char* out, size_t cap) {
    // Terminated up front, so a failed start leaves an empty string.
    if (out && cap) out[0] = 0;
    pid_t pid = 0;
    int fd = -1;
    if (spawn_child(argv, nullptr, kOutputCaptureStdout, &pid, &fd, nullptr) != 0) return -1;
    size_t used = 0;
    char chunk[4096];
    while (true) {
        // A probe run from the main thread still lets a signal end the runtime meanwhile.
        pollfd ready{fd, POLLIN, 0};
        const int polled = poll(&ready, 1, kCaptureSliceMs);
        // A quiet child brings control here every 50 ms. Other poll errors fall through to read,
        // whose result decides whether the loop ends.
        if (polled == 0 || (polled < 0 && errno == EINTR)) {
            child_process_serve_end();
            continue;
        }
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Output past the buffer is still read and dropped, so the child cannot block on a full
        // pipe. One byte is kept for the terminator: with cap 8, at most 7 bytes are stored.
        for (ssize_t i = 0; i < n && out && used + 1 < cap; i++) out[used++] = chunk[i];
    }
    close(fd);
    if (out && cap) out[used] = 0;
    const int status = codegen_wait_child(pid);
    return status < 0 ? -1 : status;
}

// On success the caller has to close *read_fd and collect the child, for which codegen_wait_child
// serves.
int codegen_spawn_piped(const char* const* argv, pid_t* pid, int* read_fd, bool* pipe_failed) {
    return spawn_child(argv, nullptr, kOutputPipeBoth, pid, read_fd, pipe_failed);
}
