// Plain text helpers shared by the other consoles' bind stores: a file as lines, a trimmed line,
// a scancode's written name, and the whole file written back atomically.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's lines without their line ends ("\n", "\r\n"), each cut to max_line characters.
// False when the file cannot be opened (lines then empty).
bool bind_read_lines(const char* path, size_t max_line, std::vector<std::string>* lines);
// Joins the lines with "\n" (each line ends with one) and replaces the file atomically. False when
// it cannot be written (the old file stays, and the failure is said).
bool bind_write_lines(const char* path, const std::vector<std::string>& lines);
// The text without blanks, tabs, carriage returns and line feeds at either end.
std::string bind_trim(const std::string& text);
// The text with ASCII letters lowered.
std::string bind_lower(std::string text);
// A whole-text decimal integer; false for anything else (empty, trailing text, out of range).
bool bind_parse_int(const std::string& text, int32_t* value);
