// Editing keys of a TOML text in place, at the positions the parser reports, for the files a user
// also edits by hand (settings.toml, game.toml). Every value the parser reads carries the region of
// the text it came from, and every table the region of its header (or of its inline braces, or of
// the dotted key that made it), so an edit touches only those bytes: a value is replaced where it
// stands (its key, the blanks around it and its end-of-line comment stay), a key is removed with its
// own line, a new key goes after the last value of its table's section (a dotted key where the table
// was made by dotted keys, into the braces of an inline table), and a missing table is appended.
//
// The result is parsed again before it is given back: every edited key must read back as written
// and every other key, table and value as before. A form that cannot be edited that way (a key
// given as a table of its own, an array of tables by the edited name, a result that reads back
// otherwise) leaves the text alone, with one line saying why.
#pragma once

#include <string>
#include <vector>

namespace KrovanethV4 {

struct TomlEdit {
    std::string table;  // a top-level table
    std::string key;    // "": the table only has to exist
    std::string value;  // the value as TOML text; "": the key is removed
    std::string line;   // the line written for a new key of a [table] section ("": "key = value")
};

// The text with the edits made, in *out. False (and *out untouched) with the one-line reason in
// *why when the text does not parse or an edit cannot be made faithfully.
bool toml_edit_text(const std::string& text, const std::string& source_name, const std::vector<TomlEdit>& edits,
                    std::string* out, std::string* why);

// A key as TOML writes it: bare when it can be, else a quoted basic string.
std::string toml_key_text(const std::string& key);

}  // namespace KrovanethV4
