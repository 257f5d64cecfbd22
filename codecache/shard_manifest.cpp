// Shard manifests: parsing the ".ranges" text and matching records against guest RAM.
//
// The parser reads the file one byte at a time into a fixed line buffer, marks the whole file
// malformed at the first bad line and keeps going only to drain it; records grow in a doubling
// array. The RAM test is split in two because the checksum is cheap to compare and the
// delay-slot walk is only worth doing for bytes that already match.
#include "codecache/shard_manifest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/crc32.h"
#include "base/user_file.h"
#include "core/memory.h"

static const char kProvenancePrefix[] = "# krovaneth overlay provenance ";
// The length leaves out the terminating zero: 31 prefix bytes and a 9-byte tag such as "hosted-v1"
// make up the full line of 40.
enum : size_t { PROVENANCE_PREFIX_LEN = sizeof kProvenancePrefix - 1, PROVENANCE_LINE_LEN = 40 };
static_assert(PROVENANCE_PREFIX_LEN == 31);

static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One hexadecimal field of 1 to max_digits digits ended by a blank or the end; advances *p.
static bool read_hex_field(const char** p, int max_digits, uint64_t* out) {
    // Works on a copy, so *p and *out keep their values when the field is refused.
    const char* s = *p;
    while (is_blank(*s)) s++;
    uint64_t v = 0;
    int digits = 0;
    for (int d; (d = hex_value(*s)) >= 0; s++) {
        // Leading zeros count as digits: with max_digits 8, "000000001" is refused. The limit also
        // keeps the shift from losing bits, since 16 digits exactly fill the 64-bit value.
        if (++digits > max_digits) return false;
        v = (v << 4) | uint64_t(d);
    }
    // Refuses an empty field and one that runs into other text, such as "12G".
    if (digits == 0 || (*s != '\0' && !is_blank(*s))) return false;
    *p = s;
    *out = v;
    return true;
}

static bool only_blanks(const char* s) {
    while (is_blank(*s)) s++;
    return *s == '\0';
}

// Rule for a physical range: start below RAM's end and the range inside RAM.
static bool range_in_ram(uint32_t start, uint32_t size) {
    const uint32_t a = start & 0x1FFFFFFF;
    // Subtracting from the RAM size avoids an overflowing start + size. For start 0x801FFFF0 and
    // size 0x20, a is 0x1FFFF0, only 0x10 bytes remain and the range is refused. A zero size
    // passes here.
    return a < GUEST_RAM_BYTES && size <= GUEST_RAM_BYTES - a;
}

int man_structurally_valid(const OverlayManifestFunc* r) {
    if (r == nullptr) return 0;
    if (r->entry_pc < 0x80000000u || r->entry_pc >= 0x80200000u || (r->entry_pc & 3) != 0) return 0;
    if (r->nranges < 1 || r->nranges > int32_t(MANIFEST_MAX_RANGES)) return 0;
    bool entry_inside = false;
    for (int32_t i = 0; i < r->nranges; i++) {
        const uint32_t s = r->start[i], n = r->size[i];
        if (s < 0x80000000u || s >= 0x80200000u || (s & 3) != 0 || (n & 3) != 0 || n < 4) return 0;
        if ((s & 0x1FFFFFFF) + uint64_t(n) > GUEST_RAM_BYTES) return 0;
        // Half-open intervals compared in 64 bits: 0x80010000 size 0x10 and 0x80010010 size 0x10
        // only touch, which is allowed.
        for (int32_t j = 0; j < i; j++) {
            if (uint64_t(s) < uint64_t(r->start[j]) + r->size[j] && uint64_t(r->start[j]) < uint64_t(s) + n) return 0;
        }
        // n is at least 4 here, so s + n - 4 is the last word of the range and cannot wrap.
        if (r->entry_pc >= s && r->entry_pc <= s + n - 4) entry_inside = true;
    }
    return entry_inside ? 1 : 0;
}

