// Guest programs made from arbitrary bytes: the operation reader, the MIPS encoders it needs and
// the runaway seeds. See the header for the input layout.
#include "tests/support/fuzz_guest_program.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <sstream>

#include "base/ram_written.h"
#include "codecache/ps1_exe_parser.h"
#include "core/memory.h"
#include "tests/test_rom/test_rom_machine.h"

namespace {

// Turns a byte string into a MIPS program and loads it into a test machine. guest_program_build
// splits the input into operations and data, then lets emit_op pull argument bytes from a Reader
// and append instruction words through an Emitter until the bytes or the room run out. Operations
// address memory through base registers, so the set-up code has to come first. guest_program_boot
// takes a built program, and SeedWriter produces input in the layout that the builder takes apart.
enum : uint32_t {
    R_ZERO = 0, R_AT = 1, R_A0 = 4, R_T0 = 8, R_T1 = 9, R_T2 = 10, R_T3 = 11, R_T4 = 12, R_T5 = 13,
    R_T7 = 15, R_S0 = 16, R_S1 = 17, R_S2 = 18, R_S3 = 19, R_T8 = 24, R_T9 = 25,
    IO_BASE = 0x1F801000, SCRATCHPAD = 0x1F800000, CACHE_SEGMENT = 0xFFFE0000,
    SELFTEST_BLOCK = 0x801FFF80, SELFTEST_MARKER = 0x7E57C0DE,
    OP_WORDS_MAX = 24,         // the longest operation
    EPILOGUE_WORDS = 24,
    LIST_SLOT_BYTES = 16,
    END_WAIT_LOOPS = 4096,
    WAIT_LOOPS_UNIT = 64,
};

// Instruction encoders (R3000).
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }
uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }
// The sub field picks the transfer: 0 and 4 read and write a data register, 2 and 6 a control
// register. For example, cop(0, 4, R_T0, 12) gives 0x40886000, which is mtc0 $t0, $12.
uint32_t cop(uint32_t unit, uint32_t sub, uint32_t rt, uint32_t rd) { return (0x10 + unit) << 26 | sub << 21 | rt << 16 | rd << 11; }

enum : uint32_t {
    OP_REGIMM = 1, OP_J = 2, OP_JAL = 3, OP_BEQ = 4, OP_BNE = 5, OP_BLEZ = 6, OP_BGTZ = 7, OP_ADDIU = 9,
    OP_ORI = 13, OP_LUI = 15, OP_LB = 32, OP_LH = 33, OP_LWL = 34, OP_LW = 35, OP_LBU = 36, OP_LHU = 37,
    OP_LWR = 38, OP_SB = 40, OP_SH = 41, OP_SWL = 42, OP_SW = 43, OP_SWR = 46, OP_LWC2 = 50, OP_SWC2 = 58,
    FN_JR = 8, FN_JALR = 9, FN_SYSCALL = 12, FN_BREAK = 13, FN_ADD = 32,
};

struct Reader {
    const uint8_t* p;
    size_t n, at;
    uint8_t byte() { return at < n ? p[at++] : 0; }
    uint32_t word() {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++) w |= uint32_t(byte()) << (8 * i);
        return w;
    }
    bool done() const { return at >= n; }
};

constexpr uint32_t kInteresting[] = {
    0x00000000, 0x00000001, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 0x00FFFFFF, 0x0000FFFF, 0x01000401,
    0x01000201, 0x01000200, 0x11000002, 0x01000000, 0x48000000, 0x28FFFFFF, 0xA0000000, 0xC0000000,
    0x02000000, 0x08000000, 0x03000000, 0x80100000, 0x1F801000, 0x000003FF, 0x00010001, 0x40000000,
    0xE1000000, 0x55555555, 0x50005000, 0x00000400, 0x0FEDCBA9, 0x00FF8000, 0x000007FF, 0x10000000,
};

