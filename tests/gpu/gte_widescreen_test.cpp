// The GTE's additions to the perspective transform: projected x squashed by the display's ratio
// only on widened frames, far mode and dome expansion, the SZ statistics and the call-site probe,
// the geometry-correction cache with its ambiguous and edge cases, and the precise NCLIP.
#include <cstring>
#include <vector>

#include "base/frame_count.h"
#include "gpu/gpu_quads.h"
#include "gpu/gte.h"
#include "gpu/gte_state.h"
#include "gpu/pgxp.h"
#include "gpu/ws_config.h"
#include "tests/gpu/gpu_test_support.h"

using namespace Krovaneth::GTE;

namespace {

constexpr uint32_t RTPS = 0x0180001;
constexpr uint32_t NCLIP = 0x1400006;

// The casts to 16 bits keep a negative x from spreading its sign into the y half: word(-1024, 120)
// is 0x0078FC00.
uint32_t word(int32_t x, int32_t y) { return uint32_t(uint16_t(x)) | (uint32_t(uint16_t(y)) << 16); }

// The settings these tests change live outside the fixture, in the GTE, GPU and widescreen
// modules. They are therefore reset both before and after each test, so that neither an earlier
// test nor a later one is affected.
class GteWidescreen : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        s_frame_count = 1000;
        // The range runs from 0x260 to 0xC60, which is 2560 video clocks; at 8 clocks per pixel
        // that makes 320.
        gpu_write_gp1(0x06000000 | (0xC60u << 12) | 0x260u);  // a 320-pixel display
        gpu_write_gp1(0x08000001);
        reset();
    }
    void TearDown() override {
        // Runs before the base class tears down, mirroring the order in SetUp.
        reset();
        s_frame_count = 0;
        GpuTest::TearDown();
    }
    static void reset() {
        ws_test_reset();
        gte_ws_set_suppress(0);
        gte_ws_set_far_threshold(900);
        gte_ws_set_dome_expand(0, 0, 0);
        gte_ws_configure_dome_sites(nullptr, 0);
        gte_dome_probe(0, 4000);
        // Reading the statistics also clears them, and each output pointer may be null, so this
        // call is purely a reset.
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        gte_geometry_correction_set(0);
    }

    // Projection squash at the configured aspect; widened makes every frame gameplay, otherwise
    // the frame has nothing that counts and shows at native 4:3.
    static void frame(int num, int den, bool widened) {
        gpu_ws_configure(num, den, 0, 0, 1);
        // This switch decides whether the frame counts as gameplay and is shown widened.
        gpu_ws_set_full_2d(widened ? 1 : 0);
        // The frame count does not advance between the cases of a test, so the decision cached for
        // the frame has to be dropped by hand.
        gpu_ws_reset_frame_cache();
    }

    // RTPS of (x, y, z) with an identity camera, H 1000 and the screen offset (ofx, 120).
    uint32_t project(int16_t x, int16_t y, int16_t z, int32_t ofx = 160) {
        // Clears what an earlier projection left behind, including the translation, so the rotated
        // point is the input point itself.
        std::memset(&ctx_, 0, sizeof ctx_);
        // 0x1000 is 1.0 in the matrix's 4.12 format. The diagonal elements sit in the low halves
        // of these words, so the high halves leave RT12 and RT23 at 0.
        gte_write_ctrl(&ctx_, RT11RT12, 0x1000);
        gte_write_ctrl(&ctx_, RT22RT23, 0x1000);
        gte_write_ctrl(&ctx_, RT33, 0x1000);
        gte_write_ctrl(&ctx_, H, 1000);
        // The offset is 16.16 fixed point. Converting to unsigned before the shift keeps negative
        // offsets such as -1024 well defined.
        gte_write_ctrl(&ctx_, OFX, uint32_t(ofx) << 16);
        gte_write_ctrl(&ctx_, OFY, 120u << 16);
        gte_write_data(&ctx_, VXY0, word(x, y));
        gte_write_data(&ctx_, VZ0, uint32_t(uint16_t(z)));
        gte_execute(&ctx_, RTPS);
        // RTPS pushes its result, so the new point is the last entry of the screen FIFO.
        return gte_read_data(&ctx_, SXY2);
    }
    // The x coordinate is the low half of the word, and the cast to 16 bits restores its sign.
    int32_t project_x(int16_t x, int16_t z) { return int16_t(project(x, 0, z)); }

    GuestCpuContext ctx_;
};

