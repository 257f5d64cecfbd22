// A program left running while the test acts on it (a windowed runtime the test takes
// screenshots of, then closes): started with an argument vector (never a shell), its standard
// output and error captured to files the test can read at any time. Every wait is bounded; a
// child still running when the object goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

// Ceiling of a test's wait on something a child does (its start line, a picture, its end): the
// test waits for that event, and the ceiling is generous so that a loaded machine only slows the
// test down; only a child that hangs reaches it.
enum : int { CHILD_EVENT_CEILING_MS = 300000 };

// How far a child's own time limits (a peer's liveness, the stalls that end a match) are
// stretched, so that a loaded machine that starves a peer for a few seconds does not end its match.
enum : int { CHILD_TIME_SCALE = 4 };
// The environment entry that stretches them in a child the test starts: PSX_TEST_TIME_SCALE as the
// test's own environment sets it, else CHILD_TIME_SCALE.
std::string child_time_scale_env();

// The path to start a program of the build as (psx-runtime, psx-runtime-testrom) so that it keeps
// its files in dir, not in the build tree: a link to the program in dir, beside a link to the
// build's BIOS folder. The runtime keeps its sidecars (settings, key bindings, the mods' selection,
// memory cards, the BIOS choice) next to the path it was started as, so they land in dir, and a
// developer's own files beside the build's programs do not reach the test either.
std::string child_program_in(const std::filesystem::path& dir, const std::string& program);
// The same with a copy of the program instead of a link, for a test that puts files the runtime
// reads beside its own executable (translation tables, the mods store): those are found beside
// the real file, so beside the copy in dir.
std::string child_program_copy_in(const std::filesystem::path& dir, const std::string& program);

class BackgroundChild {
public:
    explicit BackgroundChild(const std::vector<std::string>& argv);
    ~BackgroundChild();
    BackgroundChild(const BackgroundChild&) = delete;
    BackgroundChild& operator=(const BackgroundChild&) = delete;

    bool started() const { return pid_ > 0; }
    // The child's process id while it runs (its /proc entry); -1 when it never started.
    pid_t pid() const { return pid_; }
    std::string out() const;
    std::string err() const;
    // True once standard output holds the text; false after timeout_ms or when the child ended.
    bool wait_for_output(const std::string& text, int timeout_ms);
    void signal(int sig);
    // The exit status once the child ends within timeout_ms; -1 when it did not exit normally
    // or had to be killed.
    int wait_exit(int timeout_ms);
    // True once the child has ended (reaped here); never waits.
    bool exited();

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int status_ = -2;  // -2 still running
};
