// A Vulkan backend on a real device for the renderer tests: the test's own Xvfb, Mesa's lavapipe
// as the only driver, the Khronos validation layer switched on through the loader's environment,
// an SDL window of the Vulkan kind and CPU VRAM bound through the table's init slot. Standard
// output is captured from set-up on, so that a test can read the backend's log lines and the
// validation layer's reports (which it prints there).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "renderers/gpu_vk_renderer.h"
#include "tests/support/xvfb_server.h"

struct SDL_Window;

class VkDeviceFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the backend on a new window (scale 1..4) of w x h; false on failure (see log()).
    bool start(int scale = 1, int window_flags_vulkan = 1, int w = 640, int h = 480);
    // The log captured so far (capturing goes on).
    std::string log();
    // Validation reports in a log.
    static bool has_validation_error(const std::string& log);

    const RenderBackend* vk = nullptr;
    std::vector<uint16_t> vram;  // CPU VRAM, 1024 x 512
    SDL_Window* window = nullptr;
    bool validation_error_expected = false;  // the harness's own check provokes one
    std::unique_ptr<XvfbServer> xvfb;
    int screen_w = 1024, screen_h = 768;  // the Xvfb screen (set before SetUp runs)

private:
    std::string captured_;
    bool capturing_ = false;
};
