// Vulkan device: loads Vulkan through SDL, creates the instance, the window surface, the device with
// its one graphics-and-present queue, the command pools, the swapchain, the frame-slot sync objects
// and the scaled VRAM target, then hands over to the render targets (vk_targets.cpp).
//
// A failing step prints its reason and returns 0; everything made before it is released again
// (vk_renderer_shutdown copes with a half-built backend), so the host's fall-back to the software
// path leaves no Vulkan object behind. Shutdown releases everything in reverse order and returns
// every handle and flag to its initial value, so that a later init builds the backend anew.
#include <cstdio>
#include <cstring>

#include "renderers/gpu_vk_renderer.h"
#include "renderers/vk_internal.h"
#include "renderers/vk_sdl.h"

SDL_Window* s_win = nullptr;
VkInstance s_instance = VK_NULL_HANDLE;
VkSurfaceKHR s_surface = VK_NULL_HANDLE;
VkPhysicalDevice s_phys = VK_NULL_HANDLE;
uint32_t s_qfam = 0;
// Filled by vk_pick_device; vk_memory_type finds no type before that, because the count is still
// zero.
VkPhysicalDeviceMemoryProperties s_memprops{};
VkDevice s_dev = VK_NULL_HANDLE;
VkQueue s_queue = VK_NULL_HANDLE;
// s_ctx_ok becomes 1 only after every step of init_steps has succeeded, and makes a repeated init
// return at once.
int s_ctx_ok = 0, s_ready = 0;
// Both sides of the VRAM target are multiplied by this, so a change reaches the target only when
// create_vram_target runs again.
int s_scale = 1;
uint16_t* s_vram = nullptr;

// Two pools with different lifetimes: buffers from s_cmd_pool can be reset one by one, whereas
// s_work_pool is reset as a whole at each sync that had work.
VkCommandPool s_cmd_pool = VK_NULL_HANDLE, s_work_pool = VK_NULL_HANDLE;
VkCommandBuffer s_cmd[VK_FRAME_SLOTS] = {};
VkSemaphore s_sem_acquire[VK_FRAME_SLOTS] = {}, s_sem_render[VK_FRAME_SLOTS] = {};
VkFence s_fence[VK_FRAME_SLOTS] = {};
uint32_t s_frame_idx = 0;

VkSwapchainKHR s_swapchain = VK_NULL_HANDLE;
VkImage s_sc_images[VK_MAX_SC_IMAGES] = {};
uint32_t s_sc_count = 0;
VkExtent2D s_sc_extent{};
VkFormat s_sc_format = VK_FORMAT_UNDEFINED;
// Zero asks for immediate presentation, anything else for FIFO. create_swapchain reads it, so a
// new value needs a new swapchain.
int s_present_mode_req = 1;

VkImage s_vram_img = VK_NULL_HANDLE;
VkDeviceMemory s_vram_mem = VK_NULL_HANDLE;
VkImageLayout s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;

static int s_library_loaded = 0;  // SDL_Vulkan_LoadLibrary succeeded

static const char kReadyLine[] = "instance/device/swapchain/VRAM + raw mirror/pipelines ready";

void vk_log(const char* message) { std::printf("krovaneth: vulkan: %s\n", message); }

// The result is always 0, so that a failing step can log and leave in one statement.
static int fail(const char* message) {
    vk_log(message);
    return 0;
}

/* ------------------------------------------------------------------------ choices */