// The first byte picks the form, so a value takes two, three or five input bytes: 2, 12 selects
// kInteresting[12], which is 0x48000000, while 1 is followed by a whole little-endian word. The
// seeds depend on these forms and on the table's order.
uint32_t value32(Reader& r) {
    switch (r.byte() % 4) {
    case 0: return r.byte();
    case 1: return r.word();
    case 2: return kInteresting[r.byte() % std::size(kInteresting)];
    default: return uint32_t(r.byte()) << 24 | r.byte();
    }
}

// Device register ranges as offsets from IO_BASE.
struct IoRange {
    uint32_t offset, bytes;
};
// Rows are picked by index and not by size, so the four CD-ROM bytes come up as often as the 0x400
// of the SPU. The last row also reaches the gaps between devices, and its top offset 0x1FFF still
// fits a positive 16-bit immediate.
constexpr IoRange kIoRanges[] = {
    {0x000, 0x24},   // memory control
    {0x060, 0x04},   // RAM size
    {0x040, 0x20},   // SIO
    {0x070, 0x08},   // interrupt control
    {0x080, 0x80},   // DMA
    {0x100, 0x30},   // timers
    {0x800, 0x04},   // CD-ROM
    {0x810, 0x08},   // GPU
    {0x820, 0x08},   // MDEC
    {0xC00, 0x400},  // SPU
    {0x1000, 0x80},  // expansion 2
    {0x000, 0x2000}, // anywhere in the port area
};

constexpr uint32_t kGteFunctions[] = {0x01, 0x06, 0x0C, 0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x1B, 0x1C,
                                      0x1E, 0x20, 0x28, 0x29, 0x2A, 0x2D, 0x2E, 0x30, 0x3D, 0x3E, 0x3F};
constexpr uint32_t kCop0Registers[] = {3, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15};
// The seeds pick entries by position: 0 for the linked list, 1 for block mode and 3 for the
// ordering-table clearer, so reordering the table changes what they exercise.
constexpr uint32_t kDmaControls[] = {0x01000401, 0x01000201, 0x01000200, 0x11000002, 0x01000001, 0x11000000, 0x01000203};

class Emitter {
public:
    explicit Emitter(GuestProgram* p) : p_(p) { p_->code_words = 0; }
    // Words beyond the cap are dropped, so code_words stops at GUEST_PROGRAM_CODE_CAP and the
    // array is not overrun.
    void put(uint32_t w) {
        if (p_->code_words < GUEST_PROGRAM_CODE_CAP) p_->code[p_->code_words++] = w;
    }
    // Takes two words whatever the value. ori extends with zeros, so the low half needs no carry
    // correction: 0x0FEDCBA9 becomes lui 0x0FED and ori 0xCBA9.
    void li(uint32_t reg, uint32_t value) {
        put(i_type(OP_LUI, 0, reg, value >> 16));
        put(i_type(OP_ORI, reg, reg, value));
    }
    size_t size() const { return p_->code_words; }

private:
    GuestProgram* p_;
};

uint32_t width_op(uint32_t width, bool store) {
    static const uint32_t loads[] = {OP_LW, OP_LH, OP_LHU, OP_LB, OP_LBU};
    static const uint32_t stores[] = {OP_SW, OP_SH, OP_SB};
    return store ? stores[width % 3] : loads[width % 5];
}

// Rounds down to the natural alignment of the access, so that an ordinary load or store does not
// raise an address error: a word store to 0x803 goes to 0x800. Byte accesses and the unaligned
// pairs such as lwl and lwr keep their offset.
uint32_t align_for(uint32_t op, uint32_t offset) {
    if (op == OP_LW || op == OP_SW) return offset & ~3u;
    if (op == OP_LH || op == OP_LHU || op == OP_SH) return offset & ~1u;
    return offset;
}

uint32_t io_offset(Reader& r) {
    const IoRange& range = kIoRanges[r.byte() % std::size(kIoRanges)];
    const uint32_t within = (uint32_t(r.byte()) | uint32_t(r.byte()) << 8) % range.bytes;
    return range.offset + within;
}

