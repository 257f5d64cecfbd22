// game.toml's [widescreen] table: the defaults without it, every check with its exact message, the
// values read, the code-generation hash's fixed points and order independence, and the hand-over
// of the read values to the widescreen model at start-up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/game_config.h"
#include "frontend/present_paths.h"
#include "frontend/widescreen_handover.h"
#include "gpu/widescreen.h"
#include "gpu/ws_bg2d.h"
#include "gpu/ws_config.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/config/config_fixtures.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace KrovanethV4;

// The text ends inside [recompiler], so whatever a test appends must open with a table header of
// its own; a bare key would land in [recompiler] instead of [widescreen].
const std::string kBase = R"([game]
name = "G"
exe = "MAIN.EXE"
load_address = "80010000"
entry_pc = "80010100"
text_size = "2000"
stack_base = "801FFF00"
[recompiler]
seeds = "seeds.txt"
)";

// A valid aspect-cone block; tests replace one line of it.
const std::string kCone = R"([widescreen.cull.aspect_cone]
forward_addr = "800A0000"
object_type_offset = 12
object_reg = 4
x_reg = 5
z_reg = 6
y_reg = 7
hysteresis_pixels = 8
queue_reserve = 2
queue_count_addrs = ["800B0000", "800B0002", "0"]
queue_capacities = [10, 20, 30]
queue_type_masks = ["3", "C", "30"]
[[widescreen.cull.aspect_cone.sites]]
address = "80020000"
expected = "28820258"
)";

// Each TEST_F gets a new instance and so its own directory, but several loads within one test
// write over the same game.toml. The loads work one after another, each seeing just the text of
// its own call.
class WidescreenTable : public ::testing::Test {
protected:
    WidescreenTable() { write_text(dir_.path() / ".gitignore", ""); }
    // Takes only the part that follows the base text, writes the joined file and parses it
    // straight away. A rejected table leaves here as an exception, which failure() turns into
    // text.
    GameConfig load(const std::string& widescreen) {
        return load_game_config(write_text(dir_.path() / "game.toml", kBase + widescreen));
    }
    // The loader's message, with the file's path written as {}; "" when it loads.
    std::string failure(const std::string& widescreen) {
        // An empty result means the load succeeded, so a case that expects "" asserts that its
        // table is accepted. Only exceptions derived from std::exception become text; any other
        // type would escape to gtest.
        try {
            load(widescreen);
            return "";
        } catch (const std::exception& e) {
            std::string text = e.what();
            const std::string path = (dir_.path() / "game.toml").string();
            // The directory is a temporary one, so its path can't be written into an expected
            // message. Just the first occurrence is replaced, and a message that carries no path,
            // such as the one for ring_cols = 48, is compared unchanged.
            if (const size_t at = text.find(path); at != std::string::npos) text.replace(at, path.size(), "{}");
            return text;
        }
    }
    // Members are built before the constructor body runs, so the directory is ready when the
    // constructor writes its first file there.
    TempDir dir_;
};

// Works on its own copy, so the shared fixtures stay intact, and changes only the first match. The
// throw matters: if a fixture were edited and the searched text vanished, the case would otherwise
// run on an unmodified block and test something else.
std::string with(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) throw std::runtime_error("fixture lacks " + from);
    text.replace(at, from.size(), to);
    return text;
}

TEST_F(WidescreenTable, DefaultsWithoutTheTable) {
    const GameConfig c = load("");
    // These two switches are on when the file says nothing, while the group checked next is off,
    // so a file without the table still gets native wide.
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.widescreen_offer);
    EXPECT_FALSE(c.full_2d || c.gte_game_mode || c.precise_nclip || c.nw_hud_corners || c.nw_backdrop ||
                 c.clear_reveal || c.cull_auto_screen_x || c.adaptive_view || c.offer_ultrawide);
    EXPECT_TRUE(c.cull_bias_sites.empty() && c.cull_keep_sites.empty() && c.aspect_cone_sites.empty());
    EXPECT_EQ(c.cull_screen_w_imms, (std::vector<uint32_t>{320, 321}));
    EXPECT_EQ(c.cull_screen_h_imms, (std::vector<uint32_t>{224, 241}));
    EXPECT_EQ(c.bg2d_layer_base, 0x800971F8u);
    EXPECT_EQ(c.bg2d_ring_cols, 64u);
    EXPECT_EQ(c.bg2d_packet_cap, 1000u);
}

