// Intro ordering-table hints (see ws_intro_hints.h).
#include "gpu/ws_intro_hints.h"

namespace {

// The char[5] reference accepts four-character literals plus their terminator and rejects other
// lengths at compile time. The uint8_t casts keep a character with its top bit set from
// sign-extending over its neighbours.
constexpr uint32_t tag_of(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}
constexpr uint32_t kTagCode = tag_of("CODE"), kTagGlow = tag_of("GLOW"), kTagBox = tag_of("BOX_");
static_assert(kTagCode == 0x45444F43);

// Zero means no hint. It cannot collide with a stored address, because accepted() refuses anything
// below 0x800F0000.
uint32_t s_wood_batch_ot, s_wood_batch_ot_code, s_wood_batch_ot_glow, s_wood_batch_ot_box, s_sibling_ot_hint;

// The full address is compared without masking, so the same RAM reached through another segment is
// refused. With the alignment test, the highest address that passes is 0x800F7FFC.
bool accepted(uint32_t addr) { return (addr & 3) == 0 && addr >= 0x800F0000 && addr <= 0x800F7FFF; }

}  // namespace

void psx_zq_note_wood_batch_ot(uint32_t addr) {
    if (accepted(addr)) s_wood_batch_ot = addr;
}

// An unrecognised tag still updates the untagged hint.
void psx_zq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag) {
    if (!accepted(addr)) return;
    s_wood_batch_ot = addr;
    if (tag == kTagCode) s_wood_batch_ot_code = addr;
    if (tag == kTagGlow) s_wood_batch_ot_glow = addr;
    if (tag == kTagBox) s_wood_batch_ot_box = addr;
}

// A tagged hint outranks a newer untagged one, since it stays set until the reset.
uint32_t psx_zq_wood_batch_ot(void) {
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_zq_note_sibling_ot_hint(uint32_t addr) {
    if (accepted(addr)) s_sibling_ot_hint = addr;
}

uint32_t psx_zq_sibling_ot_hint(void) { return s_sibling_ot_hint; }

void psx_zq_intro_hints_reset_for_test(void) {
    s_wood_batch_ot = s_wood_batch_ot_code = s_wood_batch_ot_glow = s_wood_batch_ot_box = s_sibling_ot_hint = 0;
}
