// Game-text translation tables: the TOML files of the translations directory, read into memory.
//
// A load empties every table and reads each "*.toml" file of the directory (not recursively, in
// name order, so a later file wins over an earlier one). "entry" rows translate strings passed to
// functions; "glyph_label", "vram_patch" and "msg_sep" rows are patches written into RAM or VRAM
// once their source is seen, and are read only when the language replaces text at all ("jp" and
// "off" keep the original text but still fill the string table, so captures show what is
// translated). Every number of a row is checked before it is kept: RAM ranges lie inside RAM
// without wrapping, VRAM rectangles inside VRAM. A file that cannot be read or parsed, a row that
// is refused and a file with no rows at all each get one line naming the file and the reason;
// one summary line tells what was kept.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <toml.hpp>

#include "base/diag_hooks.h"
#include "base/env_switch.h"
#include "mods/mod_manifest_keys.h"
#include "mods/text_xlate.h"
#include "mods/text_xlate_state.h"

namespace text_xlate {

std::mutex g_mtx;
std::string g_lang = "en";
std::string g_dir;
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::atomic<int> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0};
std::atomic<int> g_vram_patch_n{0};
std::atomic<bool> g_apply_armed{false};
std::atomic<bool> g_capture_on{false};

void xlate_publish_entry_interest(void) {
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_XLATE, g_capture_on.load() || g_apply_armed.load());
}

uint64_t xlate_key(const uint8_t* bytes, size_t length) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < length; i++) {
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::vector<uint8_t> hex_to_bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(uint8_t(hi << 4 | lo));
    }
    return out;
}

std::vector<uint16_t> hex_to_halfwords(const std::string& hex) {
    const std::vector<uint8_t> bytes = hex_to_bytes(hex);
    if (bytes.empty() || bytes.size() % 2 != 0) return {};
    std::vector<uint16_t> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); i++) out[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return out;
}

/* Reading one row. A key of the wrong type counts as missing. */

