// Game-text translation, the state its files share.
//
// The tables (loaded from the TOML files of the translations directory), the capture store of
// untranslated strings and the counters live for the whole process. Everything except the two
// flags and the counters is read and written with g_mtx held: the emulation thread (function
// entries, patch passes, VRAM uploads) and the debug server's thread (diagnostics, reload) meet
// here. The flags are read without the lock on every guest function entry; the pending counters
// are read without it as a cheap pre-check and written only under it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace text_xlate {

// How a string ends: nothing, one 0x00 byte, or the two bytes 0xFF 0xFF.
enum Term : uint8_t { TERM_NONE = 0, TERM_NUL = 1, TERM_FFFF = 2 };

enum : uint32_t {
    CAPTURE_CAP = 60000,        // captured strings kept; later new strings are not recorded
    CAPTURE_BYTES = 96,         // bytes of a captured string kept for the listing
    STRING_CAP = 512,           // longest string read from RAM, and longest scratch copy
    SCRATCH_RING = 32,          // scratch copies remembered so that they are not read again
    SCRATCH_SPAN = 516,         // bytes after a scratch address that count as that copy
    SCRATCH_BELOW_SP = 0x900,   // the copy goes this far below the guest stack pointer
    SCRATCH_SP_FLOOR = 0x80001000,  // a stack pointer below this is not a usable stack
    PATCH_PASS_PERIOD = 512,    // function entries between two runs of the RAM patch passes
    VRAM_WIDTH = 1024,
    VRAM_HEIGHT = 512,
};

struct TableEntry {
    std::string text;
    uint8_t term;
};

struct GlyphLabel {
    uint32_t addr;
    uint32_t width;
    std::vector<uint8_t> src;
    std::string text;
    bool patched;
};

struct VramPatch {
    int32_t x, y, w, h;
    std::vector<uint16_t> src;
    std::vector<uint16_t> pixels;
    uint64_t applied;
};

struct MsgInplace {
    uint32_t ram_addr;
    std::vector<uint8_t> src;
    std::string text;
    uint8_t term;
    bool patched;
};

struct NulSep {
    uint32_t addr;
    bool patched;
};

struct CapRec {
    uint8_t bytes[CAPTURE_BYTES];
    uint8_t stored;
    uint16_t len;
    uint32_t addr;
    uint32_t pc;
    uint32_t ra;
    uint64_t count;
    uint8_t term;
    bool xl;
};

extern std::mutex g_mtx;
extern std::string g_lang;
extern std::string g_dir;
extern std::unordered_map<uint64_t, TableEntry> g_table;
extern std::vector<GlyphLabel> g_glyph_labels;
extern std::vector<VramPatch> g_vram_patches;
extern std::vector<MsgInplace> g_msg_inplace;
extern std::vector<NulSep> g_msg_seps;
// Read without the lock as a pre-check, so atomic (relaxed) although only written under it.
extern std::atomic<int> g_glyph_pending, g_msg_inplace_pending, g_msg_sep_pending;
extern std::atomic<int> g_vram_patch_n;
extern std::atomic<bool> g_apply_armed;
extern std::atomic<bool> g_capture_on;

extern std::unordered_map<uint64_t, CapRec> g_inv;
extern std::atomic<uint64_t> g_calls;
extern std::atomic<uint64_t> g_hits;
extern uint32_t g_scratch_ring[SCRATCH_RING];
extern std::atomic<uint32_t> g_scratch_pos;

// The source key of a byte string (FNV-1a with its own start value); also the capture hash.
uint64_t xlate_key(const uint8_t* bytes, size_t length);
// Pairs of hex digits to bytes; any malformed pair gives nothing, a last lone digit is ignored.
std::vector<uint8_t> hex_to_bytes(const std::string& hex);
// The same bytes paired little-endian into 16-bit values; an odd or empty count gives nothing.
std::vector<uint16_t> hex_to_halfwords(const std::string& hex);
// Tells the interpreter whether calls must be reported: capture or replacement is on.
void xlate_publish_entry_interest(void);
// Empties and refills every table from g_dir for g_lang (g_mtx held).
void load_tables_locked(void);

// Guest RAM as this module sees it: the first 2 MiB of KUSEG, KSEG0 or KSEG1. The mirrors above
// it are left out, so that a range inside RAM is one run of host bytes and never wraps round to
// RAM's start.
enum : uint32_t { GUEST_RAM_BYTES = 0x200000 };
// Whether [address, address + length) lies in RAM without running past its end.
inline bool guest_ram_span(uint32_t address, uint64_t length) {
    const uint32_t segment = address & 0xE0000000u;
    if (segment != 0 && segment != 0x80000000u && segment != 0xA0000000u) return false;
    const uint32_t physical = address & 0x1FFFFFFFu;
    return physical < GUEST_RAM_BYTES && length <= GUEST_RAM_BYTES - physical;
}
inline bool guest_in_ram(uint32_t address) { return guest_ram_span(address, 1); }
inline uint32_t guest_ram_offset(uint32_t address) { return address & (GUEST_RAM_BYTES - 1); }
// The RAM byte, or 0 outside RAM.
inline uint8_t guest_byte(const uint8_t* ram, uint32_t address) {
    return guest_in_ram(address) ? ram[guest_ram_offset(address)] : 0;
}
// Writes bytes from address on (guest_ram_span(address, length) holds, and for bless_length) and
// tells the dirty-RAM tracker that they are text, not changed code.
void guest_write_text(uint8_t* ram, uint32_t address, const uint8_t* bytes, size_t length, size_t bless_length);

// The RAM patch passes, each taking g_mtx for itself.
void glyph_pass(uint8_t* ram);
void msg_inplace_pass(uint8_t* ram);
void msg_sep_pass(uint8_t* ram);
// Writes the VRAM patches the upload rectangle covers whole (all of them with force) whose source
// pixels are in VRAM; the number written (g_mtx held).
int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force);

}  // namespace text_xlate