int vk_pick_device(void) {
    // Needs s_surface, since a device only qualifies if one queue family can both draw and present
    // to it. Discrete GPUs score 2 and all others 1. An integrated GPU followed by two discrete
    // ones scores 1, 2, 2: the second replaces the first, and the third only ties, so the second
    // wins.
    uint32_t count = 0;
    p_vkEnumeratePhysicalDevices(s_instance, &count, nullptr);
    if (count == 0) return fail("no Vulkan physical devices");
    VkPhysicalDevice devices[VK_MAX_DEVICES];
    // With more devices than the array holds, the second call returns VK_INCOMPLETE, which is
    // accepted: the choice is then made among those listed.
    if (count > VK_MAX_DEVICES) count = VK_MAX_DEVICES;
    const VkResult listed = p_vkEnumeratePhysicalDevices(s_instance, &count, devices);
    if (listed != VK_SUCCESS && listed != VK_INCOMPLETE) return fail("no Vulkan physical devices");

    int best_score = 0;
    VkPhysicalDevice best = VK_NULL_HANDLE;
    uint32_t best_family = 0;
    char best_name[VK_MAX_PHYSICAL_DEVICE_NAME_SIZE] = "";
    for (uint32_t d = 0; d < count; d++) {
        VkPhysicalDeviceProperties props{};
        p_vkGetPhysicalDeviceProperties(devices[d], &props);
        VkQueueFamilyProperties families[VK_MAX_QUEUE_FAMILIES];
        uint32_t nfam = VK_MAX_QUEUE_FAMILIES;
        p_vkGetPhysicalDeviceQueueFamilyProperties(devices[d], &nfam, families);
        if (nfam > VK_MAX_QUEUE_FAMILIES) nfam = VK_MAX_QUEUE_FAMILIES;
        int family = -1;
        // The first suitable family ends the search. Finding both abilities in one family is what
        // lets the backend use a single queue with no ownership transfers.
        for (uint32_t f = 0; f < nfam && family < 0; f++) {
            if (!(families[f].queueFlags & VK_QUEUE_GRAPHICS_BIT)) continue;
            VkBool32 present = VK_FALSE;
            if (p_vkGetPhysicalDeviceSurfaceSupportKHR(devices[d], f, s_surface, &present) == VK_SUCCESS && present)
                family = int(f);
        }
        if (family < 0) continue;
        const int score = props.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // An equal score does not replace, so Vulkan's listing order decides between equals.
        if (score <= best_score) continue;
        best_score = score;
        best = devices[d];
        best_family = uint32_t(family);
        std::memcpy(best_name, props.deviceName, sizeof best_name);
        best_name[sizeof best_name - 1] = '\0';
    }
    if (!best) return fail("no graphics+present queue family");
    s_phys = best;
    s_qfam = best_family;
    p_vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    std::printf("krovaneth: vulkan: device = %s\n", best_name);
    return 1;
}

