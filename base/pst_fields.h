// Typed field walkers over PstCursor, for device blobs laid out as a list of plain fields.
//
// A device lists its blob's fields once (a function template that calls visit(field) in blob
// order over a plain record); PstWriter, PstReader and pst_fields_bytes walk that one list, so the
// size, the writer and the reader cannot drift apart. Fields are integers of 1, 2, 4 or 8 bytes,
// stored little-endian, or fixed arrays of them.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "base/pst_cursor.h"

// An array whose bytes in memory are its little-endian blob form, so it moves as one block
// (sector buffers and FIFOs would otherwise go one byte per call). bool stays element-wise: a
// read must turn any non-zero byte into true.
template <typename T>
constexpr bool pst_block_array =
    std::is_array_v<T> && std::is_integral_v<std::remove_all_extents_t<T>> &&
    !std::is_same_v<std::remove_cv_t<std::remove_all_extents_t<T>>, bool> &&
    (sizeof(std::remove_all_extents_t<T>) == 1 || std::endian::native == std::endian::little);

// Writes every visited field; ok turns false at the first one that does not fit.
struct PstWriter {
    PstCursor* c;
    bool ok = true;
    template <typename T>
    void operator()(const T& v) {
        if constexpr (pst_block_array<T>) {
            ok = ok && pst_w_bytes(c, &v, sizeof v);
        } else if constexpr (std::is_array_v<T>) {
            for (const auto& e : v) (*this)(e);
        } else {
            static_assert(std::is_integral_v<T>, "blob fields are integers");
            uint8_t b[sizeof(T)];
            const auto u = static_cast<std::make_unsigned_t<T>>(v);
            for (size_t i = 0; i < sizeof(T); i++) b[i] = uint8_t(uint64_t(u) >> (8 * i));
            ok = ok && pst_w_bytes(c, b, sizeof b);
        }
    }
};

// Reads every visited field in place; ok turns false at the first one that is missing.
struct PstReader {
    PstCursor* c;
    bool ok = true;
    template <typename T>
    void operator()(T& v) {
        if constexpr (pst_block_array<T>) {
            if (!ok || !pst_r_bytes(c, &v, sizeof v)) ok = false;
        } else if constexpr (std::is_array_v<T>) {
            for (auto& e : v) (*this)(e);
        } else {
            static_assert(std::is_integral_v<T>, "blob fields are integers");
            uint8_t b[sizeof(T)];
            if (!ok || !pst_r_bytes(c, b, sizeof b)) {
                ok = false;
                return;
            }
            uint64_t u = 0;
            for (size_t i = 0; i < sizeof(T); i++) u |= uint64_t(b[i]) << (8 * i);
            v = static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
        }
    }
};

// The blob size a field list gives, for static_asserts.
template <typename Record, typename List>
constexpr uint32_t pst_fields_bytes(List list) {
    Record r{};
    uint32_t total = 0;
    list(r, [&](const auto& field) { total += uint32_t(sizeof field); });
    return total;
}