// A loop that runs its body count times (count 1..65536): t7 counts down.
template <typename Body>
void counted_loop(Emitter& e, uint32_t count, Body body) {
    // t7 belongs to the loop, so a body must leave it alone.
    e.li(R_T7, count);
    const size_t top = e.size();
    body();
    e.put(i_type(OP_ADDIU, R_T7, R_T7, 0xFFFF));
    // Branch offsets count from the delay slot. With an empty body and top = 2, the addiu is word
    // 2 and the bgtz word 3, so back is 2 - 4 = -2 and the branch returns to word 2.
    const int32_t back = int32_t(top) - int32_t(e.size() + 1);
    e.put(i_type(OP_BGTZ, R_T7, 0, uint32_t(back)));
    e.put(0);
}

// Reads one opcode byte, reduced modulo GUEST_OP_COUNT (20 becomes 2, GUEST_OP_DMA_KICK), then
// that operation's arguments. No case may emit more than OP_WORDS_MAX words, because
// guest_program_build checks the room before the call and not during it; the CD-ROM burst is the
// longest at 18.
void emit_op(Reader& r, Emitter& e) {
    switch (GuestOp(r.byte() % GUEST_OP_COUNT)) {
    case GUEST_OP_IO_STORE: {
        const uint32_t offset = io_offset(r);
        const uint32_t op = width_op(r.byte(), true);
        e.li(R_T0, value32(r));
        e.put(i_type(op, R_S0, R_T0, align_for(op, offset)));
        break;
    }
    case GUEST_OP_IO_LOAD: {
        const uint32_t offset = io_offset(r);
        const uint32_t op = width_op(r.byte(), false);
        e.put(i_type(op, R_S0, R_T4, align_for(op, offset)));
        break;
    }
    case GUEST_OP_DMA_KICK: {
        const uint32_t channel = r.byte() % 7;
        const uint32_t regs = 0x080 + 0x10 * channel;
        const uint32_t madr = GUEST_PROGRAM_DATA + (uint32_t(r.byte()) * LIST_SLOT_BYTES) % GUEST_PROGRAM_DATA_CAP;
        const uint32_t bcr = value32(r);
        const uint8_t choice = r.byte();
        const uint32_t chcr = choice < 0xF0 ? kDmaControls[choice % std::size(kDmaControls)] : value32(r);
        // Each of the seven low hex digits has bit 3, its channel's enable bit, set; the bits
        // below it give priorities 1 to 7.
        e.li(R_T0, 0x0FEDCBA9);
        e.put(i_type(OP_SW, R_S0, R_T0, 0x0F0));  // every channel on
        e.li(R_T0, madr);
        e.put(i_type(OP_SW, R_S0, R_T0, regs));
        e.li(R_T0, bcr);
        e.put(i_type(OP_SW, R_S0, R_T0, regs + 4));
        // The control word goes last because it can start the transfer, which needs the address
        // and block registers already in place.
        e.li(R_T0, chcr);
        e.put(i_type(OP_SW, R_S0, R_T0, regs + 8));
        break;
    }
    case GUEST_OP_LIST_NODE: {
        const uint32_t slots = uint32_t(GUEST_PROGRAM_DATA_CAP) / LIST_SLOT_BYTES;
        const uint32_t slot = r.byte() % slots;
        const uint8_t count = r.byte();
        const uint8_t next = r.byte();
        // Slot 2 gives 0x80100020, cut to the 24-bit link 0x100020. The byte 0xFF makes the end
        // marker instead, so slot 255 can hold a node but cannot be linked to from here.
        const uint32_t link = next == 0xFF ? 0xFFFFFF : (GUEST_PROGRAM_DATA + (next % slots) * LIST_SLOT_BYTES) & 0xFFFFFF;
        // A count of 0 to 3 words fits behind the header in a 16-byte slot; bytes from 0xF0 up
        // keep their large count and run over the following slots.
        e.li(R_T0, uint32_t(count < 0xF0 ? count % 4 : count) << 24 | link);
        e.put(i_type(OP_SW, R_S1, R_T0, slot * LIST_SLOT_BYTES));
        break;
    }
    case GUEST_OP_GP0_BURST: {
        const uint32_t count = 1 + uint32_t(r.byte()) * 4;
        e.li(R_T0, value32(r));
        counted_loop(e, count, [&] { e.put(i_type(OP_SW, R_S0, R_T0, 0x810)); });
        break;
    }
    case GUEST_OP_CDROM_BURST: {
        const uint32_t count = 1 + r.byte();
        const uint8_t command = r.byte();
        const uint8_t parameter = r.byte();
        const bool acknowledge = r.byte() & 1;
        e.li(R_T0, command);
        e.li(R_T1, parameter);
        e.li(R_T2, acknowledge ? 1 : 0);
        e.li(R_T3, acknowledge ? 0x1F : 0);
        // Each turn starts by selecting index 0, because an acknowledging turn leaves index 1
        // behind and the parameter and command ports need index 0.
        counted_loop(e, count, [&] {
            e.put(i_type(OP_SB, R_S0, R_ZERO, 0x800));  // index 0
            e.put(i_type(OP_SB, R_S0, R_T1, 0x802));    // parameter
            e.put(i_type(OP_SB, R_S0, R_T0, 0x801));    // command
            e.put(i_type(OP_SB, R_S0, R_T2, 0x800));    // index 1 (or 0)
            e.put(i_type(OP_SB, R_S0, R_T3, 0x803));    // acknowledge (or request 0)
        });
        break;
    }
    case GUEST_OP_COP0: {
        const uint8_t pick = r.byte();
        const uint32_t reg = pick < 0xF0 ? kCop0Registers[pick % std::size(kCop0Registers)] : pick % 32;
        const uint8_t kind = r.byte() % 4;
        const uint32_t value = value32(r);
        if (kind <= 1) {
            e.li(R_T0, value);
            e.put(cop(0, 4, R_T0, reg));
        } else if (kind == 2) {
            e.put(cop(0, 0, R_T4, reg));
        } else {
            e.put(0x42000010);  // rfe
        }
        break;
    }
    case GUEST_OP_COP2: {
        const uint8_t kind = r.byte() % 7;
        const uint32_t reg = r.byte() % 32;
        if (kind == 0 || kind == 1) {
            e.li(R_T0, value32(r));
            e.put(cop(2, kind == 0 ? 4 : 6, R_T0, reg));
        } else if (kind == 2 || kind == 3) {
            e.put(cop(2, kind == 2 ? 0 : 2, R_T4, reg));
        } else if (kind == 4 || kind == 5) {
            const uint8_t pick = r.byte();
            // The mask keeps bits 6 to 24, so these fields cannot disturb the function number
            // below them or the command bit and opcode above.
            const uint32_t fields = (uint32_t(r.byte()) << 10 | uint32_t(r.byte()) << 18) & 0x1FFFFC0;
            const uint32_t function = pick < 0xFC ? kGteFunctions[pick % std::size(kGteFunctions)] : pick & 0x3F;
            e.put(0x12u << 26 | 1u << 25 | fields | function);
        } else {
            const uint32_t offset = (uint32_t(r.byte()) * 4) % GUEST_PROGRAM_DATA_CAP;
            e.put(i_type(r.byte() & 1 ? OP_SWC2 : OP_LWC2, R_S1, reg, offset));
        }
        break;
    }
    case GUEST_OP_BRANCH: {
        const uint8_t kind = r.byte() % 10;
        const uint32_t rs = r.byte() % 32, rt = r.byte() % 32;
        const int32_t offset = int8_t(r.byte()) % 16;
        static const uint32_t regimm[] = {0x00, 0x01, 0x10, 0x11};
        if (kind < 4) {
            e.put(i_type(OP_BEQ + kind, rs, kind < 2 ? rt : 0, uint32_t(offset)));
        } else if (kind < 8) {
            e.put(i_type(OP_REGIMM, rs, regimm[kind - 4], uint32_t(offset)));
        } else {
            // offset + 16 lies between 1 and 31, so the jump lands inside the words already
            // emitted: with offset 0 and 100 words it goes to word 16 * 100 / 32 = 50, at
            // 0x800100C8.
            const uint32_t target = GUEST_PROGRAM_CODE + 4 * uint32_t(uint32_t(offset + 16) * e.size() / 32);
            e.put((kind == 8 ? OP_J : OP_JAL) << 26 | ((target >> 2) & 0x3FFFFFF));
        }
        e.put(0);
        break;
    }
    case GUEST_OP_SYSCALL: {
        const uint8_t kind = r.byte();
        const uint32_t code = r.byte();
        e.li(R_A0, kind % 5);
        e.put(kind % 16 == 15 ? (code << 6 | FN_BREAK) : (code << 6 | FN_SYSCALL));
        break;
    }
    case GUEST_OP_EXCEPTION: {
        switch (r.byte() % 5) {
        case 0: e.put(i_type(OP_LW, R_S1, R_T4, 1 + 4 * (r.byte() % 4))); break;
        case 1: e.put(i_type(OP_SH, R_S1, R_T4, 1 + 2 * (r.byte() % 8))); break;
        case 2:
            e.li(R_T4, 0x7FFFFFFF);
            e.put(r_type(R_T4, R_T4, R_T5, FN_ADD));
            break;
        // Opcodes 0x13 to 0x3F hold reserved encodings and real ones alike: 0x23 is lw, so this
        // case does not always raise a reserved instruction exception.
        case 3: e.put(uint32_t(0x13 + r.byte() % 0x2D) << 26 | (r.word() & 0x3FFFFFF)); break;
        default:
            e.li(R_T5, value32(r));
            e.put(i_type(OP_LW, R_T5, R_T4, 0));
            break;
        }
        break;
    }
    case GUEST_OP_BIOS_CALL: {
        static const uint32_t tables[] = {0xA0, 0xB0, 0xC0};
        const uint32_t table = tables[r.byte() % 3];
        e.li(R_T2, table);
        e.put(r_type(R_T2, 0, 31, FN_JALR));
        e.put(i_type(OP_ADDIU, R_ZERO, R_T1, r.byte()));  // the function number, in the delay slot
        break;
    }
    case GUEST_OP_IRQ_ENABLE: {
        e.li(R_T0, (uint32_t(r.byte()) | uint32_t(r.byte()) << 8) & 0x7FF);
        e.put(i_type(OP_SW, R_S0, R_T0, 0x074));
        // Replaces the whole status register, so bit 30 is set again to keep the GTE usable. The
        // interrupt mask is stored before this, so the chosen sources are in place when bit 0
        // enables interrupts.
        e.li(R_T0, 0x40000401 | (uint32_t(r.byte()) << 8 & 0xFF00));
        e.put(cop(0, 4, R_T0, 12));
        break;
    }
    // No delay slot is added: if the word is a branch, the first word of the next operation runs
    // in it.
    case GUEST_OP_RAW: e.put(r.word()); break;
    case GUEST_OP_SET_REG: {
        // Any register can be hit, including the bases in $s0 to $s3; later operations then
        // address whatever the new value points at.
        const uint32_t reg = r.byte() % 32;
        e.li(reg, value32(r));
        break;
    }
    case GUEST_OP_MEMORY: {
        const bool scratch = r.byte() & 1;
        static const uint32_t ops[] = {OP_LW, OP_LH, OP_LHU, OP_LB, OP_LBU, OP_LWL, OP_LWR, OP_SW, OP_SH, OP_SB, OP_SWL, OP_SWR};
        const uint32_t op = ops[r.byte() % std::size(ops)];
        const uint32_t span = scratch ? 0x400u : uint32_t(GUEST_PROGRAM_DATA_CAP);
        const uint32_t offset = align_for(op, (uint32_t(r.byte()) | uint32_t(r.byte()) << 8) % span);
        e.put(i_type(op, scratch ? R_S2 : R_S1, R_T4, offset));
        break;
    }
    case GUEST_OP_CACHE_CONTROL: {
        static const uint32_t values[] = {0x0001E988, 0x00000804, 0x00000800, 0x00000000};
        const uint8_t pick = r.byte();
        e.li(R_T0, pick < 0xC0 ? values[pick % 4] : value32(r));
        e.put(i_type(OP_SW, R_S3, R_T0, 0x130));
        break;
    }
    case GUEST_OP_WAIT: counted_loop(e, (1 + uint32_t(r.byte())) * WAIT_LOOPS_UNIT, [] {}); break;
    case GUEST_OP_COUNT: break;
    }
}