// The preferred UNORM format stores colours as written, where an sRGB format would have the
// hardware encode them on write. The fallback reads the first entry, so count must be at least 1,
// which create_swapchain checks.
VkSurfaceFormatKHR vk_choose_surface_format(const VkSurfaceFormatKHR* formats, uint32_t count) {
    for (uint32_t i = 0; i < count; i++)
        if (formats[i].format == VK_FORMAT_B8G8R8A8_UNORM && formats[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return formats[i];
    return formats[0];
}

// Vsync on (a non-zero request) must throttle: only FIFO waits for the panel. Mailbox never
// blocks, so a game whose pacer stands aside for vsync would run uncapped with it. Immediate is
// asked for with vsync off; FIFO stands in where it is missing (every surface has FIFO).
VkPresentModeKHR vk_choose_present_mode(int request, const VkPresentModeKHR* modes, uint32_t count) {
    const VkPresentModeKHR wanted = request == 0 ? VK_PRESENT_MODE_IMMEDIATE_KHR : VK_PRESENT_MODE_FIFO_KHR;
    for (uint32_t i = 0; i < count; i++)
        if (modes[i] == wanted) return wanted;
    return VK_PRESENT_MODE_FIFO_KHR;
}

// One image more than the minimum, so that the program is less likely to wait for the presentation
// engine to give one back. A maximum of 0 means no limit: minimum 2 and maximum 0 give 3, minimum
// 2 and maximum 2 give 2.
uint32_t vk_choose_image_count(const VkSurfaceCapabilitiesKHR* caps) {
    uint32_t n = caps->minImageCount + 1;
    if (caps->maxImageCount != 0 && n > caps->maxImageCount) n = caps->maxImageCount;
    return n;
}

// All ones in the width is Vulkan's way to say that the swapchain decides the size, and only then
// does the window count. A side of 0 or less becomes 1, because an extent of zero is invalid: a 0
// by 720 window gives 1 by 720.
VkExtent2D vk_choose_extent(const VkSurfaceCapabilitiesKHR* caps, int window_w, int window_h) {
    if (caps->currentExtent.width != 0xFFFFFFFFu) return caps->currentExtent;
    return VkExtent2D{uint32_t(window_w > 0 ? window_w : 1), uint32_t(window_h > 0 ? window_h : 1)};
}

/* ------------------------------------------------------------------------ swapchain */

int create_swapchain(void) {
    // Expects s_swapchain to be null: the handle is overwritten below and no old swapchain is
    // passed on, so a rebuild has to call destroy_swapchain first. The surface size is asked for
    // anew each time, since it can follow the window.
    VkSurfaceCapabilitiesKHR caps{};
    if (!vk_ok(p_vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps), "surface capabilities"))
        return fail("vkCreateSwapchainKHR failed");
    VkSurfaceFormatKHR formats[VK_MAX_SURFACE_FORMATS];
    uint32_t nformats = VK_MAX_SURFACE_FORMATS;
    const VkResult fr = p_vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nformats, formats);
    if ((fr != VK_SUCCESS && fr != VK_INCOMPLETE) || nformats == 0) return fail("surface offers no formats");
    const VkSurfaceFormatKHR format = vk_choose_surface_format(formats, nformats);
    s_sc_format = format.format;

    int ww = 0, wh = 0;
    // Pixels, not window units: the two can differ on high-density displays.
    if (s_win) SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
    s_sc_extent = vk_choose_extent(&caps, ww, wh);

    VkPresentModeKHR modes[VK_MAX_PRESENT_MODES];
    uint32_t nmodes = VK_MAX_PRESENT_MODES;
    const VkResult mr = p_vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nmodes, modes);
    // Not fatal: with no modes listed the choice falls to FIFO.
    if (mr != VK_SUCCESS && mr != VK_INCOMPLETE) nmodes = 0;

    VkSwapchainCreateInfoKHR ci{};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = s_surface;
    ci.minImageCount = vk_choose_image_count(&caps);
    ci.imageFormat = format.format;
    ci.imageColorSpace = format.colorSpace;
    ci.imageExtent = s_sc_extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = vk_choose_present_mode(s_present_mode_req, modes, nmodes);
    ci.clipped = VK_TRUE;
    if (p_vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain) != VK_SUCCESS) {
        s_swapchain = VK_NULL_HANDLE;
        return fail("vkCreateSwapchainKHR failed");
    }
    s_sc_count = VK_MAX_SC_IMAGES;
    const VkResult ir = p_vkGetSwapchainImagesKHR(s_dev, s_swapchain, &s_sc_count, s_sc_images);
    if (ir != VK_SUCCESS && ir != VK_INCOMPLETE) {
        destroy_swapchain();
        return fail("vkGetSwapchainImagesKHR failed");
    }
    return 1;
}

// The images belong to the swapchain and go with it, so only their count is cleared. Calling it
// with no swapchain is harmless; with one, the GPU must be done with its images.
void destroy_swapchain(void) {
    if (s_swapchain) p_vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    s_sc_count = 0;
}

/* ------------------------------------------------------------------------ memory, images, buffers */

int vk_memory_type(uint32_t type_bits, VkMemoryPropertyFlags wanted) {
    // Bit i of type_bits allows memory type i, and a type fits only if it has every wanted flag.
    // With type_bits 6 and a wish for host-visible and coherent memory, type 0 is ruled out by the
    // mask, type 1 with only device-local by its flags, and type 2 with both is returned. -1 means
    // none fits.
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; i++)
        if ((type_bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & wanted) == wanted) return int(i);
    return -1;
}

