// The debug server's transport and request cycle.
//
// The I/O thread owns every socket and never blocks on one: it polls the listening socket, a wake
// pipe and up to DEBUG_CLIENT_SLOTS connections, each with its own time limits, and moves every
// connection through reading its line, waiting its turn, waiting for the main thread, sending and
// draining. A whole line is served in arrival order: a quoted "ping" the thread answers itself
// (so a stuck main thread can still be told apart from a dead process), a line too long for the
// buffer gets an error, and anything else waits for s_io_req. Only one request is with the main
// thread at a time (state 1, with its ticket); the main thread's debug_server_poll runs it, the
// command appends reply lines to s_resp_buf, and the reply is marked ready (state 2) with a byte
// on the wake pipe. The I/O thread then takes the buffer over for the connection that holds that
// ticket, or drops it when that connection is gone or gave up (a late reply never reaches another
// client), and sends it without blocking, at most SEND_CHUNK per turn; a client that stops reading
// is dropped after its time limit. After its reply a connection's side is closed and its
// leftovers read until it closes too, so that unread bytes never turn the close into a reset that
// loses the reply. A connection whose request asked for events (watch with "events":1) stays open
// instead, and the watchpoint events are sent to it. New connections wait in the listen backlog
// while every slot is taken: an older client is never evicted before its own time is up.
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
    // A connection's turn: what one send may take before the others are looked at.
    SEND_CHUNK = 1024 * 1024,
    // A client that takes no byte for this long is dropped, and so is one whose reply takes longer.
    SEND_STALL_MS = 2000,
    SEND_GIVE_UP_MS = 15000,
    // Replies held by connections that are still sending them, in all.
    OUT_HELD_MAX = 256 * 1024 * 1024,
    // Events queued for the event client and not yet taken by it.
    EVENT_QUEUE_MAX = 1024 * 1024,
    LISTEN_BACKLOG = 16,
    ACCEPT_RETRY_MS = 5,
    // How often the I/O thread looks at its clocks while nothing happens.
    IO_WAKE_MS = 50,
    // Connections served at once; a silent one holds only its own slot.
    DEBUG_CLIENT_SLOTS = 32,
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
static int s_wake[2] = {-1, -1};  // the main thread's byte wakes the I/O thread's poll

static std::atomic<int> s_io_running;
static std::atomic<int> s_started;  // the mutex and conditions exist: polls look for requests
static pthread_t s_io_thread;
static bool s_io_thread_live;
static pthread_mutex_t s_io_mutex = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t s_io_req_cv;
// 0 idle, 1 request pending, 2 reply ready. Written under s_io_mutex; atomic so that an idle poll
// can see "nothing pending" without taking the lock the I/O thread needs.
static std::atomic<int> s_io_state;
static char s_io_req[DEBUG_REQUEST_MAX + 1];
static uint64_t s_io_ticket;         // the request in s_io_req (under s_io_mutex)
static uint64_t s_io_waited_ticket;  // the ticket a connection still waits for, 0 when none
static std::atomic<uint64_t> s_sent_ticket;  // the newest ticket whose reply was sent or dropped

static char* s_resp_buf;
static size_t s_resp_len;
static size_t s_resp_cap;
static int s_in_command;
static int s_resp_cut;     // a line of this reply did not fit under the cap
static int s_resp_events;  // the connection stays open for events after this reply
static std::atomic<uint64_t> s_tcp_send_stall_ms;
static std::atomic<uint32_t> s_tcp_drops;  // clients dropped for not taking their reply

static char* s_event_buf;  // events queued for the event client (under s_io_mutex)
static size_t s_event_len;
static std::atomic<int> s_event_client;  // a connection takes events

static std::atomic<int> s_wait_slice_ms{1000};
static std::atomic<int> s_wait_slices{30};
static std::atomic<int> s_receive_ms{RECEIVE_MS_DEFAULT};
static std::atomic<int> s_send_stall_ms{SEND_STALL_MS};

