// The debug server's transport and request cycle.
//
// The I/O thread owns every socket. It reads the lines of up to DEBUG_CLIENT_SLOTS connections at
// once, each with its own receive time-out, so a client that never sends costs only its own slot
// (the oldest slot gives way when all are taken). A whole line is served in arrival order: a
// quoted "ping" the thread answers itself (so a stuck main thread can still be told apart from a
// dead process), a line too long for the buffer gets an error, and anything else is parked in
// s_io_req (state 1) while the thread waits for the main thread. The main thread's
// debug_server_poll runs the command, which appends reply lines to s_resp_buf, and marks the
// reply ready (state 2); the I/O thread sends it, closes its side and reads the client's leftovers
// until it closes too, so that unread bytes never turn the close into a reset that loses the
// reply. The two threads share only s_io_req, s_io_state and the reply buffer, always under
// s_io_mutex. A request that times out stays pending and runs at the next poll; its reply goes to
// whichever client waits then.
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
    // Kept free below the cap by ordinary lines, so that the error saying the reply was cut
    // always fits.
    RESP_ERROR_RESERVE = 256,
    SEND_FMT_STACK = 65536,
    SEND_CHUNK = 1024 * 1024,
    SEND_TIMEOUT_S = 2,
    SEND_GIVE_UP_MS = 15000,
    LISTEN_BACKLOG = 16,
    ACCEPT_RETRY_MS = 5,
    // How often the I/O thread looks at s_io_running while it waits on a socket.
    IO_WAKE_MS = 50,
    // Connections read at once; a silent one holds only its own slot.
    DEBUG_CLIENT_SLOTS = 16,
    // Leftover bytes read after a reply (the rest of an over-long line) before closing anyway.
    DRAIN_MAX_BYTES = 64 * 1024 * 1024,
    DRAIN_CHUNK = 16384,
    // How long a connection may take to send its line, and to close after its reply.
    RECEIVE_MS_DEFAULT = 2000,
};

