// The debug server's transport and request cycle.
//
// The I/O thread owns every socket: it accepts one connection at a time, reads one line, answers a
// quoted "ping" itself (so a stuck main thread can still be told apart from a dead process), and
// otherwise parks the line in s_io_req (state 1) and waits for the main thread. The main thread's
// debug_server_poll runs the command, which appends reply lines to s_resp_buf, and marks the
// reply ready (state 2); the I/O thread sends it and closes. The two threads share only s_io_req,
// s_io_state and the reply buffer, always under s_io_mutex. A request that times out stays
// pending and runs at the next poll; its reply goes to whichever client waits then.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/lockstep.h"
#include "base/diag_hooks.h"
#include "debug/debug_commands.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_phase_sampler.h"
#include "debug/debug_request.h"
#include "debug/debug_server.h"
#include "debug/fn_rings.h"
#include "debug/fntrace.h"
#include "debug/io_trace.h"
#include "debug/thread_trace.h"
#include "debug/trace_commands.h"
#include "debug/write_trace.h"
#include "debug/frame_history.h"

enum : int {
    RESP_INITIAL_CAP = 65536,
    RESP_MAX_CAP = 64 * 1024 * 1024,
    SEND_FMT_STACK = 65536,
    SEND_CHUNK = 1024 * 1024,
    SEND_TIMEOUT_S = 2,
    SEND_GIVE_UP_MS = 15000,
    LISTEN_BACKLOG = 16,
    ACCEPT_RETRY_MS = 5,
    // How often the I/O thread looks at s_io_running while it waits on a socket.
    IO_WAKE_MS = 50,
};

static const char kIoPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
static const char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

static int s_port = DEBUG_SERVER_DEFAULT_PORT;
static int s_listen = -1;
static int s_listen_err;
static int s_client = -1;

static std::atomic<int> s_io_running;
static std::atomic<int> s_started;  // the mutex and conditions exist: polls look for requests
static pthread_t s_io_thread;
static bool s_io_thread_live;
static pthread_mutex_t s_io_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_io_req_cv;
static pthread_cond_t s_io_resp_cv;
// 0 idle, 1 request pending, 2 reply ready. Written under s_io_mutex; atomic so that an idle poll
// can see "nothing pending" without taking the lock the I/O thread needs.
static std::atomic<int> s_io_state;
static char s_io_req[DEBUG_REQUEST_MAX + 1];

static char* s_resp_buf;
static size_t s_resp_len;
static size_t s_resp_cap;
static int s_in_command;
static std::atomic<uint64_t> s_tcp_send_stall_ms;

static int s_io_waiting;  // the I/O thread holds a client that waits for the main thread
static std::atomic<int> s_wait_slice_ms{1000};
static std::atomic<int> s_wait_slices{30};
static std::atomic<int> s_receive_ms{5000};

static uint64_t monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

/* ------------------------------------------------------------------ reply buffer */

static void reply_append(const char* text, size_t len) {
    if (!s_in_command) return;
    size_t need = s_resp_len + len + 2;
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : size_t(RESP_INITIAL_CAP);
        while (cap < need) cap *= 2;
        if (cap > size_t(RESP_MAX_CAP)) return;
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (grown == nullptr) return;
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_len += len;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = '\0';
}