static uint64_t monotonic_ms(void) {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

static void wake_io_thread(void) {
    if (s_wake[1] < 0) return;
    const char byte = 1;
    ssize_t ignored = write(s_wake[1], &byte, 1);  // a full pipe already wakes it
    (void)ignored;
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
    s_resp_events = 0;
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

/* ------------------------------------------------------------------ I/O thread */

enum SlotPhase : uint8_t {
    SLOT_FREE,
    SLOT_READING,   // its line so far
    SLOT_QUEUED,    // a whole line, waiting for the main thread to be free
    SLOT_WAITING,   // its request is with the main thread (its ticket)
    SLOT_SENDING,   // its reply, sent a turn at a time
    SLOT_DRAINING,  // replied and this side closed; the client's leftovers are read until it closes
    SLOT_EVENTS,    // replied and kept open: the event client
};

struct ClientSlot {
    int fd = -1;
    SlotPhase phase = SLOT_FREE;
    bool too_long = false;   // the line passed the buffer without a newline
    bool peer_done = false;  // the client closed its sending side
    bool keep = false;       // after this reply the connection takes events
    int held = 0;
    uint64_t since_ms = 0;   // when this phase began
    uint64_t order = 0;      // arrival order of a whole line
    uint64_t ticket = 0;     // the request it waits for or is sent the reply of
    const char* out = nullptr;
    char* out_owned = nullptr;  // out, when it is ours to free
    size_t out_len = 0, out_sent = 0;
    uint64_t progress_ms = 0;
    size_t drained = 0;
    char line[DEBUG_LINE_MAX + 1];
};
static ClientSlot s_slots[DEBUG_CLIENT_SLOTS];  // I/O thread only
static uint64_t s_line_order;
static uint64_t s_next_ticket;
static size_t s_out_held;  // bytes of owned replies the slots still hold

static void note_ticket_done(uint64_t ticket) {
    uint64_t seen = s_sent_ticket.load();
    while (ticket > seen && !s_sent_ticket.compare_exchange_weak(seen, ticket)) {
    }
}

static void slot_release_out(ClientSlot* c) {
    if (c->out_owned) {
        s_out_held -= c->out_len;
        std::free(c->out_owned);
    }
    c->out = nullptr;
    c->out_owned = nullptr;
    c->out_len = c->out_sent = 0;
}

// A connection that waited for the main thread and goes away takes its claim on the reply with it.
static void slot_forget_ticket(ClientSlot* c) {
    if (c->ticket == 0) return;
    if (c->phase == SLOT_WAITING) {
        pthread_mutex_lock(&s_io_mutex);
        if (s_io_waited_ticket == c->ticket) s_io_waited_ticket = 0;
        pthread_mutex_unlock(&s_io_mutex);
    } else {
        note_ticket_done(c->ticket);
    }
    c->ticket = 0;
}

static void slot_close(ClientSlot* c) {
    if (c->fd < 0) return;
    slot_forget_ticket(c);
    slot_release_out(c);
    if (c->phase == SLOT_EVENTS) s_event_client = 0;
    close(c->fd);
    c->fd = -1;
    c->phase = SLOT_FREE;
}

// A client dropped for not taking its reply: reset, so that the kernel does not go on holding
// and sending what was queued for it.
static void slot_drop(ClientSlot* c) {
    const linger reset{1, 0};
    setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    s_tcp_drops++;
    slot_close(c);
}

static void slot_send_from(ClientSlot* c, const char* data, size_t len, char* owned, uint64_t now) {
    slot_release_out(c);
    c->out = data;
    c->out_owned = owned;
    c->out_len = len;
    c->out_sent = 0;
    if (owned) s_out_held += len;
    c->phase = SLOT_SENDING;
    c->since_ms = c->progress_ms = now;
}

// The reply is out: the event client stays, every other connection closes its side and drains.
static void slot_sent(ClientSlot* c, uint64_t now) {
    s_tcp_send_stall_ms += now - c->since_ms;
    slot_release_out(c);
    if (c->ticket) note_ticket_done(c->ticket);
    c->ticket = 0;
    if (c->keep) {
        for (ClientSlot& other : s_slots)
            if (&other != c && other.fd >= 0 && other.phase == SLOT_EVENTS) slot_close(&other);
        c->keep = false;
        c->phase = SLOT_EVENTS;
        s_event_client = 1;
        return;
    }
    shutdown(c->fd, SHUT_WR);
    c->phase = SLOT_DRAINING;
    c->drained = 0;
    c->since_ms = now;
}

// One turn of sending: at most SEND_CHUNK without blocking.
static void slot_send_turn(ClientSlot* c, uint64_t now) {
    if (c->out_sent < c->out_len) {
        size_t chunk = c->out_len - c->out_sent;
        if (chunk > size_t(SEND_CHUNK)) chunk = SEND_CHUNK;
        const ssize_t n = send(c->fd, c->out + c->out_sent, chunk, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {  // the client went away: its reply goes with it
            slot_close(c);
            return;
        }
        c->out_sent += size_t(n);
        c->progress_ms = now;
    }
    if (c->out_sent < c->out_len) return;
    if (c->phase == SLOT_SENDING) {
        slot_sent(c, now);
    } else {  // the event client took what was queued for it
        slot_release_out(c);
    }
}

// Answers a whole line: the I/O thread's own replies at once, anything else in arrival order.
static void slot_line_done(ClientSlot* c, uint64_t now) {
    if (c->too_long) {
        slot_send_from(c, kTooLongReply, sizeof kTooLongReply - 1, nullptr, now);
    } else if (debug_request_is_io_ping(c->line)) {
        slot_send_from(c, kIoPingReply, sizeof kIoPingReply - 1, nullptr, now);
    } else {
        c->phase = SLOT_QUEUED;
        c->order = ++s_line_order;
        c->since_ms = now;
    }
}

// Bytes after the line (or after an over-long line's limit) are read and dropped.
static bool slot_discard_input(ClientSlot* c, bool* saw_newline) {
    char sink[DRAIN_CHUNK];
    const ssize_t n = recv(c->fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        c->peer_done = true;
        return false;
    }
    c->drained += size_t(n);
    if (saw_newline) *saw_newline = std::memchr(sink, '\n', size_t(n)) != nullptr;
    return c->drained <= size_t(DRAIN_MAX_BYTES);
}

static void slot_readable(ClientSlot* c, uint64_t now) {
    switch (c->phase) {
    case SLOT_READING: {
        if (c->too_long) {
            bool newline = false;
            const bool more = slot_discard_input(c, &newline);
            if (!more || newline) slot_line_done(c, now);
            return;
        }
        const ssize_t n = recv(c->fd, c->line + c->held, size_t(DEBUG_LINE_MAX - c->held), MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (n <= 0) {  // closed before a whole line: no reply
            slot_close(c);
            return;
        }
        c->held += int(n);
        c->line[c->held] = '\0';
        const int len = debug_request_cut(c->line, c->held);
        if (len >= 0) {
            slot_line_done(c, now);
        } else if (len == DEBUG_REQUEST_TOO_LONG) {
            c->too_long = true;
            c->drained = 0;
            if (std::memchr(c->line, '\n', size_t(c->held)) != nullptr) slot_line_done(c, now);
        }
        return;
    }
    case SLOT_QUEUED:
    case SLOT_WAITING:
        // A second request in the same connection is not run; a half-closed client still waits.
        if (!slot_discard_input(c, nullptr) && !c->peer_done) slot_close(c);
        return;
    case SLOT_DRAINING:
        if (!slot_discard_input(c, nullptr)) slot_close(c);
        return;
    case SLOT_EVENTS:
        (void)slot_discard_input(c, nullptr);  // a half-closed event client still takes events
        return;
    default:
        return;
    }
}

static void slot_accept(uint64_t now) {
    ClientSlot* free_slot = nullptr;
    for (ClientSlot& c : s_slots)
        if (c.fd < 0) {
            free_slot = &c;
            break;
        }
    if (free_slot == nullptr) return;  // the connection waits in the backlog
    const int fd = accept4(s_listen, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
            timespec pause{0, ACCEPT_RETRY_MS * 1000000L};
            nanosleep(&pause, nullptr);
        }
        return;
    }
    ClientSlot& c = *free_slot;
    c.fd = fd;
    c.phase = SLOT_READING;
    c.held = 0;
    c.line[0] = '\0';
    c.too_long = c.peer_done = c.keep = false;
    c.drained = 0;
    c.ticket = 0;
    c.since_ms = now;
}

static void slot_busy(ClientSlot* c, uint64_t now) {
    slot_forget_ticket(c);
    slot_send_from(c, kBusyReply, sizeof kBusyReply - 1, nullptr, now);
}

// A slot past its time: a silent client is closed without a reply, an over-long line that never
// ended gets its error, a request the main thread did not take or answer in time gets the busy
// reply, and a client that takes no bytes, or keeps its end open after the reply, is closed.
static void slot_expire(ClientSlot* c, uint64_t now) {
    const uint64_t age = now - c->since_ms;
    const uint64_t wait_ms = uint64_t(int(s_wait_slice_ms)) * uint64_t(int(s_wait_slices));
    switch (c->phase) {
    case SLOT_READING:
        if (age < uint64_t(int(s_receive_ms))) return;
        if (c->too_long)
            slot_line_done(c, now);
        else
            slot_close(c);
        return;
    case SLOT_QUEUED:
    case SLOT_WAITING:
        if (age >= wait_ms) slot_busy(c, now);
        return;
    case SLOT_SENDING:
        if (now - c->progress_ms >= uint64_t(int(s_send_stall_ms)) || age >= uint64_t(SEND_GIVE_UP_MS)) slot_drop(c);
        return;
    case SLOT_DRAINING:
        if (age >= uint64_t(int(s_receive_ms))) slot_close(c);
        return;
    case SLOT_EVENTS:
        if (c->out_sent < c->out_len && now - c->progress_ms >= uint64_t(int(s_send_stall_ms))) slot_drop(c);
        return;
    default:
        return;
    }
}

static ClientSlot* slot_with_ticket(uint64_t ticket) {
    for (ClientSlot& c : s_slots)
        if (c.fd >= 0 && c.phase == SLOT_WAITING && c.ticket == ticket) return &c;
    return nullptr;
}

// Keeps the replies that slots hold within OUT_HELD_MAX: the longest-sending ones give way.
static void make_room_for(size_t len) {
    while (s_out_held + len > size_t(OUT_HELD_MAX)) {
        ClientSlot* oldest = nullptr;
        for (ClientSlot& c : s_slots)
            if (c.fd >= 0 && c.phase == SLOT_SENDING && c.out_owned && (!oldest || c.since_ms < oldest->since_ms))
                oldest = &c;
        if (oldest == nullptr) return;
        slot_drop(oldest);
    }
}

// The exchange with the main thread: a ready reply goes to the connection that waits for it (or
// nowhere), the oldest whole line goes in when the main thread is free, queued events go to the
// event client.
static void exchange_with_main(uint64_t now) {
    pthread_mutex_lock(&s_io_mutex);
    if (s_io_state == 2) {
        ClientSlot* c = slot_with_ticket(s_io_ticket);
        if (c != nullptr && s_io_waited_ticket == s_io_ticket) {
            char* reply = s_resp_len > 0 ? s_resp_buf : nullptr;
            const size_t len = s_resp_len;
            if (reply != nullptr) {  // the connection takes the buffer; the next reply starts a new one
                s_resp_buf = nullptr;
                s_resp_cap = 0;
                s_resp_len = 0;
            }
            c->keep = s_resp_events != 0;
            pthread_mutex_unlock(&s_io_mutex);
            if (reply != nullptr) make_room_for(len);
            pthread_mutex_lock(&s_io_mutex);
            const uint64_t ticket = c->ticket;
            slot_send_from(c, reply, len, reply, now);  // an empty reply sends nothing
            c->ticket = ticket;
        } else {
            note_ticket_done(s_io_ticket);  // its client is gone: dropped, never anyone else's
        }
        s_io_waited_ticket = 0;
        s_io_state = 0;
    }
    if (s_io_state == 0) {
        ClientSlot* next = nullptr;
        for (ClientSlot& c : s_slots)
            if (c.fd >= 0 && c.phase == SLOT_QUEUED && (!next || c.order < next->order)) next = &c;
        if (next != nullptr) {
            std::memcpy(s_io_req, next->line, DEBUG_REQUEST_MAX);
            s_io_req[DEBUG_REQUEST_MAX] = '\0';
            next->ticket = s_io_ticket = s_io_waited_ticket = ++s_next_ticket;
            next->phase = SLOT_WAITING;
            next->since_ms = now;
            s_io_state = 1;
            pthread_cond_signal(&s_io_req_cv);
        }
    }
    if (s_event_len > 0) {
        ClientSlot* events = nullptr;
        for (ClientSlot& c : s_slots)
            if (c.fd >= 0 && c.phase == SLOT_EVENTS) events = &c;
        if (events != nullptr && events->out_len == 0) {
            char* copy = static_cast<char*>(std::malloc(s_event_len));
            if (copy != nullptr) {
                std::memcpy(copy, s_event_buf, s_event_len);
                events->out = events->out_owned = copy;
                events->out_len = s_event_len;
                events->out_sent = 0;
                events->progress_ms = now;
                s_out_held += s_event_len;
                s_event_len = 0;
            }
        } else if (events == nullptr) {
            s_event_len = 0;
        }
    }
    pthread_mutex_unlock(&s_io_mutex);
}

static void* io_thread_main(void*) {
    for (ClientSlot& c : s_slots) c.fd = -1;
    while (s_io_running) {
        uint64_t now = monotonic_ms();
        exchange_with_main(now);
        pollfd fds[DEBUG_CLIENT_SLOTS + 2];
        ClientSlot* owner[DEBUG_CLIENT_SLOTS + 2];
        int n = 0;
        bool room = false;
        for (ClientSlot& c : s_slots) room = room || c.fd < 0;
        fds[n] = pollfd{s_wake[0], POLLIN, 0};
        owner[n++] = nullptr;
        fds[n] = pollfd{room ? s_listen : -1, POLLIN, 0};
        owner[n++] = nullptr;
        for (ClientSlot& c : s_slots) {
            if (c.fd < 0) continue;
            short events = 0;
            if (c.phase == SLOT_SENDING || (c.phase == SLOT_EVENTS && c.out_sent < c.out_len)) events |= POLLOUT;
            if (c.phase != SLOT_SENDING && !c.peer_done) events |= POLLIN;
            fds[n] = pollfd{c.fd, events, 0};
            owner[n++] = &c;
        }
        const int ready = poll(fds, nfds_t(n), IO_WAKE_MS);
        if (ready < 0 && errno != EINTR) break;
        if (!s_io_running) break;
        now = monotonic_ms();
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            char sink[64];
            while (read(s_wake[0], sink, sizeof sink) > 0) {
            }
        }
        for (int i = 2; ready > 0 && i < n; i++) {
            ClientSlot* c = owner[i];
            const short revents = fds[i].revents;
            if (revents == 0 || c->fd < 0) continue;
            if (revents & POLLNVAL) {
                slot_close(c);
                continue;
            }
            if (revents & (POLLIN | POLLHUP | POLLERR)) {
                if (c->phase == SLOT_SENDING)
                    slot_send_turn(c, now);  // a reset shows as a failed send
                else
                    slot_readable(c, now);
            }
            if (c->fd >= 0 && (revents & POLLOUT)) slot_send_turn(c, now);
            // Both directions shut or reset: nobody is left to answer.
            if (c->fd >= 0 && (revents & (POLLHUP | POLLERR)) && c->phase != SLOT_SENDING) slot_close(c);
        }
        if (ready > 0 && (fds[1].revents & POLLIN)) slot_accept(now);
        for (ClientSlot& c : s_slots)
            if (c.fd >= 0) slot_expire(&c, now);
    }
    // Stopping: a client still waiting for the main thread is told so, without waiting for it.
    for (ClientSlot& c : s_slots) {
        if (c.fd < 0) continue;
        if (c.phase == SLOT_QUEUED || c.phase == SLOT_WAITING)
            (void)send(c.fd, kBusyReply, sizeof kBusyReply - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        slot_close(&c);
    }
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
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK);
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
        conds_made = pthread_cond_init(&s_io_req_cv, &attr) == 0;
        pthread_condattr_destroy(&attr);
    }
    if (s_wake[0] < 0 && pipe2(s_wake, O_NONBLOCK | O_CLOEXEC) != 0) s_wake[0] = s_wake[1] = -1;
    if (s_event_buf == nullptr) s_event_buf = static_cast<char*>(std::malloc(EVENT_QUEUE_MAX));
    if (conds_made && s_resp_buf != nullptr && s_wake[0] >= 0 && s_event_buf != nullptr) {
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
        wake_io_thread();
        pthread_join(s_io_thread, nullptr);
        s_io_thread_live = false;
    }
    // Closed after the thread ended, so that it never polls a descriptor number reused meanwhile.
    if (s_listen >= 0) close(s_listen);
    s_listen = -1;
    s_event_client = 0;
    phase_sampler_stop();
    g_diag_fn_trace_armed = 0;  // a stopped server records no more returns
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_RINGS, 0);  // nor entries
    g_ram_read_watch_active = 0;  // nor reads
    g_diag_store_traces_armed &= ~uint32_t(DIAG_STORE_TRACE_WRITES);  // nor stores
}

