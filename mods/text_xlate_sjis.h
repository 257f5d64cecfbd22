// Game-text translation: Shift-JIS strings in guest RAM and the mapping of UTF-8 translations
// onto the game's 2-byte character codes.
//
// Translations are written in UTF-8; the game draws 2-byte Shift-JIS codes. Letters, digits and
// the common punctuation map onto their full-width codes, everything else onto the full-width
// space. Three writers use the mapping and differ only in byte order and in what becomes of line
// feed, form feed and carriage return.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace text_xlate {

// What the control characters line feed, form feed and carriage return become.
enum SjControls : uint8_t {
    SJ_CONTROLS_RAW,      // the single bytes 0x0A, 0x0C, 0x0D (redirection expands them later)
    SJ_CONTROLS_SPACE,    // full-width spaces, like every other control character
    SJ_CONTROLS_MESSAGE,  // line feed 0xFE 0xFF, form feed 0x30 0xFC, carriage return 0x10 0xFC
};

// The 16-bit code of one Unicode character.
uint16_t sj_char_code(uint32_t ch);
// Transcodes UTF-8 text; codes low byte first when low_first, else high byte first.
std::vector<uint8_t> sj_transcode(const std::string& text, bool low_first, SjControls controls);
// Decodes one character of UTF-8 text at pos into ch (U+FFFD for a malformed byte); the bytes used.
size_t sj_next_char(const std::string& text, size_t pos, uint32_t* ch);

inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }
// A byte a string may start with: printable ASCII, a lead byte or half-width kana.
inline bool sj_text_like(uint8_t b) { return (b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC); }

// A string read from guest RAM, its terminator not included.
struct SjRecord {
    uint8_t bytes[512];
    uint32_t len;
    uint8_t term;
};
// Reads the string at address; false when it does not start like text, runs past 512 bytes or is
// too short (fewer than two 2-byte characters and fewer than three characters).
bool sj_read_record(const uint8_t* ram, uint32_t address, SjRecord* out);
// Whether the string looks like Japanese text worth recording for translators.
bool sj_capture_worthy(const uint8_t* bytes, size_t length);
// Whether the string begins a record: the byte before it is outside RAM, 0x00, or 0xFF after 0xFF.
bool sj_starts_record(const uint8_t* ram, uint32_t address);

}  // namespace text_xlate
