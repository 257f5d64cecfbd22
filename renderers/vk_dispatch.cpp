// Vulkan entry points: one pointer per Vulkan function, resolved in three rounds (global, instance,
// device) through vkGetInstanceProcAddr and vkGetDeviceProcAddr. Tests that exercise the device and
// swapchain choices set the pointers they need to fakes of their own.
#include <cstdio>

#include "base/present_work.h"
#include "renderers/vk_internal.h"

// Fills a table of global function pointers in three rounds, each needing the handle created with
// the pointers of the round before; p_vkGetInstanceProcAddr must already be set when the first one
// runs. A round stops at the first name that comes back null and returns -1. The device round ends
// by swapping six pointers for wrappers that count a call and forward it, so callers of the p_
// names need no code for the counting. vk_dispatch_clear nulls the table, after which the rounds
// have to run again from the first.
PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkCreateInstance p_vkCreateInstance = nullptr;
PFN_vkEnumerateInstanceExtensionProperties p_vkEnumerateInstanceExtensionProperties = nullptr;
PFN_vkEnumerateInstanceLayerProperties p_vkEnumerateInstanceLayerProperties = nullptr;
// The same two lists define, resolve and clear the pointers, so a name added to a list gets all
// three steps.
#define VK_DEFINE_POINTER(name) PFN_##name p_##name = nullptr;
VK_INSTANCE_FUNCS(VK_DEFINE_POINTER)
VK_DEVICE_FUNCS(VK_DEFINE_POINTER)
#undef VK_DEFINE_POINTER

static int missing(const char* name) {
    // Gives back -1 so that the resolve macros can log and leave their function in one return
    // statement.
    std::printf("krovaneth: vulkan: missing %s\n", name);
    return -1;
}

int vk_resolve_global(void) {
// The return inside the macro leaves the enclosing function, so names after a missing one are not
// looked up in that round.
#define VK_RESOLVE_GLOBAL(name)                                                             \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(VK_NULL_HANDLE, #name)); \
    if (!p_##name) return missing(#name);
    VK_RESOLVE_GLOBAL(vkCreateInstance)
    VK_RESOLVE_GLOBAL(vkEnumerateInstanceExtensionProperties)
    VK_RESOLVE_GLOBAL(vkEnumerateInstanceLayerProperties)
#undef VK_RESOLVE_GLOBAL
    return 0;
}

int vk_resolve_instance(VkInstance instance) {
// Names are looked up on this instance, so the pointers must be resolved again for another one.
#define VK_RESOLVE_INSTANCE(name)                                                     \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(instance, #name)); \
    if (!p_##name) return missing(#name);
    VK_INSTANCE_FUNCS(VK_RESOLVE_INSTANCE)
#undef VK_RESOLVE_INSTANCE
    return 0;
}

// The entry points whose calls are the presentation's host work: each is counted (present_work.h)
// and passed on to the driver's own. A copy into an image counts as an upload, a copy out of one
// as a readback; waits are the fence, queue and device waits.
namespace {
// The driver's own pointers, which the wrappers below call. They are null until
// count_work_entry_points has run.
PFN_vkCmdBindPipeline s_bind_pipeline;
PFN_vkCmdCopyBufferToImage s_copy_to_image;
PFN_vkCmdCopyImageToBuffer s_copy_to_buffer;
PFN_vkWaitForFences s_wait_fences;
PFN_vkQueueWaitIdle s_queue_wait_idle;
PFN_vkDeviceWaitIdle s_device_wait_idle;

// Calling convention and parameters must match the PFN type exactly, since the wrapper is stored
// in the same pointer as the driver's function.
VKAPI_ATTR void VKAPI_CALL counted_bind_pipeline(VkCommandBuffer cb, VkPipelineBindPoint point, VkPipeline pipe) {
    present_work_note(PresentWork::Bind);
    s_bind_pipeline(cb, point, pipe);
}

VKAPI_ATTR void VKAPI_CALL counted_copy_to_image(VkCommandBuffer cb, VkBuffer src, VkImage dst, VkImageLayout layout,
                                                 uint32_t count, const VkBufferImageCopy* regions) {
    present_work_note(PresentWork::Upload);
    s_copy_to_image(cb, src, dst, layout, count, regions);
}

VKAPI_ATTR void VKAPI_CALL counted_copy_to_buffer(VkCommandBuffer cb, VkImage src, VkImageLayout layout, VkBuffer dst,
                                                  uint32_t count, const VkBufferImageCopy* regions) {
    present_work_note(PresentWork::Readback);
    s_copy_to_buffer(cb, src, layout, dst, count, regions);
}

VKAPI_ATTR VkResult VKAPI_CALL counted_wait_fences(VkDevice dev, uint32_t count, const VkFence* fences, VkBool32 all,
                                                   uint64_t timeout) {
    present_work_note(PresentWork::Wait);
    // The driver's result goes back unchanged, so a timeout or a lost device still reaches the
    // caller; the wait is counted whatever the result.
    return s_wait_fences(dev, count, fences, all, timeout);
}

VKAPI_ATTR VkResult VKAPI_CALL counted_queue_wait_idle(VkQueue queue) {
    present_work_note(PresentWork::Wait);
    return s_queue_wait_idle(queue);
}

VKAPI_ATTR VkResult VKAPI_CALL counted_device_wait_idle(VkDevice dev) {
    present_work_note(PresentWork::Wait);
    return s_device_wait_idle(dev);
}

// Saves first, then replaces. The six pointers must be fresh from the driver at this point: saving
// an installed wrapper would make it call itself without end.
void count_work_entry_points(void) {
    s_bind_pipeline = p_vkCmdBindPipeline;
    s_copy_to_image = p_vkCmdCopyBufferToImage;
    s_copy_to_buffer = p_vkCmdCopyImageToBuffer;
    s_wait_fences = p_vkWaitForFences;
    s_queue_wait_idle = p_vkQueueWaitIdle;
    s_device_wait_idle = p_vkDeviceWaitIdle;
    p_vkCmdBindPipeline = counted_bind_pipeline;
    p_vkCmdCopyBufferToImage = counted_copy_to_image;
    p_vkCmdCopyImageToBuffer = counted_copy_to_buffer;
    p_vkWaitForFences = counted_wait_fences;
    p_vkQueueWaitIdle = counted_queue_wait_idle;
    p_vkDeviceWaitIdle = counted_device_wait_idle;
}
}  // namespace

int vk_resolve_device(VkDevice device) {
#define VK_RESOLVE_DEVICE(name)                                                   \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(device, #name)); \
    if (!p_##name) return missing(#name);
    VK_DEVICE_FUNCS(VK_RESOLVE_DEVICE)
#undef VK_RESOLVE_DEVICE
    count_work_entry_points();
    // Reached with all device names found, so the wrappers are never installed over a null
    // pointer.
    return 0;
}

// The saved s_ pointers keep their values; the wrappers that use them are out of the table, and
// the next device round overwrites them.
void vk_dispatch_clear(void) {
    p_vkGetInstanceProcAddr = nullptr;
    p_vkCreateInstance = nullptr;
    p_vkEnumerateInstanceExtensionProperties = nullptr;
    p_vkEnumerateInstanceLayerProperties = nullptr;
#define VK_CLEAR_POINTER(name) p_##name = nullptr;
    VK_INSTANCE_FUNCS(VK_CLEAR_POINTER)
    VK_DEVICE_FUNCS(VK_CLEAR_POINTER)
#undef VK_CLEAR_POINTER
}
