// Strict recursive-descent JSON reader (RFC 8259 grammar; \u escapes decoded to UTF-8).
#include "tests/support/json_value.h"

#include <cctype>
#include <cstring>

namespace {

// Reads JSON with one method per grammar rule, all moving the shared cursor p forward through s.
// json_parse starts value at depth 0; value calls itself for members and items, and string, number
// or literal for the leaves. A method that fails records its message through fail and returns
// false, which its callers pass straight up. The leaf methods skip no blanks, so value does that
// before and after them. s is a reference, so the text must outlive the Reader.
struct Reader {
    explicit Reader(const std::string& text) : s(text) {}
    const std::string& s;
    size_t p = 0;
    std::string error;

    bool fail(const char* what) {
        if (error.empty()) error = "at byte " + std::to_string(p) + ": " + what;
        return false;
    }
    void blanks() {
        while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) p++;
    }
    bool literal(const char* word) {
        const size_t n = std::strlen(word);
        // compare stops at the end of the text, so a cut-off "tru" is simply unequal. p moves only
        // on a match.
        if (s.compare(p, n, word) != 0) return fail("a literal");
        p += n;
        return true;
    }
    // Picks the shortest UTF-8 form for the code point: 0xE9 gives C3 A9, and 0x20AC gives E2 82
    // AC.
    static void put_utf8(std::string* out, unsigned cp) {
        if (cp < 0x80) {
            *out += char(cp);
        } else if (cp < 0x800) {
            *out += char(0xC0 | (cp >> 6));
            *out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += char(0xE0 | (cp >> 12));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        } else {
            *out += char(0xF0 | (cp >> 18));
            *out += char(0x80 | ((cp >> 12) & 0x3F));
            *out += char(0x80 | ((cp >> 6) & 0x3F));
            *out += char(0x80 | (cp & 0x3F));
        }
    }
    bool hex4(unsigned* out) {
        // Checked once for all four digits, so the loop can index s without further tests.
        if (p + 4 > s.size()) return fail("four hex digits");
        *out = 0;
        for (int i = 0; i < 4; i++) {
            const char c = s[p++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return fail("a hex digit");
            *out = *out * 16 + unsigned(d);
        }
        return true;
    }
    bool string(std::string* out) {
        if (p >= s.size() || s[p] != '"') return fail("'\"'");
        p++;
        out->clear();
        while (p < s.size()) {
            // Unsigned, because a UTF-8 byte from 0x80 up could be negative as a plain char and
            // would then fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s[p++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("no control character inside a string");
            if (c != '\\') {
                *out += char(c);
                continue;
            }
            // A backslash as the very last byte ends up at the unterminated string error.
            if (p >= s.size()) break;
            const char e = s[p++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00 && s.compare(p, 2, "\\u") == 0) {
                        p += 2;
                        unsigned low = 0;
                        if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("a low surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    put_utf8(out, cp);
                    break;
                }
                default: return fail("a valid escape");
            }
        }
        return fail("the end of the string");
    }
    // Checks the grammar and keeps the number's spelling without converting it, so no precision is
    // lost.
    bool number(std::string* out) {
        const size_t start = p;
        if (p < s.size() && s[p] == '-') p++;
        if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return fail("a digit");
        // Nothing but a fraction or exponent may follow a leading zero: for "012" this returns
        // "0", and the caller then rejects the "1".
        if (s[p] == '0') {
            p++;
        } else {
            while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) p++;
        }
        if (p < s.size() && s[p] == '.') {
            p++;
            if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return fail("a fraction digit");
            while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) p++;
        }
        if (p < s.size() && (s[p] == 'e' || s[p] == 'E')) {
            p++;
            if (p < s.size() && (s[p] == '+' || s[p] == '-')) p++;
            if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p]))) return fail("an exponent digit");
            while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) p++;
        }
        *out = s.substr(start, p - start);
        return true;
    }
    bool value(JsonValue* v, int depth) {
        // The outermost value has depth 0, so one at depth 256 is still read and one at 257
        // refused. This bounds the recursion, and with it the stack used.
        if (depth > 256) return fail("less nesting");
        blanks();
        if (p >= s.size()) return fail("a value");
        const char c = s[p];
        if (c == '{') {
            v->kind = JsonValue::Kind::Object;
            p++;
            blanks();
            // The empty object is accepted only here. Inside the loop a key must follow each
            // comma, so a trailing comma fails.
            if (p < s.size() && s[p] == '}') return ++p, true;
            for (;;) {
                blanks();
                std::string key;
                if (!string(&key)) return false;
                blanks();
                if (p >= s.size() || s[p] != ':') return fail("':'");
                p++;
                JsonValue member;
                if (!value(&member, depth + 1)) return false;
                // Repeated names are all kept, in file order.
                v->members.emplace_back(std::move(key), std::move(member));
                blanks();
                if (p < s.size() && s[p] == ',') {
                    p++;
                    continue;
                }
                if (p < s.size() && s[p] == '}') return ++p, true;
                return fail("',' or '}'");
            }
        }
        if (c == '[') {
            v->kind = JsonValue::Kind::Array;
            p++;
            blanks();
            if (p < s.size() && s[p] == ']') return ++p, true;
            for (;;) {
                JsonValue item;
                // After a comma another value is required: in "[1,]" the ']' reaches number and
                // fails as "a digit".
                if (!value(&item, depth + 1)) return false;
                v->items.push_back(std::move(item));
                blanks();
                if (p < s.size() && s[p] == ',') {
                    p++;
                    continue;
                }
                if (p < s.size() && s[p] == ']') return ++p, true;
                return fail("',' or ']'");
            }
        }
        if (c == '"') {
            v->kind = JsonValue::Kind::String;
            return string(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::Kind::Bool;
            v->boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            v->kind = JsonValue::Kind::Null;
            return literal("null");
        }
        // Any other character is tried as a number, so a stray letter is reported as a missing
        // digit.
        v->kind = JsonValue::Kind::Number;
        return number(&v->text);
    }
};

}  // namespace

// Searches in file order, so the first of several equal names wins. The pointer refers into this
// value's own members and lasts only while they are unchanged.
const JsonValue* JsonValue::get(const std::string& key) const {
    for (const auto& [name, value] : members)
        if (name == key) return &value;
    return nullptr;
}

std::vector<std::string> JsonValue::keys() const {
    std::vector<std::string> names;
    for (const auto& member : members) names.push_back(member.first);
    return names;
}

bool json_parse(const std::string& text, JsonValue* out, std::string* error) {
    Reader r(text);
    // Parsing fills a local tree, so out keeps its old content when the text is rejected.
    JsonValue v;
    bool ok = r.value(&v, 0);
    if (ok) {
        r.blanks();
        // One value must use up the whole text apart from blanks: "1 2" fails at byte 2.
        if (r.p != text.size()) ok = r.fail("the end of the text");
    }
    if (!ok) {
        if (error) *error = r.error;
        return false;
    }
    if (out) *out = std::move(v);
    return true;
}