// Input bytes for the runaway seeds: operations, then the data area.
struct SeedWriter {
    std::string ops, data;
    void op(GuestOp op, std::initializer_list<uint8_t> args) {
        ops.push_back(char(op));
        for (uint8_t b : args) ops.push_back(char(b));
    }
    void data_word(uint32_t w) {
        for (int i = 0; i < 4; i++) data.push_back(char(w >> (8 * i)));
    }
    // Writes the layout that guest_program_build reads. The data must stay within
    // GUEST_PROGRAM_DATA_CAP: with more, the builder would take the last 4096 bytes as data and
    // read the earlier ones as operations.
    std::string input() const {
        std::string out;
        out.push_back(char(data.size() & 0xFF));
        out.push_back(char(data.size() >> 8));
        return out + ops + data;
    }
};

}  // namespace

void guest_program_build(const uint8_t* input, size_t size, GuestProgram* out) {
    const size_t declared = size >= 2 ? (size_t(input[0]) | size_t(input[1]) << 8) : 0;
    const size_t body = size >= 2 ? size - 2 : 0;
    // The declared length is cut to what is there: an input of 102 bytes that declares 5000 has
    // 100 data bytes and no operations.
    out->data_bytes = std::min({declared, body, size_t(GUEST_PROGRAM_DATA_CAP)});
    std::memset(out->data, 0, sizeof out->data);
    if (out->data_bytes) std::memcpy(out->data, input + size - out->data_bytes, out->data_bytes);

    Emitter e(out);
    e.li(R_S0, IO_BASE);
    e.li(R_S1, GUEST_PROGRAM_DATA);
    e.li(R_S2, SCRATCHPAD);
    e.li(R_S3, CACHE_SEGMENT);
    e.li(R_T0, 0x40000000);  // the GTE usable, interrupts off
    e.put(cop(0, 4, R_T0, 12));
    // Covers just the bytes between the header and the data. An input of fewer than two bytes has
    // no header and yields an empty reader, hence a program of set-up and ending alone.
    Reader r{input + (size >= 2 ? 2 : size), body - out->data_bytes, 0};
    while (!r.done() && e.size() + OP_WORDS_MAX + EPILOGUE_WORDS <= GUEST_PROGRAM_CODE_CAP) emit_op(r, e);

    // The end: the marker, a short wait so that devices answer what was last asked, and a return
    // to PC 0, which ends the run. Short forward branches from the last operations land in the
    // padding before a second return.
    e.li(R_T9, SELFTEST_BLOCK);
    e.li(R_T8, SELFTEST_MARKER);
    e.put(i_type(OP_SW, R_T9, R_T8, 0));
    counted_loop(e, END_WAIT_LOOPS, [] {});
    e.put(r_type(R_ZERO, 0, 0, FN_JR));
    e.put(0);
    for (int i = 0; i < 16; i++) e.put(0);
    e.put(r_type(R_ZERO, 0, 0, FN_JR));
    e.put(0);
}

