// The debug server's command table: each request's command name maps to one handler, found by an
// exact, case-sensitive scan in row order. A handler answers only through debug_server_send_line
// and debug_server_send_fmt; replies begin {"id":N,"ok":true,... or are
// {"id":N,"ok":false,"error":"..."}.
#pragma once

extern "C" {

typedef void (*DebugCommandHandler)(int id, const char* request_json);

struct DebugCommand {
    const char* name;
    DebugCommandHandler handler;
};

// The table, ended by a row whose name is null.
extern const DebugCommand s_commands[];

// The handler named exactly name; null when none is.
DebugCommandHandler debug_commands_find(const char* name);

}  // extern "C"
