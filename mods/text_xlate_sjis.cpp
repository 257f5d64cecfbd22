// Shift-JIS strings in guest RAM and the UTF-8 to game-code mapping (see text_xlate_sjis.h).
#include "mods/text_xlate_sjis.h"

#include "mods/text_xlate_state.h"

namespace text_xlate {

enum : uint16_t { SJ_SPACE = 0x8140 };
// Lies outside every range sj_char_code maps, so a malformed byte ends up as a full-width space.
enum : uint32_t { CH_MALFORMED = 0xFFFD };

// Codes of the ASCII punctuation 0x21..0x7E that is not a letter or digit (0 where none).
static uint16_t punctuation_code(uint32_t c) {
    switch (c) {
    case 0x21: return 0x8149;
    case 0x22: return 0x8168;
    case 0x24: return 0x8190;
    case 0x25: return 0x8193;
    case 0x26: return 0x8195;
    case 0x27: return 0x8166;
    case 0x28: return 0x8169;
    case 0x29: return 0x816A;
    case 0x2A: return 0x8196;
    case 0x2B: return 0x817B;
    case 0x2C: return 0x8143;
    case 0x2D: return 0x817C;
    case 0x2E: return 0x8144;
    case 0x2F: return 0x815E;
    case 0x3A: return 0x8146;
    case 0x3B: return 0x8147;
    case 0x3C: return 0x8183;
    case 0x3D: return 0x8181;
    case 0x3E: return 0x8184;
    case 0x3F: return 0x8148;
    case 0x40: return 0x8197;
    case 0x5B: return 0x816D;
    case 0x5D: return 0x816E;
    case 0x5F: return 0x8151;
    default: return SJ_SPACE;
    }
}

uint16_t sj_char_code(uint32_t ch) {
    // Must come first so that the ranges below see ASCII: U+FF21 becomes 0x41, 'A', and then
    // 0x8260.
    if (ch >= 0xFF01 && ch <= 0xFF5E) ch = ch - 0xFF01 + 0x21;  // full-width forms read as ASCII
    if (ch >= 'A' && ch <= 'Z') return uint16_t(0x8260 + (ch - 'A'));
    // Lower case has a base of its own because the codes do not run on: 'Z' is 0x8279 but 'a' is
    // 0x8281.
    if (ch >= 'a' && ch <= 'z') return uint16_t(0x8281 + (ch - 'a'));
    if (ch >= '0' && ch <= '9') return uint16_t(0x824F + (ch - '0'));
    if (ch > 0x20 && ch < 0x7F) return punctuation_code(ch);
    return SJ_SPACE;
}

// pos must be below text.size(). The result is at least 1, so loops that add it to pos always end.
size_t sj_next_char(const std::string& text, size_t pos, uint32_t* ch) {
    const size_t left = text.size() - pos;
    const uint8_t b = uint8_t(text[pos]);
    if (b < 0x80) {
        *ch = b;
        return 1;
    }
    // The bytes C3 A9 give (3 << 6) | 0x29 = 0xE9. A lead with too few bytes left falls through to
    // the malformed case.
    if (b >= 0xC0 && b <= 0xDF && left >= 2) {
        *ch = (uint32_t(b & 0x1F) << 6) | (uint8_t(text[pos + 1]) & 0x3F);
        return 2;
    }
    if (b >= 0xE0 && b <= 0xEF && left >= 3) {
        *ch = (uint32_t(b & 0x0F) << 12) | (uint32_t(uint8_t(text[pos + 1]) & 0x3F) << 6) |
              (uint8_t(text[pos + 2]) & 0x3F);
        return 3;
    }
    *ch = CH_MALFORMED;  // a cut lead, a stray continuation or a 4-byte lead: one full-width space
    // Only one byte is consumed, so a 4-byte character is reported as malformed four times and
    // transcodes to four full-width spaces.
    return 1;
}

static void put_code(std::vector<uint8_t>* out, uint16_t code, bool low_first) {
    const uint8_t hi = uint8_t(code >> 8), lo = uint8_t(code);
    out->push_back(low_first ? lo : hi);
    out->push_back(low_first ? hi : lo);
}

std::vector<uint8_t> sj_transcode(const std::string& text, bool low_first, SjControls controls) {
    std::vector<uint8_t> out;
    // An upper bound: no character yields more than two bytes, and each uses at least one byte of
    // text.
    out.reserve(text.size() * 2);
    for (size_t pos = 0; pos < text.size();) {
        uint32_t ch = 0;
        pos += sj_next_char(text, pos, &ch);
        const bool control = ch == '\n' || ch == '\f' || ch == '\r';
        if (control && controls == SJ_CONTROLS_RAW) {
            out.push_back(uint8_t(ch));
        } else if (control && controls == SJ_CONTROLS_MESSAGE) {
            // These pairs are in memory order and ignore low_first, unlike character codes, where
            // 'A' is 60 82 low byte first and 82 60 otherwise.
            const uint8_t pair[2] = {uint8_t(ch == '\n' ? 0xFE : ch == '\f' ? 0x30 : 0x10),
                                     uint8_t(ch == '\n' ? 0xFF : 0xFC)};
            out.insert(out.end(), pair, pair + 2);
        } else {
            put_code(&out, sj_char_code(ch), low_first);
        }
    }
    return out;
}

// out may be used only when the result is true: a failure can leave bytes half filled and len and
// term unset.
bool sj_read_record(const uint8_t* ram, uint32_t address, SjRecord* out) {
    if (!guest_in_ram(address) || !sj_text_like(guest_byte(ram, address))) return false;
    uint32_t n = 0, pairs = 0, chars = 0;
    for (;;) {
        // Tested before the terminator is looked for, so the longest string accepted has 511
        // bytes; at n = 512 it is refused even if a terminator follows.
        if (n > STRING_CAP - 1) return false;
        const uint32_t at = address + n;
        // Running off the end of RAM ends the string as a zero byte would.
        if (!guest_in_ram(at)) {
            out->term = TERM_NUL;
            break;
        }
        const uint8_t b = guest_byte(ram, at);
        if (b == 0x00) {
            out->term = TERM_NUL;
            break;
        }
        // A single 0xFF is kept as an ordinary byte; past the end of RAM guest_byte gives 0, so no
        // terminator is seen there.
        if (b == 0xFF && guest_byte(ram, at + 1) == 0xFF) {
            out->term = TERM_FFFF;
            break;
        }
        // Both bytes are taken together, so a trail byte that looks like ASCII is not counted as a
        // character of its own.
        if (sj_lead(b) && guest_in_ram(at + 1) && sj_trail(guest_byte(ram, at + 1))) {
            if (n + 1 > STRING_CAP - 1) return false;
            out->bytes[n] = b;
            out->bytes[n + 1] = guest_byte(ram, at + 1);
            n += 2;
            pairs++;
            chars++;
            continue;
        }
        if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) chars++;
        out->bytes[n++] = b;
    }
    out->len = n;
    // One pair and one ASCII letter make two characters and are refused; one pair and two letters
    // make three and pass.
    return pairs >= 2 || chars >= 3;
}

