// Reads [widescreen], [widescreen.cull] (with its keep, angle and aspect-cone sites),
// [[widescreen.signed_x_bound]], [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome] in
// a fixed order; the first failure ends the load. Site lists keep file order, and within one list
// no two sites may share a physical address (KUSEG, KSEG0 and KSEG1 aliases are one site).
#include "config/widescreen_table.h"

#include <fmt/format.h>

#include <set>
#include <stdexcept>
#include <string>

#include "config/toml_fields.h"

namespace KrovanethV4 {
namespace {

// Throws and never returns, so the code after a failed check may rely on the condition it tested.
// Nothing in these readers catches the exception, so it ends the whole load.
[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// Drops the top three address bits, which only select the segment: 0x80010000 and 0xA0010000 both
// become 0x00010000.
uint32_t physical(uint32_t address) { return address & 0x1FFFFFFFu; }
// The major opcode is the top six bits of a MIPS instruction: 0x3C028001 >> 26 is 15, which is
// LUI.
uint32_t opcode(uint32_t word) { return word >> 26; }
// Tells instructions apart only when the opcode is 0; in other formats these bits belong to an
// immediate or a jump target.
uint32_t funct(uint32_t word) { return word & 0x3F; }

// The table's own values and where it is, for the messages.
struct Reader {
    // Both references are borrowed, so the parsed document and the file name must outlive the
    // reader. Sub-table readers are built as temporaries that last just for the call they are
    // passed to.
    const toml::value& table;
    const std::string& file;
    // Ends with a dot, so that prefix + key gives the full dotted name of a field.
    std::string prefix;  // "widescreen." + the dotted path of this table

    bool has(const char* key) const { return toml_has(table, key); }
    uint32_t hex(const char* key) const { return read_hex_field(table, key, prefix + key); }
    // The fallback stands in for an absent key only; a key that is present still goes through the
    // hex reader.
    uint32_t hex_or(const char* key, uint32_t fallback) const { return has(key) ? hex(key) : fallback; }
    std::vector<uint32_t> hex_list(const char* key) const { return read_hex_list(table, key, prefix + key); }
    // An absent key leaves *out untouched, so the default already in the config survives. A value
    // that is not a boolean makes toml::find throw instead of being skipped.
    bool flag(const char* key, bool* out) const {
        if (!has(key)) return false;
        *out = toml::find<bool>(table, key);
        return true;
    }
    // Throws when the key is missing or is not an integer, so callers test has() first unless the
    // key is required. The result stays 64 bits wide so that ranges can be checked before
    // narrowing.
    int64_t integer(const char* key) const { return toml::find<int64_t>(table, key); }
    // A missing key or a value of another type gives the fallback.
    int64_t lenient_integer(const char* key, int64_t fallback) const {
        if (!has(key)) return fallback;
        const toml::value& v = toml::find(table, key);
        // A float or a string counts as absent here: 8.0 gives the fallback, not 8. Callers
        // range-check the result, so a fallback outside the range is rejected like a written
        // value.
        return v.is_integer() ? v.as_integer() : fallback;
    }
};

// Remembers the physical addresses of one site list.
struct SeenAddresses {
    std::set<uint32_t> seen;
    // Returns false when the address is already held, also under another segment: after
    // 0x80010000, adding 0xA0010000 fails.
    bool add(uint32_t address) { return seen.insert(physical(address)).second; }
};

// Reads the scalar keys of [widescreen] itself and checks those that depend on each other. Fields
// are stored as they are read, so a throw leaves the earlier ones set in the config.
void read_top_keys(const Reader& w, GameConfig* c) {
    if (w.has("sprite_tag_funcs")) c->sprite_tag_funcs = w.hex_list("sprite_tag_funcs");
    // Unlike the flags below, this field is written even when the key is absent. Zero then means
    // no anchor, which is accepted only while the function list is empty.
    c->sprite_anchor_addr = w.hex_or("sprite_anchor_addr", 0);
    if (!c->sprite_tag_funcs.empty() && c->sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", w.file));
    w.flag("hud_sprt_squash", &c->hud_sprt_squash);
    w.flag("auto_ui_squash", &c->auto_ui_squash);
    w.flag("full_2d", &c->full_2d);
    w.flag("gte_game_mode", &c->gte_game_mode);
    w.flag("precise_nclip", &c->precise_nclip);
    // The two presence tests differ exactly when one key is given without the other; both or
    // neither pass.
    if (w.has("gameplay_state_addr") != w.has("gameplay_state_values"))
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together",
                         w.file));
    if (w.has("gameplay_state_addr")) {
        c->gameplay_state_addr = w.hex("gameplay_state_addr");
        c->gameplay_state_values = w.hex_list("gameplay_state_values");
        // Writing the key with an empty list is an error, not a way to switch the state check off;
        // leaving both keys out does that.
        if (c->gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", w.file));
    }
    w.flag("native_wide", &c->native_wide);
    w.flag("nw_hud_corners", &c->nw_hud_corners);
    if (w.has("nw_left_hud_packet_lo") != w.has("nw_left_hud_packet_hi"))
        fail(fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together",
                         w.file));
    if (w.has("nw_left_hud_packet_lo")) {
        c->nw_left_hud_packet_lo = w.hex("nw_left_hud_packet_lo");
        c->nw_left_hud_packet_hi = w.hex("nw_left_hud_packet_hi");
        // Equal bounds fail too, since the low end must be strictly below the high end.
        if (c->nw_left_hud_packet_lo >= c->nw_left_hud_packet_hi)
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", w.file));
    }
    w.flag("nw_backdrop", &c->nw_backdrop);
    w.flag("clear_reveal", &c->clear_reveal);
    w.flag("nw_flat_backdrop", &c->nw_flat_backdrop);
    w.flag("nw_phase_backdrop", &c->nw_phase_backdrop);
    w.flag("nw_textured_edges", &c->nw_textured_edges);
    if (w.has("nw_textured_edge_scale")) {
        const int64_t scale = w.integer("nw_textured_edge_scale");
        // Zero is allowed as a special value outside the range, so 0, 100 and 400 pass while 50
        // and 401 fail. The test runs on the 64-bit value, before the cast could wrap a huge
        // number into range.
        if (scale != 0 && (scale < 100 || scale > 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", w.file));
        c->nw_textured_edge_scale = int32_t(scale);
    }
    w.flag("nw_full_mirror", &c->nw_full_mirror);
}

void read_signed_x_bounds(const Reader& w, GameConfig* c) {
    if (!w.has("signed_x_bound")) return;
    SeenAddresses seen;
    for (const toml::value& entry : toml::find(w.table, "signed_x_bound").as_array()) {
        const Reader e{entry, w.file, "widescreen.signed_x_bound."};
        // The braces fill the site in order, so its first two members must stay address and
        // expected.
        WidescreenSignedBoundSite site{e.hex("address"), e.hex("expected")};
        if (opcode(site.expected) != 15) fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI", w.file));
        if (!seen.add(site.address))
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", w.file, site.address));
        // Reached only after the opcode and duplicate checks, so the list never receives a
        // rejected site.
        c->signed_x_bounds.push_back(site);
    }
}

void read_keep_sites(const Reader& cull, GameConfig* c) {
    SeenAddresses seen;
    for (const toml::value& entry : toml::find(cull.table, "keep").as_array()) {
        const Reader e{entry, cull.file, "widescreen.cull.keep."};
        WidescreenCullKeepSite site;
        site.address = e.hex("address");
        site.expected = e.hex("expected");
        const int64_t result = e.integer("result");
        const uint32_t op = opcode(site.expected);
        // SLT and SLTU share opcode 0 and differ in the function field: 0x0043102A has opcode 0
        // and funct 0x2A, so it is SLT. The opcode must be tested as well, because the low bits of
        // an immediate instruction can hold 0x2A by chance.
        const bool slt = op == 0 && (funct(site.expected) == 0x2A || funct(site.expected) == 0x2B);
        // Opcodes 10 and 11 are SLTI and SLTIU; 0x28420140 >> 26 is 10.
        if (!slt && op != 10 && op != 11)
            fail(fmt::format("{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU", cull.file));
        // A set-less-than instruction can only produce 0 or 1, so a forced result has to be one of
        // them.
        if (result != 0 && result != 1) fail(fmt::format("{}: [[widescreen.cull.keep]] result must be 0 or 1", cull.file));
        site.result = int32_t(result);
        if (!seen.add(site.address))
            fail(fmt::format("{}: duplicate [[widescreen.cull.keep]] address 0x{:08X}", cull.file, site.address));
        c->cull_keep_sites.push_back(site);
    }
}

void read_angle_sites(const Reader& cull, GameConfig* c) {
    SeenAddresses seen;
    for (const toml::value& entry : toml::find(cull.table, "angle").as_array()) {
        const Reader e{entry, cull.file, "widescreen.cull.angle."};
        WidescreenAngleSite site{e.hex("address"), e.hex("expected")};
        // For 0x24020155 this gives op 9 (ADDIU), rs 0 and imm 0x155 = 341, which passes. With rs
        // zero the instruction loads a plain constant. The immediate is taken unsigned, so a
        // negative one such as 0xFFFF reads as 65535 and fails the upper bound.
        const uint32_t op = opcode(site.expected), rs = (site.expected >> 21) & 31, imm = site.expected & 0xFFFF;
        if ((op != 8 && op != 9) || rs != 0 || imm < 1 || imm > 1023)
            fail(fmt::format("{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]",
                             cull.file));
        // MIPS instructions are four bytes long and aligned to four, so any other address cannot
        // be the start of one.
        if (site.address % 4 != 0)
            fail(fmt::format("{}: cull-angle address 0x{:08X} is not instruction-aligned", cull.file, site.address));
        if (!seen.add(site.address))
            fail(fmt::format("{}: duplicate cull-angle address 0x{:08X}", cull.file, site.address));
        c->cull_angle_sites.push_back(site);
    }
}

// Reads the shared values first, then the three queues, then the sites. The order matters: the
// queue checks need the reserve, and each site falls back to the registers read here.
void read_aspect_cone(const Reader& cone, GameConfig* c) {
    const std::string& file = cone.file;
    // Does not return, because fail throws; the checks below need no return after calling it.
    auto cone_fail = [&](const std::string& what) {
        fail(fmt::format("{}: [widescreen.cull.aspect_cone] {}", file, what));
    };
    c->aspect_cone_forward_addr = cone.hex("forward_addr");
    const int64_t type_offset = cone.integer("object_type_offset");
    // The order is object, x, z, y, with z before y. The per-site key and field arrays below index
    // into this array, so all of them must keep the same order.
    const int64_t regs[4] = {cone.integer("object_reg"), cone.integer("x_reg"), cone.integer("z_reg"),
                             cone.integer("y_reg")};
    const int64_t hysteresis = cone.lenient_integer("hysteresis_pixels", 0);
    const int64_t reserve = cone.lenient_integer("queue_reserve", 0);
    // The range checks come before the narrowing casts, so an oversized value is reported and not
    // cut down to a valid one.
    if (type_offset < 0 || type_offset > 65535) cone_fail("object_type_offset must be in [0, 65535]");
    for (int64_t r : regs)
        if (r < 0 || r > 31) cone_fail("register indices must be in [0, 31]");
    if (hysteresis < 0 || hysteresis > 256 || reserve < 0 || reserve > 256)
        cone_fail("hysteresis_pixels and queue_reserve must be in [0, 256]");
    if (c->aspect_cone_forward_addr & 1) cone_fail("forward_addr must be halfword-aligned");
    c->aspect_cone_object_type_offset = int32_t(type_offset);
    c->aspect_cone_object_reg = int32_t(regs[0]);
    c->aspect_cone_x_reg = int32_t(regs[1]);
    c->aspect_cone_z_reg = int32_t(regs[2]);
    c->aspect_cone_y_reg = int32_t(regs[3]);
    c->aspect_cone_hysteresis_pixels = int32_t(hysteresis);
    c->aspect_cone_queue_reserve = int32_t(reserve);

    // Returns a reference into the parsed document, not a copy, and guarantees exactly three
    // elements, so the loops below can index 0 to 2 without further checks.
    auto three = [&](const char* key) -> const toml::array& {
        const toml::array& values = toml::find(cone.table, key).as_array();
        if (values.size() != 3) cone_fail(fmt::format("{} must contain exactly three values", key));
        return values;
    };
    const toml::array& counts = three("queue_count_addrs");
    for (int q = 0; q < 3; ++q)
        c->aspect_cone_queue_count_addrs[q] =
            uint32_t(parse_hex(counts[q].as_string().str, cone.prefix + "queue_count_addrs"));
    const toml::array& capacities = three("queue_capacities");
    for (int q = 0; q < 3; ++q) {
        const int64_t capacity = capacities[q].as_integer();
        if (capacity < 0) cone_fail("queue_capacities values must be non-negative");
        // Clamping to 32768 keeps an oversized value just outside the limit tested below. A plain
        // cast could wrap it into range: 4294967297 would become 1 and be accepted.
        c->aspect_cone_queue_capacities[q] = int32_t(capacity > 32767 ? 32768 : capacity);
    }
    const toml::array& masks = three("queue_type_masks");
    for (int q = 0; q < 3; ++q)
        c->aspect_cone_queue_type_masks[q] = uint32_t(parse_hex(masks[q].as_string().str, cone.prefix + "queue_type_masks"));
    // A second pass, because the checks compare values across the arrays and those must be
    // completely read first.
    for (int q = 0; q < 3; ++q) {
        if (c->aspect_cone_queue_count_addrs[q] & 1) cone_fail("queue_count_addrs values must be halfword-aligned");
        const int32_t capacity = c->aspect_cone_queue_capacities[q];
        if (capacity < 1 || capacity > 32767) cone_fail("queue_capacities values must be in [1, 32767]");
        // At least one entry has to remain beyond the reserve: with a reserve of 256 the smallest
        // valid capacity is 257.
        if (c->aspect_cone_queue_reserve >= capacity) cone_fail("queue_reserve must be smaller than every queue capacity");
        const uint32_t* m = c->aspect_cone_queue_type_masks;
        // Queue 1 is compared with queue 0, and queue 2 with both, which covers the three pairs.
        // Masks 0x3, 0x4 and 0x6 fail at q = 2, since 0x6 & 0x7 is not zero.
        if ((q == 1 && (m[0] & m[1])) || (q == 2 && (m[2] & (m[0] | m[1]))))
            cone_fail("queue_type_masks must not overlap");
    }

    // An absent list and an empty one fail alike; the table has no use without a site.
    if (!cone.has("sites") || toml::find(cone.table, "sites").as_array().empty())
        cone_fail("requires at least one [[...sites]] entry");
    SeenAddresses seen;
    for (const toml::value& entry : toml::find(cone.table, "sites").as_array()) {
        const Reader e{entry, file, "widescreen.cull.aspect_cone.sites."};
        WidescreenAspectConeSite site;
        site.address = e.hex("address");
        site.expected = e.hex("expected");
        int64_t default_cosine = 0;
        // SLTI carries its threshold in the immediate, so 0x28420155 gives a default of 341. SLT
        // compares two registers and has none: its default stays 0, which the range check rejects
        // unless cosine_threshold is given. The unsigned forms are refused.
        if (opcode(site.expected) == 10)
            default_cosine = site.expected & 0xFFFF;
        else if (!(opcode(site.expected) == 0 && (site.expected & 0x7FF) == 0x2A))
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT", file));
        // A written integer wins over the immediate, also for SLTI.
        const int64_t cosine = e.lenient_integer("cosine_threshold", default_cosine);
        if (cosine < 1 || cosine > 1023)
            fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is "
                             "required for SLT)",
                             file));
        site.cosine_threshold = int32_t(cosine);
        const char* reg_keys[4] = {"object_reg", "x_reg", "z_reg", "y_reg"};
        int32_t* reg_fields[4] = {&site.object_reg, &site.x_reg, &site.z_reg, &site.y_reg};
        for (int i = 0; i < 4; ++i) {
            // A site may override any register on its own; the rest come from the table's values,
            // which were already checked.
            const int64_t r = e.has(reg_keys[i]) ? e.integer(reg_keys[i]) : regs[i];
            if (r < 0 || r > 31)
                fail(fmt::format("{}: [[widescreen.cull.aspect_cone.sites]] {} must be in [0, 31]", file, reg_keys[i]));
            *reg_fields[i] = int32_t(r);
        }
        if (e.has("queue_guard")) {
            const toml::value& v = toml::find(entry, "queue_guard");
            // A key of another type still counts as a request for the guard, so queue_guard = 0
            // turns it on; only the boolean false turns it off. Without the key the site keeps its
            // default.
            site.queue_guard = v.is_boolean() ? v.as_boolean() : true;
        }
        if (site.address % 4 != 0)
            fail(fmt::format("{}: aspect-cone address 0x{:08X} is not instruction-aligned", file, site.address));
        if (!seen.add(site.address)) fail(fmt::format("{}: duplicate aspect-cone address 0x{:08X}", file, site.address));
        c->aspect_cone_sites.push_back(site);
    }
}

void read_cull(const Reader& cull, GameConfig* c) {
    struct ListKey {
        const char* key;
        std::vector<uint32_t> GameConfig::*field;
    };
    // Pairs each key with the member that receives it, so another plain address list needs only a
    // new row here.
    static const ListKey kLists[] = {
        {"bias_sites", &GameConfig::cull_bias_sites},           {"range_sites", &GameConfig::cull_range_sites},
        {"a1_sites", &GameConfig::cull_a1_sites},               {"screen_x_sites", &GameConfig::cull_screen_x_sites},
        {"slti_sites", &GameConfig::cull_slti_sites},           {"slti_lower_sites", &GameConfig::cull_slti_lower_sites},
        {"bltz_sites", &GameConfig::cull_bltz_sites},           {"negsub_sites", &GameConfig::cull_negsub_sites},
        {"vxrange_sites", &GameConfig::cull_vxrange_sites},     {"depth_sites", &GameConfig::cull_depth_sites},
        {"plane_nx_sites", &GameConfig::cull_plane_nx_sites},   {"xclip_load_sites", &GameConfig::cull_xclip_load_sites},
        {"nclip_keep_sites", &GameConfig::cull_nclip_keep_sites}, {"branch_keep_sites", &GameConfig::cull_branch_keep_sites},
    };
    // A present key replaces the whole list, while an absent one leaves the config's list as it
    // was.
    for (const ListKey& list : kLists)
        if (cull.has(list.key)) c->*list.field = cull.hex_list(list.key);
    if (cull.has("keep")) read_keep_sites(cull, c);
    if (cull.has("angle")) read_angle_sites(cull, c);
    if (cull.has("aspect_cone"))
        read_aspect_cone(Reader{toml::find(cull.table, "aspect_cone"), cull.file, "widescreen.cull.aspect_cone."}, c);
    // Shared by both pixel guards: absent keeps the current value, and 0 to 256 inclusive is
    // accepted.
    auto guard = [&](const char* key, int32_t* out) {
        if (!cull.has(key)) return;
        const int64_t px = cull.integer(key);
        if (px < 0 || px > 256) fail(fmt::format("{}: [widescreen.cull] {} must be in [0, 256]", cull.file, key));
        *out = int32_t(px);
    };
    guard("guard_pixels", &c->cull_guard_pixels);
    guard("activation_guard_pixels", &c->cull_activation_guard_pixels);
    if (cull.has("screen_w_imms")) c->cull_screen_w_imms = cull.hex_list("screen_w_imms");
    if (cull.has("screen_h_imms")) c->cull_screen_h_imms = cull.hex_list("screen_h_imms");
    cull.flag("auto_screen_x", &c->cull_auto_screen_x);
    cull.flag("auto_backdrop", &c->cull_auto_backdrop);
}

void read_bg2d(const Reader& bg, GameConfig* c) {
    struct HexKey {
        const char* key;
        uint32_t GameConfig::*field;
    };
    static const HexKey kAddresses[] = {
        {"count_site", &GameConfig::bg2d_count_site},
        {"startcol_site", &GameConfig::bg2d_startcol_site},
        {"startx_site", &GameConfig::bg2d_startx_site},
        {"stream_left_site", &GameConfig::bg2d_stream_left_site},
        {"stream_right_site", &GameConfig::bg2d_stream_right_site},
        {"bufbase_site", &GameConfig::bg2d_bufbase_site},
        {"cap_site", &GameConfig::bg2d_cap_site},
        {"layer_base", &GameConfig::bg2d_layer_base},
        {"ring_base", &GameConfig::bg2d_ring_base},
        {"map_size_addr", &GameConfig::bg2d_map_size_addr},
        {"layer_stride_addr", &GameConfig::bg2d_layer_stride_addr},
    };
    for (const HexKey& k : kAddresses)
        if (bg.has(k.key)) c->*k.field = bg.hex(k.key);
    // These are sizes and counts written as TOML integers, not hex strings, so they go through
    // their own loop.
    static const HexKey kCounts[] = {
        {"ring_cols", &GameConfig::bg2d_ring_cols},
        {"layer_count", &GameConfig::bg2d_layer_count},
        {"layer_struct_stride", &GameConfig::bg2d_layer_struct_stride},
        {"packet_cap", &GameConfig::bg2d_packet_cap},
    };
    for (const HexKey& k : kCounts) {
        if (!bg.has(k.key)) continue;
        const int64_t v = bg.integer(k.key);
        // Zero is refused, and the upper bound is the largest uint32_t, so the cast below cannot
        // lose bits.
        if (v < 1 || v > 4294967295LL) fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", k.key));
        c->*k.field = uint32_t(v);
    }
    // A power of two shares no bit with the number below it: 64 & 63 is 0, while 48 & 47 is 32 and
    // fails. The test runs on the stored value even when the key is absent; a field of 0 passes.
    if ((c->bg2d_ring_cols & (c->bg2d_ring_cols - 1)) != 0) fail("widescreen.bg2d.ring_cols must be a power of two");
    if (bg.has("init_func")) c->bg2d_init_func = bg.hex("init_func");
}

}  // namespace

// Without a [widescreen] table the config is left untouched. Errors leave as exceptions, with the
// fields read before the failure already stored, so a caller that catches one must not take the
// config as complete.
void read_widescreen_table(const toml::value& document, GameConfig* config) {
    if (!toml_has(document, "widescreen")) return;
    // A named local, because the readers below keep a reference to it. config_path has to be set
    // before this call for the messages to name the file.
    const std::string file = config->config_path.string();
    const Reader ws{toml::find(document, "widescreen"), file, "widescreen."};
    read_top_keys(ws, config);
    read_signed_x_bounds(ws, config);
    if (ws.has("offer")) config->widescreen_offer = toml::find<bool>(ws.table, "offer");
    ws.flag("offer_ultrawide", &config->offer_ultrawide);
    ws.flag("adaptive_view", &config->adaptive_view);
    if (ws.has("cull")) read_cull(Reader{toml::find(ws.table, "cull"), file, "widescreen.cull."}, config);
    if (ws.has("bg2d")) read_bg2d(Reader{toml::find(ws.table, "bg2d"), file, "widescreen.bg2d."}, config);
    if (ws.has("backdrop")) {
        const Reader bd{toml::find(ws.table, "backdrop"), file, "widescreen.backdrop."};
        if (bd.has("x_sites")) config->backdrop_x_sites = bd.hex_list("x_sites");
        if (bd.has("unsquash_funcs")) config->backdrop_unsquash_funcs = bd.hex_list("unsquash_funcs");
    }
    // As with the tables above, leaving this one out keeps the config's current list.
    if (ws.has("dome")) {
        const Reader dome{toml::find(ws.table, "dome"), file, "widescreen.dome."};
        if (dome.has("call_sites")) config->dome_call_sites = dome.hex_list("call_sites");
    }
}

}  // namespace KrovanethV4
