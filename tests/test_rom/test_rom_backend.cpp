// Test backend dispatch.
//
// dispatch runs guest code from a PC until nothing is left to run (PC 0); dispatch_call does the
// same until the callee returns to return_pc. RAM PCs go to the interpreter's dispatch, the reset
// vector to the ROM copy, anything else to the unknown-dispatch trap, as generated code does for
// a PC it has no body for.
//
// Our boot ROM has no A0/B0/C0 function tables, so a program written for a real BIOS that calls
// one would otherwise fail without a word: each table and function number it asks for is named
// once on stderr, and the call then runs on into whatever RAM holds at the table address.
//
// Guest code reached from here may leave by longjmp: no object with a destructor lives in the
// dispatch frames.
#include "tests/test_rom/test_rom_backend.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/psx_sha256.h"
#include "base/ram_written.h"
#include "core/dirty_ram.h"
#include "core/dirty_ram_dispatch.h"
#include "core/memory.h"
#include "core/psx_cycles.h"
#include "core/run_status.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "debug/crash_trace.h"

static PsxBiosImage s_image;
static char s_sha256_hex[65];
static void test_rom_dispatch(GuestCpuContext* ctx, uint32_t pc);
static void test_rom_dispatch_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc);
static const PsxBiosBackend s_backend = {&s_image, test_rom_dispatch, test_rom_dispatch_call, nullptr, 0};
static const PsxBiosBackend* const s_registry[] = {&s_backend};

static void (*s_reset_hook)(void);
static uint32_t s_boot_code_lo, s_boot_code_bytes;
static uint32_t s_watch_pc;
static uint64_t s_watch_cycle;

enum : uint32_t { RESET_VECTOR_PHYS = 0x1FC00000, RAM_SEGMENT_MASK = 0x1FE00000, RAM_OFFSET_MASK = 0x1FFFFF };
// A BIOS table entry's stub (0xA0, 0xB0, 0xC0): four instructions.
enum : uint32_t { BIOS_TABLE_ENTRY_BYTES = 16 };
enum : uint32_t { BIOS_CALLS_NAMED_CAP = 64 };

// Table and function pairs already named; past the cap one last line says no more are named.
struct NamedBiosCall {
    uint32_t table, function;
};
static NamedBiosCall s_named_bios_calls[BIOS_CALLS_NAMED_CAP];
static uint32_t s_named_bios_call_count;
static bool s_named_bios_calls_full;

const char* test_rom_image_path(void) { return PSX_TEST_ROM_PATH; }
const PsxBiosBackend* test_rom_backend(void) { return &s_backend; }

bool test_rom_register(std::string* error) {
    FILE* f = std::fopen(PSX_TEST_ROM_PATH, "rb");
    if (!f) {
        *error = std::string("cannot open the test boot ROM ") + PSX_TEST_ROM_PATH;
        return false;
    }
    std::vector<uint8_t> rom(PSX_BIOS_SIZE + 1);
    const size_t got = std::fread(rom.data(), 1, rom.size(), f);
    std::fclose(f);
    if (got != PSX_BIOS_SIZE) {
        *error = std::string("the test boot ROM is not 524,288 bytes: ") + PSX_TEST_ROM_PATH;
        return false;
    }
    uint32_t wordsum = 0;
    for (size_t i = 0; i < PSX_BIOS_SIZE; i += 4) {
        uint32_t w;
        std::memcpy(&w, &rom[i], 4);
        wordsum += w;
    }
    uint8_t digest[32];
    psx_sha256_compute(rom.data(), PSX_BIOS_SIZE, digest);
    for (int i = 0; i < 32; i++) std::snprintf(s_sha256_hex + 2 * i, 3, "%02x", digest[i]);
    s_image = PsxBiosImage{};
    s_image.size = PSX_BIOS_SIZE;
    s_image.crc32 = crc32_compute(rom.data(), PSX_BIOS_SIZE);
    s_image.image_wordsum = wordsum;
    s_image.sha256 = s_sha256_hex;
    s_image.image_id = "psx-testrom";
    s_image.bundled = 1;
    psx_bios_registry_set(s_registry, 1);
    return true;
}

