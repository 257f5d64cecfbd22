// Game-text translation diagnostics: the JSON answers of the debug command "xlate".
//
// Every answer is built under the translation lock into the caller's buffer. Output that does not
// fit is cut, and the result still counts the whole answer; lists stop adding items early enough
// that their closing bracket still fits. Texts that come from users (the language, a label's
// translation) are JSON-escaped so that every answer parses.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "mods/text_xlate.h"
#include "mods/text_xlate_state.h"

namespace text_xlate {

namespace {

// An answer being written: pos counts every character produced, stored or not.
struct JsonOut {
    char* buf;
    long size;
    long pos;
};

// The format attribute has the compiler check each call's arguments against its format string,
// which matters here because the calls mix %zu, %llu and %d.
void out_printf(JsonOut* o, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

void out_printf(JsonOut* o, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // Once pos reaches size, room is 0 and vsnprintf gets a null buffer, so it only counts. This
    // also keeps buf + pos from being formed past the buffer.
    const long room = o->pos < o->size ? o->size - o->pos : 0;
    const int n = std::vsnprintf(room > 0 ? o->buf + o->pos : nullptr, size_t(room), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not what it stored. With size 10 and pos 8, five
    // characters store one plus the terminating zero, and pos becomes 13; later calls then store
    // nothing but go on counting.
    if (n > 0) o->pos += n;
}

// Text as the inside of a JSON string: quote, backslash and control characters escaped.
std::string json_escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Compared unsigned, because where char is signed a UTF-8 byte such as 0xE3 would be
        // negative and fall into the control range. Bytes from 0x80 up pass through unchanged.
        const uint8_t b = uint8_t(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (b < 0x20 || b == 0x7F) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", b);
            out += esc;
        } else {
            out += c;
        }
    }
    return out;
}

const char* yes_no(bool b) { return b ? "true" : "false"; }

void write_stats(JsonOut* o) {
    size_t glyph_patched = 0, msg_patched = 0;
    uint64_t vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched;
    for (const MsgInplace& m : g_msg_inplace) msg_patched += m.patched;
    for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
    // The escaped language is a temporary string; it lives until this whole call ends, so its
    // c_str() stays valid while formatting.
    out_printf(o,
               "{\"lang\":\"%s\",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,"
               "\"calls\":%llu,\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,"
               "\"vram_patches\":%zu,\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,"
               "\"msg_inplace_pending\":%d}",
               json_escaped(g_lang).c_str(), yes_no(g_apply_armed.load()), yes_no(g_capture_on.load()),
               g_table.size(), g_inv.size(), (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(),
               g_glyph_labels.size(), glyph_patched, g_glyph_pending.load(), g_vram_patches.size(),
               (unsigned long long)vram_applied, g_msg_inplace.size(), msg_patched, g_msg_inplace_pending.load());
}

void write_vpatch(JsonOut* o) {
    // This command also acts: with force set the zero rectangle is ignored and each patch whose
    // source pixels are in VRAM is written. It runs before the listing, so the applied counts
    // below include this round. With replacement off nothing is written.
    const int now = g_apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    out_printf(o, "{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
        // An item needs well under 159 characters, so one begun here fits whole with the closing
        // brackets. With size 1000 the list ends once pos reaches 841; a size of 159 or less lists
        // no patch.
        if (o->pos >= o->size - 159) break;
        out_printf(o, "%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w,
                   p.h, (unsigned long long)p.applied);
        first = false;
    }
    out_printf(o, "]}");
}

void write_glyphs(JsonOut* o) {
    out_printf(o, "[");
    bool first = true;
    for (const GlyphLabel& g : g_glyph_labels) {
        if (o->pos >= o->size - 255) break;
        out_printf(o, "%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"%s\"}", first ? "" : ",", g.addr,
                   g.width, yes_no(g.patched), json_escaped(g.text).c_str());
        first = false;
    }
    out_printf(o, "]");
}

void write_captures(JsonOut* o, bool untranslated_only) {
    out_printf(o, "[");
    bool first = true;
    for (const auto& [key, r] : g_inv) {
        if (untranslated_only && r.xl) continue;
        // The 96 bytes a record can hold give at most 192 hex digits, and the other fields stay
        // below 160 characters, so 511 leaves room for a whole record and the bracket.
        if (o->pos >= o->size - 511) break;
        out_printf(o,
                   "%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,"
                   "\"count\":%llu,\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                   first ? "" : ",", (unsigned long long)key, r.addr, r.pc, r.ra, unsigned(r.len),
                   (unsigned long long)r.count, r.term == TERM_FFFF ? "ffff" : "nul", yes_no(r.xl));
        // Only the stored bytes are shown; when stored is below len, hex gives just the start of
        // the string.
        for (uint32_t i = 0; i < r.stored && o->pos < o->size - 4; i++) out_printf(o, "%02x", r.bytes[i]);
        out_printf(o, "\"}");
        first = false;
    }
    out_printf(o, "]");
}

}  // namespace

}  // namespace text_xlate

using namespace text_xlate;

int text_xlate_debug_json(const char* command, char* buf, long size) {
    // Even an empty answer needs one byte for its terminating zero, so a null buffer cannot be
    // used to ask for the length.
    if (buf == nullptr || size < 1) return 0;
    const std::string cmd = command ? command : "stats";
    JsonOut o{buf, size, 0};
    buf[0] = '\0';
    // Held for the whole answer: the writers walk the shared tables, which a reload would
    // otherwise empty under them, and the VRAM patch call expects the lock to be held.
    std::lock_guard<std::mutex> lock(g_mtx);
    if (cmd == "reload") {
        // The tables are rebuilt from the files, so patches already written start again as
        // unpatched. The files are read under the lock, and patch passes wait meanwhile.
        load_tables_locked();
        out_printf(&o, "{\"reloaded\":true,\"entries\":%zu}", g_table.size());
    } else if (cmd == "stats") {
        write_stats(&o);
    } else if (cmd == "vpatch") {
        write_vpatch(&o);
    } else if (cmd == "glyph") {
        write_glyphs(&o);
    } else {
        write_captures(&o, cmd == "todo");
    }
    return int(o.pos);
}

void text_xlate_reset_for_test(void) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_lang = "en";
    g_dir.clear();
    g_inv.clear();
    // The directory must be cleared first: with it empty the load only empties the tables and
    // disarms replacement, instead of reading the files again.
    load_tables_locked();
    g_capture_on.store(false);
    // The load above has already published, but with the old capture flag; without this second
    // call the interpreter could go on reporting function entries for a capture that is now off.
    xlate_publish_entry_interest();
    g_calls.store(0);
    g_hits.store(0);
    for (uint32_t& b : g_scratch_ring) b = 0;
    g_scratch_pos.store(0);
}