TEST_F(WidescreenTable, ValuesAreReadIntoTheRecord) {
    // The cone block ends inside its [[...sites]] entry, so object_reg = 9, cosine_threshold and
    // queue_guard right after it belong to that site and not to the aspect_cone table. The next
    // header, [widescreen.bg2d], closes the entry.
    const GameConfig c = load(R"([widescreen]
sprite_tag_funcs = ["80030000"]
sprite_anchor_addr = "800C0000"
full_2d = true
gameplay_state_addr = "800D0000"
gameplay_state_values = ["1", "3"]
native_wide = false
nw_left_hud_packet_lo = "80100000"
nw_left_hud_packet_hi = "80110000"
nw_textured_edge_scale = 150
[[widescreen.signed_x_bound]]
address = "80040000"
expected = "3C010010"
[widescreen.cull]
slti_sites = ["80050000", "80050010"]
guard_pixels = 12
screen_h_imms = []
[[widescreen.cull.keep]]
address = "80060000"
expected = "2C820140"
result = 1
[[widescreen.cull.angle]]
address = "80060000"
expected = "24020200"
)" + kCone + R"(object_reg = 9
cosine_threshold = "not a number"
queue_guard = 3
[widescreen.bg2d]
ring_cols = 128
init_func = "80070000"
)");
    EXPECT_EQ(c.sprite_anchor_addr, 0x800C0000u);
    EXPECT_TRUE(c.full_2d);
    EXPECT_EQ(c.gameplay_state_values, (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(c.native_wide);
    EXPECT_EQ(c.nw_textured_edge_scale, 150);
    ASSERT_EQ(c.signed_x_bounds.size(), 1u);
    // Instruction words are hex strings without a prefix. 3C010010 has opcode 0x0F in its top six
    // bits, which is LUI, the one instruction this list accepts.
    EXPECT_EQ(c.signed_x_bounds[0].expected, 0x3C010010u);
    EXPECT_EQ(c.cull_slti_sites, (std::vector<uint32_t>{0x80050000, 0x80050010}));
    EXPECT_EQ(c.cull_guard_pixels, 12);
    EXPECT_TRUE(c.cull_screen_h_imms.empty()) << "an empty list replaces the default";
    ASSERT_EQ(c.cull_keep_sites.size(), 1u);
    EXPECT_EQ(c.cull_keep_sites[0].result, 1);
    // Both entries use 0x80060000 and the file still loads, because duplicates are looked for
    // within one list and not across lists.
    ASSERT_EQ(c.cull_angle_sites.size(), 1u) << "one address may stand in the keep and the angle lists";
    ASSERT_EQ(c.aspect_cone_sites.size(), 1u);
    const WidescreenAspectConeSite& site = c.aspect_cone_sites[0];
    // The site's word is 28820258: opcode 0x0A is SLTI and the low half 0x0258 is 600. The string
    // given for cosine_threshold is passed over rather than rejected, so the immediate is used.
    EXPECT_EQ(site.cosine_threshold, 600) << "an SLTI site's immediate when the key is not an integer";
    // The table says 4 and the site says 9, so the site's own key wins; x_reg, which the site
    // leaves out, falls back to the table's 5.
    EXPECT_EQ(site.object_reg, 9);
    EXPECT_EQ(site.x_reg, 5) << "the table's register";
    EXPECT_TRUE(site.queue_guard) << "a queue_guard of another type";
    EXPECT_EQ(c.aspect_cone_queue_capacities[2], 30);
    // Masks are hex strings while capacities are plain integers, so "C" is read as 12 whereas the
    // capacity 30 stays decimal.
    EXPECT_EQ(c.aspect_cone_queue_type_masks[1], 0xCu);
    EXPECT_EQ(c.bg2d_ring_cols, 128u);
    EXPECT_EQ(c.bg2d_init_func, 0x80070000u);
}

TEST_F(WidescreenTable, EveryCheckGivesItsMessage) {
    // 2C820140 is SLTIU with immediate 0x140. Cases swap the word to probe the opcode check:
    // 24820140 is ADDIU and is refused, while 0085102B is a register-form SLTU, recognised by its
    // function field 0x2B.
    const std::string keep = "[[widescreen.cull.keep]]\naddress = \"80060000\"\nexpected = \"2C820140\"\nresult = 1\n";
    // 24020200 is ADDIU with source register zero and immediate 0x200, or 512. Changing 2402 to
    // 2482 makes the source register 4, and the immediates 0x0000, 0x03FF and 0x0400 probe both
    // ends of the range 1 to 1023.
    const std::string angle = "[[widescreen.cull.angle]]\naddress = \"80060000\"\nexpected = \"24020200\"\n";
    // Prefix for faults in the table itself. Faults in a single site entry name
    // [[widescreen.cull.aspect_cone.sites]] instead, so those cases spell out their message in
    // full.
    const std::string cone_err = "{}: [widescreen.cull.aspect_cone] ";
    // Cases with an empty message must load, and several sit right beside a limit: edge scale 400
    // passes and 401 fails. Address aliases count as duplicates once the segment bits are dropped,
    // as with 80040000 and 00040000, and the message prints the later address as written. The
    // masks 3, C and 30 share no bit, but replacing 30 by 2 collides with 3.
    const struct {
        const char* what;
        // The whole message is compared, not a part of it, so any change of wording in the loader
        // has to be repeated here.
        std::string table, message;
    } cases[] = {
        {"tag funcs without anchor", "[widescreen]\nsprite_tag_funcs = [\"1\"]\nsprite_anchor_addr = \"0\"\n",
         "{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr"},
        {"empty tag funcs without anchor", "[widescreen]\nsprite_tag_funcs = []\n", ""},
        {"gate address alone", "[widescreen]\ngameplay_state_addr = \"800D0000\"\n",
         "{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together"},
        {"gate without values", "[widescreen]\ngameplay_state_addr = \"1\"\ngameplay_state_values = []\n",
         "{}: [widescreen] gameplay_state_values must not be empty"},
        {"packet lo alone", "[widescreen]\nnw_left_hud_packet_lo = \"1\"\n",
         "{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together"},
        {"packet range empty", "[widescreen]\nnw_left_hud_packet_lo = \"5\"\nnw_left_hud_packet_hi = \"5\"\n",
         "{}: [widescreen] nw_left_hud_packet range is empty or reversed"},
        {"edge scale 99", "[widescreen]\nnw_textured_edge_scale = 99\n",
         "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale 401", "[widescreen]\nnw_textured_edge_scale = 401\n",
         "{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]"},
        {"edge scale 400", "[widescreen]\nnw_textured_edge_scale = 400\n", ""},
        {"signed bound not LUI", "[[widescreen.signed_x_bound]]\naddress = \"80040000\"\nexpected = \"24010010\"\n",
         "{}: [[widescreen.signed_x_bound]] expected must be LUI"},
        {"signed bound alias", "[[widescreen.signed_x_bound]]\naddress = \"80040000\"\nexpected = \"3C010010\"\n"
                               "[[widescreen.signed_x_bound]]\naddress = \"00040000\"\nexpected = \"3C010010\"\n",
         "{}: duplicate [[widescreen.signed_x_bound]] address 0x00040000"},
        {"keep ADDIU", with(keep, "2C820140", "24820140"), "{}: [[widescreen.cull.keep]] expected must be SLT/SLTU/SLTI/SLTIU"},
        {"keep SLTU", with(keep, "2C820140", "0085102B"), ""},
        {"keep result 2", with(keep, "result = 1", "result = 2"), "{}: [[widescreen.cull.keep]] result must be 0 or 1"},
        {"keep KUSEG alias", keep + with(keep, "80060000", "00060000"),
         "{}: duplicate [[widescreen.cull.keep]] address 0x00060000"},
        {"angle rs not zero", with(angle, "24020200", "24820200"),
         "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 0", with(angle, "24020200", "24020000"),
         "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 1024", with(angle, "24020200", "24020400"),
         "{}: [[widescreen.cull.angle]] expected must be ADDI/ADDIU rt,zero,imm with imm in [1, 1023]"},
        {"angle imm 1023", with(angle, "24020200", "240203FF"), ""},
        {"angle misaligned", with(angle, "80060000", "80060002"),
         "{}: cull-angle address 0x80060002 is not instruction-aligned"},
        {"guard 257", "[widescreen.cull]\nguard_pixels = 257\n", "{}: [widescreen.cull] guard_pixels must be in [0, 256]"},
        {"activation guard -1", "[widescreen.cull]\nactivation_guard_pixels = -1\n",
         "{}: [widescreen.cull] activation_guard_pixels must be in [0, 256]"},
        {"cone valid", kCone, ""},
        {"cone SLT without cosine", with(kCone, "28820258", "0085102A"),
         "{}: [[widescreen.cull.aspect_cone.sites]] cosine_threshold must be in [1, 1023] (and is required for SLT)"},
        {"cone SLTIU", with(kCone, "28820258", "2C820258"),
         "{}: [[widescreen.cull.aspect_cone.sites]] expected must be signed SLTI or SLT"},
        {"cone two capacities", with(kCone, "[10, 20, 30]", "[10, 20]"),
         cone_err + "queue_capacities must contain exactly three values"},
        {"cone capacity 0", with(kCone, "[10, 20, 30]", "[10, 0, 30]"),
         cone_err + "queue_capacities values must be in [1, 32767]"},
        {"cone negative capacity", with(kCone, "[10, 20, 30]", "[10, -1, 30]"),
         cone_err + "queue_capacities values must be non-negative"},
        {"cone reserve at capacity", with(kCone, "queue_reserve = 2", "queue_reserve = 10"),
         cone_err + "queue_reserve must be smaller than every queue capacity"},
        {"cone masks overlap", with(kCone, "\"30\"]", "\"2\"]"), cone_err + "queue_type_masks must not overlap"},
        {"cone odd count address", with(kCone, "800B0002", "800B0003"),
         cone_err + "queue_count_addrs values must be halfword-aligned"},
        {"cone odd forward", with(kCone, "800A0000", "800A0001"), cone_err + "forward_addr must be halfword-aligned"},
        {"cone register 32", with(kCone, "y_reg = 7", "y_reg = 32"), cone_err + "register indices must be in [0, 31]"},
        {"cone type offset", with(kCone, "object_type_offset = 12", "object_type_offset = 65536"),
         cone_err + "object_type_offset must be in [0, 65535]"},
        {"cone hysteresis", with(kCone, "hysteresis_pixels = 8", "hysteresis_pixels = 300"),
         cone_err + "hysteresis_pixels and queue_reserve must be in [0, 256]"},
        {"cone without sites", kCone.substr(0, kCone.find("[[")), cone_err + "requires at least one [[...sites]] entry"},
        {"cone site register", kCone + "z_reg = 40\n", "{}: [[widescreen.cull.aspect_cone.sites]] z_reg must be in [0, 31]"},
        {"cone site misaligned", with(kCone, "80020000", "80020002"),
         "{}: aspect-cone address 0x80020002 is not instruction-aligned"},
        {"cone site alias", kCone + "[[widescreen.cull.aspect_cone.sites]]\naddress = \"A0020000\"\nexpected = \"28820258\"\n",
         "{}: duplicate aspect-cone address 0xA0020000"},
        {"ring cols 48", "[widescreen.bg2d]\nring_cols = 48\n", "widescreen.bg2d.ring_cols must be a power of two"},
        {"ring cols 0", "[widescreen.bg2d]\nring_cols = 0\n", "widescreen.bg2d.ring_cols must be a positive 32-bit integer"},
        {"packet cap past 32 bits", "[widescreen.bg2d]\npacket_cap = 4294967296\n",
         "widescreen.bg2d.packet_cap must be a positive 32-bit integer"},
        {"bad hex", "[widescreen.cull]\nbias_sites = [\"zz\"]\n",
         "config field 'widescreen.cull.bias_sites': expected hex string, got 'zz' (stoull)"},
    };
    for (const auto& c : cases) {
        // The trace adds the case's name to a failure. Since the comparison is an EXPECT, the
        // remaining cases still run after one fails.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(failure(c.table), c.message);
    }
}

// A new record already holds screen immediates and four background addresses. Clearing them keeps
// those defaults from influencing the first fixed point; other defaults, such as the 64 ring
// columns, stay.
GameConfig empty_record() {
    GameConfig c;
    c.cull_screen_w_imms.clear();
    c.cull_screen_h_imms.clear();
    c.bg2d_layer_base = c.bg2d_ring_base = c.bg2d_map_size_addr = c.bg2d_layer_stride_addr = 0;
    return c;
}

TEST(CodegenConfigHash, FixedPointsOrderIndependenceAndWhatEnters) {
    GameConfig c = empty_record();
    // The literal pins the hash value itself, so a change to how it is computed shows up here. The
    // comparisons further down test only relations between hashes and would still hold under many
    // other algorithms.
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xA34B3452u);
    // In decimal these are 320, 321 and 224, 241, the same immediates a file without the table
    // gets. The four background addresses are still zero, so this is not the hash of a default
    // record.
    c.cull_screen_w_imms = {0x140, 0x141};
    c.cull_screen_h_imms = {0xE0, 0xF1};
    EXPECT_EQ(overlay_codegen_config_hash(c), 0xF22380CEu);
    const uint32_t base = overlay_codegen_config_hash(c);

    // Both copies gather changes step by step, so each later equality also depends on the earlier
    // differences still cancelling out.
    GameConfig a = c, b = c;
    // {3, 5, 5} and {5, 3} both reduce to {3, 5}.
    a.cull_slti_sites = {3, 5, 5};
    b.cull_slti_sites = {5, 3};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "a word set is sorted and distinct";
    a.cull_keep_sites = {{0x80010000, 1, 0}, {0x80000000, 2, 1}};
    b.cull_keep_sites = {{0x80000000, 2, 1}, {0x80010000, 1, 0}};
    // The two lists hold the same addresses and words in opposite order, with different ids and
    // with notes that differ.
    a.patches = {{"x", 0x80012340, 1, 2, "n"}, {"y", 0x80012000, 3, 4, ""}};
    b.patches = {{"q", 0x80012000, 3, 4, "other note"}, {"z", 0x80012340, 1, 2, ""}};
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "file order, ids and notes do not enter";
    // 0xA0012340 and 0x80012340 are both physical 0x00012340. The written address still sorts
    // after 0x80012000, so the order stays the same as well.
    b.patches[1].address = 0xA0012340;
    EXPECT_EQ(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "a patch enters by physical address";
    // Both lists hold the same two physical addresses, but sorting as written puts 0x00012000
    // first in one and 0x00012340 first in the other. The hash sees a different sequence, so
    // moving a patch to another segment alias can change it.
    a.patches = {{"", 0x80012340, 1, 2, ""}, {"", 0x00012000, 3, 4, ""}};
    b.patches = {{"", 0x00012340, 1, 2, ""}, {"", 0x80012000, 3, 4, ""}};
    EXPECT_NE(overlay_codegen_config_hash(a), overlay_codegen_config_hash(b)) << "sorted by the address as written";

    GameConfig d = c;
    d.dome_call_sites = {1, 2};
    d.hot_funcs = {7};
    d.full_2d = true;
    EXPECT_EQ(overlay_codegen_config_hash(d), base) << "values the generator does not bake in";
    // The fields set on this record above were just shown not to matter, so the difference from
    // the next record comes from this list alone: {5, 3, 5} isn't reduced to {3, 5} as the site
    // sets are.
    d.load_charge_batch_funcs = {5, 3, 5};
    GameConfig e = c;
    e.load_charge_batch_funcs = {3, 5};
    EXPECT_NE(overlay_codegen_config_hash(d), overlay_codegen_config_hash(e)) << "batched functions keep duplicates";
    // Each list is changed on a new copy of the base record, so one list's effect can't hide that
    // another is ignored. The three members must share one type for the loop's braced list to
    // compile.
    for (auto site : {&GameConfig::cull_bias_sites, &GameConfig::backdrop_x_sites, &GameConfig::sprite_tag_funcs}) {
        GameConfig f = c;
        (f.*site).push_back(0x80010000);
        EXPECT_NE(overlay_codegen_config_hash(f), base);
    }
    GameConfig g = c;
    // A default-constructed site is enough to change the hash, so adding an entry counts even when
    // none of its values are set.
    g.aspect_cone_sites.push_back({});
    EXPECT_NE(overlay_codegen_config_hash(g), base);
}

TEST_F(WidescreenTable, StartUpHandsTheRecordsToTheModel) {
    const GameConfig c = load(R"([widescreen]
sprite_anchor_addr = "800C0000"
hud_sprt_squash = true
full_2d = true
[widescreen.cull]
slti_sites = ["80050000"]
guard_pixels = 7
)" + kCone);
    // The model keeps its values in globals that outlive this test, so a second hand-over below
    // checks that old values are replaced and not merged.
    startup_hand_widescreen(c);
    EXPECT_EQ(uint32_t(g_ws_anchor_addr), 0x800C0000u);
    EXPECT_EQ(g_ws_hud_sprt, 1);
    EXPECT_EQ(g_ws_native_wide, 1);
    EXPECT_EQ(ws_full_2d, 1);
    EXPECT_EQ(ws_cull_guard_pixels, 7);
    // The file names 80050000 and the query uses 0x00050000: the lookup matches by physical
    // address.
    EXPECT_TRUE(psx_ws_is_cull_slti_site(0x00050000));
    EXPECT_EQ(ws_aspect_cone_site_count(), 1);
    const WsAspectConeSite* site = ws_find_aspect_cone_site(0x80020000, 0);
    // An ASSERT, because the pointer is dereferenced straight after.
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->cos_q10, 600);
    EXPECT_EQ(site->object_reg, 4) << "the table's register for a site that names none";
    // Queues keep the order of the file, so index 1 is the 20 in [10, 20, 30].
    EXPECT_EQ(ws_aspect_cone_config().queues[1].capacity, 20);
    // The file has a [widescreen.cull] table but no screen_w_imms, so the default 320 still
    // reaches the model.
    EXPECT_TRUE(psx_ws_is_cull_w_imm(320));
    startup_hand_widescreen(load(""));
    EXPECT_FALSE(psx_ws_is_cull_slti_site(0x00050000)) << "handing a file without sites empties the tables";
    EXPECT_EQ(ws_full_2d, 0);
    EXPECT_EQ(ws_cull_guard_pixels, 0);
}

TEST_F(WidescreenTable, StartUpHandsTheBackgroundLayoutAndTheWideFastPath) {
    // Switched on first, so that the 0 expected after the hand-over can only come from
    // nw_full_mirror being handed over.
    gl_renderer_set_wide_fast(1);
    startup_hand_widescreen(load(R"([widescreen]
nw_full_mirror = true
[widescreen.bg2d]
layer_base = "80100000"
ring_base = "80110000"
map_size_addr = "80120000"
layer_stride_addr = "80130000"
ring_cols = 32
layer_count = 2
layer_struct_stride = 96
packet_cap = 1500
)"));
    EXPECT_EQ(g_bg2d_layer_base, 0x80100000u);
    EXPECT_EQ(g_bg2d_ring_base, 0x80110000u);
    EXPECT_EQ(g_bg2d_map_size_addr, 0x80120000u);
    EXPECT_EQ(g_bg2d_layer_stride_addr, 0x80130000u);
    // 32 is a power of two, as the loader demands, and differs from the default 64, so a hand-over
    // that skipped the field would not pass unnoticed.
    EXPECT_EQ(g_bg2d_ring_cols, 32u);
    EXPECT_EQ(g_bg2d_layer_count, 2u);
    EXPECT_EQ(g_bg2d_layer_struct_stride, 96u);
    EXPECT_EQ(g_bg2d_packet_cap, 1500u);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 0) << "full mirroring switches the centre blit off";
    // The first hand-over left this at 0. It is set again so that the last check shows a file
    // without nw_full_mirror doesn't switch it off.
    gl_renderer_set_wide_fast(1);
    startup_hand_widescreen(load(""));
    EXPECT_EQ(g_bg2d_layer_base, 0x800971F8u) << "a file without the table hands the defaults";
    EXPECT_EQ(g_bg2d_packet_cap, 1000u);
    EXPECT_EQ(gl_renderer_get_wide_fast(), 1);
}

}  // namespace