// The whole-manifest rules applied once the file is read.
static bool manifest_records_valid(const OverlayManifestFunc* recs, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const OverlayManifestFunc& r = recs[i];
        if (r.nranges < 1) return false;
        // Masked addresses are compared, so a range written as 0xA0010000 can hold the entry
        // 0x80010000 in this test.
        const uint32_t entry = r.entry_pc & 0x1FFFFFFF;
        bool inside = false;
        for (int32_t k = 0; k < r.nranges; k++) {
            if (!range_in_ram(r.start[k], r.size[k])) return false;
            const uint32_t a = r.start[k] & 0x1FFFFFFF;
            // The first comparison keeps entry - a from wrapping when the entry lies below the
            // range.
            if (entry >= a && entry - a < r.size[k]) inside = true;
        }
        if (!inside) return false;
        // Refuses two records with the same entry. A record is compared with all those before it,
        // so the cost grows with the square of the count.
        for (int32_t j = 0; j < i; j++) {
            if ((recs[j].entry_pc & 0x1FFFFFFF) == entry) return false;
        }
    }
    return true;
}

// recs has n used records out of cap allocated; parse_manifest frees it or hands it to the caller.
// malformed is never cleared, so one bad line decides the result, while grow_failed also ends the
// reading.
struct ManifestParse {
    OverlayManifestFunc* recs = nullptr;
    int32_t n = 0, cap = 0;
    bool malformed = false, grow_failed = false, has_pair = false;
    uint64_t pair_id = 0;
    int32_t provenance = MANIFEST_PROVENANCE_NONE;
    bool provenance_seen = false;
};

static void parse_provenance(ManifestParse* mp, const char* line, size_t len) {
    if (len > 0 && line[len - 1] == '\r') len--;
    if (len < PROVENANCE_PREFIX_LEN || std::memcmp(line, kProvenancePrefix, PROVENANCE_PREFIX_LEN) != 0) return;
    int32_t value = MANIFEST_PROVENANCE_UNKNOWN;
    if (len == PROVENANCE_LINE_LEN && std::memcmp(line + len - 9, "hosted-v1", 9) == 0)
        value = MANIFEST_PROVENANCE_HOSTED;
    else if (len == PROVENANCE_LINE_LEN && std::memcmp(line + len - 9, "orphan-v1", 9) == 0)
        value = MANIFEST_PROVENANCE_ORPHAN;
    // A second line with the prefix makes the provenance unknown, even when it repeats the first
    // one's tag.
    mp->provenance = mp->provenance_seen ? MANIFEST_PROVENANCE_UNKNOWN : value;
    mp->provenance_seen = true;
}

static bool append_record(ManifestParse* mp) {
    if (mp->n == mp->cap) {
        const int32_t cap = mp->cap == 0 ? int32_t(MANIFEST_INITIAL_RECORDS) : mp->cap * 2;
        // The result goes to a local first: when realloc fails, recs still points at the old array
        // and parse_manifest can free it.
        void* grown = cap > mp->cap ? std::realloc(mp->recs, size_t(cap) * sizeof(OverlayManifestFunc)) : nullptr;
        if (grown == nullptr) return false;
        mp->recs = static_cast<OverlayManifestFunc*>(grown);
        mp->cap = cap;
    }
    // parse_record relies on nranges starting at 0 when it stores the first range.
    std::memset(&mp->recs[mp->n++], 0, sizeof(OverlayManifestFunc));
    return true;
}

static void parse_record(ManifestParse* mp, const char* s) {
    while (is_blank(*s)) s++;
    const char kind = *s;
    // The letter must stand alone: "Foo" is ignored as other text, while a bare "F" goes on and
    // fails for its missing fields.
    if ((kind != 'P' && kind != 'F' && kind != 'R') || (s[1] != '\0' && !is_blank(s[1]))) return;
    s++;
    uint64_t a = 0, b = 0;
    if (kind == 'P') {
        if (mp->has_pair || !read_hex_field(&s, 16, &a) || !only_blanks(s)) {
            mp->malformed = true;
            return;
        }
        mp->has_pair = true;
        mp->pair_id = a;
        return;
    }
    // A range before the first F has no record to join and is dropped without a check of its
    // fields.
    if (kind == 'R' && mp->n == 0) return;
    if (!read_hex_field(&s, 8, &a) || !read_hex_field(&s, 8, &b) || !only_blanks(s)) {
        mp->malformed = true;
        return;
    }
    if (kind == 'F') {
        if (!append_record(mp)) {
            mp->grow_failed = true;
            return;
        }
        OverlayManifestFunc& r = mp->recs[mp->n - 1];
        // Brings the entry to one form: 0x00010000, 0x80010000 and 0xA0010000 all become
        // 0x80010000.
        r.entry_pc = (uint32_t(a) & 0x1FFFFFFF) | 0x80000000u;
        r.crc = uint32_t(b);
        return;
    }
    OverlayManifestFunc& r = mp->recs[mp->n - 1];
    // The count is tested before the store, because a 17th range would write past the start and
    // size arrays.
    if (b == 0 || r.nranges >= int32_t(MANIFEST_MAX_RANGES)) {
        mp->malformed = true;
        return;
    }
    r.start[r.nranges] = uint32_t(a);
    r.size[r.nranges] = uint32_t(b);
    r.nranges++;
}