static const toml::value* row_key(const toml::value& row, const std::string& key) {
    const toml::table& t = row.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

static std::string row_text(const toml::value& row, const std::string& key) {
    const toml::value* v = row_key(row, key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

static bool row_has_integer(const toml::value& row, const std::string& key) {
    const toml::value* v = row_key(row, key);
    return v && v->is_integer();
}

// A present integer must be a 32-bit value; an absent key (or another type) gives the fallback.
static bool row_u32(const toml::value& row, const std::string& key, uint32_t fallback, uint32_t* out,
                    std::string* why) {
    const toml::value* v = row_key(row, key);
    if (!v || !v->is_integer()) {
        *out = fallback;
        return true;
    }
    const int64_t value = v->as_integer();
    if (value < 0 || value > int64_t(0xFFFFFFFF)) {
        *why = key + " " + std::to_string(value) + " is not a 32-bit value";
        return false;
    }
    *out = uint32_t(value);
    return true;
}

static std::string hex32(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

// Why [address, address + length) is not a RAM range a row may name, or empty when it is.
static std::string ram_range_refusal(const char* key, uint32_t address, uint64_t length) {
    if (guest_ram_span(address, length)) return {};
    if (!guest_in_ram(address))
        return std::string(key) + " " + hex32(address) +
               " is not in RAM (0x80000000..0x801FFFFF, or the same 2 MiB at 0x00000000 or 0xA0000000)";
    return std::string(key) + " " + hex32(address) + " and its " + std::to_string(length) +
           " bytes run past the end of RAM";
}

// The translation in the language's own key, or in "en" when the row has no such key at all.
static std::string row_translation(const toml::value& row, const std::string& lang, const char* suffix) {
    if (row_key(row, lang + suffix)) return row_text(row, lang + suffix);
    return row_text(row, std::string("en") + suffix);
}

static uint8_t term_from_text(const std::string& t) {
    if (t == "ffff" || t == "FFFF") return TERM_FFFF;
    if (t == "none") return TERM_NONE;
    return TERM_NUL;
}

// The tables of the array under key; anything else in it (or under it) is skipped.
template <typename Fn>
static void for_each_row(const toml::value& doc, const char* key, Fn fn) {
    if (!doc.is_table()) return;
    const toml::value* arr = row_key(doc, key);
    if (!arr || !arr->is_array()) return;
    for (const toml::value& row : arr->as_array())
        if (row.is_table()) fn(row);
}

struct LoadCounts {
    size_t entries = 0;
    size_t files = 0;
};

// What one file's rows came to: how many were refused, and the first reason.
struct FileRows {
    size_t seen = 0;
    size_t refused = 0;
    std::string first;
};

// A row with no text in the language loaded belongs to another language: skipped, not refused.
static const char kOtherLanguage[] = "\x01";

static void refuse_row(FileRows* rows, const char* kind, size_t index, const std::string& why) {
    if (rows->refused++ == 0) rows->first = std::string(kind) + " " + std::to_string(index) + ": " + why;
}

static std::string read_entry(const toml::value& row, LoadCounts* counts) {
    const std::vector<uint8_t> src = hex_to_bytes(row_text(row, "src_hex"));
    const std::string text = row_translation(row, g_lang, "");
    if (src.empty()) return "src_hex is missing or not pairs of hex digits";
    if (text.empty()) return kOtherLanguage;
    uint32_t ram_addr = 0;
    std::string why;
    if (!row_u32(row, "ram_addr", 0, &ram_addr, &why)) return why;
    if (ram_addr != 0 && !(why = ram_range_refusal("ram_addr", ram_addr, src.size())).empty()) return why;
    const toml::value* term_value = row_key(row, "term");
    const uint8_t term = term_value && term_value->is_string() ? term_from_text(row_text(row, "term")) : uint8_t(TERM_NUL);
    g_table[xlate_key(src.data(), src.size())] = TableEntry{text, term};
    counts->entries++;
    if (ram_addr != 0) g_msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
    return {};
}

static std::string read_glyph_label(const toml::value& row) {
    if (!row_has_integer(row, "addr")) return "addr is missing";
    std::vector<uint8_t> src = hex_to_bytes(row_text(row, "src_hex"));
    const std::string text = row_translation(row, g_lang, "");
    if (src.empty()) return "src_hex is missing or not pairs of hex digits";
    if (text.empty()) return kOtherLanguage;
    uint32_t addr = 0, width = 0;
    std::string why;
    if (!row_u32(row, "addr", 0, &addr, &why) || !row_u32(row, "width", uint32_t(src.size()), &width, &why)) return why;
    if (addr == 0) return "addr 0 names no label";
    if (width < src.size())
        return "width " + std::to_string(width) + " is shorter than src_hex's " + std::to_string(src.size()) + " bytes";
    if (!(why = ram_range_refusal("addr", addr, width)).empty()) return why;
    g_glyph_labels.push_back(GlyphLabel{addr, width, std::move(src), text, false});
    return {};
}

static std::string read_vram_patch(const toml::value& row) {
    uint32_t x = 0, y = 0, w = 0, h = 0;
    std::string why;
    if (!row_key(row, "x") || !row_key(row, "y")) return "x or y is missing";
    if (!row_u32(row, "x", 0, &x, &why) || !row_u32(row, "y", 0, &y, &why) || !row_u32(row, "w", 0, &w, &why) ||
        !row_u32(row, "h", 0, &h, &why))
        return why;
    if (w < 1 || h < 1) return "w and h must be 1 or more";
    if (uint64_t(x) + w > VRAM_WIDTH)
        return "x " + std::to_string(x) + " + w " + std::to_string(w) + " runs past VRAM's width 1024";
    if (uint64_t(y) + h > VRAM_HEIGHT)
        return "y " + std::to_string(y) + " + h " + std::to_string(h) + " runs past VRAM's height 512";
    const std::string translated = row_translation(row, g_lang, "_hex");
    if (translated.empty()) return kOtherLanguage;
    std::vector<uint16_t> src = hex_to_halfwords(row_text(row, "src_hex"));
    std::vector<uint16_t> pixels = hex_to_halfwords(translated);
    const size_t area = size_t(w) * h;
    if (src.size() != area || pixels.size() != area)
        return "src_hex and " + g_lang + "_hex must hold w*h = " + std::to_string(area) + " pixels each";
    g_vram_patches.push_back(
        VramPatch{int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(pixels), 0});
    return {};
}

static std::string read_msg_sep(const toml::value& row) {
    if (!row_has_integer(row, "addr")) return "addr is missing";
    uint32_t addr = 0;
    std::string why;
    if (!row_u32(row, "addr", 0, &addr, &why)) return why;
    if (addr == 0) return "addr 0 names no separator";
    if (!(why = ram_range_refusal("addr", addr, 2)).empty()) return why;
    g_msg_seps.push_back(NulSep{addr, false});
    return {};
}

// A reader's message on one line: the TOML library's runs over several, its first saying what
// and a later one " 12 | text" where; that line number is kept.
static std::string one_line(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == '.' || line.back() == ' ')) line.pop_back();
    for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        size_t p = at + 1;
        while (p < text.size() && text[p] == ' ') p++;
        const size_t digits = p;
        while (p < text.size() && text[p] >= '0' && text[p] <= '9') p++;
        if (p > digits && text.compare(p, 2, " |") == 0) return line + " (line " + text.substr(digits, p - digits) + ")";
    }
    return line;
}


static void read_table_file(const std::filesystem::path& path, bool replace_off, LoadCounts* counts) {
    toml::value doc;
    try {
        doc = KrovanethV4::parse_store_toml(path);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[xlate] %s: %s; file skipped\n", path.c_str(), one_line(e.what()).c_str());
        return;
    }
    counts->files++;
    FileRows rows;
    auto each = [&](const char* kind, auto read) {
        size_t index = 0;
        for_each_row(doc, kind, [&](const toml::value& row) {
            rows.seen++;
            const std::string why = read(row);
            if (!why.empty() && why != kOtherLanguage) refuse_row(&rows, kind, index + 1, why);
            index++;
        });
    };
    each("entry", [&](const toml::value& row) { return read_entry(row, counts); });
    if (!replace_off) {
        each("glyph_label", read_glyph_label);
        each("vram_patch", read_vram_patch);
        each("msg_sep", read_msg_sep);
    }
    if (rows.refused)
        std::fprintf(stderr, "[xlate] %s: %zu row(s) skipped, the first: %s\n", path.c_str(), rows.refused,
                     rows.first.c_str());
    else if (rows.seen == 0)
        std::fprintf(stderr, "[xlate] %s: no [[entry]], [[glyph_label]], [[vram_patch]] or [[msg_sep]] rows\n",
                     path.c_str());
}

// Everything named "*.toml" exactly, in name order; what is not a regular file (a folder, a pipe,
// a device) is refused by the reader with a line, not left out in silence.
static std::vector<std::filesystem::path> table_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".toml") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

