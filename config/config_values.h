// The small rules every configuration reader shares: hexadecimal texts (guest addresses and
// instruction words are written as TOML strings), display aspect ratios, the default stem of
// generated code, and the directory that a configuration file's relative paths start from.
// Nothing here keeps state or prints.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace KrovanethV4 {

// Reads text as an unsigned base-16 number: leading blanks, a sign and a 0x prefix are accepted,
// reading stops at the first non-digit. Throws std::runtime_error naming `field` when no digit is
// found or the value does not fit 64 bits. Callers keep the low 32 bits.
uint64_t parse_hex(const std::string& text, std::string_view field);

// "W:H" with W and H in 1..99, no narrower than 4:3 and no wider than 32:9. Leaves both outputs
// untouched on failure.
bool parse_aspect_ratio(const std::string& text, int* numerator, int* denominator);

// The file name without a ".bin" or ".exe" suffix (any case); other names unchanged.
std::string derive_out_stem(const std::string& file_name);

// The nearest of the file's directory and its seven closest ancestors that holds ".gitignore",
// ".git" or "CMakeLists.txt"; the file's own directory when none does.
std::filesystem::path find_project_root(const std::filesystem::path& file);

// ASCII letters lowered byte by byte; other bytes kept (file words are compared this way, never
// through the locale).
std::string ascii_lower(std::string text);

}  // namespace KrovanethV4