// One complete line (len bytes kept of total seen, possibly cut).
static void parse_line(ManifestParse* mp, char* line, size_t len, bool cut, bool bad_byte) {
    // parse_manifest keeps at most MANIFEST_LINE_CAP - 1 bytes, which leaves room for this zero.
    line[len] = '\0';
    size_t chars = 0;
    while (chars < len && line[chars] != '\r') chars++;
    // The limits hold for lines without a record too, so an overlong comment line also spoils the
    // file.
    if (cut || bad_byte || chars > MANIFEST_LINE_MAX_CHARS) {
        mp->malformed = true;
        return;
    }
    parse_provenance(mp, line, len);
    parse_record(mp, line);
}

OverlayManifestFunc* parse_manifest(const char* path, int32_t* count, uint64_t* pair_id, int32_t* has_pair,
                                    int32_t* provenance) {
    if (count) *count = 0;
    if (pair_id) *pair_id = 0;
    if (has_pair) *has_pair = 0;
    if (provenance) *provenance = 0;
    if (path == nullptr || count == nullptr) return nullptr;
    FILE* f = user_file_fopen(path);
    if (f == nullptr) return nullptr;

    ManifestParse mp;
    char line[MANIFEST_LINE_CAP];
    size_t len = 0;
    // pending marks bytes read since the last newline, so that a final line without one is still
    // parsed.
    bool cut = false, bad_byte = false, pending = false;
    for (int c; (c = std::fgetc(f)) != EOF && !mp.grow_failed;) {
        if (c == '\n') {
            parse_line(&mp, line, len, cut, bad_byte);
            len = 0;
            cut = bad_byte = pending = false;
            continue;
        }
        pending = true;
        // A zero byte would end the line early for the string-based parsers and hide the text
        // behind it.
        if (c == 0 || c >= 0x80) bad_byte = true;
        if (len < MANIFEST_LINE_CAP - 1)
            line[len++] = char(c);
        else
            cut = true;
    }
    if (pending && !mp.grow_failed) parse_line(&mp, line, len, cut, bad_byte);
    std::fclose(f);

    // mp.n > 0 has to come before the access to recs[mp.n - 1], since recs is null when no record
    // was read. The out values are filled only after this test and so stay zero on failure.
    const bool ok = !mp.grow_failed && !mp.malformed && mp.n > 0 && man_structurally_valid(&mp.recs[mp.n - 1]) &&
                    manifest_records_valid(mp.recs, mp.n);
    if (!ok) {
        std::free(mp.recs);
        return nullptr;
    }
    *count = mp.n;
    if (pair_id) *pair_id = mp.pair_id;
    if (has_pair) *has_pair = mp.has_pair ? 1 : 0;
    if (provenance) *provenance = mp.provenance;
    return mp.recs;
}

uint32_t overlay_ranges_crc(const uint32_t* starts, const uint32_t* sizes, int32_t count, int* ok) {
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t reg = 0xFFFFFFFFu;
    *ok = 0;
    if (ram == nullptr) return 0;
    for (int32_t i = 0; i < count; i++) {
        if (!range_in_ram(starts[i], sizes[i])) return 0;
        reg = crc32_update(reg, ram + (starts[i] & 0x1FFFFFFF), sizes[i]);
    }
    *ok = 1;
    // With count 0 the answer is 0 and *ok is 1, so only *ok tells a valid zero checksum from a
    // failure.
    return reg ^ 0xFFFFFFFFu;
}

