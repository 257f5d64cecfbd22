// Telling plain files from the special files that must never be read as one (see special_file.h).
#include "base/special_file.h"

#include <sys/stat.h>

const char* special_file_kind(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) return nullptr;
    if (S_ISFIFO(st.st_mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(st.st_mode)) return "a character device";
    if (S_ISBLK(st.st_mode)) return "a block device";
    if (S_ISSOCK(st.st_mode)) return "a socket";
    return nullptr;
}