static const char kIoPingReply[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
static const char kBusyReply[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
static const char kTooLongReply[] = "{\"ok\":false,\"err\":\"request too long\"}\n";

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
static int s_resp_cut;  // a line of this reply did not fit under the cap
static std::atomic<uint64_t> s_tcp_send_stall_ms;

static int s_io_waiting;  // the I/O thread holds a client that waits for the main thread
static std::atomic<int> s_wait_slice_ms{1000};
static std::atomic<int> s_wait_slices{30};
static std::atomic<int> s_receive_ms{RECEIVE_MS_DEFAULT};

static uint64_t monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

/* ------------------------------------------------------------------ reply buffer */

// Appends one line while the buffer stays within limit bytes; a line that does not fit is
// dropped whole and marks the reply as cut.
static void reply_append_within(const char* text, size_t len, size_t limit) {
    if (!s_in_command) return;
    size_t need = s_resp_len + len + 2;
    if (need > limit) {
        s_resp_cut = 1;
        return;
    }
    if (need > s_resp_cap) {
        size_t cap = s_resp_cap ? s_resp_cap : size_t(RESP_INITIAL_CAP);
        while (cap < need) cap *= 2;
        char* grown = static_cast<char*>(std::realloc(s_resp_buf, cap));
        if (grown == nullptr) {
            s_resp_cut = 1;
            return;
        }
        s_resp_buf = grown;
        s_resp_cap = cap;
    }
    std::memcpy(s_resp_buf + s_resp_len, text, len);
    s_resp_len += len;
    s_resp_buf[s_resp_len++] = '\n';
    s_resp_buf[s_resp_len] = '\0';
}

static void reply_append(const char* text, size_t len) {
    reply_append_within(text, len, size_t(RESP_MAX_CAP) - RESP_ERROR_RESERVE);
}

static void reply_begin(void) {
    s_resp_len = 0;
    s_resp_cut = 0;
    s_in_command = 1;
}

// A reply that lost a line says so at its end: a client is never left with a silent gap or, for
// a one-line reply, with no bytes at all.
static void reply_end(int id) {
    if (s_resp_cut) {
        char line[96];
        int n = std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}", id);
        reply_append_within(line, size_t(n), size_t(RESP_MAX_CAP));
    }
    s_in_command = 0;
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

// One connection of the I/O thread. Reading: its line so far. Draining: the reply is sent and
// this side closed; the client's leftovers are read and dropped until it closes.
struct ClientSlot {
    int fd;
    int held;
    bool too_long;   // the line passed the buffer without a newline
    bool draining;
    uint64_t since_ms;  // when it connected, or when draining began
    size_t drained;
    char line[DEBUG_REQUEST_MAX + 1];
};
static ClientSlot s_slots[DEBUG_CLIENT_SLOTS];  // I/O thread only

static void slot_close(ClientSlot* c) {
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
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

// Answers a whole line, then closes this side and goes on reading what the client still sends.
static void slot_serve(ClientSlot* c) {
    if (c->too_long)
        send_all(c->fd, kTooLongReply, sizeof kTooLongReply - 1);
    else if (debug_request_is_io_ping(c->line))
        send_all(c->fd, kIoPingReply, sizeof kIoPingReply - 1);
    else
        hand_over(c->fd, c->line);
    shutdown(c->fd, SHUT_WR);
    c->draining = true;
    c->drained = 0;
    c->since_ms = monotonic_ms();
}

// Reads what the socket holds. A reading slot whose line is whole is served; a closed or broken
// connection is closed without a reply (an over-long line still gets its error).
static void slot_read(ClientSlot* c) {
    if (c->draining || c->too_long) {
        char sink[DRAIN_CHUNK];
        ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        const bool ended = n <= 0;
        if (!ended) c->drained += size_t(n);
        if (c->draining) {
            if (ended || c->drained > size_t(DRAIN_MAX_BYTES)) slot_close(c);
        } else if (ended || std::memchr(sink, '\n', size_t(n)) != nullptr || c->drained > size_t(DRAIN_MAX_BYTES)) {
            slot_serve(c);
            if (ended) slot_close(c);
        }
        return;
    }
    ssize_t n = recv(c->fd, c->line + c->held, size_t(DEBUG_REQUEST_MAX - c->held), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (n <= 0) {
        slot_close(c);
        return;
    }
    c->held += int(n);
    c->line[c->held] = '\0';
    const int len = debug_request_cut(c->line, c->held);
    if (len >= 0) {
        slot_serve(c);
    } else if (len == DEBUG_REQUEST_TOO_LONG) {
        c->too_long = true;
        c->drained = 0;
    }
}

// A free slot for a new connection; when all are taken the one waiting longest gives way.
static ClientSlot* slot_take(void) {
    ClientSlot* oldest = &s_slots[0];
    for (ClientSlot& c : s_slots) {
        if (c.fd < 0) return &c;
        if (c.since_ms < oldest->since_ms) oldest = &c;
    }
    slot_close(oldest);
    return oldest;
}

static void slot_accept(void) {
    int fd = accept(s_listen, nullptr, nullptr);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            timespec pause{0, ACCEPT_RETRY_MS * 1000000L};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    ClientSlot* c = slot_take();
    c->fd = fd;
    c->held = 0;
    c->line[0] = '\0';
    c->too_long = false;
    c->draining = false;
    c->drained = 0;
    c->since_ms = monotonic_ms();
}

// A slot past its time: a silent client is closed without a reply, an over-long line that never
// ended gets its error, a client that keeps its end open after the reply is closed.
static void slot_expire(ClientSlot* c, uint64_t now) {
    if (c->fd < 0 || now - c->since_ms < uint64_t(int(s_receive_ms))) return;
    // A line that came in while the thread waited on the main thread is still served.
    if (!c->draining && !c->too_long) {
        slot_read(c);
        if (c->fd < 0 || c->draining) return;
    }
    if (c->too_long && !c->draining) send_all(c->fd, kTooLongReply, sizeof kTooLongReply - 1);
    slot_close(c);
}

static void* io_thread_main(void*) {
    for (ClientSlot& c : s_slots) c.fd = -1;
    while (s_io_running) {
        pollfd fds[DEBUG_CLIENT_SLOTS + 1];
        ClientSlot* owner[DEBUG_CLIENT_SLOTS + 1];
        int n = 0;
        fds[n] = pollfd{s_listen, POLLIN, 0};
        owner[n++] = nullptr;
        for (ClientSlot& c : s_slots)
            if (c.fd >= 0) {
                fds[n] = pollfd{c.fd, POLLIN, 0};
                owner[n++] = &c;
            }
        int ready = poll(fds, nfds_t(n), IO_WAKE_MS);
        if (ready < 0 && errno != EINTR) break;
        if (!s_io_running) break;
        for (int i = 1; ready > 0 && i < n; i++)
            if (fds[i].revents != 0 && owner[i]->fd >= 0) slot_read(owner[i]);
        if (ready > 0 && (fds[0].revents & POLLIN)) slot_accept();
        const uint64_t now = monotonic_ms();
        for (ClientSlot& c : s_slots) slot_expire(&c, now);
    }
    for (ClientSlot& c : s_slots) slot_close(&c);
    return nullptr;
}

/* ------------------------------------------------------------------ start, stop, status */

int debug_server_init(int port) {
    if (port > 0) s_port = port;
    // A running server is stopped first, so that a second start never leaves two I/O threads.
    if (s_io_thread_live) debug_server_shutdown();
    // What a debugging session asks for from the first frame on, even when the port is taken.
    debug_server_record_arm_from_env();
    pc_probe_arm_from_env();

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
    g_ram_read_watch_active = 0;  // nor reads
    g_diag_store_traces_armed &= ~uint32_t(DIAG_STORE_TRACE_WRITES);  // nor stores
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen >= 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

int debug_server_is_connected(void) { return s_client >= 0; }
int debug_server_command_running(void) { return s_in_command; }
uint64_t debug_server_send_stall_ms(void) { return s_tcp_send_stall_ms; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms; }
uint32_t debug_server_get_tcp_drops(void) { return 0; }

void debug_server_set_waits_for_test(int slice_ms, int slices, int receive_ms) {
    s_wait_slice_ms = slice_ms > 0 ? slice_ms : 1000;
    s_wait_slices = slices > 0 ? slices : 30;
    s_receive_ms = receive_ms > 0 ? receive_ms : int(RECEIVE_MS_DEFAULT);
}

void debug_server_begin_reply_for_test(void) { reply_begin(); }

const char* debug_server_end_reply_for_test(int id, size_t* length) {
    reply_end(id);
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

// Runs one request into the reply buffer; returns its id.
static int run_request(const char* request) {
    if (request[0] == '\0') return 0;
    char name[DEBUG_COMMAND_NAME_CAP];
    debug_request_command_name(request, name);
    int id = json_get_int(request, "id", 0);
    DebugCommandHandler handler = debug_commands_find(name);
    if (handler == nullptr) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
        return id;
    }
    // The guest accesses a command makes are not the game's: the load/store recorder skips them.
    g_ls_suppress_record++;
    handler(id, request);
    g_ls_suppress_record--;
    return id;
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

    reply_begin();
    reply_end(run_request(request));

    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state == 1) {
        s_io_state = 2;
        pthread_cond_signal(&s_io_resp_cv);
    }
    pthread_mutex_unlock(&s_io_mutex);
}
