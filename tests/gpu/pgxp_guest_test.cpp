// A guest program projects a vertex with the GTE, moves the screen word with SWC2, LW and SW into
// a flat-triangle packet and sends it to the GPU by DMA. With geometry correction on, the GPU's
// question about the packet's vertex word gets the exact 16.16 position back, and the software
// renderer at internal scale 2 draws that sub-pixel vertex into its shadow buffer while VRAM stays
// exactly what integer rasterisation gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_quads.h"
#include "gpu/gpu_render.h"
#include "gpu/gpu_sw_renderer.h"
#include "gpu/gte.h"
#include "gpu/pgxp.h"
#include "tests/gpu/gpu_test_support.h"

namespace {

constexpr uint32_t kVertexA = 0x80100108;  // word 2 of the packet
constexpr int kView = 48;                  // VRAM pixels read back on each side

struct Picture {
    std::vector<uint16_t> vram;    // kView x kView
    std::vector<uint32_t> shadow;  // 2 kView x 2 kView
};

Picture run_packet_program(bool geometry_correction) {
    gpu_guest_machine(2);
    gte_geometry_correction_set(geometry_correction);
    gpu_texture_correction_set(0);  // PGXP follows geometry correction
    EXPECT_EQ(pgxp_enabled(), geometry_correction ? 1 : 0);
    const GuestRun run = gpu_guest_run("gte_pgxp_packet");
    EXPECT_EQ(run.stop, GuestStop::Marker) << guest_stop_name(run.stop) << " at pc " << std::hex << run.pc;
    EXPECT_EQ(run.result, GUEST_SELFTEST_PASS);

    Picture p;
    const uint16_t* vram = gpu_get_vram();
    for (int y = 0; y < kView; ++y)
        for (int x = 0; x < kView; ++x) p.vram.push_back(vram[y * 1024 + x]);
    p.shadow.resize(size_t(4 * kView * kView));
    EXPECT_EQ(gr_scale(), 2);
    sw_render_display_hires(p.shadow.data(), 2 * kView * 4, 0, 0, kView, kView);
    return p;
}

uint32_t shadow_at(const Picture& p, int x, int y) { return p.shadow[size_t(y * 2 * kView + x)]; }

class PgxpGuest : public ::testing::Test {
protected:
    void TearDown() override {
        gte_geometry_correction_set(0);
        gpu_texture_correction_set(0);
        gr_set_scale(1);
    }
};

TEST_F(PgxpGuest, PacketVertexIsDrawnSubPixelInTheShadowOnly) {
    const Picture integer = run_packet_program(false);
    const Picture precise = run_packet_program(true);

    // The packet's vertex A: integer (10, 10) from the exact (10.5, 10.0), depth 2000.
    const uint32_t a = guest_runner_word(kVertexA);
    ASSERT_EQ(a, 0x000A000Au);
    int32_t x, y;
    uint32_t z;
    EXPECT_EQ(pgxp_get_precise_vertex(kVertexA, a, 10, 10, &x, &y, &z), PGXP_VERTEX_SHADOW);
    EXPECT_EQ(x, 0xA8000);
    EXPECT_EQ(y, 0xA0000);
    EXPECT_EQ(z, 2000u);
    uint32_t lookups, hits, unrec, ambig;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ((std::vector<uint32_t>{lookups, hits, unrec}), (std::vector<uint32_t>{2, 0, 2}))
        << "the shadow answered for A; B and C, never projected, were asked of the cache in vain";

    EXPECT_EQ(precise.vram, integer.vram) << "VRAM is integer rasterisation either way";
    EXPECT_EQ(integer.vram[10 * kView + 10], 0x7FFF) << "the triangle's corner is drawn";
    // In the shadow the corner moves from (20, 20) to (21, 20).
    EXPECT_EQ(shadow_at(integer, 20, 20), 0xFFFFFFFFu);
    EXPECT_EQ(shadow_at(precise, 20, 20), 0xFF000000u);
    EXPECT_EQ(shadow_at(precise, 21, 20), 0xFFFFFFFFu);
    int differing = 0;
    for (size_t i = 0; i < precise.shadow.size(); ++i) differing += precise.shadow[i] != integer.shadow[i];
    EXPECT_GT(differing, 0);
}

}  // namespace