// Builds image, memory and view in that order; a null view pointer skips the last. After a failure
// the objects already made stay in the output parameters, so the caller still has to destroy them.
// The image starts in the undefined layout and needs a transition before use.
int make_image(VkFormat format, uint32_t width, uint32_t height, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* image, VkDeviceMemory* memory, VkImageView* view) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = format;
    ci.extent = {width, height, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ci, nullptr, image) != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return fail("image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, *image, &req);
    const int type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    // A type of -1 is tested first, so the index cast from it never reaches Vulkan.
    if (type < 0 || p_vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS) {
        *memory = VK_NULL_HANDLE;
        return fail("image memory alloc failed");
    }
    if (!vk_ok(p_vkBindImageMemory(s_dev, *image, *memory, 0), "vkBindImageMemory")) return 0;
    if (!view) return 1;
    VkImageViewCreateInfo vi{};
    vi.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vi.image = *image;
    vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vi.format = format;
    vi.subresourceRange = {aspect, 0, 1, 0, 1};
    if (p_vkCreateImageView(s_dev, &vi, nullptr, view) != VK_SUCCESS) {
        *view = VK_NULL_HANDLE;
        return fail("image view failed");
    }
    return 1;
}

// A host-visible, host-coherent buffer mapped whole. 0 with *buffer and *memory null on failure.
static int make_host_buffer(uint64_t size, VkBufferUsageFlags usage, VkBuffer* buffer, VkDeviceMemory* memory,
                            void** mapped, const char** why) {
    *buffer = VK_NULL_HANDLE;
    *memory = VK_NULL_HANDLE;
    *mapped = nullptr;
    VkBufferCreateInfo bi{};
    bi.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bi.size = size;
    bi.usage = usage;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (p_vkCreateBuffer(s_dev, &bi, nullptr, buffer) != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        *why = "buffer";
        return 0;
    }
    VkMemoryRequirements req{};
    p_vkGetBufferMemoryRequirements(s_dev, *buffer, &req);
    // Coherent memory needs no flush or invalidate calls around accesses through the mapped
    // pointer.
    const int type =
        vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (type < 0 || p_vkAllocateMemory(s_dev, &ai, nullptr, memory) != VK_SUCCESS ||
        p_vkBindBufferMemory(s_dev, *buffer, *memory, 0) != VK_SUCCESS ||
        p_vkMapMemory(s_dev, *memory, 0, VK_WHOLE_SIZE, 0, mapped) != VK_SUCCESS) {
        // Memory is still null when no type fitted, hence the test. Unlike make_image, this helper
        // undoes its own steps.
        if (*memory) p_vkFreeMemory(s_dev, *memory, nullptr);
        p_vkDestroyBuffer(s_dev, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *memory = VK_NULL_HANDLE;
        *mapped = nullptr;
        *why = "memory";
        return 0;
    }
    return 1;
}

// The text in why tells which step failed and so picks the message. The buffer is still mapped on
// return, so vertices can be written straight into it.
int create_buffer_mapped(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    const char* why = "";
    if (make_host_buffer(size, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, buffer, memory, mapped, &why)) return 1;
    return fail(std::strcmp(why, "buffer") == 0 ? "vertex buffer failed" : "vertex buffer memory failed");
}

// Usable as source and destination, so a cached staging buffer can serve uploads and read-backs
// alike. Failure is not logged here; make_staging just passes the 0 on.
int vk_make_transfer_buffer(uint64_t size, VkBuffer* buffer, VkDeviceMemory* memory, void** mapped) {
    const char* why = "";
    return make_host_buffer(size, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, buffer, memory,
                            mapped, &why);
}

/* ------------------------------------------------------------------------ init */

static int create_instance(void) {
    Uint32 next = 0;
    char const* const* names = SDL_Vulkan_GetInstanceExtensions(&next);
    if (!names) return fail("SDL_Vulkan_GetInstanceExtensions failed");
    if (next > VK_MAX_INSTANCE_EXTENSIONS) next = VK_MAX_INSTANCE_EXTENSIONS;
    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "krovaneth";
    app.apiVersion = VK_MAKE_API_VERSION(0, 1, 1, 0);
    VkInstanceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    ci.pApplicationInfo = &app;
    ci.enabledExtensionCount = next;
    ci.ppEnabledExtensionNames = names;
    if (p_vkCreateInstance(&ci, nullptr, &s_instance) != VK_SUCCESS) {
        s_instance = VK_NULL_HANDLE;
        return fail("vkCreateInstance failed");
    }
    return 1;
}

// The pack pass writes the raw VRAM image as an r16ui storage image: that takes the format's
// storage feature and the device feature for the extended storage formats. Both are checked
// here and the feature is enabled, rather than assumed.
int vk_storage_format_supported(VkPhysicalDeviceFeatures* enable) {
    VkPhysicalDeviceFeatures features{};
    p_vkGetPhysicalDeviceFeatures(s_phys, &features);
    VkFormatProperties fp{};
    p_vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_R16_UINT, &fp);
    if (!features.shaderStorageImageExtendedFormats || !(fp.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
        return fail("raw VRAM format R16_UINT cannot be a storage image on this device");
    enable->shaderStorageImageExtendedFormats = VK_TRUE;
    return 1;
}

static int create_device(void) {
    VkPhysicalDeviceFeatures enable{};
    if (!vk_storage_format_supported(&enable)) return 0;
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo qi{};
    qi.sType = VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO;
    qi.queueFamilyIndex = s_qfam;
    qi.queueCount = 1;
    qi.pQueuePriorities = &priority;
    // Without this extension the device could not create a swapchain; a GPU that lacks it makes
    // vkCreateDevice fail.
    const char* ext = VK_KHR_SWAPCHAIN_EXTENSION_NAME;
    VkDeviceCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
    ci.queueCreateInfoCount = 1;
    ci.pQueueCreateInfos = &qi;
    ci.enabledExtensionCount = 1;
    ci.ppEnabledExtensionNames = &ext;
    ci.pEnabledFeatures = &enable;
    if (p_vkCreateDevice(s_phys, &ci, nullptr, &s_dev) != VK_SUCCESS) {
        s_dev = VK_NULL_HANDLE;
        return fail("vkCreateDevice failed");
    }
    return 1;
}

static int create_pools_and_sync(void) {
    p_vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    VkCommandPoolCreateInfo pi{};
    pi.sType = VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO;
    // Lets a frame slot record its own command buffer again without touching the other slots.
    pi.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    pi.queueFamilyIndex = s_qfam;
    if (p_vkCreateCommandPool(s_dev, &pi, nullptr, &s_cmd_pool) != VK_SUCCESS) {
        s_cmd_pool = VK_NULL_HANDLE;
        return fail("vkCreateCommandPool failed");
    }
    // No single-buffer reset here: vk_gpu_sync_internal resets the whole pool. Transient tells the
    // driver that the buffers are short-lived.
    pi.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (p_vkCreateCommandPool(s_dev, &pi, nullptr, &s_work_pool) != VK_SUCCESS) {
        s_work_pool = VK_NULL_HANDLE;
        return fail("vkCreateCommandPool(work) failed");
    }
    if (!create_swapchain()) return 0;
    VkCommandBufferAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO;
    ai.commandPool = s_cmd_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = VK_FRAME_SLOTS;
    if (p_vkAllocateCommandBuffers(s_dev, &ai, s_cmd) != VK_SUCCESS) {
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        return fail("vkAllocateCommandBuffers failed");
    }
    VkSemaphoreCreateInfo si{};
    si.sType = VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO;
    VkFenceCreateInfo fi{};
    fi.sType = VK_STRUCTURE_TYPE_FENCE_CREATE_INFO;
    // Created signalled, so that a first wait on a slot returns at once instead of waiting for a
    // frame that was never submitted.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int slot = 0; slot < VK_FRAME_SLOTS; slot++) {
        // A failed handle is set back to null so that shutdown has nothing undefined to destroy;
        // the joint test below then ends init.
        if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[slot]) != VK_SUCCESS) s_sem_acquire[slot] = 0;
        if (p_vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_render[slot]) != VK_SUCCESS) s_sem_render[slot] = 0;
        if (p_vkCreateFence(s_dev, &fi, nullptr, &s_fence[slot]) != VK_SUCCESS) s_fence[slot] = 0;
        if (!s_sem_acquire[slot] || !s_sem_render[slot] || !s_fence[slot])
            return fail("sync object creation failed");
    }
    return 1;
}

