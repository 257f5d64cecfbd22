// gtest's death-test style for one scope: the previous style comes back when the scope ends, so a
// test that needs a re-executed ("threadsafe") or a forked ("fast") child leaves the others as
// they were.
#pragma once

#include <gtest/gtest.h>

#include <string>

class ScopedDeathTestStyle {
public:
    explicit ScopedDeathTestStyle(const char* style) : saved_(GTEST_FLAG_GET(death_test_style)) {
        GTEST_FLAG_SET(death_test_style, style);
    }
    ~ScopedDeathTestStyle() { GTEST_FLAG_SET(death_test_style, saved_); }
    ScopedDeathTestStyle(const ScopedDeathTestStyle&) = delete;
    ScopedDeathTestStyle& operator=(const ScopedDeathTestStyle&) = delete;

private:
    std::string saved_;
};
