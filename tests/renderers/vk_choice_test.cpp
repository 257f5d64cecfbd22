// Vulkan backend choices against a fake entry-point table: which physical device and queue family
// are chosen, the swapchain's format, extent, image count and present mode, and the staging
// cache's best fit. The fakes stand where the loader's functions would; nothing here needs a GPU.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "renderers/vk_internal.h"

namespace {

/* ------------------------------------------------------------------------ fake physical devices */

struct FakeDevice {
    VkPhysicalDeviceType type;
    const char* name;
    // The index into this vector is the queue family index. present is read at the same index
    // without a bounds check, so both vectors need the same length.
    std::vector<VkQueueFlags> families;
    std::vector<bool> present;  // per family
};
// Handles encode a position in this vector, so a test can replace the whole list between cases; a
// handle then refers to whatever now stands at its index.
std::vector<FakeDevice> g_devices;

// Index 0 becomes 0x1000 and index 1 becomes 0x1010. The base keeps the first handle different
// from VK_NULL_HANDLE, which the tests use for "nothing chosen".
VkPhysicalDevice handle_of(size_t i) { return reinterpret_cast<VkPhysicalDevice>(uintptr_t(0x1000 + i * 16)); }
// Inverse of handle_of: 0x1010 minus 0x1000 is 16, and divided by 16 gives index 1. The index is
// not checked, so only handles of entries now in g_devices may be passed.
const FakeDevice& device_of(VkPhysicalDevice d) { return g_devices[(reinterpret_cast<uintptr_t>(d) - 0x1000) / 16]; }

// Follows Vulkan's two-call pattern: a null out asks for the count alone, otherwise *count is the
// capacity on entry and the number written on return.
VKAPI_ATTR VkResult VKAPI_CALL fake_enumerate(VkInstance, uint32_t* count, VkPhysicalDevice* out) {
    if (!out) {
        *count = uint32_t(g_devices.size());
        return VK_SUCCESS;
    }
    const uint32_t n = *count < g_devices.size() ? *count : uint32_t(g_devices.size());
    for (uint32_t i = 0; i < n; i++) out[i] = handle_of(i);
    *count = n;
    // With nine devices and room for eight, eight handles are written and the result is
    // VK_INCOMPLETE, so the caller meets a non-success code that still carries usable handles.
    return n < g_devices.size() ? VK_INCOMPLETE : VK_SUCCESS;
}

VKAPI_ATTR void VKAPI_CALL fake_properties(VkPhysicalDevice d, VkPhysicalDeviceProperties* p) {
    *p = VkPhysicalDeviceProperties{};
    p->deviceType = device_of(d).type;
    std::snprintf(p->deviceName, sizeof p->deviceName, "%s", device_of(d).name);
}

// Only the filling form is modelled: out must have room for *count entries, and *count comes back
// lowered if the device has fewer families.
VKAPI_ATTR void VKAPI_CALL fake_families(VkPhysicalDevice d, uint32_t* count, VkQueueFamilyProperties* out) {
    const FakeDevice& dev = device_of(d);
    const uint32_t n = *count < dev.families.size() ? *count : uint32_t(dev.families.size());
    for (uint32_t i = 0; i < n; i++) {
        out[i] = VkQueueFamilyProperties{};
        out[i].queueFlags = dev.families[i];
        out[i].queueCount = 1;
    }
    *count = n;
}

VKAPI_ATTR VkResult VKAPI_CALL fake_surface_support(VkPhysicalDevice d, uint32_t family, VkSurfaceKHR,
                                                    VkBool32* supported) {
    *supported = device_of(d).present[family] ? VK_TRUE : VK_FALSE;
    return VK_SUCCESS;
}

// Type 0 is device-local only and type 1 is host-visible and coherent, so a search for mappable
// memory has to pass over the first type. VkStagingTest also calls this directly to fill
// s_memprops.
VKAPI_ATTR void VKAPI_CALL fake_memory(VkPhysicalDevice, VkPhysicalDeviceMemoryProperties* p) {
    *p = VkPhysicalDeviceMemoryProperties{};
    p->memoryTypeCount = 2;
    p->memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    p->memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
}

class VkChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first leaves only the entry points assigned below in the table, whatever an
        // earlier test installed.
        vk_dispatch_clear();
        p_vkEnumeratePhysicalDevices = fake_enumerate;
        p_vkGetPhysicalDeviceProperties = fake_properties;
        p_vkGetPhysicalDeviceQueueFamilyProperties = fake_families;
        p_vkGetPhysicalDeviceSurfaceSupportKHR = fake_surface_support;
        p_vkGetPhysicalDeviceMemoryProperties = fake_memory;
        s_phys = VK_NULL_HANDLE;
        // No case expects family 99, so an expected family of 0 cannot be met by an untouched
        // initial value.
        s_qfam = 99;
    }
    void TearDown() override {
        // The table and the backend's globals outlive the fixture, so they are reset here to keep
        // fake pointers and handles from reaching tests that run later in the process.
        vk_dispatch_clear();
        g_devices.clear();
        s_phys = VK_NULL_HANDLE;
        s_qfam = 0;
        s_memprops = VkPhysicalDeviceMemoryProperties{};
    }
};

constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT;
constexpr VkPhysicalDeviceType kIntegrated = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr VkPhysicalDeviceType kDiscrete = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkPhysicalDeviceType kCpu = VK_PHYSICAL_DEVICE_TYPE_CPU;

TEST_F(VkChoiceTest, DeviceChoiceTable) {
    struct Case {
        const char* what;
        std::vector<FakeDevice> devices;
        int device;  // index chosen, -1 none
        uint32_t family;
    };
    // Rows differ in one rule at a time. In the fourth, for example, the families are compute,
    // graphics without present, and graphics with present, so the answer is family 2. The first
    // row puts the discrete GPU second, so list order alone would give the wrong device.
    const Case cases[] = {
        {"integrated before discrete: the discrete GPU", {{kIntegrated, "igpu", {G}, {true}}, {kDiscrete, "dgpu", {G}, {true}}}, 1, 0},
        {"two discrete GPUs: the first", {{kDiscrete, "a", {G}, {true}}, {kDiscrete, "b", {G}, {true}}}, 0, 0},
        {"no discrete GPU: the first usable", {{kCpu, "cpu", {C}, {true}}, {kCpu, "lvp", {G}, {true}}, {kIntegrated, "i", {G}, {true}}}, 1, 0},
        {"first graphics family cannot present: the second", {{kIntegrated, "i", {C, G, G}, {true, false, true}}}, 0, 2},
        {"a family that presents but has no graphics is not taken", {{kIntegrated, "i", {C | VK_QUEUE_TRANSFER_BIT, G}, {true, true}}}, 0, 1},
        {"a device without a graphics+present family is skipped", {{kDiscrete, "d", {G}, {false}}, {kCpu, "c", {G}, {true}}}, 1, 0},
        {"nothing usable", {{kDiscrete, "d", {C}, {true}}}, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_devices = c.devices;
        // Without this reset a handle chosen in the previous case could satisfy the comparison
        // below, since equal indexes give equal handles.
        s_phys = VK_NULL_HANDLE;
        // GoogleTest allows one stdout capture at a time, so each capture has to be closed by
        // GetCapturedStdout before the next case opens another.
        testing::internal::CaptureStdout();
        const int ok = vk_pick_device();
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.device < 0) {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(out, "krovaneth: vulkan: no graphics+present queue family\n");
            continue;
        }
        // A failed ASSERT leaves the whole test, not just this case, so the remaining rows are
        // then not run.
        ASSERT_EQ(ok, 1) << out;
        EXPECT_EQ(s_phys, handle_of(size_t(c.device)));
        EXPECT_EQ(s_qfam, c.family);
        EXPECT_EQ(out, std::string("krovaneth: vulkan: device = ") + c.devices[size_t(c.device)].name + "\n");
        EXPECT_EQ(s_memprops.memoryTypeCount, 2u);  // read for the chosen device
    }
}

