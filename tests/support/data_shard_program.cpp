// The data-shard test functions (see data_shard_program.h).
#include "tests/support/data_shard_program.h"

#include <vector>

#include "core/dirty_ram.h"
#include "core/memory.h"

namespace {

enum : uint32_t { ZERO = 0, V0 = 2, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, T3 = 11, RA = 31 };

constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFF);
}
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t fn) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | fn;
}

uint32_t place(uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); i++) psx_write_word(address + uint32_t(4 * i), words[i]);
    const uint32_t size = uint32_t(4 * words.size());
    dirty_ram_mark_executable_range(address & 0x1FFFFF, size);
    return size;
}

}  // namespace

uint32_t data_shard_program_place(uint32_t address, uint32_t loop_count) {
    return place(address, {
                              i_type(35, A0, T0, 0),             // lw t0, 0(a0)
                              i_type(36, A0, T1, 8),             // lbu t1, 8(a0)
                              i_type(9, ZERO, T3, loop_count),   // addiu t3, zero, loop_count
                              i_type(9, T1, T1, 1),              // addiu t1, t1, 1
                              i_type(40, A0, T1, 8),             // sb t1, 8(a0)
                              i_type(36, A0, T2, 8),             // lbu t2, 8(a0)
                              i_type(9, T3, T3, uint32_t(-1)),   // loop: addiu t3, t3, -1
                              i_type(5, T3, ZERO, uint32_t(-2)),  // bne t3, zero, loop
                              0,                                 // nop
                              r_type(T0, T2, V0, 0, 0x21),       // addu v0, t0, t2
                              i_type(43, A1, V0, 0),             // sw v0, 0(a1)
                              r_type(RA, 0, 0, 0, 8),            // jr ra
                              0,                                 // nop
                          });
}

uint32_t data_shard_io_program_place(uint32_t address) {
    return place(address, {
                              i_type(15, 0, T0, 0x1F80),    // lui t0, 0x1F80
                              i_type(35, T0, V0, 0x1070),   // lw v0, 0x1070(t0)
                              r_type(RA, 0, 0, 0, 8),       // jr ra
                              0,                            // nop
                          });
}
