// The runtime's entry point. Both streams are line-buffered before anything is written, so that
// progress and failure lines interleave in order when they go to one file.
#include <cstdio>

#include "frontend/startup.h"

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    return runtime_main(argc, argv);
}