bool guest_program_boot(const GuestProgram& program, std::string* error) {
    if (!test_rom_machine_init(error)) return false;
    Krovaneth::PS1Executable exe;
    exe.header.initial_pc = GUEST_PROGRAM_CODE;
    exe.header.load_address = GUEST_PROGRAM_CODE;
    exe.header.payload_size = uint32_t(program.code_words * 4);
    exe.payload.assign(reinterpret_cast<const uint8_t*>(program.code),
                       reinterpret_cast<const uint8_t*>(program.code + program.code_words));
    if (!test_rom_load_exe(exe, error)) return false;
    // The mask turns 0x80100000 into RAM offset 0x100000. The code ends at 0x80014000 at the
    // latest, so the two areas cannot overlap. This copy is not a guest store, so the range is
    // marked as written separately.
    std::memcpy(memory_get_ram_ptr() + (GUEST_PROGRAM_DATA & 0x1FFFFF), program.data, program.data_bytes);
    ram_written_mark_range(GUEST_PROGRAM_DATA & 0x1FFFFF, uint32_t(program.data_bytes));
    return true;
}

std::vector<std::string> guest_program_runaway_seeds() {
    std::vector<std::string> seeds;
    const uint32_t data_low = GUEST_PROGRAM_DATA & 0xFFFFFF;

    // A linked list that loops forever: a node pointing at itself, and two nodes pointing at each
    // other, each sent to the GPU; then the ordering-table clearer over the whole of RAM.
    SeedWriter dma;
    dma.op(GUEST_OP_LIST_NODE, {0, 1, 0});
    dma.op(GUEST_OP_DMA_KICK, {2, 0, 0, 0, 0});
    dma.op(GUEST_OP_LIST_NODE, {1, 0, 2});
    dma.op(GUEST_OP_LIST_NODE, {2, 2, 1});
    dma.op(GUEST_OP_DMA_KICK, {2, 1, 0, 0, 0});
    dma.op(GUEST_OP_DMA_KICK, {6, 0, 0, 0, 3});
    // The first word is the same self-link that the first operation stores, so the loop is in the
    // data area from the start.
    for (int i = 0; i < 8; i++) dma.data_word(i == 0 ? (1u << 24 | data_low) : 0);
    seeds.push_back(dma.input());

    // A GP0 stream that never ends: a polyline with no terminator fed by the CPU and by DMA in
    // block mode (32,767 blocks of 16 words, just under the length the DMA refuses as insane),
    // and an image upload that waits for a megabyte.
    SeedWriter gpu;
    gpu.op(GUEST_OP_GP0_BURST, {0, 2, 12});           // 0x48000000, once
    gpu.op(GUEST_OP_GP0_BURST, {255, 1, 0x20, 0, 0x20, 0});
    gpu.op(GUEST_OP_DMA_KICK, {2, 0, 1, 0x10, 0, 0xFF, 0x7F, 1});
    gpu.op(GUEST_OP_GP0_BURST, {0, 2, 14});           // 0xA0000000
    gpu.op(GUEST_OP_GP0_BURST, {0, 0, 0});
    // The size word 0x01FF03FF asks for 1023 by 511 pixels, which is 261,377 words; the two bursts
    // after it supply 2042, so the CPU leaves the upload unfinished.
    gpu.op(GUEST_OP_GP0_BURST, {0, 1, 0xFF, 0x03, 0xFF, 0x01});
    gpu.op(GUEST_OP_GP0_BURST, {255, 1, 0x11, 0x22, 0x33, 0x44});
    gpu.op(GUEST_OP_GP0_BURST, {255, 1, 0x11, 0x22, 0x33, 0x44});
    for (int i = 0; i < 64; i++) gpu.data_word(0x00300030 + uint32_t(i));
    seeds.push_back(gpu.input());

    // A CD-ROM command storm: hundreds of commands without waiting, with and without
    // acknowledging, with the CD-ROM interrupt enabled.
    SeedWriter cd;
    cd.op(GUEST_OP_IRQ_ENABLE, {0x04, 0x00, 0x04});
    for (uint8_t command : {0x01, 0x1A, 0x06, 0x19, 0x0A, 0x1F, 0xFF}) {
        cd.op(GUEST_OP_CDROM_BURST, {255, command, 0x20, 0});
        cd.op(GUEST_OP_CDROM_BURST, {255, command, 0x00, 1});
    }
    seeds.push_back(cd.input());
    return seeds;
}

std::vector<std::string> guest_program_fixture_inputs(const char* dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir)) {
        while (const dirent* entry = readdir(d))
            if (entry->d_name[0] != '.') names.push_back(entry->d_name);
        closedir(d);
    }
    // readdir promises no order, so sorting makes the sequence of inputs repeatable.
    std::sort(names.begin(), names.end());
    std::vector<std::string> inputs;
    for (const std::string& name : names) {
        std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
        // A file that cannot be opened is skipped without notice, so inputs can be shorter than
        // names.
        if (!in) continue;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        inputs.push_back(bytes.str());
    }
    return inputs;
}
