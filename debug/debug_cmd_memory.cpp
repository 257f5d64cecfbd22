// Memory, register and watchpoint commands. Every access goes through the guest bus, so an I/O
// address reaches its device register with the device's own side effects, as a guest access
// would; addresses are not masked, and KSEG0 and physical addresses meet the same RAM through the
// bus mirrors.
#include <cstdint>

#include "base/diag_hooks.h"
#include "base/frame_count.h"
#include "base/irq_lines.h"
#include "core/memory.h"
#include "debug/debug_hooks.h"
#include "debug/debug_json_args.h"
#include "debug/debug_server.h"
#include "debug/debug_text.h"
#include "debug/steer_commands.h"

enum : int { READ_RAM_MAX = 2 * 1024 * 1024, MEM_WORDS_MAX = 256, MEM_WORDS_DEFAULT = 16 };

static const char kHexDigits[] = "0123456789abcdef";

// read_ram and dump_ram: len bytes from addr upward (the address wraps at 32 bits), as lower-case
// hexadecimal without separators.
void cmd_read_ram(int id, const char* json) {
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    if (!present) return debug_reply_error(id, "missing addr");
    const int len = clamp_int(json_get_int(json, "len", 1), 1, READ_RAM_MAX);
    DebugText t{};
    if (debug_text_open(&t, size_t(2) * size_t(len) + 256) != 0) return debug_reply_error(id, "alloc failed");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    for (int i = 0; i < len; i++) {
        const uint8_t b = psx_read_byte(addr + uint32_t(i));
        t.buf[t.len++] = kHexDigits[b >> 4];
        t.buf[t.len++] = kHexDigits[b & 15];
    }
    t.buf[t.len] = '\0';
    debug_text_printf(&t, "\"}");
    debug_text_send(&t);
}

// Only the low byte of val is written, whatever its width.
void cmd_write_ram(int id, const char* json) {
    int has_addr = 0, has_val = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &has_addr);
    if (!has_addr) return debug_reply_error(id, "missing addr");
    const uint32_t val = json_get_hex(json, "val", 0, &has_val);
    if (!has_val) return debug_reply_error(id, "missing val");
    // The traces that name a store's PC name the server for this one, not the game's last store.
    const uint32_t game_store_pc = g_debug_last_store_pc;
    g_debug_last_store_pc = DEBUG_SERVER_STORE_PC;
    psx_write_byte(addr, val & 0xFF);
    g_debug_last_store_pc = game_store_pc;
    debug_reply_ok(id);
}

void cmd_mem_words(int id, const char* json) {
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    if (!present) return debug_reply_error(id, "missing addr");
    const int count = clamp_int(json_get_int(json, "count", MEM_WORDS_DEFAULT), 1, MEM_WORDS_MAX);
    DebugText t{};
    if (debug_text_open(&t, size_t(count) * 16 + 128) != 0) return debug_reply_error(id, "oom");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int i = 0; i < count; i++)
        debug_text_printf(&t, "%s\"0x%08X\"", i ? "," : "", psx_read_word(addr + 4u * uint32_t(i)));
    debug_text_printf(&t, "]}");
    debug_text_send(&t);
}

void cmd_get_registers(int id, const char*) {
    const GuestCpuContext* c = debug_cpu_ptr;
    if (c == nullptr) return debug_reply_error(id, "no cpu");
    DebugText t{};
    if (debug_text_open(&t, 1024) != 0) return debug_reply_error(id, "alloc failed");
    debug_text_printf(&t, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":[", id, (unsigned long long)s_frame_count);
    for (int r = 0; r < 32; r++) debug_text_printf(&t, "%s\"0x%08X\"", r ? "," : "", c->gpr[r]);
    debug_text_printf(&t,
                      "],\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                      "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      c->hi, c->lo, c->cop0[COP0_SR], c->cop0[COP0_CAUSE], c->cop0[COP0_EPC], g_i_stat, g_i_mask, c->pc);
    debug_text_send(&t);
}

void cmd_watch(int id, const char* json) {
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    if (!present) return debug_reply_error(id, "missing addr");
    if (debug_server_watch_count() >= WATCHPOINT_CAP)
        return debug_reply_error(id, "all watchpoint slots full (max 8)");
    const int slot = debug_server_watch_add(addr, psx_read_byte(addr));
    // "events":1 keeps this connection open for the watchpoint events of every slot.
    const int events = json_get_int(json, "events", 0) == 1;
    if (events) debug_server_keep_for_events();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"%s}", id, slot, addr,
                          events ? ",\"events\":true" : "");
}

void cmd_unwatch(int id, const char* json) {
    int present = 0;
    const uint32_t addr = json_get_hex(json, "addr", 0, &present);
    if (!present) return debug_reply_error(id, "missing addr");
    if (debug_server_watch_remove(addr) != 0) return debug_reply_error(id, "watchpoint not found");
    debug_reply_ok(id);
}
