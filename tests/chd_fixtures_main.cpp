// psx-chd-fixtures DIR: makes the chdman CHD set the disc tests share (tests/support/chd_fixture.h)
// in DIR. The build runs it once, so no test process has to run chdman itself.
#include <cstdio>
#include <string>

#include "tests/support/chd_fixture.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string error;
    if (!chd_fixture_set_make(argv[1], &error)) {
        std::fprintf(stderr, "psx-chd-fixtures: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
