// Raw DEFLATE decoder (RFC 1951) for ZIP entries of mod package archives.
//
// The input is untrusted: every read is bounded by the input, every output byte by the size the
// archive announced, and every Huffman code is validated before use (over-subscribed codes and
// empty codes are refused; incomplete ones are accepted). Decoding goes through a 10-bit lookup
// table per code, and for the longer codes, the last bits of the input and the patterns no code
// uses (which fail there) through the canonical code's limit per length. No shared state: any
// thread may decode, also several streams at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KrovanethV4 {

// Decodes one raw DEFLATE stream into *out (replaced). True only when the stream ends with its
// final block and exactly expected_size bytes came out; output never grows past expected_size.
// Input after the final block is ignored. On failure *out holds the bytes decoded so far.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>* out);

}  // namespace KrovanethV4