void debug_server_get_status(int* listening, int* port, int* last_error) {
    if (listening) *listening = s_listen >= 0;
    if (port) *port = s_port;
    if (last_error) *last_error = s_listen_err;
}

int debug_server_is_connected(void) { return s_event_client.load(); }
int debug_server_command_running(void) { return s_in_command; }
uint64_t debug_server_send_stall_ms(void) { return s_tcp_send_stall_ms; }
uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms; }
uint32_t debug_server_get_tcp_drops(void) { return s_tcp_drops; }

void debug_server_keep_for_events(void) {
    if (s_in_command) s_resp_events = 1;
}

void debug_server_post_event(const char* line) {
    if (line == nullptr || !s_event_client || !s_started) return;
    const size_t len = std::strlen(line);
    pthread_mutex_lock(&s_io_mutex);
    // An event client that does not keep up loses the newest events, not the process its memory.
    const bool fits = s_event_buf != nullptr && s_event_len + len + 1 <= size_t(EVENT_QUEUE_MAX);
    if (fits) {
        std::memcpy(s_event_buf + s_event_len, line, len);
        s_event_len += len;
        s_event_buf[s_event_len++] = '\n';
    }
    pthread_mutex_unlock(&s_io_mutex);
    if (fits) wake_io_thread();
}

