// A small strict JSON reader for tests that check files and replies the runtime writes: it
// rejects anything that is not one complete JSON value, and gives the parsed tree.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;  // the number as written, or the decoded string
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;  // in file order

    // The member named key, or null when there is none (objects only).
    const JsonValue* get(const std::string& key) const;
    // Member names in file order.
    std::vector<std::string> keys() const;
};

// Parses text; false with a message (byte offset and what was expected) when it is not valid JSON.
bool json_parse(const std::string& text, JsonValue* out, std::string* error);