void debug_server_send_line(const char* text) {
    if (text != nullptr) reply_append(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
    if (!s_in_command) return;
    static char stack[SEND_FMT_STACK];  // main thread only; too big for the guest's host stack
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(stack, sizeof stack, format, args);
    va_end(args);
    if (n < 0) return;
    if (n < SEND_FMT_STACK) {
        reply_append(stack, size_t(n));
        return;
    }
    char* big = static_cast<char*>(std::malloc(size_t(n) + 1));
    if (big == nullptr) return;
    va_start(args, format);
    int again = std::vsnprintf(big, size_t(n) + 1, format, args);
    va_end(args);
    if (again == n) reply_append(big, size_t(n));
    std::free(big);
}

/* ------------------------------------------------------------------ sending */

// Blocking sends with a 2 s send time-out, giving up after 15 s in all; a peer that went away
// ends the transfer without a signal.
static void send_all(int fd, const char* data, size_t len) {
    uint64_t start = monotonic_ms();
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    timeval tv{SEND_TIMEOUT_S, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    size_t sent = 0;
    while (sent < len) {
        if (monotonic_ms() - start > uint64_t(SEND_GIVE_UP_MS)) break;
        size_t chunk = len - sent < size_t(SEND_CHUNK) ? len - sent : size_t(SEND_CHUNK);
        ssize_t n = send(fd, data + sent, chunk, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    if (flags >= 0) fcntl(fd, F_SETFL, flags);
    s_tcp_send_stall_ms += monotonic_ms() - start;
}

/* ------------------------------------------------------------------ I/O thread */

// Waits until fd is readable, s_io_running drops or limit_ms passes (negative: no limit).
static bool wait_readable(int fd, int limit_ms) {
    uint64_t start = monotonic_ms();
    while (s_io_running) {
        pollfd p{fd, POLLIN, 0};
        int r = poll(&p, 1, IO_WAKE_MS);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return false;
        if (limit_ms >= 0 && monotonic_ms() - start >= uint64_t(limit_ms)) return false;
    }
    return false;
}

// Reads one request; returns its length, or -1 when the connection ends or stays silent.
static int read_request(int fd, char* line) {
    int held = 0;
    line[0] = '\0';
    uint64_t start = monotonic_ms();
    for (;;) {
        int left = s_receive_ms - int(monotonic_ms() - start);
        if (left <= 0 || !wait_readable(fd, left)) return -1;
        ssize_t n = recv(fd, line + held, size_t(DEBUG_REQUEST_MAX - held), 0);
        if (n <= 0) return -1;
        held += int(n);
        line[held] = '\0';
        int len = debug_request_cut(line, held);
        if (len >= 0) return len;
    }
}

// Hands the request to the main thread and sends what it answered, or the busy reply.
static void hand_over(int fd, const char* request) {
    pthread_mutex_lock(&s_io_mutex);
    std::strncpy(s_io_req, request, DEBUG_REQUEST_MAX);
    s_io_req[DEBUG_REQUEST_MAX] = '\0';
    s_io_state = 1;
    s_io_waiting = 1;
    pthread_cond_signal(&s_io_req_cv);
    int timeouts = 0;
    const int slice_ms = s_wait_slice_ms, slices = s_wait_slices;
    while (s_io_state != 2 && s_io_running && timeouts < slices) {
        timespec deadline;
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += slice_ms / 1000;
        deadline.tv_nsec += long(slice_ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
        if (pthread_cond_timedwait(&s_io_resp_cv, &s_io_mutex, &deadline) == ETIMEDOUT) timeouts++;
    }
    if (s_io_state == 2) {
        if (s_resp_len > 0) send_all(fd, s_resp_buf, s_resp_len);
        s_io_state = 0;
    } else {
        send_all(fd, kBusyReply, sizeof kBusyReply - 1);
    }
    s_io_waiting = 0;
    pthread_mutex_unlock(&s_io_mutex);
}

static void* io_thread_main(void*) {
    static char line[DEBUG_REQUEST_MAX + 1];
    while (s_io_running) {
        if (!wait_readable(s_listen, -1)) break;
        int fd = accept(s_listen, nullptr, nullptr);
        if (fd < 0) {
            if (!s_io_running) break;
            timespec pause{0, ACCEPT_RETRY_MS * 1000000L};
            nanosleep(&pause, nullptr);
            continue;
        }
        int len = read_request(fd, line);
        if (len < 0) {
            // Closed, silent or stopping: no reply.
        } else if (debug_request_is_io_ping(line)) {
            send_all(fd, kIoPingReply, sizeof kIoPingReply - 1);
        } else {
            hand_over(fd, line);
        }
        close(fd);
    }
    return nullptr;
}

/* ------------------------------------------------------------------ start, stop, status */

int debug_server_init(int port) {
    if (port > 0) s_port = port;
    // A running server is stopped first, so that a second start never leaves two I/O threads.
    if (s_io_thread_live) debug_server_shutdown();

    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        s_listen_err = errno;
        std::printf("krovaneth: debug server socket() FAILED\n");
        std::fflush(stdout);
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(s_port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, LISTEN_BACKLOG) != 0) {
        s_listen_err = errno;
        std::printf("krovaneth: debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        close(fd);
        s_listen = -1;
        return 0;
    }
    s_listen = fd;
    std::printf("krovaneth: debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);

    phase_sampler_start();

    if (s_resp_buf == nullptr) {
        s_resp_buf = static_cast<char*>(std::malloc(RESP_INITIAL_CAP));
        s_resp_cap = s_resp_buf ? RESP_INITIAL_CAP : 0;
    }
    static bool conds_made;
    if (!conds_made) {
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        conds_made = pthread_cond_init(&s_io_req_cv, &attr) == 0 && pthread_cond_init(&s_io_resp_cv, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (conds_made && s_resp_buf != nullptr) {
        s_io_state = 0;
        s_io_running = 1;
        s_started = 1;
        s_io_thread_live = pthread_create(&s_io_thread, nullptr, io_thread_main, nullptr) == 0;
        if (!s_io_thread_live) s_io_running = 0;
    }
    // The trace stores; a store that cannot be allocated stays empty and its dumps say so.
    write_trace_server_start();
    // Entries a debugging session wants from the start are named before the run goes on.
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    fn_rings_server_start();
    io_trace_server_start();
    evcb_ring_server_start();
    thread_trace_server_start();
    frame_history_server_start();
    debug_server_watch_clear();
    return 0;
}

void debug_server_shutdown(void) {
    s_io_running = 0;
    if (s_io_thread_live) {
        pthread_mutex_lock(&s_io_mutex);
        pthread_cond_signal(&s_io_resp_cv);
        pthread_mutex_unlock(&s_io_mutex);
        pthread_join(s_io_thread, nullptr);
        s_io_thread_live = false;
    }
    // Closed after the thread ended, so that it never polls a descriptor number reused meanwhile.
    if (s_listen >= 0) close(s_listen);
    s_listen = -1;
    if (s_client >= 0) close(s_client);
    s_client = -1;
    phase_sampler_stop();
    g_diag_fn_trace_armed = 0;  // a stopped server records no more returns
    g_diag_store_traces_armed &= ~uint32_t(DIAG_STORE_TRACE_WRITES);  // nor stores
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen >= 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

int debug_server_is_connected(void) { return s_client >= 0; }
uint64_t debug_server_send_stall_ms(void) { return s_tcp_send_stall_ms; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms; }
uint32_t debug_server_get_tcp_drops(void) { return 0; }

void debug_server_set_waits_for_test(int slice_ms, int slices, int receive_ms) {
    s_wait_slice_ms = slice_ms > 0 ? slice_ms : 1000;
    s_wait_slices = slices > 0 ? slices : 30;
    s_receive_ms = receive_ms > 0 ? receive_ms : 5000;
}

void debug_server_begin_reply_for_test(void) {
    s_resp_len = 0;
    s_in_command = 1;
}

const char* debug_server_end_reply_for_test(size_t* length) {
    s_in_command = 0;
    *length = s_resp_len;
    return s_resp_buf ? s_resp_buf : "";
}

/* ------------------------------------------------------------------ request cycle */

void debug_server_deliver_reply_now(void) {
    if (!s_in_command || !s_started) return;
    pthread_mutex_lock(&s_io_mutex);
    // Without a waiting client (its wait timed out) there is nobody to deliver to.
    bool waiting = s_io_state == 1 && s_io_waiting;
    if (waiting) {
        s_io_state = 2;
        pthread_cond_signal(&s_io_resp_cv);
    }
    pthread_mutex_unlock(&s_io_mutex);
    // The I/O thread sets the state back to 0 once sent; its own send gives up after 15 s.
    for (int i = 0; waiting && i < SEND_GIVE_UP_MS + 5000 && s_io_running; i++) {
        pthread_mutex_lock(&s_io_mutex);
        int state = s_io_state;
        pthread_mutex_unlock(&s_io_mutex);
        if (state != 2) break;
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
    }
}

static void run_request(const char* request) {
    if (request[0] == '\0') return;
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_command_name(request, name);
    int id = json_get_int(request, "id", 0);
    DebugCommandHandler handler = debug_commands_find(name);
    if (handler == nullptr) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
        return;
    }
    // The guest accesses a command makes are not the game's: the load/store recorder skips them.
    g_ls_suppress_record++;
    handler(id, request);
    g_ls_suppress_record--;
}

void debug_server_poll(void*, int, int) {
    if (!s_started || s_in_command || s_io_state != 1) return;
    static char request[DEBUG_REQUEST_MAX + 1];
    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state != 1) {
        pthread_mutex_unlock(&s_io_mutex);
        return;
    }
    std::memcpy(request, s_io_req, sizeof request);
    pthread_mutex_unlock(&s_io_mutex);

    s_resp_len = 0;
    s_in_command = 1;
    run_request(request);
    s_in_command = 0;

    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state == 1) {
        s_io_state = 2;
        pthread_cond_signal(&s_io_resp_cv);
    }
    pthread_mutex_unlock(&s_io_mutex);
}
