#include "debug/debug_hex_arg.h"

#include <cstdlib>

#include "debug/debug_json_args.h"

enum : int { HEX_ARG_MAX_CAP = 64 };

int json_get_hex_text(const char* json, const char* key, int capacity, uint32_t* out) {
    char text[HEX_ARG_MAX_CAP];
    if (capacity > HEX_ARG_MAX_CAP) capacity = HEX_ARG_MAX_CAP;
    if (json_get_str(json, key, text, capacity) == nullptr) return 0;
    const char* digits = text;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits += 2;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(digits, &end, 16);
    if (end == digits) return 0;
    *out = uint32_t(value);
    return 1;
}
