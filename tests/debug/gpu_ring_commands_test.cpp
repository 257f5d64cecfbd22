// The GPU-record commands over a socket: the GP0 ring's figures and one frame's commands, the
// upload and read histories, the shaded-quad capture and the (empty) GP1 trace, after commands
// written to the GPU as a game writes them.
#include <gtest/gtest.h>

#include <string>

#include "gpu/gpu_ring.h"
#include "tests/debug/video_server_fixture.h"

namespace {

using GpuRingServer = VideoServer;

void draw_area_full(void) {
    gpu_write_gp0(0xE3000000);                      // top-left 0, 0
    gpu_write_gp0(0xE4000000 | 511u << 10 | 1023);  // bottom-right
    gpu_write_gp0(0xE5000000);                      // offset 0, 0
}

void shaded_quad(void) {
    const uint32_t words[8] = {0x38FF0000, 0x00000000, 0x0000FF00, 0x00000020,
                               0x000000FF, 0x00200000, 0x00FFFFFF, 0x00200020};
    for (uint32_t w : words) gpu_write_gp0(w);
}

TEST_F(GpuRingServer, RingHistoriesAndQuadCaptureAsTheGpuRecordedThem) {
    gpu_ring_reset();
    EXPECT_EQ(ask("{\"cmd\":\"gpu_ring_stats\",\"id\":1}"),
              "{\"id\":1,\"ok\":true,\"total\":0,\"capacity\":1048576,\"max_words\":12,\"oldest_frame\":0,"
              "\"newest_frame\":0}\n");
    EXPECT_EQ(ask("{\"cmd\":\"gpu_frame_dump\",\"id\":2}"), "{\"id\":2,\"ok\":false,\"error\":\"missing frame\"}\n");
    EXPECT_EQ(ask("{\"cmd\":\"gp1_dump\",\"id\":3,\"newest\":1}"),
              "{\"id\":3,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[],\"emitted\":0}\n");

    s_frame_count = 3;
    draw_area_full();
    gpu_write_gp0(0x020000FF);  // fill red at (16, 8), 32 x 4
    gpu_write_gp0(0x00080010);
    gpu_write_gp0(0x00040020);
    EXPECT_EQ(ask("{\"cmd\":\"capture_quads\",\"id\":4}"), "{\"id\":4,\"ok\":true}\n");
    shaded_quad();
    s_frame_count = 4;
    gpu_write_gp0(0xA0000000);  // upload 2 x 1 at (100, 200)
    gpu_write_gp0(0x00C80064);
    gpu_write_gp0(0x00010002);
    gpu_write_gp0(0x7FFF001F);
    gpu_write_gp0(0xC0000000);  // read 2 x 1 at (100, 200)
    gpu_write_gp0(0x00C80064);
    gpu_write_gp0(0x00010002);
    const uint32_t read_back = gpu_read_gpuread();

    JsonValue stats = ask_json("{\"cmd\":\"gpu_ring_stats\",\"id\":5}");
    EXPECT_EQ(stats.get("oldest_frame")->text, "3");
    EXPECT_EQ(stats.get("newest_frame")->text, "4");

    JsonValue dump = ask_json("{\"cmd\":\"gpu_frame_dump\",\"id\":6,\"frame\":3}");
    const JsonValue* entries = dump.get("entries");
    ASSERT_EQ(dump.get("count")->text, std::to_string(entries->items.size()));
    ASSERT_GE(entries->items.size(), 5u);  // three environment commands, the fill, the quad
    const JsonValue& fill = entries->items[3];
    EXPECT_EQ(fill.get("op")->text, "0x02");
    EXPECT_EQ(fill.get("n")->text, "3");
    ASSERT_EQ(fill.get("w")->items.size(), 3u);
    EXPECT_EQ(fill.get("w")->items[1].text, "0x00080010");
    const JsonValue& quad = entries->items[4];
    EXPECT_EQ(quad.get("op")->text, "0x38");
    EXPECT_EQ(quad.get("w")->items.size(), 8u);
    EXPECT_EQ(ask("{\"cmd\":\"gpu_frame_dump\",\"id\":7,\"frame\":99}"),
              "{\"id\":7,\"ok\":true,\"frame\":99,\"count\":0,\"max_words\":12,\"entries\":[]}\n");

    // Taking the quads disarms the capture but keeps them: a second take gives them again. The
    // colours are the command's 24-bit words.
    const std::string quads =
        "\"count\":1,\"quads\":[{\"v\":[0,0,32,0,0,32,32,32],\"c\":[\"0xFF0000\",\"0x00FF00\",\"0x0000FF\","
        "\"0xFFFFFF\"]}]}\n";
    EXPECT_EQ(ask("{\"cmd\":\"get_quads\",\"id\":8}"), "{\"id\":8,\"ok\":true," + quads);
    shaded_quad();
    EXPECT_EQ(ask("{\"cmd\":\"get_quads\",\"id\":9}"), "{\"id\":9,\"ok\":true," + quads);

    JsonValue a0 = ask_json("{\"cmd\":\"a0_history\",\"id\":10}");
    ASSERT_EQ(a0.get("count")->text, "1");
    const JsonValue& up = a0.get("uploads")->items[0];
    EXPECT_EQ(up.get("x")->text, "100");
    EXPECT_EQ(up.get("y")->text, "200");
    EXPECT_EQ(up.get("w")->text, "2");
    EXPECT_EQ(up.get("fw0")->text, "0x7FFF001F");
    EXPECT_EQ(up.get("frame")->text, "4");
    EXPECT_EQ(up.get("stk")->items.size(), 10u);

    JsonValue c0 = ask_json("{\"cmd\":\"c0_history\",\"id\":11}");
    ASSERT_EQ(c0.get("count")->text, "1");
    const JsonValue& rd = c0.get("reads")->items[0];
    EXPECT_EQ(rd.get("x")->text, "100");
    EXPECT_EQ(rd.get("h")->text, "1");
    char word[16];
    std::snprintf(word, sizeof word, "0x%08X", read_back);
    EXPECT_EQ(rd.get("fw0")->text, word);
    gpu_ring_reset();
}

}  // namespace
