// The machine's event ring over the debug server: written to a file, its newest events as JSON,
// and cleared.
#include <cstdio>
#include <cstdlib>

#include "base/event_ring.h"
#include "debug/debug_client_file.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"

// Three commands over one event ring: dump streams it into a file the client names, tail formats
// the newest events into a heap buffer and sends them inside one reply, and clear empties it. The
// clamp on the event count also bounds the tail's allocation, at most (4000 + 2) * 256 = 1,024,512
// bytes.
enum : int { EVENT_TAIL_DEFAULT = 64, EVENT_TAIL_MAX = 4000, EVENT_TAIL_BYTES_PER = 256, EVENT_PATH_MAX = 256 };

void cmd_event_ring_dump(int id, const char* json) {
    char path[EVENT_PATH_MAX];
    char why[DEBUG_CLIENT_WHY_CAP];
    FILE* file = debug_client_file_from_arg(id, json, "path", "event_ring.json", true, path, sizeof path,
                                            "event_ring file open failed", why);
    if (file == nullptr) return;
    const int entries = event_ring_dump_stream(file);
    // A negative entry count marks a failed dump; the finish step gets that verdict together with
    // the stream.
    if (!debug_client_file_finish(id, file, path, entries >= 0, "event_ring file write failed", why)) return;
    char escaped[2 * EVENT_PATH_MAX];
    json_escape_string(escaped, path);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}\n", id, escaped, entries);
}

void cmd_event_ring_tail(int id, const char* json) {
    const int n = clamp_int(json_get_int(json, "n", EVENT_TAIL_DEFAULT), 1, EVENT_TAIL_MAX);
    // Two events' worth of room beyond n: 64 events get 66 * 256 = 16,896 bytes.
    const size_t size = size_t(n + 2) * EVENT_TAIL_BYTES_PER;
    char* text = static_cast<char*>(std::malloc(size));
    if (!text) return debug_reply_error(id, "alloc failed");
    event_ring_dump_json(text, size, n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ring\":%s}", id, text);
    std::free(text);
}

void cmd_event_ring_clear(int id, const char*) {
    event_ring_clear();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}
