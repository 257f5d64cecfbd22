// The game-text translation's diagnostics over the debug server.
#include <cstdlib>

#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/trace_commands.h"
#include "mods/text_xlate.h"

// Answers one command by letting the translation module write JSON into a 1 MiB heap buffer and
// embedding that text in the reply.
enum : long { XLATE_REPLY_BYTES = 1L << 20, XLATE_SUB_MAX = 64 };

void cmd_xlate(int id, const char* json) {
    char sub[XLATE_SUB_MAX];
    if (!json_get_str(json, "sub", sub, sizeof sub)) sub[0] = '\0';
    char* text = static_cast<char*>(std::malloc(XLATE_REPLY_BYTES));
    if (!text) return debug_reply_error(id, "alloc failed");
    long n = text_xlate_debug_json(sub[0] ? sub : "stats", text, XLATE_REPLY_BYTES);
    if (n < 0) n = 0;
    // Output that reaches the buffer size loses its last byte to the terminator; empty output
    // becomes null, which keeps the reply valid JSON.
    text[n < XLATE_REPLY_BYTES ? n : XLATE_REPLY_BYTES - 1] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xlate\":%s}", id, text[0] ? text : "null");
    std::free(text);
}
