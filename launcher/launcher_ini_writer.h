// Setting one key of one section in an INI-style text file, leaving everything else as it was.
//
// The launcher edits files that other readers own too (config.ini's KeyMap is read by the
// runtime's hotkey reader), so the writer touches exactly one line: the key's line in the first
// section of that name (letters compared ignoring case), a commented-out "# key = ..." line of it,
// or a new line after the section's last entry; a missing section is appended. Every other line
// keeps its text; line ends come back as "\n". The file is replaced atomically; a file that cannot
// be read counts as empty, one that cannot be written is left as it was. Nothing is reported.
#pragma once

#include <cstddef>
#include <string>

extern "C" {

// A null value writes the key with nothing after " = ".
void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);

}  // extern "C"

// The whole file in a newly allocated, zero-terminated buffer (free with std::free) and its length
// in *length; null (and length 0) when the file cannot be opened or read.
char* read_whole(const char* path, size_t* length);

// The text with its ASCII letters lowered.
std::string ini_lower(std::string text);
