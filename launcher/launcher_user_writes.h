// The one door out for the files the launcher writes for the user: the pad mapping (input.ini),
// the hotkeys and key maps (config.ini), the keyboard binds and the other consoles' bind stores.
// Each is replaced whole through base/atomic_file, so a failed write leaves the old file as it
// was; the failure is said twice: one line on stderr, and a notice the window shows for a while.
#pragma once

#include <cstddef>

enum : int { LAUNCHER_WRITE_NOTICE_FRAMES = 360, LAUNCHER_WRITE_NOTICE_BYTES = 192 };

// 0, or a negative errno when the file could not be replaced (then said: "launcher: cannot write
// <path>: <step> failed: <reason>; not saved: <what>").
int launcher_write_user_file(const char* path, const void* data, size_t length, const char* what);

// The newest failure's notice while it shows ("" when none): each call is one drawn frame.
const char* launcher_write_notice_frame(void);
// The newest failure's notice as set, kept after it stops showing ("" before the first).
const char* launcher_write_notice_last(void);
// Test entry: no notice.
void launcher_write_notice_reset(void);
