// Game-text translation tables: the TOML files of the translations directory, read into memory.
//
// A load empties every table and reads each "*.toml" file of the directory (not recursively, in
// name order, so a later file wins over an earlier one). "entry" rows translate strings passed to
// functions; "glyph_label", "vram_patch" and "msg_sep" rows are patches written into RAM or VRAM
// once their source is seen, and are read only when the language replaces text at all ("jp" and
// "off" keep the original text but still fill the string table, so captures show what is
// translated). Loading is silent about bad files and rows; one summary line tells what was kept.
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

// TOML integers are cut to their low 32 bits.
static uint32_t row_u32(const toml::value& row, const std::string& key, uint32_t fallback) {
    const toml::value* v = row_key(row, key);
    return v && v->is_integer() ? uint32_t(uint64_t(v->as_integer())) : fallback;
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

static void read_entry(const toml::value& row, LoadCounts* counts) {
    const std::vector<uint8_t> src = hex_to_bytes(row_text(row, "src_hex"));
    const std::string text = row_translation(row, g_lang, "");
    if (src.empty() || text.empty()) return;
    const toml::value* term_value = row_key(row, "term");
    const uint8_t term = term_value && term_value->is_string() ? term_from_text(row_text(row, "term")) : uint8_t(TERM_NUL);
    g_table[xlate_key(src.data(), src.size())] = TableEntry{text, term};
    counts->entries++;
    const uint32_t ram_addr = row_u32(row, "ram_addr", 0);
    if (ram_addr != 0) g_msg_inplace.push_back(MsgInplace{ram_addr, src, text, term, false});
}

static void read_glyph_label(const toml::value& row) {
    if (!row_has_integer(row, "addr")) return;
    const uint32_t addr = row_u32(row, "addr", 0);
    std::vector<uint8_t> src = hex_to_bytes(row_text(row, "src_hex"));
    const std::string text = row_translation(row, g_lang, "");
    const uint32_t width = row_u32(row, "width", uint32_t(src.size()));
    if (src.empty() || text.empty() || addr == 0 || width == 0 || width < src.size()) return;
    g_glyph_labels.push_back(GlyphLabel{addr, width, std::move(src), text, false});
}

static void read_vram_patch(const toml::value& row) {
    const int64_t x = int32_t(row_u32(row, "x", uint32_t(-1))), y = int32_t(row_u32(row, "y", uint32_t(-1)));
    const int64_t w = int32_t(row_u32(row, "w", 0)), h = int32_t(row_u32(row, "h", 0));
    if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > VRAM_WIDTH || y + h > VRAM_HEIGHT) return;
    std::vector<uint16_t> src = hex_to_halfwords(row_text(row, "src_hex"));
    std::vector<uint16_t> pixels = hex_to_halfwords(row_translation(row, g_lang, "_hex"));
    const size_t area = size_t(w * h);
    if (src.size() != area || pixels.size() != area) return;
    g_vram_patches.push_back(
        VramPatch{int32_t(x), int32_t(y), int32_t(w), int32_t(h), std::move(src), std::move(pixels), 0});
}

static void read_msg_sep(const toml::value& row) {
    if (!row_has_integer(row, "addr")) return;
    const uint32_t addr = row_u32(row, "addr", 0);
    if (addr != 0) g_msg_seps.push_back(NulSep{addr, false});
}

static void read_table_file(const std::filesystem::path& path, bool replace_off, LoadCounts* counts) {
    toml::value doc;
    try {
        doc = KrovanethV4::parse_store_toml(path);
    } catch (const std::exception&) {
        return;  // not TOML (or unreadable): skipped, not counted
    }
    counts->files++;
    for_each_row(doc, "entry", [&](const toml::value& row) { read_entry(row, counts); });
    if (replace_off) return;
    for_each_row(doc, "glyph_label", read_glyph_label);
    for_each_row(doc, "vram_patch", read_vram_patch);
    for_each_row(doc, "msg_sep", read_msg_sep);
}

// Regular files (links followed) named "*.toml" exactly, in name order.
static std::vector<std::filesystem::path> table_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind_ec;
        if (it->path().extension() == ".toml" && std::filesystem::is_regular_file(it->path(), kind_ec))
            files.push_back(it->path());
    }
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
        } catch (const std::exception&) {
            // A row whose shape the reader did not expect: the rest of that file is skipped.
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