bool sj_capture_worthy(const uint8_t* bytes, size_t length) {
    if (length < 4) return false;
    size_t pairs = 0, common = 0, kana = 0;
    for (size_t i = 0; i < length;) {
        const uint8_t lead = bytes[i];
        if (i + 1 < length && sj_lead(lead) && sj_trail(bytes[i + 1])) {
            const uint8_t trail = bytes[i + 1];
            pairs++;
            if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
                common++;
            // Lead 0x82 with a trail from 0x4F up also takes in the full-width digits and letters,
            // so these count here too.
            if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) kana++;
            i += 2;
        } else {
            i++;
        }
    }
    // Common pairs must be at least 80% of all pairs and fill at least half of the bytes. Of four
    // pairs in 8 bytes, three common ones fail (15 < 16) and four pass (20 >= 16 and 16 >= 8).
    return pairs >= 1 && kana >= 2 && 5 * common >= 4 * pairs && 4 * common >= length;
}

bool sj_starts_record(const uint8_t* ram, uint32_t address) {
    // At the first byte of RAM this leaves RAM, or wraps round to 0xFFFFFFFF for address 0; both
    // count as a record's start.
    const uint32_t before = address - 1;
    if (!guest_in_ram(before)) return true;
    const uint8_t b = guest_byte(ram, before);
    if (b == 0x00) return true;
    return b == 0xFF && guest_in_ram(before - 1) && guest_byte(ram, before - 1) == 0xFF;
}

}  // namespace text_xlate
