// Guest programs made from arbitrary bytes, for the whole-machine fuzz target and the tests that
// replay its runaway cases.
//
// The first two bytes (little-endian) say how many bytes at the end of the input are the data
// area's initial contents (at most GUEST_PROGRAM_DATA_CAP), where DMA chains and GP0 streams
// start. The bytes between are read as operations, each an opcode byte and its argument bytes
// (reading past the end gives zeros); every operation becomes a few MIPS words. The program starts
// by pointing $s0 at the I/O ports (0x1F801000), $s1 at the data area, $s2 at the scratchpad and
// $s3 at the cache control segment, and ends by writing GUEST_SELFTEST_MARKER to
// GUEST_SELFTEST_BLOCK, waiting a few thousand loop turns and returning to PC 0 (which ends the
// run); a run that waits long enough sees VBlanks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum : uint32_t {
    GUEST_PROGRAM_CODE = 0x80010000,
    GUEST_PROGRAM_DATA = 0x80100000,
    GUEST_PROGRAM_CODE_CAP = 4096,  // words, epilogue included
    GUEST_PROGRAM_DATA_CAP = 4096,  // bytes
};

struct GuestProgram {
    uint32_t code[GUEST_PROGRAM_CODE_CAP];
    size_t code_words;
    uint8_t data[GUEST_PROGRAM_DATA_CAP];
    size_t data_bytes;
};

// Operation codes (the opcode byte modulo GUEST_OP_COUNT).
enum GuestOp : uint8_t {
    GUEST_OP_IO_STORE,      // range, offset, width, value
    GUEST_OP_IO_LOAD,       // range, offset, width
    GUEST_OP_DMA_KICK,      // channel, data offset, BCR, CHCR choice
    GUEST_OP_LIST_NODE,     // node slot, count, next slot: a linked-list header in the data area
    GUEST_OP_GP0_BURST,     // count, value: one word written count times by a guest loop
    GUEST_OP_CDROM_BURST,   // count, command, parameter: commands sent without waiting
    GUEST_OP_COP0,          // register, value, kind (mtc0, mfc0, rfe)
    GUEST_OP_COP2,          // kind, register, value or command
    GUEST_OP_BRANCH,        // kind, registers, offset
    GUEST_OP_SYSCALL,       // kind (syscall or, rarely, break), a0
    GUEST_OP_EXCEPTION,     // kind: misaligned load or store, overflow, reserved instruction
    GUEST_OP_BIOS_CALL,     // table, function
    GUEST_OP_IRQ_ENABLE,    // I_MASK, SR interrupt mask
    GUEST_OP_RAW,           // four bytes: one instruction word as it is
    GUEST_OP_SET_REG,       // register, value
    GUEST_OP_MEMORY,        // base (data, scratchpad), offset, kind
    GUEST_OP_CACHE_CONTROL, // value
    GUEST_OP_WAIT,          // count: an empty loop of 64 x (count + 1) turns
    GUEST_OP_COUNT,
};

// Builds the program for an input (never fails: every byte string is a program).
void guest_program_build(const uint8_t* input, size_t size, GuestProgram* out);

// A fresh test machine (tests/test_rom) with the program loaded as a PS-X EXE at
// GUEST_PROGRAM_CODE (the kernel boots it) and its data area in place. False with the reason when
// the machine cannot be brought up.
bool guest_program_boot(const GuestProgram& program, std::string* error);

// Inputs that must end the bounded run normally: a DMA linked list that loops forever, a GP0
// stream that never ends (an unterminated polyline fed by DMA and by the CPU) and a CD-ROM
// command storm.
std::vector<std::string> guest_program_runaway_seeds();

// Every regular file in dir, read whole (sorted by name); empty when dir cannot be listed.
std::vector<std::string> guest_program_fixture_inputs(const char* dir);