// g_devices is empty here because the fixture's TearDown clears it, so the enumeration answers a
// count of zero with VK_SUCCESS.
TEST_F(VkChoiceTest, NoPhysicalDevicesIsReported) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_pick_device(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: vulkan: no Vulkan physical devices\n");
}

TEST_F(VkChoiceTest, OnlyTheFirstEightDevicesAreExamined) {
    // These eight have compute only and cannot present, so none is usable. The ninth would win on
    // every criterion if it were looked at, which makes a result of 0 proof of the limit.
    for (int i = 0; i < 8; i++) g_devices.push_back({kIntegrated, "i", {C}, {false}});
    g_devices.push_back({kDiscrete, "ninth", {G}, {true}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(vk_pick_device(), 0);
    // The text is not checked; the call is needed to end the capture and restore stdout.
    testing::internal::GetCapturedStdout();
}

/* ------------------------------------------------------------------------ storage image and results */

VkBool32 g_extended_formats = VK_TRUE;
// The fixture does not reset these two settings, so a test that depends on them has to set both
// itself, as the loop below does for each case.
VkFormatFeatureFlags g_r16_features = VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;

VKAPI_ATTR void VKAPI_CALL fake_features(VkPhysicalDevice, VkPhysicalDeviceFeatures* f) {
    *f = VkPhysicalDeviceFeatures{};
    f->shaderStorageImageExtendedFormats = g_extended_formats;
}
VKAPI_ATTR void VKAPI_CALL fake_format(VkPhysicalDevice, VkFormat format, VkFormatProperties* p) {
    *p = VkFormatProperties{};
    // Every other format reports no features at all, so a query for the wrong format cannot
    // succeed by accident.
    if (format == VK_FORMAT_R16_UINT) p->optimalTilingFeatures = g_r16_features;
}

// Both the device feature and the storage-image bit of R16_UINT are needed: the second row removes
// the feature, the third offers only the sampled bit.
TEST_F(VkChoiceTest, StorageImageFormatIsUsedOnlyWithItsFeatures) {
    p_vkGetPhysicalDeviceFeatures = fake_features;
    p_vkGetPhysicalDeviceFormatProperties = fake_format;
    const struct {
        VkBool32 extended;
        VkFormatFeatureFlags r16;
        int ok;
    } cases[] = {
        {VK_TRUE, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, 1},
        {VK_FALSE, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT, 0},
        {VK_TRUE, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0},
    };
    for (const auto& c : cases) {
        g_extended_formats = c.extended;
        g_r16_features = c.r16;
        // Starts zeroed, so a VK_TRUE found afterwards was written by the call, and on refusal the
        // feature must stay off.
        VkPhysicalDeviceFeatures enable{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(vk_storage_format_supported(&enable), c.ok);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(enable.shaderStorageImageExtendedFormats, c.ok ? VK_TRUE : VK_FALSE);
        // Output is tied to the result both ways: success prints nothing and refusal must print
        // something, whatever its wording.
        EXPECT_EQ(out.empty(), c.ok == 1) << out;
    }
}

TEST(VkResults, AFailingCallIsReportedOnceAndAnswersFalse) {
    // The reported names live for the process: each run of this test fails a call of its own name.
    static std::deque<std::string> names;
    // A deque does not move its elements on push_back, so pointers from earlier c_str calls stay
    // valid. The first run in a process makes vkTestCall0, and a repeated run makes vkTestCall1.
    names.push_back("vkTestCall" + std::to_string(names.size()));
    const char* name = names.back().c_str();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vk_ok(VK_SUCCESS, name));
    EXPECT_FALSE(vk_ok(VK_ERROR_DEVICE_LOST, name));
    EXPECT_FALSE(vk_ok(VK_ERROR_DEVICE_LOST, name));
    // Two failures under one name give exactly one line, and the success before them adds nothing.
    // VK_ERROR_DEVICE_LOST has the value -4.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "krovaneth: vulkan: " + names.back() + " failed (VkResult -4)\n");
}

/* ------------------------------------------------------------------------ swapchain choices */

TEST(VkSwapchainChoice, PresentModeTable) {
    using M = VkPresentModeKHR;
    const M all[] = {VK_PRESENT_MODE_IMMEDIATE_KHR, VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR,
                     VK_PRESENT_MODE_FIFO_RELAXED_KHR};
    const M fifo_only[] = {VK_PRESENT_MODE_FIFO_KHR};
    const M no_immediate[] = {VK_PRESENT_MODE_MAILBOX_KHR, VK_PRESENT_MODE_FIFO_KHR};
    struct Case {
        int request;
        const M* modes;
        // The number of modes passed, which may be less than the array holds: the last row passes
        // 0, so FIFO must come back even when no mode is listed.
        uint32_t n;
        M want;
    } cases[] = {
        {0, all, 4, VK_PRESENT_MODE_IMMEDIATE_KHR},
        {0, no_immediate, 2, VK_PRESENT_MODE_FIFO_KHR},
        {0, fifo_only, 1, VK_PRESENT_MODE_FIFO_KHR},
        // Vsync on must wait for the panel: FIFO, never mailbox, whatever the number.
        {1, all, 4, VK_PRESENT_MODE_FIFO_KHR},
        {5, all, 4, VK_PRESENT_MODE_FIFO_KHR},
        {-1, no_immediate, 2, VK_PRESENT_MODE_FIFO_KHR},
        {1, all, 0, VK_PRESENT_MODE_FIFO_KHR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vk_choose_present_mode(c.request, c.modes, c.n), c.want) << "request " << c.request;
}

TEST(VkSwapchainChoice, SurfaceFormatImageCountAndExtent) {
    const VkSurfaceFormatKHR srgb_only[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    // With only an sRGB format on offer the choice falls back to it; in the mixed list below,
    // B8G8R8A8_UNORM wins although it stands second.
    EXPECT_EQ(vk_choose_surface_format(srgb_only, 1).format, VK_FORMAT_B8G8R8A8_SRGB);
    const VkSurfaceFormatKHR mixed[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                        {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(vk_choose_surface_format(mixed, 2).format, VK_FORMAT_B8G8R8A8_UNORM);

    VkSurfaceCapabilitiesKHR caps{};
    // The count wanted is one above the minimum, 2 + 1 = 3, and the maximum of 2 cuts it back to
    // 2. In Vulkan a maximum of 0 means no upper limit, so the second check gets the full 3.
    caps.minImageCount = 2;
    caps.maxImageCount = 2;
    EXPECT_EQ(vk_choose_image_count(&caps), 2u);
    caps.maxImageCount = 0;
    EXPECT_EQ(vk_choose_image_count(&caps), 3u);

    // Vulkan uses all ones in currentExtent to say that the swapchain decides the size, so the
    // window's 1280x960 is taken. A definite extent such as 800x600 overrides the window.
    caps.currentExtent = {0xFFFFFFFFu, 0xFFFFFFFFu};
    const VkExtent2D from_window = vk_choose_extent(&caps, 1280, 960);
    EXPECT_EQ(from_window.width, 1280u);
    EXPECT_EQ(from_window.height, 960u);
    caps.currentExtent = {800, 600};
    EXPECT_EQ(vk_choose_extent(&caps, 1280, 960).width, 800u);
}

/* ------------------------------------------------------------------------ staging cache */

// Buffers and memory are numbered handles; a mapping is a block of host memory of their own.
std::map<uint64_t, std::vector<uint8_t>> g_mem;
// Starts at 1 so that no handle equals VK_NULL_HANDLE. Buffers and memory share the counter, so no
// two handles have the same number, and it keeps counting across tests.
uint64_t g_next = 1;
// Counts destroyed buffers only; whether memory was freed shows in g_mem instead.
int g_destroyed = 0;

VKAPI_ATTR VkResult VKAPI_CALL fake_create_buffer(VkDevice, const VkBufferCreateInfo*, const VkAllocationCallbacks*,
                                                  VkBuffer* b) {
    *b = reinterpret_cast<VkBuffer>(uintptr_t(g_next++));
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_destroy_buffer(VkDevice, VkBuffer, const VkAllocationCallbacks*) { g_destroyed++; }
VKAPI_ATTR void VKAPI_CALL fake_requirements(VkDevice, VkBuffer, VkMemoryRequirements* r) {
    *r = VkMemoryRequirements{};
    // The same size for every buffer, whatever was requested, so the mapped block may be smaller
    // than the staging size. The tests compare mapped pointers but do not write through them.
    r->size = 4096;
    // Bits 0 and 1 admit both memory types of fake_memory, which leaves the choice to the property
    // flags.
    r->memoryTypeBits = 3;
}
VKAPI_ATTR VkResult VKAPI_CALL fake_allocate(VkDevice, const VkMemoryAllocateInfo* ai, const VkAllocationCallbacks*,
                                             VkDeviceMemory* m) {
    const uint64_t id = g_next++;
    // The block is sized once, and map nodes do not move when others are added, so the pointer
    // handed out by fake_map holds until fake_free erases the entry.
    g_mem[id].resize(ai->allocationSize);
    *m = reinterpret_cast<VkDeviceMemory>(uintptr_t(id));
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_free(VkDevice, VkDeviceMemory m, const VkAllocationCallbacks*) {
    g_mem.erase(uint64_t(reinterpret_cast<uintptr_t>(m)));
}
VKAPI_ATTR VkResult VKAPI_CALL fake_bind(VkDevice, VkBuffer, VkDeviceMemory, VkDeviceSize) { return VK_SUCCESS; }
VKAPI_ATTR VkResult VKAPI_CALL fake_map(VkDevice, VkDeviceMemory m, VkDeviceSize, VkDeviceSize, VkMemoryMapFlags,
                                        void** p) {
    *p = g_mem[uint64_t(reinterpret_cast<uintptr_t>(m))].data();
    return VK_SUCCESS;
}
VKAPI_ATTR void VKAPI_CALL fake_unmap(VkDevice, VkDeviceMemory) {}

class VkStagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        vk_dispatch_clear();
        p_vkCreateBuffer = fake_create_buffer;
        p_vkDestroyBuffer = fake_destroy_buffer;
        p_vkGetBufferMemoryRequirements = fake_requirements;
        p_vkAllocateMemory = fake_allocate;
        p_vkFreeMemory = fake_free;
        p_vkBindBufferMemory = fake_bind;
        p_vkMapMemory = fake_map;
        p_vkUnmapMemory = fake_unmap;
        // Any non-null value will do, as the fakes ignore the device argument.
        s_dev = reinterpret_cast<VkDevice>(uintptr_t(0xDE));
        // vk_pick_device does not run in these tests, so the memory types it would have read are
        // supplied here.
        fake_memory(VK_NULL_HANDLE, &s_memprops);
        s_perf_cur = VkFrameRecord{};
        g_destroyed = 0;
    }
    void TearDown() override {
        // Covers entries still in use as well as released ones. It must come before
        // vk_dispatch_clear, because destroying goes through the fake entry points, and before
        // g_mem is cleared.
        for (VkStagingEntry& e : s_staging_cache)
            if (e.buffer) staging_destroy(e.buffer, e.memory);
        s_dev = VK_NULL_HANDLE;
        s_memprops = VkPhysicalDeviceMemoryProperties{};
        vk_dispatch_clear();
        g_mem.clear();
    }
    struct Staging {
        VkBuffer b;
        VkDeviceMemory m;
        void* p;
    };
    Staging take(uint64_t size) {
        Staging s{};
        // EXPECT is used because GoogleTest's ASSERT macros need a function returning void; on
        // failure the caller gets whatever handles were set.
        EXPECT_EQ(make_staging(size, &s.b, &s.m, &s.p), 1);
        return s;
    }
};

TEST_F(VkStagingTest, BestFitReusesTheSmallestFreeEntryThatHolds) {
    const Staging a = take(65536), b = take(131072), c = take(1048576);
    EXPECT_EQ(s_perf_cur.alloc, 3u);
    // The kilobytes follow the requested sizes, 65536 / 1024 = 64 and so on, not the fixed 4096
    // that fake_requirements reports.
    EXPECT_EQ(s_perf_cur.alloc_kb, 64u + 128u + 1024u);
    staging_release(a.b, a.m);
    staging_release(b.b, b.m);
    staging_release(c.b, c.m);
    // 100000 bytes do not fit the 65536 entry but fit both 131072 and 1048576; the smaller of
    // those two is b.
    const Staging again = take(100000);
    EXPECT_EQ(again.b, b.b);
    EXPECT_EQ(again.p, b.p);  // still mapped
    EXPECT_EQ(s_perf_cur.alloc, 3u);
    // In use: the next request of the same size gets the 1 MiB entry, not the same buffer twice.
    EXPECT_EQ(take(100000).b, c.b);
    // Nothing free fits: a new buffer.
    take(100000);
    EXPECT_EQ(s_perf_cur.alloc, 4u);
    EXPECT_EQ(g_destroyed, 0);
}

TEST_F(VkStagingTest, SeventeenthLiveBufferIsUncachedAndDestroyedOnRelease) {
    // None of these is released, so every cache slot is occupied by a buffer in use when the extra
    // one is requested.
    for (int i = 0; i < VK_STAGING_CACHE; i++) take(1024);
    const Staging extra = take(1024);
    for (const VkStagingEntry& e : s_staging_cache) EXPECT_NE(e.buffer, extra.b);
    staging_release(extra.b, extra.m);
    EXPECT_EQ(g_destroyed, 1);
    // g_destroyed only proves that the buffer went; the missing key shows its memory was freed
    // too.
    EXPECT_EQ(g_mem.count(uint64_t(reinterpret_cast<uintptr_t>(extra.m))), 0u);
}

TEST_F(VkStagingTest, DestroyEmptiesTheEntry) {
    const Staging a = take(2048);
    staging_destroy(a.b, a.m);
    // Checks all slots, so it also relies on the previous test's TearDown having emptied the
    // cache.
    for (const VkStagingEntry& e : s_staging_cache) EXPECT_EQ(e.buffer, VK_NULL_HANDLE);
    EXPECT_EQ(g_destroyed, 1);
}

/* ------------------------------------------------------------------------ upload coalescing */

// The merge and wrap rules are the model's (hw_renderer_model_test); here the Vulkan list's
// capacity and what a full list does while the backend cannot reach the GPU.

class VkUploadRectTest : public ::testing::Test {
protected:
    void SetUp() override {
        s_up.count = 0;
        // Marks the backend as not ready, so a full list cannot be sent to the GPU and has to be
        // reduced in place.
        s_ready = 0;
    }
    void TearDown() override { s_up.count = 0; }
};

TEST_F(VkUploadRectTest, SixtyFiveStoresWhileNotReadyCollapseIntoOneBoundingRectangle) {
    // Each store is a single pixel given as an inclusive rectangle. Steps of 3 and 2 keep the
    // pixels from touching, so they do not merge as neighbours; the last, i = 64, lies at (192,
    // 128), which becomes the far corner.
    for (int i = 0; i < 65; i++) up_add(i * 3, i * 2, i * 3, i * 2);
    ASSERT_EQ(s_up.count, 1);
    EXPECT_EQ(s_up.rects[0].x0, 0);
    EXPECT_EQ(s_up.rects[0].y0, 0);
    EXPECT_EQ(s_up.rects[0].x1, 64 * 3);
    EXPECT_EQ(s_up.rects[0].y1, 64 * 2);
}

}  // namespace