void test_rom_set_boot_program(uint32_t pc, uint32_t gp, uint32_t sp) {
    const uint32_t words[4] = {TEST_ROM_BOOT_MAGIC, pc, gp, sp};
    std::memcpy(memory_get_ram_ptr() + (TEST_ROM_BOOT_PARAMS & 0x1FFFFF), words, sizeof(words));
    ram_written_mark_range(TEST_ROM_BOOT_PARAMS & 0x1FFFFF, sizeof(words));
}

void test_rom_set_reset_hook(void (*hook)(void)) { s_reset_hook = hook; }

void test_rom_set_boot_code(uint32_t address, uint32_t bytes) {
    s_boot_code_lo = address & RAM_OFFSET_MASK;
    s_boot_code_bytes = bytes;
}

// Reaching the game's entry point leaves the loaded program's pages to compiled code. There is
// none here, so the first declined dispatch into that code hands it back to the interpreter; true
// when it did (a page still declined after that is not this case).
static bool interpret_boot_code(uint32_t pc) {
    const uint32_t offset = pc & RAM_OFFSET_MASK;
    if ((pc & RAM_SEGMENT_MASK) != 0 || offset < s_boot_code_lo || offset - s_boot_code_lo >= s_boot_code_bytes)
        return false;
    if (dirty_ram_is_dirty(offset)) return false;
    dirty_ram_mark_executable_range(s_boot_code_lo, s_boot_code_bytes);
    return true;
}

void test_rom_watch_entry(uint32_t pc) {
    s_watch_pc = pc;
    s_watch_cycle = 0;
}

uint64_t test_rom_watched_entry_cycle(void) { return s_watch_cycle; }

static TestRomEntry* s_entry_log;
static uint32_t s_entry_cap;
static uint32_t s_entry_count;

void test_rom_log_entries(TestRomEntry* log, uint32_t cap) {
    s_entry_log = log;
    s_entry_cap = log ? cap : 0;
    s_entry_count = 0;
}

uint32_t test_rom_logged_entries(void) { return s_entry_count; }

static void log_entry(uint32_t pc) {
    if (s_entry_log == nullptr) return;
    if (s_entry_count < s_entry_cap) s_entry_log[s_entry_count] = {pc, psx_get_cycle_count()};
    s_entry_count++;
}

static uint32_t rom_word(uint32_t offset) {
    uint32_t w;
    std::memcpy(&w, memory_get_bios_ptr() + (offset & (PSX_BIOS_SIZE - 4)), 4);
    return w;
}

// The reset routine: copy each table entry from ROM to RAM (as code: the copied range is marked
// executable, as DMA into RAM is) and continue at the kernel entry. A ROM without the table
// leaves nothing to run.
static void reset_copy(GuestCpuContext* ctx) {
    const uint32_t t = TEST_ROM_TABLE_OFFSET;
    if (rom_word(t) != TEST_ROM_TABLE_MAGIC) {
        ctx->pc = 0;
        return;
    }
    const uint32_t count = rom_word(t + 8);
    for (uint32_t i = 0; i < count && i < 16; i++) {
        const uint32_t offset = rom_word(t + 12 + 12 * i);
        const uint32_t dest = rom_word(t + 16 + 12 * i) & 0x1FFFFF;
        const uint32_t bytes = rom_word(t + 20 + 12 * i);
        if (offset >= PSX_BIOS_SIZE || bytes > PSX_BIOS_SIZE - offset || bytes > PSX_RAM_SIZE - dest) continue;
        std::memcpy(memory_get_ram_ptr() + dest, memory_get_bios_ptr() + offset, bytes);
        dirty_ram_mark_executable_range(dest, bytes);
    }
    if (s_reset_hook) s_reset_hook();
    ctx->pc = rom_word(t + 4);
}

