// Finding what the build made for the tests (guest programs, test BIOS images, tools) and reading
// it back. Test programs are compiled with PSX_GUEST_DIR and PSX_TOOLS_DIR naming the build's
// tests/guest and tools directories; the shortcuts below exist only where those are defined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

std::string guest_path_in(std::string_view dir, std::string_view name);

// Reads the whole file; on failure returns false with the reason in `error`.
bool guest_read_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Little-endian word at `offset`, the byte order of everything the guest writes.
uint32_t guest_word_at(const std::vector<uint8_t>& bytes, size_t offset);

#ifdef PSX_GUEST_DIR
// A built guest artefact by file name, e.g. "selftest_smoke.exe" or "selftest_bios.rom".
inline std::string guest_artefact_path(std::string_view name) { return guest_path_in(PSX_GUEST_DIR, name); }
#endif

#ifdef PSX_TOOLS_DIR
// A built developer tool by name, e.g. "guest-pack".
inline std::string guest_tool_path(std::string_view name) { return guest_path_in(PSX_TOOLS_DIR, name); }
#endif