static bool is_control_transfer(uint32_t w) {
    const uint32_t op = w >> 26, fn = w & 0x3F, rt = (w >> 16) & 0x1F;
    // Opcode 0 covers many register instructions; only functions 8 and 9 (JR and JALR) jump. For
    // example 0x03E00008, jr ra, has op 0 and fn 8.
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}

// Words no native function may contain: unknown REGIMM forms, coprocessor branches and the
// unused major opcodes 20 to 23.
static bool is_refused_word(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 0x1F, rs = (w >> 21) & 0x1F;
    if (op == 1) return !(rt == 0 || rt == 1 || rt == 16 || rt == 17);
    if (op >= 16 && op <= 19) return rs == 8;
    return op >= 20 && op <= 23;
}

static bool slot_word_ok(uint32_t w) {
    const uint32_t op = w >> 26, fn = w & 0x3F, rs = (w >> 21) & 0x1F;
    if (op == 0) return fn != 8 && fn != 9;
    if (op >= 8 && op <= 15) return true;
    if (op >= 16 && op <= 19) return rs != 8;
    // Opcodes 1 to 7 and 20 to 23 also get this far and are refused, which keeps jumps and
    // branches out of a slot. A nop, the all-zero word, has already passed the first test.
    return op >= 24;
}

static uint32_t ram_word(const uint8_t* ram, uint32_t a) {
    // Builds the word from bytes in little-endian order, whatever the host's byte order or
    // alignment rules. The caller must make sure that a + 3 is still inside RAM.
    return uint32_t(ram[a]) | uint32_t(ram[a + 1]) << 8 | uint32_t(ram[a + 2]) << 16 | uint32_t(ram[a + 3]) << 24;
}

int ranges_delay_slots_hashed(const uint32_t* starts, const uint32_t* sizes, int32_t count) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (count < 1 || count > int32_t(MANIFEST_MAX_RANGES) || ram == nullptr) return 0;
    // All ranges are checked before a word is read, because the slot search for one range looks at
    // the others too.
    for (int32_t i = 0; i < count; i++) {
        const uint32_t a = starts[i] & 0x1FFFFFFF;
        if ((starts[i] & 3) != 0 || (sizes[i] & 3) != 0 || sizes[i] < 4 || a >= GUEST_RAM_BYTES ||
            sizes[i] > GUEST_RAM_BYTES - a)
            return 0;
    }
    for (int32_t i = 0; i < count; i++) {
        const uint32_t lo = starts[i] & 0x1FFFFFFF;
        for (uint32_t a = lo; a < lo + sizes[i]; a += 4) {
            const uint32_t w = ram_word(ram, a);
            // Has to run before the transfer test: coprocessor branches and unknown REGIMM forms
            // are not transfers to is_control_transfer and would be skipped as ordinary words.
            if (is_refused_word(w)) return 0;
            if (!is_control_transfer(w)) continue;
            const uint32_t slot = a + 4;
            // A transfer in the last RAM word, 0x1FFFFC, has its slot at 0x200000, where ram_word
            // would read past RAM.
            if (slot > 0x1FFFFC) return 0;
            bool covered = false;
            for (int32_t k = 0; k < count && !covered; k++) {
                const uint32_t s = starts[k] & 0x1FFFFFFF;
                // The slot may lie in another range than its branch. With the range 0x80010000
                // size 8 and a jump at 0x10004, the slot 0x10008 is past the last word, so a
                // second range must hold it.
                covered = sizes[k] >= 4 && slot >= s && slot <= s + sizes[k] - 4;
            }
            if (!covered || !slot_word_ok(ram_word(ram, slot))) return 0;
        }
    }
    return 1;
}

int overlay_ranges_match_ram(const uint32_t* starts, const uint32_t* sizes, int32_t count, uint32_t crc,
                             uint32_t* crc_out) {
    int ok = 0;
    const uint32_t computed = overlay_ranges_crc(starts, sizes, count, &ok);
    if (crc_out) *crc_out = computed;
    // ok is needed besides the comparison: a range outside RAM gives a computed value of 0, which
    // would match a record whose crc is 0.
    return ok && computed == crc && ranges_delay_slots_hashed(starts, sizes, count);
}