static int create_vram_target(void) {
    VkImageCreateInfo ci{};
    ci.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = VK_FORMAT_R8G8B8A8_UNORM;
    // The memory grows with the square of the scale: at s_scale 2 both sides double and the image
    // takes four times the pixels.
    ci.extent = {uint32_t(VK_VRAM_W * s_scale), uint32_t(VK_VRAM_H * s_scale), 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
               VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (p_vkCreateImage(s_dev, &ci, nullptr, &s_vram_img) != VK_SUCCESS) {
        s_vram_img = VK_NULL_HANDLE;
        return fail("vram image create failed");
    }
    VkMemoryRequirements req{};
    p_vkGetImageMemoryRequirements(s_dev, s_vram_img, &req);
    const int type = vk_memory_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (type < 0) return fail("no device-local memory");
    VkMemoryAllocateInfo ai{};
    ai.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = uint32_t(type);
    if (p_vkAllocateMemory(s_dev, &ai, nullptr, &s_vram_mem) != VK_SUCCESS) {
        s_vram_mem = VK_NULL_HANDLE;
        return fail("vram memory alloc failed");
    }
    if (!vk_ok(p_vkBindImageMemory(s_dev, s_vram_img, s_vram_mem, 0), "vkBindImageMemory")) return 0;
    VkCommandBuffer cb = vk_work_cb();
    if (!cb) return fail("work command buffer could not be opened");
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    const VkClearColorValue zero{};
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // New memory holds arbitrary data; this gives a VRAM of all zeros, alpha included.
    p_vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &range);
    // The commands are only recorded so far: s_vram_layout already names the layout the image will
    // have after the next sync.
    img_to(cb, s_vram_img, &s_vram_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = 1;
    return 1;
}

// Each step uses what earlier ones made: the loader gives the global functions, those the
// instance, and the instance its own functions and the surface. The surface must exist before
// vk_pick_device, which tests presenting to it, and the device functions must be resolved before
// pools and images are made. The first failure ends the sequence, and cleaning up is left to
// vk_renderer_init_context.
static int init_steps(SDL_Window* window) {
    s_win = window;
    if (SDL_Vulkan_LoadLibrary(nullptr) != 0) return fail("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    s_library_loaded = 1;
    p_vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(SDL_Vulkan_GetVkGetInstanceProcAddr());
    if (!p_vkGetInstanceProcAddr) return fail("no vkGetInstanceProcAddr from SDL");
    if (vk_resolve_global() != 0) return 0;
    if (!create_instance()) return 0;
    if (vk_resolve_instance(s_instance) != 0) return 0;
    if (!SDL_Vulkan_CreateSurface(window, s_instance, nullptr, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        return fail("SDL_Vulkan_CreateSurface failed");
    }
    if (!vk_pick_device()) return 0;
    if (!create_device()) return 0;
    if (vk_resolve_device(s_dev) != 0) return 0;
    if (!create_pools_and_sync()) return 0;
    if (!create_vram_target()) return 0;
    return create_render_targets();
}

// Calling it again while the context is up returns 1 and ignores the window passed.
int vk_renderer_init_context(SDL_Window* window) {
    if (s_ctx_ok) return 1;
    if (!init_steps(window)) {
        // Nothing half-made stays behind: the caller goes on with the software path.
        vk_renderer_shutdown();
        return 0;
    }
    s_ctx_ok = 1;
    vk_log(kReadyLine);
    return 1;
}

/* ------------------------------------------------------------------------ shutdown */

void vk_targets_destroy(void);

void vk_renderer_shutdown(void) {
    // A null p_vkCmdClearAttachments is taken as the sign that the device functions were not
    // resolved, so the destroy function is looked up directly. s_dev then becomes null to skip the
    // block below.
    if (s_dev && !p_vkCmdClearAttachments) {
        // The device came up but its entry points did not: nothing was made on it.
        auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(p_vkGetDeviceProcAddr(s_dev, "vkDestroyDevice"));
        if (destroy) destroy(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    if (s_dev) {
        p_vkDeviceWaitIdle(s_dev);
        // Submits and waits for work still recorded, which may refer to images destroyed below,
        // and returns queued staging buffers to the cache for the loop that follows. If init
        // stopped before the pools existed, there is no open buffer and no pending flag, so no
        // queue call is made.
        vk_gpu_sync_internal();
        vk_present_release();
        for (VkStagingEntry& e : s_staging_cache)
            if (e.buffer) staging_destroy(e.buffer, e.memory);
        wide_free_all();
        vk_pipelines_destroy();
        vk_targets_destroy();
        VK_DESTROY(vkDestroyImage, s_vram_img);
        VK_DESTROY(vkFreeMemory, s_vram_mem);
        for (int slot = 0; slot < VK_FRAME_SLOTS; slot++) {
            VK_DESTROY(vkDestroySemaphore, s_sem_acquire[slot]);
            VK_DESTROY(vkDestroySemaphore, s_sem_render[slot]);
            VK_DESTROY(vkDestroyFence, s_fence[slot]);
            // Freed together with s_cmd_pool below; only the handles need clearing.
            s_cmd[slot] = VK_NULL_HANDLE;
        }
        // Must precede the surface, which Vulkan requires to outlive its swapchains.
        destroy_swapchain();
        VK_DESTROY(vkDestroyCommandPool, s_work_pool);
        VK_DESTROY(vkDestroyCommandPool, s_cmd_pool);
        p_vkDestroyDevice(s_dev, nullptr);
    }
    // The instance goes after everything made from it. The pointer tests cover an init that
    // stopped before the instance functions were resolved.
    if (s_surface && p_vkDestroySurfaceKHR) p_vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
    if (s_instance && p_vkDestroyInstance) p_vkDestroyInstance(s_instance, nullptr);
    // Comes after the last Vulkan call, because the functions called above live in this library.
    if (s_library_loaded) SDL_Vulkan_UnloadLibrary();
    s_library_loaded = 0;
    s_dev = VK_NULL_HANDLE;
    s_queue = VK_NULL_HANDLE;
    s_surface = VK_NULL_HANDLE;
    s_instance = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
    s_qfam = 0;
    s_memprops = VkPhysicalDeviceMemoryProperties{};
    // The buffer went with its pool; a stale handle would make the next vk_work_cb return a dead
    // one.
    s_work_cb = VK_NULL_HANDLE;
    s_work_pending = 0;
    s_frame_idx = 0;
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    s_sc_format = VK_FORMAT_UNDEFINED;
    s_sc_extent = VkExtent2D{};
    s_ctx_ok = 0;
    s_ready = 0;
    s_win = nullptr;
    vk_drawing_reset();
    vk_dispatch_clear();
}
