// The in-place TOML editor (see the header). The parser's locations are a line and a column; they
// become byte offsets through the text's own line starts (a byte-order mark counts, as the parser
// keeps it in its buffer). The edits become splices of the original text, made in one pass, and
// the result is then compared with the original document.
#include "config/toml_edit.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "config/toml_document.h"

namespace KrovanethV4 {

namespace {

struct Splice {
    size_t at;
    size_t length;
    std::string text;
    bool new_table = false;  // a table appended at the end, after the lines other tables get there
};

// How a table came to be, which decides where a new key of it goes.
enum class TableForm { Header, ImplicitHeader, Inline, Dotted };

struct Source {
    const std::string& text;
    std::vector<size_t> line_starts;
    std::string eol;                           // "\r\n" when the file's first line ends so
    std::map<size_t, std::vector<std::string>> headers;  // header offset -> the deepest table it opens
    std::vector<size_t> leaf_ends;             // where each key's value ends
};

// A value's region as offsets: [first, last). False for a location outside the text.
bool region_of(const Source& src, const toml::value& v, size_t* first, size_t* last) {
    const toml::source_location loc = v.location();
    if (loc.line() == 0 || loc.line() > src.line_starts.size()) return false;
    *first = src.line_starts[loc.line() - 1] + loc.column() - 1;
    *last = *first + loc.region();
    return *last <= src.text.size() && *first <= *last;
}

char region_front(const Source& src, const toml::value& v) {
    size_t first = 0, last = 0;
    if (!region_of(src, v, &first, &last) || first == last) return 0;
    return src.text[first];
}

// An array made by [[name]] headers (its tables point at their headers).
bool header_array(const Source& src, const toml::value& v) {
    return v.is_array() && !v.as_array().empty() && v.as_array().front().is_table() &&
           region_front(src, v.as_array().front()) == '[';
}

// Walks the document: headers by offset with the deepest path each opens, and the end of every
// value a key holds (inline tables and plain arrays are values; header and dotted tables are not).
void collect(Source* src, const toml::value& table, std::vector<std::string>* path) {
    size_t first = 0, last = 0;
    if (path->size() > 0 && region_front(*src, table) == '[' && region_of(*src, table, &first, &last)) {
        std::vector<std::string>& deepest = src->headers[first];
        if (path->size() > deepest.size()) deepest = *path;
    }
    for (const auto& [key, v] : table.as_table()) {
        path->push_back(key);
        const char front = region_front(*src, v);
        if (v.is_table() && front != '{') {
            collect(src, v, path);
        } else if (header_array(*src, v)) {
            for (const toml::value& element : v.as_array()) collect(src, element, path);
        } else if (region_of(*src, v, &first, &last)) {
            src->leaf_ends.push_back(last);
        }
        path->pop_back();
    }
}

bool bare_key(const std::string& key) {
    if (key.empty()) return false;
    for (unsigned char c : key)
        if (!std::isalnum(c) && c != '_' && c != '-') return false;
    return true;
}

// Any table below this one opening at the same header: then the header is its child's.
bool shares_child_header(const Source& src, const toml::value& table, size_t header) {
    for (const auto& [key, v] : table.as_table()) {
        size_t first = 0, last = 0;
        const toml::value* child = &v;
        if (header_array(src, v)) child = &v.as_array().front();
        if (!child->is_table() || !region_of(src, *child, &first, &last)) continue;
        if (first == header || shares_child_header(src, *child, header)) return true;
    }
    return false;
}

TableForm table_form(const Source& src, const toml::value& table) {
    size_t first = 0, last = 0;
    region_of(src, table, &first, &last);
    const char front = region_front(src, table);
    if (front == '{') return TableForm::Inline;
    if (front == '[') return shares_child_header(src, table, first) ? TableForm::ImplicitHeader : TableForm::Header;
    return TableForm::Dotted;
}

// The offset just past the line end at or after `at` (the text's end when the last line has none).
size_t past_line_end(const std::string& text, size_t at) {
    const size_t nl = text.find('\n', at);
    return nl == std::string::npos ? text.size() : nl + 1;
}

size_t line_start_of(const std::string& text, size_t at) {
    const size_t nl = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
    return nl == std::string::npos ? 0 : nl + 1;
}

std::string indent_of(const std::string& text, size_t line_start) {
    size_t i = line_start;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(line_start, i - line_start);
}

// A new line inserted at `at`: preceded by a line end when the text there has none yet (and no
// line inserted there before gave it one).
Splice line_splice(const Source& src, const std::vector<Splice>& made, size_t at, const std::string& line) {
    const bool open_end = at == src.text.size() && at > 0 && src.text[at - 1] != '\n';
    const bool broken = std::any_of(made.begin(), made.end(), [&](const Splice& s) { return s.at == at; });
    return {at, 0, (open_end && !broken ? src.eol : "") + line + src.eol};
}

// The last value end within [from, to), or npos.
size_t last_value_end(const Source& src, size_t from, size_t to) {
    size_t best = std::string::npos;
    for (size_t end : src.leaf_ends)
        if (end > from && end <= to && (best == std::string::npos || end > best)) best = end;
    return best;
}

std::string dotted(const std::vector<std::string>& keys) {
    std::string out;
    for (const std::string& key : keys) out += (out.empty() ? "" : ".") + toml_key_text(key);
    return out;
}

// The line removing a key's value takes with it: the key's own line, when nothing else is on it.
bool removal_splice(const Source& src, size_t first, size_t last, Splice* out) {
    const size_t start = line_start_of(src.text, first);
    const std::string before = src.text.substr(start, first - start);
    const size_t eq = before.find_last_not_of(" \t");
    if (eq == std::string::npos || before[eq] != '=' || before.find_first_of("{,") != std::string::npos) return false;
    const size_t end = past_line_end(src.text, last);
    const size_t rest = src.text.find_first_not_of(" \t\r", last);
    if (rest < end && src.text[rest] != '\n' && src.text[rest] != '#') return false;
    *out = {start, end - start, ""};
    return true;
}

// The splices of one table's edits, or false with the reason.
bool table_splices(const Source& src, const toml::value& root, const std::string& name,
                   const std::vector<const TomlEdit*>& edits, std::vector<Splice>* splices, std::string* why) {
    const auto& top = root.as_table();
    const auto found = top.find(name);
    // A table with no header of its own ([name.sub] only) may still be given one, after its tables.
    if (found == top.end() || (found->second.is_table() && table_form(src, found->second) == TableForm::ImplicitHeader)) {
        // A new table at the end, after a blank line.
        std::string block;
        const std::string& text = src.text;
        const bool after_block = std::any_of(splices->begin(), splices->end(), [](const Splice& s) { return s.new_table; });
        const bool lines_at_end =
            std::any_of(splices->begin(), splices->end(), [&](const Splice& s) { return s.at == text.size() && !s.new_table; });
        if (after_block || lines_at_end) {
            block += src.eol;
        } else {
            if (!text.empty() && text.back() != '\n') block += src.eol;
            if (!text.ends_with("\n\n") && !text.ends_with("\n\r\n")) block += src.eol;
        }
        block += "[" + toml_key_text(name) + "]" + src.eol;
        for (const TomlEdit* e : edits)
            if (!e->key.empty() && !e->value.empty())
                block += (e->line.empty() ? toml_key_text(e->key) + " = " + e->value : e->line) + src.eol;
        splices->push_back({text.size(), 0, block, true});
        return true;
    }
    const toml::value& table = found->second;
    if (!table.is_table()) {
        *why = header_array(src, table) ? fmt::format("[{}] is an array of tables", name)
                                        : fmt::format("{} is a value, not a table", name);
        return false;
    }
    const TableForm form = table_form(src, table);
    int inline_added = 0;                         // entries added to an inline table
    size_t closing_blank = std::string::npos;     // where an emptied inline table's last blank goes
    size_t head = 0, head_end = 0;
    region_of(src, table, &head, &head_end);
    for (const TomlEdit* e : edits) {
        if (e->key.empty()) continue;
        const auto at = table.as_table().find(e->key);
        if (at != table.as_table().end()) {
            const toml::value& v = at->second;
            size_t first = 0, last = 0;
            if ((v.is_table() && region_front(src, v) != '{') || header_array(src, v) || !region_of(src, v, &first, &last)) {
                *why = fmt::format("{}.{} is written as a table of its own", name, e->key);
                return false;
            }
            if (!e->value.empty()) {
                splices->push_back({first, last - first, e->value});
                continue;
            }
            Splice removal;
            if (form == TableForm::Inline || !removal_splice(src, first, last, &removal)) {
                *why = fmt::format("{}.{} shares its line with other text", name, e->key);
                return false;
            }
            splices->push_back(removal);
            continue;
        }
        if (e->value.empty()) continue;  // nothing to remove
        const std::string pair = toml_key_text(e->key) + " = " + e->value;
        switch (form) {
        case TableForm::Inline: {
            // Before the closing brace, after the last entry; an empty table gets its blanks once.
            const size_t brace = head_end - 1;
            const size_t before = src.text.find_last_not_of(" \t", brace - 1);
            const bool was_empty = src.text[before] == '{';
            splices->push_back({before + 1, 0, (was_empty && inline_added == 0 ? " " : ", ") + pair});
            if (was_empty && inline_added++ == 0) closing_blank = before + 1;
            break;
        }
        case TableForm::Header: {
            const auto next = src.headers.upper_bound(head);
            const size_t section_end = next == src.headers.end() ? src.text.size() : next->first;
            const size_t last = last_value_end(src, head_end, section_end);
            const size_t from = last == std::string::npos ? head_end : last;
            const std::string indent = last == std::string::npos ? "" : indent_of(src.text, line_start_of(src.text, last - 1));
            splices->push_back(
                line_splice(src, *splices, past_line_end(src.text, from), indent + (e->line.empty() ? pair : e->line)));
            break;
        }
        case TableForm::Dotted: {
            // After the table's last dotted key, at the top of the file where such keys stand.
            Source sub{src.text, src.line_starts, src.eol, {}, {}};
            std::vector<std::string> path{name};
            collect(&sub, table, &path);
            const size_t last =
                sub.leaf_ends.empty() ? std::string::npos : *std::max_element(sub.leaf_ends.begin(), sub.leaf_ends.end());
            if (last == std::string::npos || src.headers.lower_bound(last) != src.headers.begin()) {
                *why = fmt::format("{} is made by dotted keys outside the top of the file", name);
                return false;
            }
            const std::vector<std::string> keys{name, e->key};
            const std::string indent = indent_of(src.text, line_start_of(src.text, last - 1));
            splices->push_back(line_splice(src, *splices, past_line_end(src.text, last), indent + dotted(keys) + " = " + e->value));
            break;
        }
        case TableForm::ImplicitHeader:
            break;  // handled above
        }
    }
    if (closing_blank != std::string::npos) splices->push_back({closing_blank, 0, " "});
    return true;
}

// The parsed value of a TOML value's text, for comparing what was written with what reads back.
std::optional<toml::value> value_of(const std::string& value_text) {
    toml::value doc;
    std::string error;
    if (!parse_toml_text("v = " + value_text + "\n", "value", &doc, &error)) return std::nullopt;
    return doc.as_table().at("v");
}

// Documents compared value by value, a NaN equal to a NaN (the library's comparison is not), so that
// a file holding one can still be edited.
bool same_document(const toml::value& a, const toml::value& b) {
    if (a.is_floating() && b.is_floating()) {
        const double x = a.as_floating(), y = b.as_floating();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    if (a.is_table() && b.is_table()) {
        if (a.as_table().size() != b.as_table().size()) return false;
        for (const auto& [key, v] : a.as_table()) {
            const auto other = b.as_table().find(key);
            if (other == b.as_table().end() || !same_document(v, other->second)) return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.as_array().size() != b.as_array().size()) return false;
        for (size_t i = 0; i < a.as_array().size(); ++i)
            if (!same_document(a.as_array()[i], b.as_array()[i])) return false;
        return true;
    }
    return a == b;
}

// The document without the edited keys (and without tables the edits alone made).
toml::value without_edited(toml::value doc, const toml::value& original, const std::vector<TomlEdit>& edits) {
    auto& top = doc.as_table();
    for (const TomlEdit& e : edits) {
        auto t = top.find(e.table);
        if (t == top.end() || !t->second.is_table()) continue;
        if (!e.key.empty()) t->second.as_table().erase(e.key);
        if (t->second.as_table().empty() && !original.as_table().count(e.table)) top.erase(t);
    }
    return doc;
}

// Every edited key reads back as written, and everything else as it was.
bool reads_back(const toml::value& before, const toml::value& after, const std::vector<TomlEdit>& edits, std::string* why) {
    for (const TomlEdit& e : edits) {
        const auto& top = after.as_table();
        const auto t = top.find(e.table);
        if (t == top.end() || !t->second.is_table()) {
            *why = fmt::format("[{}] does not read back as a table", e.table);
            return false;
        }
        if (e.key.empty()) continue;
        const auto& table = t->second.as_table();
        const auto k = table.find(e.key);
        if (e.value.empty()) {
            if (k != table.end()) {
                *why = fmt::format("{}.{} is still there", e.table, e.key);
                return false;
            }
            continue;
        }
        const std::optional<toml::value> want = value_of(e.value);
        if (k == table.end() || !want || !same_document(k->second, *want)) {
            *why = fmt::format("{}.{} does not read back as written", e.table, e.key);
            return false;
        }
    }
    if (!same_document(without_edited(before, before, edits), without_edited(after, before, edits))) {
        *why = "other keys would not read back as they were";
        return false;
    }
    return true;
}

}  // namespace

std::string toml_key_text(const std::string& key) {
    if (bare_key(key)) return key;
    std::string out = "\"";
    for (unsigned char c : key) {
        if (c == '"' || c == '\\') out += '\\';
        if (c < 0x20 || c == 0x7F)
            out += fmt::format("\\u{:04X}", unsigned(c));
        else
            out += char(c);
    }
    return out + "\"";
}

bool toml_edit_text(const std::string& text, const std::string& source_name, const std::vector<TomlEdit>& edits,
                    std::string* out, std::string* why) {
    toml::value before;
    std::string error;
    if (!parse_toml_text(text, source_name, &before, &error)) {
        *why = fmt::format("{} is not valid TOML; it is left as it is", source_name);
        return false;
    }
    Source src{text, {0}, "\n", {}, {}};
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') src.line_starts.push_back(i + 1);
    const size_t first_nl = text.find('\n');
    if (first_nl != std::string::npos && first_nl > 0 && text[first_nl - 1] == '\r') src.eol = "\r\n";
    std::vector<std::string> path;
    collect(&src, before, &path);

    // The edits grouped by table, in the order the tables are first named.
    std::vector<std::pair<std::string, std::vector<const TomlEdit*>>> tables;
    for (const TomlEdit& e : edits) {
        auto t = std::find_if(tables.begin(), tables.end(), [&](const auto& entry) { return entry.first == e.table; });
        if (t == tables.end()) t = tables.insert(tables.end(), {e.table, {}});
        t->second.push_back(&e);
    }
    // Tables that exist first: what they add at the end of the text goes before the new tables.
    std::stable_partition(tables.begin(), tables.end(), [&](const auto& entry) { return before.as_table().count(entry.first) > 0; });
    std::vector<Splice> splices;
    std::string reason;
    for (const auto& [name, table_edits] : tables)
        if (!table_splices(src, before, name, table_edits, &splices, &reason)) {
            *why = fmt::format("{}: cannot edit in place ({}); it is left as it is", source_name, reason);
            return false;
        }
    // Splices at one offset keep the order they were made in.
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        return a.at != b.at ? a.at < b.at : !a.new_table && b.new_table;
    });
    std::string edited;
    size_t copied = 0;
    for (const Splice& s : splices) {
        if (s.at < copied) {
            *why = fmt::format("{}: cannot edit in place (two edits overlap); it is left as it is", source_name);
            return false;
        }
        edited.append(text, copied, s.at - copied);
        edited += s.text;
        copied = s.at + s.length;
    }
    edited.append(text, copied, std::string::npos);

    toml::value after;
    if (!parse_toml_text(edited, source_name, &after, &error)) reason = "the edited text would not parse";
    if (!reason.empty() || !reads_back(before, after, edits, &reason)) {
        *why = fmt::format("{}: cannot edit in place ({}); it is left as it is", source_name, reason);
        return false;
    }
    *out = std::move(edited);
    return true;
}

}  // namespace KrovanethV4