static bool is_bios_table_entry(uint32_t pc) {
    const uint32_t offset = pc & RAM_OFFSET_MASK;
    return (pc & RAM_SEGMENT_MASK) == 0 && (offset == 0xA0 || offset == 0xB0 || offset == 0xC0);
}

// The ROM puts nothing at the table entries, so code there is the program's own handler, which
// serves the call.
static bool bios_table_entry_is_empty(uint32_t pc) {
    static const uint8_t kEmpty[BIOS_TABLE_ENTRY_BYTES] = {};
    return std::memcmp(memory_get_ram_ptr() + (pc & RAM_OFFSET_MASK), kEmpty, sizeof kEmpty) == 0;
}

static void name_unprovided_bios_call(const GuestCpuContext* ctx, uint32_t pc) {
    const uint32_t table = pc & RAM_OFFSET_MASK;
    const uint32_t function = ctx->gpr[REG_T1];
    for (uint32_t i = 0; i < s_named_bios_call_count; i++)
        if (s_named_bios_calls[i].table == table && s_named_bios_calls[i].function == function) return;
    if (s_named_bios_call_count == BIOS_CALLS_NAMED_CAP) {
        if (!s_named_bios_calls_full) std::fprintf(stderr, "testrom: further unprovided BIOS functions are not named\n");
        s_named_bios_calls_full = true;
        return;
    }
    s_named_bios_calls[s_named_bios_call_count++] = {table, function};
    std::fprintf(stderr, "testrom: the test boot ROM does not provide BIOS function 0x%02X of table %02X\n", function,
                 table);
}

static void run_from(GuestCpuContext* ctx, uint32_t stop) {
    while (ctx->pc != 0 && !g_psx_call_bail) {
        const uint32_t pc = ctx->pc;
        if (stop != 0 && pc == stop) return;
        if (pc == s_watch_pc && s_watch_cycle == 0) s_watch_cycle = psx_get_cycle_count();
        const uint32_t phys = pc & 0x1FFFFFFF;
        if (phys == RESET_VECTOR_PHYS) {
            reset_copy(ctx);
            continue;
        }
        if (is_bios_table_entry(pc) && bios_table_entry_is_empty(pc)) name_unprovided_bios_call(ctx, pc);
        // A dispatch that ran ends on an instruction the interpreter refused only when the stop is
        // recorded (the refused instruction may also come after a linked transfer, mid-run).
        if ((pc & RAM_SEGMENT_MASK) == 0 && dirty_ram_dispatch(ctx, pc, stop) && !run_stop_failed()) continue;
        if (!run_stop_failed() && interpret_boot_code(pc)) continue;
        if (run_stop_failed()) {
            // The interpreter refused an instruction and nothing else runs it. At the top the run
            // ends and the session reports the stop; inside an interrupt handler nothing could
            // report it later, so it ends the run here.
            if (g_psx_dispatch_depth > 1) psx_fatal_stop(run_stop_text(), PSX_EXIT_GUEST_STOPPED);
            ctx->pc = 0;
            return;
        }
        psx_unknown_dispatch(ctx, pc, phys);
        if (ctx->pc == pc) ctx->pc = 0;  // nothing could be followed: no way on from here
    }
}

static void test_rom_dispatch(GuestCpuContext* ctx, uint32_t pc) {
    log_entry(pc);
    g_psx_dispatch_depth++;
    ctx->pc = pc;
    run_from(ctx, 0);
    g_psx_dispatch_depth--;
}

static void test_rom_dispatch_call(GuestCpuContext* ctx, uint32_t target, uint32_t return_pc) {
    log_entry(target);
    g_psx_dispatch_depth++;
    ctx->gpr[31] = return_pc;
    ctx->pc = target;
    run_from(ctx, return_pc);
    if (ctx->pc == return_pc && !g_psx_call_bail) ctx->pc = 0;
    g_psx_dispatch_depth--;
}
