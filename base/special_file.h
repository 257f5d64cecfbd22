// Inputs that must be plain files: a disc image, a track a cue sheet names, a memory card. A
// named pipe, a device or a socket given in their place would block the first read for ever (a
// FIFO with no writer) or never end (/dev/zero), so the places that open such inputs ask here
// first and refuse with one line naming what the path is.
#pragma once

// Null when the path names a regular file (links followed), a directory, or nothing at all (those
// keep their own messages); otherwise what it is instead, for a message: "a named pipe (FIFO)",
// "a character device", "a block device" or "a socket".
const char* special_file_kind(const char* path);