void debug_server_set_waits_for_test(int slice_ms, int slices, int receive_ms) {
    s_wait_slice_ms = slice_ms > 0 ? slice_ms : 1000;
    s_wait_slices = slices > 0 ? slices : 30;
    s_receive_ms = receive_ms > 0 ? receive_ms : int(RECEIVE_MS_DEFAULT);
}

void debug_server_set_send_stall_for_test(int stall_ms) { s_send_stall_ms = stall_ms > 0 ? stall_ms : int(SEND_STALL_MS); }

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
    // Without a waiting client (its wait timed out, it went away) there is nobody to deliver to.
    const uint64_t ticket = s_io_ticket;
    const bool waiting = s_io_state == 1 && s_io_waited_ticket == ticket && ticket != 0;
    if (waiting) s_io_state = 2;
    pthread_mutex_unlock(&s_io_mutex);
    if (!waiting) return;
    wake_io_thread();
    // The I/O thread sends it a turn at a time and drops a client that stops taking it.
    const uint64_t start = monotonic_ms();
    while (s_sent_ticket.load() < ticket && s_io_running && monotonic_ms() - start < uint64_t(SEND_GIVE_UP_MS + 5000)) {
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
    const bool ready = s_io_state == 1;
    if (ready) s_io_state = 2;
    pthread_mutex_unlock(&s_io_mutex);
    if (ready) wake_io_thread();
}
