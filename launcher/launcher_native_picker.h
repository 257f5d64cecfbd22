// The desktop's own file dialogs: zenity or kdialog, run with an argument vector (never a shell),
// the chosen path read from the first line of their standard output. kdialog is preferred on KDE,
// Plasma and LXQt desktops, zenity elsewhere; either stands in when the other cannot run. Open
// dialogs with a filter refuse a file whose extension does not match, with a warning box. Every
// call blocks until the dialog closes. Main thread only.
#pragma once

#include <cstddef>
#include <string>

extern "C" {

// 1 when zenity or kdialog is found on PATH.
int launcher_native_file_picker_available(void);
// 1 and the path when a matching file was chosen; 0 otherwise (also when no dialog could run).
int launcher_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                       char* out, size_t out_size);
// As launcher_pick_file, but -1 when no dialog could run (or out is missing), so that the caller
// can show its own browser.
int launcher_try_pick_file(const char* title, const char* const* patterns, int pattern_count, const char* description,
                           char* out, size_t out_size);
// As launcher_pick_save_file, but -1 when no dialog could run (or out is missing).
int launcher_try_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                                const char* description, char* out, size_t out_size);
int launcher_pick_save_file(const char* title, const char* const* patterns, int pattern_count,
                            const char* description, char* out, size_t out_size);
int launcher_pick_folder(const char* title, char* out, size_t out_size);
// A game file, no filter; fallback is returned when no dialog could run.
int launcher_pick_rom(char* out, size_t out_size, int fallback);

}  // extern "C"

// The rules on their own, for tests: whether a desktop name prefers kdialog, the two filter
// arguments, and the extension check.
bool launcher_desktop_name_prefers_kdialog(const char* desktop);
std::string launcher_zenity_filter_arg(const char* const* patterns, int pattern_count, const char* description);
std::string launcher_kdialog_filter(const char* const* patterns, int pattern_count, const char* description);
bool launcher_picked_extension_allowed(const char* path, const char* const* patterns, int pattern_count);
