// The "hex text" argument of the debug commands: the string reader's value with an optional
// 0x/0X prefix, read as hexadecimal. The string reader turns a bare decimal number into its
// hexadecimal text first, so {"addr":2147483648} and {"addr":"80000000"} give the same address.
#pragma once

#include <cstdint>

extern "C" {

// 1 and *out when the key is present and its value is hexadecimal text, saturated at 0xFFFFFFFF
// when wider than 32 bits; 0 when it is missing or empty or holds no hexadecimal digit. The whole
// value is read (capacity is kept for the callers and no longer cuts it).
int json_get_hex_text(const char* json, const char* key, int capacity, uint32_t* out);

}  // extern "C"
