// Intro ordering-table hints: compiled code of a game reports the guest addresses of the ordering
// tables its intro draws through, so that GPU-side code can find them again. Nothing in this
// runtime reads them yet; they are entry points that compiled code names.
#pragma once

#include <cstdint>

extern "C" {

// Accepted addresses are word-aligned, in 0x800F0000..0x800F7FFF; others are ignored.
void psx_zq_note_wood_batch_ot(uint32_t addr);
// As above; tag "CODE", "GLOW" or "BOX_" (first character in the low byte) also keeps it per tag.
void psx_zq_note_wood_batch_ot_tagged(uint32_t addr, uint32_t tag);
// The "CODE" table, else "GLOW", else "BOX_", else the last batch table (0: none).
uint32_t psx_zq_wood_batch_ot(void);
void psx_zq_note_sibling_ot_hint(uint32_t addr);
uint32_t psx_zq_sibling_ot_hint(void);
// Test entry: forgets every hint, as in a process that was never told one.
void psx_zq_intro_hints_reset_for_test(void);

}  // extern "C"
