#include "debug/debug_hex_arg.h"

#include <cstring>

#include "debug/debug_json_args.h"

enum : int { HEX_ARG_MAX_CAP = 64 };

// The whole text is read whatever the caller's capacity, so that a long run of leading zeros
// cannot be cut to a different number; text that fills the buffer is wider than 32 bits.
int json_get_hex_text(const char* json, const char* key, int capacity, uint32_t* out) {
    (void)capacity;
    char text[HEX_ARG_MAX_CAP];
    if (json_get_str(json, key, text, HEX_ARG_MAX_CAP) == nullptr) return 0;
    if (!hex_text_value(text, out)) return 0;
    if (std::strlen(text) >= HEX_ARG_MAX_CAP - 1) *out = 0xFFFFFFFFu;
    return 1;
}
