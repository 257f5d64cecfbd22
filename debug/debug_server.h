// JSON debug server and the runtime hooks it reads. The runtime never starts the server; a host
// that embeds the runtime starts it with debug_server_init, and the trace hooks only matter when
// a debugging build arms them.
//
// Transport: one request per TCP connection on 127.0.0.1. An I/O thread accepts, reads one line,
// answers a quoted "ping" itself, and hands anything else to the main thread, which runs it at its
// next debug_server_poll (between two guest instructions) and marks the reply ready; the I/O
// thread sends the reply without blocking and closes. When the main thread does not poll in time
// the client gets {"ok":false,"err":"emu busy or frozen"}, and the late reply is dropped. A request
// whose command keeps its connection for events (watch with "events":1) is the event client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/diag_hooks.h"
#include "base/guest_cpu_context.h"

extern "C" {

void debug_server_set_cpu(GuestCpuContext* context);

enum : int { DEBUG_SERVER_DEFAULT_PORT = 4530 };
// The store PC that the traces record for a write the server itself makes (write_ram): no guest
// instruction sits at an odd address, so it names no store of the game.
enum : uint32_t { DEBUG_SERVER_STORE_PC = 0xFFFFFFFFu };

// Starts the server on 127.0.0.1 (port > 0 replaces 4530). Returns non-zero only when no socket
// could be made; a bind failure returns 0 and shows in debug_server_get_status.
int debug_server_init(int port);
// When the server runs, serves one pending request on the calling (main) thread; cheap when
// nothing is pending. Called with a null request.
void debug_server_poll(void* request, int unused_a, int unused_b);
// 1 while a command runs (on the main thread): the guest accesses made then are the server's.
int debug_server_command_running(void);
// Append one line to the reply of the command that runs; nothing outside a command.
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hands the reply built so far to the waiting client at once and returns once it is sent (or
// given up); for a command that ends the process next.
void debug_server_deliver_reply_now(void);
// What the freeze dump reads: milliseconds replies took to send, and clients dropped for not
// taking theirs.
uint64_t debug_server_get_tcp_stall_ms(void);
uint32_t debug_server_get_tcp_drops(void);
// Tests change the waits: the main thread's answer is awaited for slices x slice_ms (1,000 ms x
// 30 by default) and a connected client's line for receive_ms (2,000 ms by default).
void debug_server_set_waits_for_test(int slice_ms, int slices, int receive_ms);
// How long a client may take no byte of its reply before it is dropped (2,000 ms by default; 0
// puts the default back).
void debug_server_set_send_stall_for_test(int stall_ms);
// Tests build a reply as a command would, without a connection: begin empties the reply and lets
// the reply functions append; end finishes it as the request cycle does for request id (a cut
// reply gets its error line), stops appending and returns the reply (its length in *length).
void debug_server_begin_reply_for_test(void);
const char* debug_server_end_reply_for_test(int id, size_t* length);
// Blocks while a debugger holds the guest paused; returns at once otherwise.
void debug_server_wait_if_paused(void);

// Widths are in bytes.
void debug_server_trace_write_check(uint32_t physical, uint32_t old_value, uint32_t new_value,
                                    uint32_t width);
void debug_server_trace_mmio_write(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_mmio_read(uint32_t physical, uint32_t value, uint32_t width);
void debug_server_trace_ram_read_watch(uint32_t ram_physical, uint32_t word);

/* Unknown dispatches: targets the machine core could not resolve, newest 65,536 kept, and how
 * often each distinct physical target was met (the first 1,024 distinct ones). */

enum : uint32_t {
    UNKNOWN_DISPATCH_RING_SIZE = 65536,
    UNKNOWN_DISPATCH_UNIQUE_SIZE = 1024,
};

struct PsxUnknownDispatchRecord {
    uint64_t seq;
    uint32_t addr, phys, ra, a0, a1;
    uint32_t frame;  // low 32 bits of the host frame count
};

void psx_unknown_dispatch_record(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_unknown_dispatch_count(void);
uint32_t psx_unknown_dispatch_unique_count(void);
// Copy of the record in slot index mod 65,536 (zeros when never written).
void psx_unknown_dispatch_get(uint32_t index, PsxUnknownDispatchRecord* out);
// A copy of the unique table (a slot is free while its count is 0), and its rebuild from the
// records the ring still holds.
struct PsxUnknownDispatchUniqueSlot {
    uint32_t phys;
    uint64_t count;
};
void psx_unknown_dispatch_unique_snapshot(PsxUnknownDispatchUniqueSlot out[UNKNOWN_DISPATCH_UNIQUE_SIZE]);
void psx_unknown_dispatch_unique_rebuild(void);
// How often a physical target was met; 0 when it is not in the table.
uint64_t psx_unknown_dispatch_hits(uint32_t phys);
// Test entry: forgets every record, the count and the unique table, as at process start.
void psx_unknown_dispatch_reset_for_test(void);

// The ring of dispatched PCs. Nothing records dispatches in this runtime: the count is always 0
// and every slot reads 0.
uint64_t crash_trace_dispatch_seq_get(void);
uint32_t crash_trace_dispatch_ring_get(uint32_t index);

// Copy of the unknown-dispatch record in slot index AND 0xFFFF, and the records ever written.
uint64_t crash_trace_unknown_seq_get(void);
void crash_trace_unknown_get(PsxUnknownDispatchRecord* out, uint32_t index);

// Registers 31 and 29 of the registered context; 0 without one.
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

// Closes the server's sockets and thread; nothing to do when it never started.
void debug_server_shutdown(void);
// Each non-null pointer receives: 1 when a listening socket exists, the port, the errno of the
// last failed socket() or bind() (0 when none failed). Never started: not listening, port 4530.
void debug_server_get_status(int* listening, int* port, int* last_error);
// 1 while an event client is held: a connection kept open after its reply to take events.
int debug_server_is_connected(void);
// Called by a command: after its reply the connection stays open as the event client (replacing
// an older one) until the client closes it or stops taking events.
void debug_server_keep_for_events(void);
// Queues one event line for the event client (main thread); nothing without one. Events that find
// the queue full (a client that does not read) are dropped.
void debug_server_post_event(const char* line);
// Milliseconds the server's replies took to send (0 while it is not started).
uint64_t debug_server_send_stall_ms(void);

/* Trace hooks: callers pass what they have. The SIO-write, cycle and dispatch hooks record
 * nothing; the others fill the rings of a started server. */
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t jumped);
void debug_server_log_thread_event(uint32_t kind, const uint32_t* words, uint32_t word_count);
void debug_server_log_sio_write(uint32_t reg, uint32_t value);
void debug_server_log_probe(uint32_t pc, uint32_t value);
void debug_server_log_call_entry_cpu(GuestCpuContext* context, uint32_t pc);
void debug_server_cyc_observe(uint32_t pc);
void debug_server_trace_dispatch(uint32_t pc);

}  // extern "C"
