// A configuration value with a presence flag. The value keeps its documented default while the
// flag is clear, so code that ignores the flag still sees a sensible value; code that layers one
// file over another copies only present values.
#pragma once

#include <utility>

namespace KrovanethV4 {

template <typename T>
struct Setting {
    bool present = false;
    T value{};

    void set(T v) {
        value = std::move(v);
        present = true;
    }
};

}  // namespace KrovanethV4
