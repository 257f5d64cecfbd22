// The launcher's user-file writes and the window's notice of a failed one (see the header).
#include "launcher/launcher_user_writes.h"

#include <cstdio>
#include <cstring>

#include "base/atomic_file.h"

// Keeps its text after the countdown ends, which is what launcher_write_notice_last returns.
static char s_notice[LAUNCHER_WRITE_NOTICE_BYTES];
static int s_notice_frames;

// A success leaves an earlier notice running; a new failure replaces the text and restarts the
// countdown.
int launcher_write_user_file(const char* path, const void* data, size_t length, const char* what) {
    AtomicFileFailure failure{};
    const int rc = atomic_file_write(path, data, length, &failure);
    if (rc == 0) return 0;
    char step[160];
    atomic_file_describe(rc, failure, step, sizeof step);
    std::fprintf(stderr, "launcher: cannot write %s: %s; not saved: %s\n", path, step, what);
    // The window shows only the file name, while stderr gets the full path.
    const char* name = std::strrchr(path, '/');
    std::snprintf(s_notice, sizeof s_notice, "Not saved: %s cannot be written (%s)", name ? name + 1 : path, step);
    s_notice_frames = LAUNCHER_WRITE_NOTICE_FRAMES;
    return rc;
}

// Call it once per drawn frame, since each call uses up one of the 360 counts. The returned
// pointer is to the shared buffer, which the next failure overwrites.
const char* launcher_write_notice_frame(void) {
    if (s_notice_frames <= 0) return "";
    s_notice_frames--;
    return s_notice;
}

const char* launcher_write_notice_last(void) { return s_notice; }

void launcher_write_notice_reset(void) {
    s_notice[0] = 0;
    s_notice_frames = 0;
}
