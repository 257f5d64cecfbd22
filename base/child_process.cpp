// Child processes (see the header). State: one table of the children started and not yet waited
// for, under one mutex; a slot holds the pid (also the child's process group), the temporary it
// writes, and its status once reaped. Only this file reaps, always under the mutex, so the end's
// sweep and a waiting thread never race for one child's status. Between fork and exec the child
// calls only async-signal-safe functions; everything it needs is prepared before the fork.
#include "base/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

extern char** environ;

enum : int {
    WAIT_SLICE_MS = 50,     // how often a waiting main thread serves the end
    STOP_GRACE_MS = 500,    // SIGTERM to SIGKILL
    STOP_POLL_MS = 10,
    EXEC_FAILED_STATUS = 127,
};

struct ChildSlot {
    pid_t pid;
    pid_t parent;  // a forked copy of the runtime sees its parent's table and must leave it alone
    bool reaped;
    int status;  // waitpid's, once reaped
    char temporary[CHILD_TEMP_PATH_CAP];
};

static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;
static ChildSlot s_children[CHILD_TABLE_CAP];
static bool s_ending;
static void (*s_end_service)(void);

/* ------------------------------------------------------------------------ the child's side */

// In the child, between fork and exec: nothing here allocates or takes a lock.
[[noreturn]] static void become_program(const ChildLaunch& launch, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, launch.death_signal ? launch.death_signal : SIGKILL);
    if (getppid() != parent) _exit(EXEC_FAILED_STATUS);  // the runtime died before the signal held
    setpgid(0, 0);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    for (int signal_number : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(signal_number, &plain, nullptr);
    if (launch.file_size_limit) {
        const rlimit limit{rlim_t(launch.file_size_limit), rlim_t(launch.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(EXEC_FAILED_STATUS);
    }
    const int wanted[3] = {launch.stdin_fd, launch.stdout_fd, launch.stderr_fd};
    for (int target = 0; target < 3; target++) {
        int from = wanted[target];
        if (from == CHILD_FD_INHERIT) continue;
        if (from == CHILD_FD_NULL) from = open("/dev/null", target == 0 ? O_RDONLY : O_WRONLY);
        if (from < 0 || (from != target && dup2(from, target) < 0)) _exit(EXEC_FAILED_STATUS);
    }
    execve(launch.program ? launch.program : launch.argv[0], const_cast<char* const*>(launch.argv), launch.envp ? launch.envp : environ);
    _exit(EXEC_FAILED_STATUS);
}

/* ------------------------------------------------------------------------ the table */

static ChildSlot* slot_of(pid_t pid) {
    for (ChildSlot& slot : s_children)
        if (slot.pid == pid && pid > 0 && slot.parent == getpid()) return &slot;
    return nullptr;
}

static void copy_temporary(ChildSlot* slot, const char* path) {
    slot->temporary[0] = 0;
    if (path && std::strlen(path) < sizeof slot->temporary) std::strcpy(slot->temporary, path);
}

// Under the lock: true once the slot's child has been reaped (now or before).
static bool reap_if_done(ChildSlot* slot, bool block) {
    if (slot->reaped) return true;
    int status = 0;
    pid_t got;
    do got = waitpid(slot->pid, &status, block ? 0 : WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0) return false;
    slot->reaped = true;
    slot->status = got == slot->pid ? status : -1;
    return true;
}

static void sleep_ms(int ms) {
    const timespec pause{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

// SIGTERM to the child's group (and to the child, in case it had not yet taken its own group);
// SIGCONT after it, so that a stopped child takes it now.
static void ask_to_end(pid_t pid) {
    for (pid_t target : {-pid, pid}) {
        kill(target, SIGTERM);
        kill(target, SIGCONT);
    }
}

// Under the lock: true once the child has ended, without reaping it (its id, and so its group's,
// stays taken until it is reaped).
static bool ended_unreaped(const ChildSlot* slot) {
    siginfo_t info{};
    int r;
    do r = waitid(P_PID, id_t(slot->pid), &info, WEXITED | WNOWAIT | WNOHANG);
    while (r < 0 && errno == EINTR);
    return r != 0 || info.si_pid != 0;
}

// Under the lock: the child's group asked to end, then made to (what the group started in turn
// goes with it, while the child still holds the group's id); reaped; its temporary removed.
static void stop_slot(ChildSlot* slot) {
    if (!slot->reaped) {
        ask_to_end(slot->pid);
        for (int waited = 0; waited < STOP_GRACE_MS && !ended_unreaped(slot); waited += STOP_POLL_MS)
            sleep_ms(STOP_POLL_MS);
        kill(-slot->pid, SIGKILL);
        kill(slot->pid, SIGKILL);
        reap_if_done(slot, true);
    }
    if (slot->temporary[0]) unlink(slot->temporary);
    slot->temporary[0] = 0;
}

static int status_result(int status, int* signal_number) {
    if (signal_number) *signal_number = 0;
    if (status == -1) return CHILD_WAIT_FAILED;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (signal_number && WIFSIGNALED(status)) *signal_number = WTERMSIG(status);
    return CHILD_WAIT_SIGNALLED;
}

// Under the lock: the slot's result, and the slot freed.
static int forget(ChildSlot* slot, int* signal_number) {
    const int result = status_result(slot->status, signal_number);
    *slot = ChildSlot{};
    return result;
}

/* ------------------------------------------------------------------------ entry points */

int child_process_start(const ChildLaunch* launch, pid_t* pid) {
    if (!launch || !launch->argv || !launch->argv[0] || !pid) return EINVAL;
    if (!(launch->program ? launch->program : launch->argv[0])[0]) return EINVAL;
    pthread_mutex_lock(&s_lock);
    ChildSlot* slot = nullptr;
    for (ChildSlot& candidate : s_children)
        if (!s_ending && !slot && (candidate.pid == 0 || candidate.parent != getpid())) slot = &candidate;
    if (!slot) {
        pthread_mutex_unlock(&s_lock);
        return s_ending ? ECANCELED : EAGAIN;
    }
    std::fflush(nullptr);  // the child may share standard output and error
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) become_program(*launch, parent);
    if (child < 0) {
        const int err = errno;
        pthread_mutex_unlock(&s_lock);
        return err;
    }
    setpgid(child, child);  // also here, so that no kill of the group can come before the child's own call
    *slot = ChildSlot{};
    slot->pid = child;
    slot->parent = parent;
    copy_temporary(slot, launch->temporary);
    pthread_mutex_unlock(&s_lock);
    *pid = child;
    return 0;
}

static bool on_main_thread(void) { return getpid() == pid_t(syscall(SYS_gettid)); }

int child_process_wait(pid_t pid, int* signal_number) {
    const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
    int result = CHILD_WAIT_FAILED;
    for (;;) {
        pthread_mutex_lock(&s_lock);
        ChildSlot* slot = slot_of(pid);
        const bool done = !slot || reap_if_done(slot, false);
        if (done && slot) result = forget(slot, signal_number);
        pthread_mutex_unlock(&s_lock);
        if (done) break;
        child_process_serve_end();
        if (pidfd >= 0) {
            pollfd ready{pidfd, POLLIN, 0};
            poll(&ready, 1, WAIT_SLICE_MS);
        } else {
            sleep_ms(WAIT_SLICE_MS / 5);
        }
    }
    if (pidfd >= 0) close(pidfd);
    return result;
}

int child_process_stop(pid_t pid, int* signal_number) {
    pthread_mutex_lock(&s_lock);
    ChildSlot* slot = slot_of(pid);
    int result = CHILD_WAIT_FAILED;
    if (slot) {
        stop_slot(slot);
        result = forget(slot, signal_number);
    }
    pthread_mutex_unlock(&s_lock);
    return result;
}

void child_process_end_all(void) {
    pthread_mutex_lock(&s_lock);
    s_ending = true;
    // Every group is asked first, so that the grace runs once for all of them.
    for (ChildSlot& slot : s_children)
        if (slot.pid > 0 && slot.parent == getpid() && !slot.reaped) ask_to_end(slot.pid);
    for (ChildSlot& slot : s_children)
        if (slot.pid > 0 && slot.parent == getpid()) stop_slot(&slot);
    pthread_mutex_unlock(&s_lock);
}

int child_process_alive_count(void) {
    pthread_mutex_lock(&s_lock);
    int count = 0;
    for (const ChildSlot& slot : s_children) count += slot.pid > 0 && slot.parent == getpid() && !slot.reaped;
    pthread_mutex_unlock(&s_lock);
    return count;
}

void child_process_set_end_service(void (*serve)(void)) { s_end_service = serve; }

void child_process_serve_end(void) {
    if (s_end_service && on_main_thread()) s_end_service();
}

/* ------------------------------------------------------------------------ program lookup */

static bool is_executable_file(const char* path) {
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

bool child_process_find_program(const char* name, const char* path_list, char* out, size_t cap) {
    if (!name || !name[0] || !out || cap == 0) return false;
    if (std::strchr(name, '/')) {
        if (!is_executable_file(name) || std::strlen(name) >= cap) return false;
        std::snprintf(out, cap, "%s", name);
        return true;
    }
    const char* p = path_list ? path_list : "";
    for (;;) {
        const char* colon = std::strchr(p, ':');
        const size_t n = colon ? size_t(colon - p) : std::strlen(p);
        const int written = n ? std::snprintf(out, cap, "%.*s/%s", int(n), p, name) : std::snprintf(out, cap, "./%s", name);
        if (written > 0 && size_t(written) < cap && is_executable_file(out)) return true;
        if (!colon) break;
        p = colon + 1;
    }
    out[0] = 0;
    return false;
}
