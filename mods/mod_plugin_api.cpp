// Plugin API: option values and resource paths, copied under the buffer convention; thin,
// argument-checked forms of the bus, the mod allocators and the widescreen margin; and the
// function-entry registry, a list kept in registration order.
#include "mods/mod_plugin_api.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/diag_hooks.h"
#include "core/dirty_ram.h"
#include "core/memory.h"
#include "gpu/ws_config.h"
#include "mods/mod_runtime_state.h"

using KrovanethV4::mod_runtime_state;
using KrovanethV4::RuntimeMods;

// Returns 1 only when the whole text and its NUL were copied. With size 5 the text "wide" fits
// exactly (4 + 1), while a five-letter text is refused and the buffer stays as the caller left it.
// Callers therefore clear the first byte beforehand.
static int copy_whole(const std::string& text, char* buffer, uint32_t size) {
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

// Both flags are needed: a runtime that is initialised can still hold a failed plan, whose lists
// are empty.
static bool plan_committed() {
    const RuntimeMods& mods = mod_runtime_state();
    return mods.initialized && mods.current.ok;
}

int psx_mod_option_value(const char* package_id, const char* feature_id, const char* option_id, char* buffer,
                         uint32_t size) {
    // Clearing comes before the argument checks, so every refusal below leaves an empty text in a
    // usable buffer.
    if (buffer && size) buffer[0] = 0;
    if (!package_id || !feature_id || !option_id || !buffer || !size || !plan_committed()) return 0;
    return copy_whole(mod_runtime_state().manager.feature_option_value(package_id, feature_id, option_id), buffer,
                      size);
}

// The resource is looked up by the package and feature of the plugin being run, so two features
// may use the same resource id without seeing each other's files.
int psx_mod_current_resource_path(const char* resource_id, char* buffer, uint32_t size) {
    if (buffer && size) buffer[0] = 0;
    if (!resource_id || !resource_id[0] || !buffer || !size || !plan_committed()) return 0;
    const RuntimeMods& mods = mod_runtime_state();
    const KrovanethV4::ModResolution::Plugin* plugin = mods.current_plugin;
    if (!plugin) return 0;
    for (const KrovanethV4::ModResolution::Resource& resource : mods.current.resources) {
        if (resource.package_id == plugin->package_id && resource.feature_id == plugin->feature_id &&
            resource.id == resource_id)
            return copy_whole(resource.path.string(), buffer, size);
    }
    return 0;
}

// Turns the flag into exactly 0 or 1.
int psx_mod_game_started(void) { return g_fntrace_game_started != 0; }

uint8_t psx_mod_read_byte(uint32_t address) { return psx_read_byte(address); }
uint16_t psx_mod_read_half(uint32_t address) { return psx_read_half(address); }
uint32_t psx_mod_read_word(uint32_t address) { return psx_read_word(address); }
// The mask drops the upper bits, so 0x1234 stores 0x34.
void psx_mod_write_byte(uint32_t address, uint32_t value) { psx_write_byte(address, value & 0xFF); }
void psx_mod_write_half(uint32_t address, uint32_t value) { psx_write_half(address, value & 0xFFFF); }
void psx_mod_write_word(uint32_t address, uint32_t value) { psx_write_word(address, value); }

// The store comes first, then the range is marked so that the new word is treated as executable
// code. The mask strips the segment bits: 0x80010000 and 0xA0010000 both mark physical 0x00010000.
void psx_mod_write_code_word(uint32_t address, uint32_t value) {
    psx_write_word(address, value);
    dirty_ram_mark_executable_range(address & 0x1FFFFFFF, 4);
}

// The allocators check size and alignment themselves.
uint32_t psx_mod_alloc_guest_memory(uint32_t size, uint32_t alignment) { return psx_mod_memory_alloc(size, alignment); }
uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t size, uint32_t alignment) {
    return psx_mod_gpu_dma_memory_alloc(size, alignment);
}

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

struct FunctionEntryPlugin {
    std::string id;
    uint32_t pc;
    PsxModFunctionEntryCallback callback;
};

// Created on first use, so a registration made during static initialisation finds a constructed
// list whatever order the object files initialise in.
static std::vector<FunctionEntryPlugin>& function_entries() {
    static std::vector<FunctionEntryPlugin> entries;
    return entries;
}

int psx_mod_register_function_entry_plugin(const char* id, uint32_t pc, PsxModFunctionEntryCallback callback) {
    if (!id || !id[0] || !callback || pc == 0) return 0;
    std::vector<FunctionEntryPlugin>& entries = function_entries();
    // Only the pair of id and pc must be unique. The same id may register another pc, and another
    // id the same pc.
    for (const FunctionEntryPlugin& e : entries)
        if (e.pc == pc && e.id == id) return 0;
    entries.push_back({id, pc, callback});
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_PLUGINS, 1);  // the interpreter now reports its calls
    return 1;
}

void psx_mod_function_entry(const void* cpu_context, uint32_t pc) {
    if (!cpu_context) return;
    // Index loop: a callback may register further entries.
    const std::vector<FunctionEntryPlugin>& entries = function_entries();
    // The size is read again on each pass and elements are reached by index, because push_back may
    // move the storage during a callback. An entry added for this same pc during the loop also
    // runs before the loop ends.
    for (size_t i = 0; i < entries.size(); i++)
        if (entries[i].pc == pc) entries[i].callback(cpu_context, pc);
}

// The consumer flag is lowered together with the list; the next successful registration raises it
// again.
void psx_mod_function_entries_clear_for_tests(void) {
    function_entries().clear();
    diag_fn_entry_consumer_set(DIAG_FN_ENTRY_PLUGINS, 0);
}
