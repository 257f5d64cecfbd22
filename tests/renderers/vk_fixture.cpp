// The Vulkan device fixture: see vk_fixture.h.
#include "tests/renderers/vk_fixture.h"

#include <dlfcn.h>

#include <cstdlib>

#include "audio_input/sdl_compat.h"
#include "gpu/gpu_render.h"

// The Vulkan loader unloads the driver and the layer when an instance goes; what they keep for
// the process would then show in leak reports without a name. Held here for the whole test
// process, they keep their names, which the system-library suppressions match.
static void hold_vulkan_libraries(void) {
    static const bool held = [] {
        for (const char* lib : {"libvulkan.so.1", "libvulkan_lvp.so", "libVkLayer_khronos_validation.so"})
            dlopen(lib, RTLD_NOW | RTLD_NODELETE);
        return true;
    }();
    (void)held;
}

void VkDeviceFixture::SetUp() {
    hold_vulkan_libraries();
    xvfb = std::make_unique<XvfbServer>(screen_w, screen_h);
    ASSERT_TRUE(xvfb->ok()) << xvfb->error();
    setenv("DISPLAY", xvfb->display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    vram.assign(1024 * 512, 0);
    vk = vk_backend_get();
    testing::internal::CaptureStdout();
    capturing_ = true;
}

void VkDeviceFixture::TearDown() {
    vk_renderer_shutdown();
    if (window) SDL_DestroyWindow(window);
    window = nullptr;
    SDL_Quit();
    if (capturing_) {
        const std::string rest = testing::internal::GetCapturedStdout();
        capturing_ = false;
        captured_ += rest;
        if (!validation_error_expected) {
            EXPECT_FALSE(has_validation_error(rest)) << rest;
        }
    }
    // What the backend and the layer printed, where a failing test's report can show it.
    if (HasFailure()) std::fprintf(stderr, "--- captured standard output ---\n%s\n", captured_.c_str());
    xvfb.reset();
}

bool VkDeviceFixture::start(int scale, int window_flags_vulkan, int w, int h) {
    window = SDL_CreateWindow("vk test", w, h, (window_flags_vulkan ? SDL_WINDOW_VULKAN : 0) | SDL_WINDOW_RESIZABLE);
    if (!window) return false;
    vk->set_scale(scale);
    vk->init(vram.data());
    return vk_renderer_init_context(window) == 1;
}

std::string VkDeviceFixture::log() {
    if (capturing_) {
        captured_ += testing::internal::GetCapturedStdout();
        testing::internal::CaptureStdout();
    }
    return captured_;
}

bool VkDeviceFixture::has_validation_error(const std::string& text) {
    return text.find("Validation Error") != std::string::npos || text.find("VUID-") != std::string::npos;
}
