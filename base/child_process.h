// Child processes: the one way the runtime starts a program, and the one list of those alive.
//
// A child is started with fork and exec of an argument vector (never a shell). Between the two it
// asks the kernel for a death signal (so it cannot outlive the runtime, even one killed with
// SIGKILL), checks that the parent did not die before that took hold, takes a process group of
// its own (so the group, and whatever it starts in turn, can be ended as one), and optionally gets
// a file-size limit: a writer that would grow a file past it is stopped by the kernel at that byte
// (SIGXFSZ), with no race against a watcher.
//
// Every started child is kept in a small fixed table until it is waited for. The runtime's end
// (child_process_end_all, from the shutdown step and the exit watch) ends every group still in
// it (SIGTERM, then SIGKILL after a bounded grace), reaps each child and removes the temporary
// file a child was writing; from then on no child can be started. A wait on the main thread
// serves the runtime's end while it waits (through the hook the frontend installs), so a main
// thread blocked on a child never holds the end up.
//
// The death signal is tied to the thread that forked: a child started from a worker thread dies
// when that thread ends, so a thread waits for every child it starts.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

enum : int {
    CHILD_FD_INHERIT = -1,  // keep the runtime's descriptor
    CHILD_FD_NULL = -2,     // /dev/null
    CHILD_TABLE_CAP = 16,   // children alive at once
    CHILD_TEMP_PATH_CAP = 4096,
};

// Results of child_process_wait besides an exit status (0..255).
enum : int {
    CHILD_WAIT_SIGNALLED = -2,  // a signal ended it (*signal_number says which)
    CHILD_WAIT_FAILED = -1,     // not a child of this table, or waitpid failed
};

struct ChildLaunch {
    const char* const* argv = nullptr;  // the argument vector
    const char* program = nullptr;      // the path run as given (no PATH search); null: argv[0]
    char* const* envp = nullptr;        // null: the runtime's environment
    int stdin_fd = CHILD_FD_NULL;
    int stdout_fd = CHILD_FD_INHERIT;
    int stderr_fd = CHILD_FD_INHERIT;   // descriptors the child must not keep are opened O_CLOEXEC
    uint64_t file_size_limit = 0;       // 0: none; else the most bytes any file it writes may hold
    const char* temporary = nullptr;    // a file it writes that the runtime's end removes
    int death_signal = 0;               // 0: SIGKILL
};

// Starts the launch's program. 0 and *pid, or an errno: EINVAL (no program), ECANCELED (the runtime is
// ending), EAGAIN (the table is full) or fork's. An exec that fails shows as exit status 127.
int child_process_start(const ChildLaunch* launch, pid_t* pid);
// Waits for a child of the table and forgets it: its exit status, CHILD_WAIT_SIGNALLED (with the
// signal in *signal_number when not null) or CHILD_WAIT_FAILED.
int child_process_wait(pid_t pid, int* signal_number);
// Ends the process group of a child still running (SIGTERM, then SIGKILL), reaps it and removes
// its temporary; the status as child_process_wait.
int child_process_stop(pid_t pid, int* signal_number);
// Ends every child alive as child_process_stop does, and refuses later starts. Safe from any
// thread; idempotent.
void child_process_end_all(void);
// The number of children started and not yet ended (reaped).
int child_process_alive_count(void);

// What a wait on the main thread calls about every 50 ms: the frontend's soft-exit service, which
// ends the process when a signal asked for the end. Null (the default) serves nothing.
void child_process_set_end_service(void (*serve)(void));
// Calls that service when on the main thread (a loop that waits on a child's output calls it
// between reads); nothing otherwise.
void child_process_serve_end(void);

// The program's path: a name with a '/' as given when it is an executable regular file, else the
// first executable regular file of that name in path_list (':'-separated; an empty entry is the
// working directory). False when none, or when it does not fit in cap.
bool child_process_find_program(const char* name, const char* path_list, char* out, size_t cap);
