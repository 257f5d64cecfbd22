// An environment variable set (or unset) for one scope, with the switch registry's latches
// forgotten on entry and on exit, so the code under test reads the value of the scope and later
// tests read the environment they started with.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "base/env_switch.h"

class ScopedEnv {
public:
    // value null: the variable is unset for the scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
        env_switch_relatch_for_test();
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_.c_str(), old_->c_str(), 1);
        else
            unsetenv(name_.c_str());
        env_switch_relatch_for_test();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// "(unset)" or the value, for a trace line naming the case.
inline std::string env_case_name(const char* name, const char* value) {
    return std::string(name) + "=" + (value ? value : "(unset)");
}