void load_tables_locked(void) {
    g_table.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = 0;
    g_vram_patch_n = 0;
    for (auto& [key, rec] : g_inv) rec.xl = false;

    std::error_code ec;
    if (g_dir.empty() || !std::filesystem::exists(g_dir, ec)) {
        g_apply_armed.store(false);
        xlate_publish_entry_interest();
        return;
    }
    const bool replace_off = g_lang.empty() || g_lang == "jp" || g_lang == "off";
    LoadCounts counts;
    for (const std::filesystem::path& file : table_files(g_dir)) {
        try {
            read_table_file(file, replace_off, &counts);
        } catch (const std::exception& e) {
            // A row whose shape the reader did not expect: the rest of that file is skipped.
            std::fprintf(stderr, "[xlate] %s: %s; the rest of the file skipped\n", file.c_str(),
                         one_line(e.what()).c_str());
        }
    }
    g_glyph_pending = int(g_glyph_labels.size());
    g_vram_patch_n = int(g_vram_patches.size());
    g_msg_inplace_pending = int(g_msg_inplace.size());
    g_msg_sep_pending = int(g_msg_seps.size());
    const bool any = !g_table.empty() || !g_glyph_labels.empty() || !g_vram_patches.empty() ||
                     !g_msg_inplace.empty() || !g_msg_seps.empty();
    g_apply_armed.store(!replace_off && any);
    xlate_publish_entry_interest();
    for (auto& [key, rec] : g_inv) rec.xl = g_table.count(key) != 0;
    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu "
                 "file(s) in %s (lang=%s apply=%s)\n",
                 counts.entries, g_glyph_labels.size(), g_vram_patches.size(), g_msg_inplace.size(), counts.files,
                 g_dir.c_str(), g_lang.c_str(), g_apply_armed.load() ? "on" : "off");
}

// PSX_LANG when set and not empty, else null.
static const char* language_from_env(void) {
    const char* env = env_text(EnvSwitchId::PSX_LANG);
    return env && *env ? env : nullptr;
}

}  // namespace text_xlate

using namespace text_xlate;

int text_xlate_init(const char* directory, const char* default_language) {
    if (const char* env = language_from_env())
        g_lang = env;
    else if (default_language && *default_language)
        g_lang = default_language;
    if (directory && *directory) g_dir = (std::filesystem::path(directory) / "translations").string();
    if (const char* capture = env_text(EnvSwitchId::PSX_XLATE_CAPTURE)) {
        if (capture[0] == '0') g_capture_on.store(false);
        if (capture[0] == '1') g_capture_on.store(true);
    }
    xlate_publish_entry_interest();
    std::lock_guard<std::mutex> lock(g_mtx);
    load_tables_locked();
    return 0;
}

int text_xlate_set_language(const char* code) {
    const char* env = language_from_env();
    const std::string lang = env ? env : code ? code : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    if (lang == g_lang) return 0;
    g_lang = lang;
    load_tables_locked();
    return 0;
}