// x = 300 at z = 2000 is 150 pixels right of the centre 160 (quotient 0.5): 310.
TEST_F(GteWidescreen, SquashScalesProjectedXOnlyOnWidenedFrames) {
    // Fractions are rounded down: 160 + 112.5 gives 272, 160 - 112.5 gives 47, and 4/7 of 150 is
    // 85.7, which gives 245. A ratio with a zero on either side counts as no squash.
    struct Case {
        const char* what;
        int num, den;
        bool widened;
        int16_t x;
        int32_t sx;
    } const cases[] = {
        {"16:9 widened: 3/4 of 150 is 112.5", 16, 9, true, 300, 272},
        {"16:9 on a native 4:3 frame", 16, 9, false, 300, 310},
        {"16:9 widened, left of the centre: -112.5", 16, 9, true, -300, 47},
        {"21:9 widened: 4/7", 21, 9, true, 300, 245},
        {"4:3 is 1:1", 4, 3, true, 300, 310},
        {"0:9 is 1:1", 0, 9, true, 300, 310},
        {"16:0 is 1:1", 16, 0, true, 300, 310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame(16, 9, c.widened);
        // The frame above stays configured for 16:9 while this ratio varies, so the squash follows
        // the GTE's own setting and the frame merely switches it on or off.
        gte_set_display_aspect(c.num, c.den);
        // Confirms the setup first; otherwise an unsquashed result could come from a frame that
        // was not widened as intended.
        ASSERT_EQ(gpu_ws_present_native_43(), c.widened ? 0 : 1);
        EXPECT_EQ(project_x(c.x, 2000), c.sx);
        EXPECT_EQ(int16_t(gte_read_data(&ctx_, IR1)), c.x) << "only the screen x changes";
    }
}

// Near (z 800, quotient 1.25: 375 pixels) and far (z 2000: 150 pixels) geometry under far mode,
// dome expansion and dome call sites; the far count shows which steps ran.
TEST_F(GteWidescreen, FarModeAndDomeExpansion) {
    const uint32_t caller_zero_site = 0xFFFFFFF8;  // no caller word: the call site is 0 - 8
    // The far threshold of 900 lies between the two depths. The dome factor for 16:9 is (16 x 3) /
    // (9 x 4) = 4/3, so 150 pixels become 200 and x is 360. Near geometry under the squash gives
    // 375 x 3/4 = 281.25 and x 441. When the squash has been applied to far geometry, the dome
    // step does not run, hence 272 and a far count of 0.
    struct Case {
        const char* what;
        int num, den;
        int far_mode;
        int dome_on, dome_num, dome_den;
        bool dome_site;
        bool widened;
        int16_t z;
        int32_t sx, far;
    } const cases[] = {
        {"dome 16:9 widens far geometry by 48/36", 4, 3, 0, 1, 16, 9, false, true, 2000, 360, 1},
        {"... and leaves near geometry", 4, 3, 0, 1, 16, 9, false, true, 800, 535, 0},
        {"... and native 4:3 frames", 4, 3, 0, 1, 16, 9, false, false, 2000, 310, 0},
        {"dome 4:3 is 1:1", 4, 3, 0, 1, 4, 3, false, true, 2000, 310, 0},
        {"far mode squashes near geometry", 16, 9, 1, 0, 0, 0, false, true, 800, 441, 0},
        {"... and counts far geometry, unsquashed", 16, 9, 1, 0, 0, 0, false, true, 2000, 310, 1},
        {"far mode with the dome: counted twice, widened", 16, 9, 1, 1, 16, 9, false, true, 2000, 360, 2},
        {"squash and dome together without far mode", 16, 9, 0, 1, 16, 9, false, true, 2000, 272, 0},
        {"a dome call site is not squashed", 16, 9, 0, 0, 0, 0, true, true, 2000, 310, 0},
        {"... but still dome-widened", 16, 9, 0, 1, 16, 9, true, true, 2000, 360, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame(16, 9, c.widened);
        gte_set_display_aspect(c.num, c.den);
        // Passing 7 shows that the returned mode is reduced to 0 or 1.
        EXPECT_EQ(gte_ws_set_suppress(c.far_mode ? 7 : 0), c.far_mode);
        gte_ws_set_dome_expand(c.dome_on, c.dome_num, c.dome_den);
        // A count of 0 leaves the list empty although the pointer is valid.
        gte_ws_configure_dome_sites(&caller_zero_site, c.dome_site ? 1 : 0);
        // Empties the statistics so that the far count below belongs to the single projection that
        // follows.
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(project_x(300, c.z), c.sx);
        int32_t far = -1;
        gte_ws_get_sz_stats(nullptr, nullptr, nullptr, &far);
        EXPECT_EQ(far, c.far);
    }
}

TEST_F(GteWidescreen, StatisticsAndProbeSkipReplays) {
    // Starting from -1 shows that the zeros were really written by the call.
    int32_t mn = -1, mx = -1, n = -1, far = -1;
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ((std::vector<int32_t>{mn, mx, n, far}), (std::vector<int32_t>{0, 0, 0, 0})) << "no sample: min 0";

    frame(16, 9, true);
    gte_set_display_aspect(16, 9);
    gte_ws_set_suppress(1);
    // Of the depths 800, 2000 and 3000 projected below, two lie beyond this threshold, which gives
    // the far count of 2.
    gte_ws_set_far_threshold(1000);
    EXPECT_EQ(gte_ws_get_far_threshold(), 1000);
    // The probe has its own minimum depth of 1500, so it records the projections at 2000 and 3000
    // but not the one at 800.
    gte_dome_probe(1, 1500);
    project_x(300, 800);
    project_x(300, 2000);
    project_x(300, 3000);
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "already bracketed";
    // Takes the raw word of the newest shadow entry, to be compared after the replayed
    // projections.
    const uint32_t raw_before = [] {
        uint32_t raw = 0;
        pgxp_test_get_gte_sxy(2, &raw, nullptr, nullptr, nullptr, nullptr);
        return raw;
    }();
    EXPECT_EQ(project_x(300, 800), 441) << "a replay still computes the squash";
    project_x(300, 2500);
    uint32_t raw_after = 0;
    pgxp_test_get_gte_sxy(2, &raw_after, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(raw_after, raw_before) << "a replay feeds nothing to the shadow";
    gte_replay_side_effects_end();

    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    // The two replayed projections are absent; had they counted, the number of samples would be 5
    // and the far count 3.
    EXPECT_EQ((std::vector<int32_t>{mn, mx, n, far}), (std::vector<int32_t>{800, 3000, 3, 2}));
    gte_ws_get_sz_stats(&mn, &mx, &n, &far);
    EXPECT_EQ((std::vector<int32_t>{mn, mx, n, far}), (std::vector<int32_t>{0, 0, 0, 0})) << "reading resets";

    uint32_t sites[4], counts[4], values[4];
    ASSERT_EQ(gte_dome_probe_dump(sites, counts, values, 4), 1);
    // The site is 0 - 8 again, with the top three address bits removed: 0xFFFFFFF8 becomes
    // 0x1FFFFFF8.
    EXPECT_EQ((std::vector<uint32_t>{sites[0], counts[0], values[0]}), (std::vector<uint32_t>{0x1FFFFFF8, 2, 3000}));
    // The last argument is the capacity of the arrays, so with 0 nothing is written or reported.
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, values, 0), 0);
    gte_dome_probe(1, 0);
    EXPECT_EQ(gte_dome_probe_dump(sites, counts, values, 4), 0) << "turning it on forgets";
}

TEST_F(GteWidescreen, GeometryCacheAmbiguityEdgesAndInvalidation) {
    int32_t x, y;
    EXPECT_EQ(gte_geometry_correction_lookup(word(310, 120), &x, &y), 0) << "disabled";
    gte_geometry_correction_set(1);
    ASSERT_EQ(gte_geometry_correction_enabled(), 1);

    // The steps share one cache and build on each other, so their order matters. A vertex x of 301
    // projects to 310.5 and lands on the same screen word as 310.0; two precise positions for one
    // word make it ambiguous. The edges 1023 and -1024 are where the GTE clamps x, so such a word
    // need not be the true position.
    struct Step {
        const char* what;
        int16_t vx;        // projected at z 2000 (or 0: no projection)
        int32_t ofx;
        bool invalidate;   // the timeline before the step
        uint32_t ask;
        int found;
        int32_t x;
    } const steps[] = {
        {"recorded: 310.0", 300, 160, false, word(310, 120), 1, 310 << 16},
        {"the same position again is not ambiguous", 300, 160, false, word(310, 120), 1, 310 << 16},
        {"310.5 makes the word ambiguous", 301, 160, false, word(310, 120), 0, 0},
        {"after an invalidation the first is stored again", 300, 160, true, word(310, 120), 1, 310 << 16},
        {"x 1023 is never recorded", 0, 1023, false, word(1023, 120), 0, 0},
        {"x -1024 neither", 0, -1024, false, word(-1024, 120), 0, 0},
        {"x 1022 is", 0, 1022, false, word(1022, 120), 1, 1022 << 16},
        {"outside the table: not even counted", 0, 0, false, word(1100, 120), 0, 0},
    };
    uint32_t lookups = 0, hits = 0, unrec = 0, ambig = 0;
    // One row of running totals per step, so both lists must have the same length. In each row the
    // hits, unrecorded and ambiguous lookups add up to the lookups. The invalidation before the
    // fourth step clears positions but not these totals.
    const std::vector<std::vector<uint32_t>> counters = {
        {1, 1, 0, 0}, {2, 2, 0, 0}, {3, 2, 0, 1}, {4, 3, 0, 1}, {5, 3, 1, 1}, {6, 3, 2, 1}, {7, 4, 2, 1}, {7, 4, 2, 1}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(s.what);
        // Must come before the projection, or it would discard the position that this step is
        // about to look up.
        if (s.invalidate) gte_precision_timeline_invalidate();
        if (s.vx != 0 || s.ofx != 0) project(s.vx, 0, 2000, s.ofx);
        x = y = -1;
        EXPECT_EQ(gte_geometry_correction_lookup(s.ask, &x, &y), s.found);
        if (s.found) {
            EXPECT_EQ(x, s.x);
            EXPECT_EQ(y, 120 << 16);
        }
        gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
        EXPECT_EQ((std::vector<uint32_t>{lookups, hits, unrec, ambig}), counters[i]);
    }
    EXPECT_EQ(gte_geometry_correction_hits(), 4u);

    // A machine-state load forgets every position.
    project(300, 0, 2000);
    // The position has to be found first, or the miss after the load would prove nothing.
    ASSERT_EQ(gte_geometry_correction_lookup(word(310, 120), &x, &y), 1);
    gte_canonicalize_cpu_state(&ctx_);
    EXPECT_EQ(gte_geometry_correction_lookup(word(310, 120), &x, &y), 0);

    // Off zeroes the counters; on again starts a new generation.
    gte_geometry_correction_set(0);
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ((std::vector<uint32_t>{lookups, hits, unrec, ambig}), (std::vector<uint32_t>{0, 0, 0, 0}));
    // Projected while the correction is off, so the lookup after switching it on must not find
    // this position, nor the one recorded earlier for the same word.
    project(300, 0, 2000);
    gte_geometry_correction_set(1);
    EXPECT_EQ(gte_geometry_correction_lookup(word(310, 120), &x, &y), 0);
}

TEST_F(GteWidescreen, PreciseNclipUsesTheShadowOnlyWhileWidened) {
    gte_set_display_aspect(16, 9);
    gpu_ws_set_precise_nclip(1);
    // The FIFO triangle (0,0), (10,0), (0,10) gives 10 x 10 = 100. The shadow moves its second
    // point to x = 20, giving 200, so MAC0 tells which source was used.
    struct Case {
        const char* what;
        bool widened;
        bool all_three;
        int32_t mac0;
    } const cases[] = {
        {"widened with three precise points", true, true, 200},
        {"one point missing: the FIFO", true, false, 100},
        {"a native 4:3 frame: the FIFO", false, true, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        frame(16, 9, c.widened);
        std::memset(&ctx_, 0, sizeof ctx_);
        gte_write_data(&ctx_, SXY0, word(0, 0));
        gte_write_data(&ctx_, SXY1, word(10, 0));
        gte_write_data(&ctx_, SXY2, word(0, 10));
        pgxp_test_seed_gte_sxy(0, word(0, 0), 0, 0, 0, 1);
        // The last argument marks the entry as valid. Clearing it on one point is enough to send
        // the whole triangle back to the FIFO.
        pgxp_test_seed_gte_sxy(1, word(10, 0), 20 << 16, 0, 0, c.all_three);
        pgxp_test_seed_gte_sxy(2, word(0, 10), 0, 10 << 16, 0, 1);
        gte_execute(&ctx_, NCLIP);
        EXPECT_EQ(int32_t(gte_read_data(&ctx_, MAC0)), c.mac0);
    }
}

}  // namespace

namespace {

// Texture correction: each vertex word's depth from the shadow gives a weight 1/z, the largest 1;
// one vertex without a depth, or a command without a source address, leaves the triangle affine.
TEST_F(GteWidescreen, PerspectiveWeightsFromTheVertexDepths) {
    // The second word holds the bottom right corner, y 511 from bit 10 upwards and x 1023 below
    // it.
    gp0({0xE3000000, 0xE4000000 | (511u << 10) | 1023u});  // draw area: all of VRAM
    gpu_texture_correction_set(1);
    ASSERT_EQ(pgxp_enabled(), 1);
    constexpr uint32_t kSource = 0x80100000;
    // A weight is the smallest depth divided by the vertex's own, in 16.16: 1000 / 4000 is 0.25,
    // or 16384. For an affine triangle the on flag and all three weights are 0.
    struct Case {
        const char* what;
        uint32_t source;
        uint32_t z[3];
        std::vector<int64_t> weights;  // as recorded: on, then each weight x 65536
    } const cases[] = {
        {"depths 1000, 2000, 4000", kSource, {1000, 2000, 4000}, {1, 65536, 32768, 16384}},
        {"the nearest vertex has weight 1", kSource, {4000, 1000, 2000}, {1, 16384, 65536, 32768}},
        {"a vertex without depth", kSource, {1000, 0, 4000}, {0, 0, 0, 0}},
        {"no source address", 0xFFFFFFFF, {1000, 2000, 4000}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A textured triangle: the command and colour first, then a position and a texture word
        // for each vertex, so the positions are words 1, 3 and 5.
        const uint32_t words[7] = {0x24808080, word(10, 10), 0, word(40, 10), 0, word(10, 40), 0};
        // Without this, depths stored for the previous case could still be found at the same
        // addresses.
        pgxp_invalidate_all();
        for (int i = 0; i < 3; ++i) {
            // The address each position word would have in RAM: 4, 12 and 20 bytes past the start
            // of the command.
            const uint32_t at = kSource + 4 * uint32_t(1 + 2 * i);
            pgxp_gte_push_sxy(int32_t(uint32_t(int16_t(words[1 + 2 * i])) << 16), int32_t(words[1 + 2 * i] >> 16) << 16,
                              c.z[i], words[1 + 2 * i]);
            // Register 14 is SXY2, the entry just pushed. The store has to follow each push
            // directly, since the next push moves the entry down the FIFO.
            pgxp_store_gte_reg(at, 14);
        }
        recording_backend_clear();
        // Set before the first word is sent, so the vertex words can be traced to their addresses.
        // In the last case the depths are still in the shadow, and the absent address alone makes
        // the triangle affine.
        gpu_set_gp0_source(c.source);
        for (uint32_t w : words) gpu_write_gp0(w);
        const auto calls = recording_backend_calls_named("set_perspective_triangle");
        // Stops the test here, because back() on an empty list is undefined.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().args, c.weights);
    }
    // The fixture's own reset does not cover this switch, so the test turns it off itself.
    gpu_texture_correction_set(0);
    EXPECT_EQ(pgxp_enabled(), 0) << "PGXP follows the corrections";
}

}  // namespace
