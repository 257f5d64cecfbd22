/*
 * Holds the table through which guest memory is reached; until a bus installs its own, stubs stand
 * in, so callers need no null test.
 */
#include "base/guest_peek.h"

enum : uint32_t { DETACHED_RAM_BYTES = 0x200000 };

static uint8_t s_detached_ram[DETACHED_RAM_BYTES];

static uint8_t neutral_byte(uint32_t) { return 0; }
static uint16_t neutral_half(uint32_t) { return 0; }
static uint32_t neutral_word(uint32_t) { return 0; }
// Wraps the address to 2 MiB and aligns it to a word: 0x80200007 becomes 4.
static uint32_t neutral_resolve(uint32_t address) { return address & 0x1FFFFC; }
static uint8_t* neutral_ram(void) { return s_detached_ram; }
static uint32_t neutral_sr(void) { return 0; }
static void neutral_write_half(uint32_t, uint32_t) {}

static const GuestPeekTable kNeutral = {
    neutral_byte, neutral_half, neutral_word, neutral_half, neutral_word, neutral_resolve, neutral_ram, neutral_sr,
    neutral_write_half,
};

const GuestPeekTable* g_guest_peek = &kNeutral;

void guest_peek_install(const GuestPeekTable* table) { g_guest_peek = table ? table : &kNeutral; }
