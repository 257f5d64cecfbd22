// The code-generation configuration hash: FNV-1a (32-bit) over a fixed byte stream of the values
// the code generator bakes into native code. The offline generator computes the same stream, so
// its order, encodings and field choice are a contract: u32 values little-endian, labels as ASCII
// with a terminating zero, word sets sorted with duplicates removed, record lists sorted.
#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <vector>

#include "config/game_config.h"

namespace KrovanethV4 {
namespace {

class ConfigHash {
public:
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) byte(uint8_t(v >> (8 * i)));
    }
    void label(std::string_view text) {
        for (char ch : text) byte(uint8_t(ch));
        byte(0);
    }
    // A word set: the label, then the distinct values ascending with their count first.
    void words(std::string_view name, std::vector<uint32_t> values) {
        label(name);
        std::sort(values.begin(), values.end());
        values.erase(std::unique(values.begin(), values.end()), values.end());
        u32(uint32_t(values.size()));
        for (uint32_t v : values) u32(v);
    }
    // A record list: the label, the count, then each record's fields (already sorted).
    template <size_t N>
    void records(std::string_view name, std::vector<std::array<uint32_t, N>> rows) {
        label(name);
        std::sort(rows.begin(), rows.end());
        u32(uint32_t(rows.size()));
        for (const auto& row : rows)
            for (uint32_t field : row) u32(field);
    }
    uint32_t value() const { return state_; }

private:
    void byte(uint8_t b) { state_ = (state_ ^ b) * 0x01000193u; }
    uint32_t state_ = 0x811C9DC5u;
};

// Sorting whole rows sorts by the first field, then the next, as the stream requires; the
// aspect-cone records sort by address and expected word only, so their remaining fields are kept
// in file order among equals by a stable sort on those two.
std::vector<std::array<uint32_t, 8>> aspect_cone_rows(const std::vector<WidescreenAspectConeSite>& sites) {
    std::vector<std::array<uint32_t, 8>> rows;
    for (const auto& s : sites)
        rows.push_back({s.address, s.expected, uint32_t(s.cosine_threshold), uint32_t(s.object_reg),
                        uint32_t(s.x_reg), uint32_t(s.z_reg), uint32_t(s.y_reg), uint32_t(s.queue_guard)});
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return std::tie(a[0], a[1]) < std::tie(b[0], b[1]); });
    return rows;
}

}  // namespace

uint32_t overlay_codegen_config_hash(const GameConfig& c) {
    ConfigHash h;
    h.label("krovaneth-overlay-config-v1");
    h.words("sprite_tag_funcs", c.sprite_tag_funcs);
    h.words("mod_function_entry_funcs", c.mod_function_entry_funcs);
    h.words("cull_bias", c.cull_bias_sites);
    h.words("cull_range", c.cull_range_sites);
    h.words("cull_a1", c.cull_a1_sites);
    h.words("cull_screen_x", c.cull_screen_x_sites);
    h.words("cull_slti", c.cull_slti_sites);
    h.words("cull_slti_lower", c.cull_slti_lower_sites);
    h.words("cull_bltz", c.cull_bltz_sites);
    h.words("cull_negsub", c.cull_negsub_sites);
    h.words("cull_vxrange", c.cull_vxrange_sites);
    h.words("cull_depth", c.cull_depth_sites);
    h.words("cull_plane_nx", c.cull_plane_nx_sites);
    h.words("cull_xclip_load", c.cull_xclip_load_sites);
    h.words("cull_nclip_keep", c.cull_nclip_keep_sites);
    h.words("cull_branch_keep", c.cull_branch_keep_sites);
    h.words("cull_w_imms", c.cull_screen_w_imms);
    h.words("cull_h_imms", c.cull_screen_h_imms);
    h.words("backdrop_x", c.backdrop_x_sites);
    h.words("backdrop_unsquash", c.backdrop_unsquash_funcs);

    h.label("flags");
    h.u32(c.cull_auto_screen_x);
    h.u32(c.cull_auto_backdrop);
    h.u32(c.bg2d_init_func);
    h.u32(uint32_t(c.cull_guard_pixels));
    h.u32(uint32_t(c.cull_activation_guard_pixels));

    std::vector<std::array<uint32_t, 2>> bounds, angles;
    for (const auto& s : c.signed_x_bounds) bounds.push_back({s.address, s.expected});
    h.records("signed_x_bounds", bounds);
    std::vector<std::array<uint32_t, 3>> keeps;
    for (const auto& s : c.cull_keep_sites) keeps.push_back({s.address, s.expected, uint32_t(s.result)});
    h.records("cull_keep", keeps);
    for (const auto& s : c.cull_angle_sites) angles.push_back({s.address, s.expected});
    h.records("cull_angle", angles);
    const auto cone_rows = aspect_cone_rows(c.aspect_cone_sites);
    h.label("aspect_cone");
    h.u32(uint32_t(cone_rows.size()));
    for (const auto& row : cone_rows)
        for (uint32_t field : row) h.u32(field);

    for (uint32_t v : {c.aspect_cone_forward_addr, uint32_t(c.aspect_cone_object_type_offset),
                       uint32_t(c.aspect_cone_object_reg), uint32_t(c.aspect_cone_x_reg), uint32_t(c.aspect_cone_z_reg),
                       uint32_t(c.aspect_cone_y_reg), uint32_t(c.aspect_cone_hysteresis_pixels),
                       uint32_t(c.aspect_cone_queue_reserve)})
        h.u32(v);
    for (uint32_t v : c.aspect_cone_queue_count_addrs) h.u32(v);
    for (int32_t v : c.aspect_cone_queue_capacities) h.u32(uint32_t(v));
    for (uint32_t v : c.aspect_cone_queue_type_masks) h.u32(v);

    std::vector<std::array<uint32_t, 3>> patches;
    for (const auto& p : c.patches) patches.push_back({p.address, p.expected, p.replacement});
    std::sort(patches.begin(), patches.end());
    h.label("instruction_patches");
    h.u32(uint32_t(patches.size()));
    for (const auto& p : patches) {
        h.u32(p[0] & 0x1FFFFFFFu);
        h.u32(p[1]);
        h.u32(p[2]);
    }

    h.label("load_charge_batch");
    h.u32(c.load_charge_batch);
    std::vector<uint32_t> batch = c.load_charge_batch_funcs;
    std::sort(batch.begin(), batch.end());
    h.u32(uint32_t(batch.size()));
    for (uint32_t v : batch) h.u32(v);
    return h.value();
}

}  // namespace KrovanethV4
