// A debug server on a free loopback port for the video command tests, polled by the test thread
// as the main loop would, with a GPU freshly initialised and the host frame counter at 0.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/frame_count.h"
#include "base/guest_cpu_context.h"
#include "debug/debug_server.h"
#include "gpu/gpu.h"
#include "tests/support/debug_client.h"
#include "tests/support/free_port.h"
#include "tests/support/json_value.h"
#include "tests/support/temp_dir.h"

class VideoServer : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = free_loopback_tcp_port();
        gpu_init();
        debug_server_init(port_);
        int listening = 0;
        debug_server_get_status(&listening, nullptr, nullptr);
        ASSERT_EQ(listening, 1);
        debug_server_set_cpu(&ctx_);
        s_frame_count = 0;
    }
    void TearDown() override {
        debug_server_shutdown();
        debug_server_set_cpu(nullptr);
        s_frame_count = 0;
    }
    std::string ask(const std::string& line) { return debug_client_request_polled(port_, line + "\n"); }
    JsonValue ask_json(const std::string& line) {
        JsonValue v;
        std::string error;
        const std::string reply = ask(line);
        EXPECT_TRUE(json_parse(reply, &v, &error)) << reply << error;
        return v;
    }
    std::string in_dir(const std::string& name) { return (dir_.path() / name).string(); }
    // 640 x 480, 15-bit, display on, at VRAM (0, 0).
    static void display_640x480() {
        gpu_write_gp1(0x06000000 | 0xC60u << 12 | 0x260);
        gpu_write_gp1(0x07000000 | 100u << 10 | 100);
        gpu_write_gp1(0x08000007);
        gpu_write_gp1(0x05000000);
        gpu_write_gp1(0x03000000);
    }
    int port_ = 0;
    GuestCpuContext ctx_{};
    TempDir dir_;
};
