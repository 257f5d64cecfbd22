// Vulkan entry points: one pointer per Vulkan function, resolved in three rounds (global, instance,
// device) through vkGetInstanceProcAddr and vkGetDeviceProcAddr. Tests that exercise the device and
// swapchain choices set the pointers they need to fakes of their own.
#include <cstdio>

#include "renderers/vk_internal.h"

PFN_vkGetInstanceProcAddr p_vkGetInstanceProcAddr = nullptr;
PFN_vkCreateInstance p_vkCreateInstance = nullptr;
PFN_vkEnumerateInstanceExtensionProperties p_vkEnumerateInstanceExtensionProperties = nullptr;
PFN_vkEnumerateInstanceLayerProperties p_vkEnumerateInstanceLayerProperties = nullptr;
#define VK_DEFINE_POINTER(name) PFN_##name p_##name = nullptr;
VK_INSTANCE_FUNCS(VK_DEFINE_POINTER)
VK_DEVICE_FUNCS(VK_DEFINE_POINTER)
#undef VK_DEFINE_POINTER

static int missing(const char* name) {
    std::printf("krovaneth: vulkan: missing %s\n", name);
    return -1;
}

int vk_resolve_global(void) {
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
#define VK_RESOLVE_INSTANCE(name)                                                     \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetInstanceProcAddr(instance, #name)); \
    if (!p_##name) return missing(#name);
    VK_INSTANCE_FUNCS(VK_RESOLVE_INSTANCE)
#undef VK_RESOLVE_INSTANCE
    return 0;
}

int vk_resolve_device(VkDevice device) {
#define VK_RESOLVE_DEVICE(name)                                                   \
    p_##name = reinterpret_cast<PFN_##name>(p_vkGetDeviceProcAddr(device, #name)); \
    if (!p_##name) return missing(#name);
    VK_DEVICE_FUNCS(VK_RESOLVE_DEVICE)
#undef VK_RESOLVE_DEVICE
    return 0;
}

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
