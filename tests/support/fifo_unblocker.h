// A named pipe given where a file belongs: whoever opens it for reading waits until a writer comes,
// and then reads until the writer leaves. Code that ought to refuse the pipe must never open it;
// code that wrongly does would hang its test. This stands by as that writer: once a ceiling has
// passed without finish(), it opens the pipe and closes it again (the reader then sees its end), so
// the test fails on its own checks instead of hanging, and finish() says that it had to.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoUnblocker {
public:
    explicit FifoUnblocker(std::string path, std::chrono::milliseconds ceiling = std::chrono::seconds(30))
        : path_(std::move(path)), thread_([this, ceiling] { stand_by(ceiling); }) {}
    ~FifoUnblocker() { finish(); }
    FifoUnblocker(const FifoUnblocker&) = delete;
    FifoUnblocker& operator=(const FifoUnblocker&) = delete;

    // Stops standing by; true when a reader had opened the pipe and had to be let go.
    bool finish() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return unblocked_;
    }

private:
    void stand_by(std::chrono::milliseconds ceiling) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, ceiling, [this] { return done_; })) return;
        // Opening for writing without blocking succeeds only while a reader waits in its open.
        while (!done_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                close(fd);
                unblocked_ = true;
            }
            wake_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
        }
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool unblocked_ = false;
    std::thread thread_;  // last: it starts once everything it uses is built
};
