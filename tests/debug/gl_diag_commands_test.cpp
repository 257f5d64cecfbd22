// The renderer-diagnostic and backdrop commands over a socket: the OpenGL rings as the renderer
// records them, the failures without an OpenGL pipeline, the peek, diff and timing replies from a
// stand-in renderer table, and the backdrop switches' echoes.
#include <gtest/gtest.h>

#include <string>

#include "debug/video_hooks.h"
#include "gpu/gpu_widescreen.h"
#include "gpu/widescreen.h"
#include "renderers/gl_internal.h"
#include "renderers/gpu_gl_renderer.h"
#include "tests/debug/video_server_fixture.h"

namespace {

using GlDiagServer = VideoServer;

TEST_F(GlDiagServer, CoherenceAndPresentRingsListTheirNewestEntries) {
    // Sequence numbers continue from earlier tests, so the expected ones are built from this
    // total.
    const uint64_t t0 = gl_renderer_coh_total();
    s_frame_count = 5;
    gl_coherence_note(2, HwRect{1, 2, 3, 4});
    s_frame_count = 6;
    // Kind 2 is listed as "fill" and 6 as "pack"; 12 has no name and comes out as "?". Rectangles
    // are printed as given, negative values included.
    gl_coherence_note(6, HwRect{0, 0, 1023, 511});
    gl_coherence_note(12, HwRect{-1, 0, 0, 0});
    const std::string total = std::to_string(t0 + 3);
    const std::string s0 = std::to_string(t0), s1 = std::to_string(t0 + 1), s2 = std::to_string(t0 + 2);
    // Each event is sequence, frame, kind and the four rectangle values, oldest first among the
    // newest n.
    EXPECT_EQ(ask("{\"cmd\":\"gl_coh_ring\",\"id\":1,\"n\":3}"),
              "{\"id\":1,\"ok\":true,\"total\":" + total + ",\"events\":[[" + s0 + ",5,\"fill\",1,2,3,4],[" + s1 +
                  ",6,\"pack\",0,0,1023,511],[" + s2 + ",6,\"?\",-1,0,0,0]]}\n");
    // frame_min keeps frames at or above it; above the current frame nothing is left of the test's
    // own events (earlier tests of the process may have left later frames further back).
    EXPECT_EQ(ask("{\"cmd\":\"gl_coh_ring\",\"id\":2,\"n\":3,\"frame_min\":6}"),
              "{\"id\":2,\"ok\":true,\"total\":" + total + ",\"events\":[[" + s1 + ",6,\"pack\",0,0,1023,511],[" + s2 +
                  ",6,\"?\",-1,0,0,0]]}\n");
    EXPECT_EQ(ask("{\"cmd\":\"gl_coh_ring\",\"id\":3,\"n\":3,\"frame_min\":7}"),
              "{\"id\":3,\"ok\":true,\"total\":" + total + ",\"events\":[]}\n");
    JsonValue all = ask_json("{\"cmd\":\"gl_coh_ring\",\"id\":4,\"n\":0}");  // clamped to 1
    EXPECT_EQ(all.get("events")->items.size(), 1u);

    const uint64_t p0 = gl_renderer_pres_total();
    gl_diag_present_note(GlPresentNote{1, 9, 0, {320, 0, 368, 240}, {0, 60, 640, 360}, 480, 0, 0, 0});
    JsonValue pres = ask_json("{\"cmd\":\"gl_present_ring\",\"id\":5,\"n\":1}");
    EXPECT_EQ(pres.get("total")->text, std::to_string(p0 + 1));
    ASSERT_NE(pres.get("now_ms"), nullptr);
    ASSERT_EQ(pres.get("events")->items.size(), 1u);
    const JsonValue& e = pres.get("events")->items[0];
    ASSERT_EQ(e.items.size(), 9u);
    EXPECT_EQ(e.items[0].text, std::to_string(p0));
    EXPECT_EQ(e.items[1].text, "9");
    EXPECT_EQ(e.items[2].text, "wide");
    const char* src[] = {"320", "0", "368", "240"};
    const char* dst[] = {"0", "60", "640", "360"};
    // The two rectangles differ in all four positions, so swapping source and destination in the
    // reply would fail.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e.items[4].items[size_t(i)].text, src[i]);
        EXPECT_EQ(e.items[5].items[size_t(i)].text, dst[i]);
    }
    EXPECT_EQ(e.items[6].items.size(), 3u);
    EXPECT_EQ(e.items[7].text, "0");
    EXPECT_EQ(e.items[8].items.size(), 4u);
}

// The rows run in order against one server and the ablation mode persists between them: 7 is out
// of range and answers 0, 2 is stored, a request without a mode reads back 2, and the last one
// returns it to 0.
TEST_F(GlDiagServer, WithoutAnOpenGlPipelineTheReadBacksFailAndTheRestAnswer) {
    const struct {
        std::string request, reply;
    } cases[] = {
        {"{\"cmd\":\"gl_fbo_peek\",\"id\":1}",
         "{\"id\":1,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n"},
        {"{\"cmd\":\"gl_vram_diff\",\"id\":2}", "{\"id\":2,\"ok\":false,\"error\":\"GL pipeline inactive\"}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":3,\"mode\":7}", "{\"id\":3,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":4,\"mode\":2}", "{\"id\":4,\"ok\":true,\"mode\":2}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":5}", "{\"id\":5,\"ok\":true,\"mode\":2}\n"},
        {"{\"cmd\":\"gl_ws_ablate\",\"id\":6,\"mode\":0}", "{\"id\":6,\"ok\":true,\"mode\":0}\n"},
        {"{\"cmd\":\"frame_perf\",\"id\":7}",
         "{\"id\":7,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL frames "
         "yet)\"}\n"},
        {"{\"cmd\":\"starv_ring\",\"id\":8,\"count\":9999}", "{\"id\":8,\"ok\":true,\"total\":0,\"returned\":0,\"entries\":[]}\n"},
        {"{\"cmd\":\"gl_interp\",\"id\":9}",
         "{\"id\":9,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":-1.000,\"target_hz\":0.000,"
         "\"swaps\":0}\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(ask(c.request), c.reply) << c.request;
}

// A stand-in renderer: a peek of fixed words, a diff with two samples, timing samples.
void fake_diag(int* gpu_dirty, int uploads[5], int pack[5]) {
    // Each output is filled only if the caller passed a pointer for it. The two arrays appear in
    // replies as "pending" and "pack".
    if (gpu_dirty) *gpu_dirty = 1;
    const int u[5] = {2, 5, 6, 9, 7}, p[5] = {1, 0, 0, 15, 3};
    for (int i = 0; i < 5; ++i) {
        if (uploads) uploads[i] = u[i];
        if (pack) pack[i] = p[i];
    }
}
// Holds the rectangle of the latest peek as the command handler passed it on, which shows whether
// limits were applied before the call.
int s_peek_args[4];
// Fills w x h words counting up from 0xAB00, so out must have room for that many. The order of the
// words can then be read from the hex text.
int fake_peek(int x, int y, int w, int h, uint16_t* out) {
    s_peek_args[0] = x, s_peek_args[1] = y, s_peek_args[2] = w, s_peek_args[3] = h;
    for (int i = 0; i < w * h; ++i) out[i] = uint16_t(0xAB00 + i);
    return 1;
}
// Reports 1000 mismatches but fills only two samples, as the mismatch count is separate from the
// sample list. Each value packs the CPU word in the upper half and the GPU word in the lower.
int fake_diff(int* count, int bbox[4], int samples[GL_DIFF_SAMPLES * 2], uint32_t values[GL_DIFF_SAMPLES]) {
    *count = 1000;
    const int b[4] = {3, 4, 900, 500};
    for (int i = 0; i < 4; ++i) bbox[i] = b[i];
    samples[0] = 3, samples[1] = 4, samples[2] = 10, samples[3] = 20;
    values[0] = 0x1234ABCDu;  // CPU 0x1234, GPU 0xABCD
    values[1] = 0x00008000u;
    return 3;
}
// Selector -1 covers all frames, 1 the wide ones and any other value the 4:3 ones, so the counts
// add up: 20 + 10 = 30. The timings are the same for each selector, and fields not set here stay
// zero.
int fake_aggregate(int selector, double out[GL_PERF_AGGREGATE_FIELDS]) {
    for (int i = 0; i < GL_PERF_AGGREGATE_FIELDS; ++i) out[i] = 0;
    out[0] = selector == -1 ? 30 : selector == 1 ? 20 : 10;  // n
    out[5] = 2.0;                                              // scene_gpu_ms_avg
    out[9] = 400;                                              // prims_avg
    out[10] = 0.5;                                             // mirror_gpu_ms_avg
    out[12] = 4;                                               // mirror_passes_avg
    return int(out[0]);
}

TEST_F(GlDiagServer, PeekDiffAndTimingRepliesFromTheRendererTable) {
    const DebugVideoHooks* product = debug_video_hooks();
    // Starting from a copy of the real table keeps the hooks that are not replaced working.
    DebugVideoHooks fake = *product;
    fake.gl_diag = fake_diag;
    fake.gl_fbo_peek = fake_peek;
    fake.gl_vram_diff = fake_diff;
    fake.gl_perf_aggregate = fake_aggregate;
    debug_video_hooks_install(&fake);

    // The y value shows that a hex string is accepted as a number (0x10 is 16), and the height of
    // 500 is cut to 128. Only the first 120 characters are compared, since 3 x 128 words make 1536
    // hex digits.
    EXPECT_EQ(ask("{\"cmd\":\"gl_fbo_peek\",\"id\":1,\"x\":10,\"y\":\"0x10\",\"w\":3,\"h\":500}").substr(0, 120),
              std::string("{\"id\":1,\"ok\":true,\"x\":10,\"y\":16,\"w\":3,\"h\":128,\"gpu_dirty\":1,\"pending\":[2,5,6,9,7],"
                          "\"pack\":[1,0,0,15,3],\"hex\":\"ab00ab01ab02ab03")
                  .substr(0, 120));
    // The renderer must receive the limited height, not the requested 500, because the reply's
    // buffer is filled from it.
    EXPECT_EQ(s_peek_args[3], 128);
    // A width of 0 is raised to 1, and the omitted height defaults to 1, leaving a single word.
    JsonValue peek = ask_json("{\"cmd\":\"gl_fbo_peek\",\"id\":2,\"w\":0}");
    EXPECT_EQ(peek.get("w")->text, "1");
    EXPECT_EQ(peek.get("hex")->text, "ab00");

    // Samples list the GPU word before the CPU word, the reverse of the packed order: 0x1234ABCD
    // is shown as 0xABCD, 0x1234.
    EXPECT_EQ(ask("{\"cmd\":\"gl_vram_diff\",\"id\":3}"),
              "{\"id\":3,\"ok\":true,\"mismatches\":1000,\"bbox\":[3,4,900,500],\"gpu_dirty\":1,"
              "\"samples_xy_fbo_cpu\":[[3,4,\"0xABCD\",\"0x1234\"],[10,20,\"0x8000\",\"0x0000\"]]}\n");

    JsonValue perf = ask_json("{\"cmd\":\"frame_perf\",\"id\":4}");
    debug_video_hooks_install(product);
    ASSERT_EQ(perf.kind, JsonValue::Kind::Object);
    const char* keys[] = {"id", "ok", "samples", "wide_frames", "frames_4_3", "tex_frac", "ws_ablate", "batch_diag", "all",
                          "wide_16_9", "a4_3"};
    // Both the set of keys and their order are part of the expected reply.
    ASSERT_EQ(perf.keys().size(), sizeof keys / sizeof keys[0]);
    for (size_t i = 0; i < perf.keys().size(); ++i) EXPECT_EQ(perf.keys()[i], keys[i]);
    EXPECT_EQ(perf.get("samples")->text, "30");
    EXPECT_EQ(perf.get("wide_frames")->text, "20");
    EXPECT_EQ(perf.get("frames_4_3")->text, "10");
    EXPECT_EQ(perf.get("batch_diag")->items.size(), 8u);
    const JsonValue* wide = perf.get("wide_16_9");
    EXPECT_EQ(wide->get("per_prim_us")->text, "5.000");       // 1000 x 2.0 / 400
    EXPECT_EQ(wide->get("canon_gpu_ms_avg")->text, "1.500");  // 2.0 - 0.5
    EXPECT_EQ(wide->get("mirror_pass_us")->text, "125.000");  // 1000 x 0.5 / 4
    EXPECT_EQ(perf.get("a4_3")->get("per_prim_us")->text, "5.000");
}

TEST_F(GlDiagServer, BackdropSwitchesEchoWhatTheyStore) {
    // Saved here and written back at the end, because the commands below change these globals.
    const int on = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, thresh = g_ws_bd_phase_thresh;
    const int mode = g_ws_bd_phase_mode, dbg = g_dbg_mode;
    // A recognisable value that both backdrop replies must report as "applied".
    g_bdg_applied = 3;
    // No mode is sent, so the reply must show the current one. The stored pct of 120 also carries
    // over into the next command's reply.
    JsonValue r = ask_json("{\"cmd\":\"ws_backdrop_stretch\",\"id\":1,\"on\":0,\"pct\":120,\"thresh\":16}");
    EXPECT_EQ(r.get("on")->text, "0");
    EXPECT_EQ(r.get("pct")->text, "120");
    EXPECT_EQ(r.get("thresh")->text, "16");
    EXPECT_EQ(r.get("mode")->text, std::to_string(mode));
    EXPECT_EQ(r.get("dbg")->get("applied")->text, "3");
    // Addresses are printed as eight hex digits, padded with zeros.
    EXPECT_EQ(r.get("dbg")->get("bd_lo")->text.size(), 8u);

    // A debug mode turns the stretch on with phase detection; addresses keep their low 29 bits.
    EXPECT_EQ(ask("{\"cmd\":\"ws_dbg_stretch\",\"id\":2,\"mode\":3,\"lo\":\"0x80012345\",\"hi\":\"E0020000\",\"clut\":"
                  "\"0x12345\"}"),
              "{\"id\":2,\"ok\":true,\"mode\":3,\"on\":1,\"pct\":120,\"lo\":\"00012345\",\"hi\":\"00020000\",\"clut\":"
              "\"2345\",\"matched\":" +
                  std::to_string(g_dbg_match_n) + ",\"matched_tagged\":" + std::to_string(g_dbg_match_tagged) +
                  ",\"applied\":3}\n");
    // The debug command sets this itself; the request did not ask for a phase mode.
    EXPECT_EQ(g_ws_bd_phase_mode, 1);

    JsonValue q = ask_json("{\"cmd\":\"qrvd_freshfix\",\"id\":3,\"on\":0}");
    EXPECT_EQ(q.get("freshfix")->text, "0");
    EXPECT_EQ(q.get("validate_total")->text, "0");
    // With nothing validated yet, the bad entry is -1 rather than 0.
    EXPECT_EQ(q.get("validate_bad")->text, "-1");
    // Switches the fix on again after the request above turned it off, so it does not stay off for
    // later tests.
    ask("{\"cmd\":\"qrvd_freshfix\",\"id\":4,\"on\":1}");

    g_ws_bd_stretch_on = on, g_ws_bd_stretch_pct = pct, g_ws_bd_phase_thresh = thresh, g_ws_bd_phase_mode = mode;
    g_dbg_mode = dbg, g_bdg_applied = 0;
}

}  // namespace
