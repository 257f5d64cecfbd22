// Every product source opens what a path names through the one way in (base/user_file.h), or
// replaces a file through base/atomic_file.h: the test reads the sources and fails on any other
// call that opens a path (fopen, freopen, open, openat, creat, opendir, or a file stream), outside
// a short list of places that open something the user never names, each with its reason.
// Comments and string literals are blanked first, so a message or a remark that names a call is
// not one; a member call (in.open) or a longer name (user_file_open) is not the call either.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The product folders that open paths only through the one way in. launcher/, launcher_adapter/
// and debug/ join this table once their readers and writers go through it.
const char* const kScannedFolders[] = {"base",     "audio_input", "disc",  "gpu",      "core",
                                       "codecache", "config",     "state", "net",      "mods",
                                       "renderers", "launcher",   "launcher_adapter", "debug", "frontend", "tools"};

// Calls that open a path, and the stream types whose constructors and open() do.
const char* const kOpenCalls[] = {"fopen", "freopen", "open", "openat", "creat", "opendir"};
const char* const kStreamTypes[] = {"ifstream", "ofstream", "fstream"};

struct AllowedOpen {
    const char* file;  // relative to the source root
    const char* call;
    const char* why;
};

const AllowedOpen kAllowed[] = {
    {"base/user_file.cpp", "open", "the one way in itself"},
    {"base/user_file.cpp", "openat", "the one way in itself, beneath a folder where openat2 is not offered"},
    {"base/atomic_file.cpp", "open",
     "the writer that replaces files: its own temporary file, the folder it syncs, and a device target opened without "
     "blocking and checked"},
    {"base/atomic_file.cpp", "openat",
     "the one way out itself: the target's folder, its temporary (O_EXCL|O_NOFOLLOW) and a device target, each inside "
     "a held folder"},
    {"mods/mod_store_install.cpp", "open",
     "files it creates (O_NOFOLLOW) in a fresh staging folder of its own, and the folders it syncs"},
    {"tools/guest_pack.cpp", "open", "a build step's own tool, reading the objects the build just made"},
    {"base/child_process.cpp", "open",
     "/dev/null in a forked child before its exec, where only async-signal-safe calls may run"},
    {"mods/mod_derived_disc.cpp", "opendir",
     "the derived-disc cache of the mods store, a folder beside the program's own file, for its unfinished builds"},
    {"debug/freeze_heartbeat.cpp", "open",
     "the freeze dump, named by the runtime itself (a fresh name, made O_EXCL|O_NOFOLLOW) and written from the crash "
     "handler, where nothing may allocate"},
};

// The source with comments and the insides of string and character literals blanked (line breaks
// kept, so line numbers hold).
std::string code_only(const std::string& src) {
    std::string out;
    out.reserve(src.size());
    const size_t n = src.size();
    for (size_t i = 0; i < n;) {
        const char c = src[i];
        if (c == '/' && i + 1 < n && src[i + 1] == '/') {
            while (i < n && src[i] != '\n') i++;
        } else if (c == '/' && i + 1 < n && src[i + 1] == '*') {
            const size_t end = src.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? n : end + 2;
            for (; i < stop; i++) out += src[i] == '\n' ? '\n' : ' ';
        } else if (c == 'R' && i + 1 < n && src[i + 1] == '"' &&
                   (i == 0 || !(std::isalnum(static_cast<unsigned char>(src[i - 1])) || src[i - 1] == '_'))) {
            const size_t open = src.find('(', i + 2);
            const std::string close = ")" + src.substr(i + 2, open - (i + 2)) + "\"";
            const size_t end = open == std::string::npos ? std::string::npos : src.find(close, open);
            const size_t stop = end == std::string::npos ? n : end + close.size();
            out += "\"\"";
            for (; i < stop; i++)
                if (src[i] == '\n') out += '\n';
        } else if (c == '"' || c == '\'') {
            size_t j = i + 1;
            while (j < n && src[j] != c && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
            out += c;
            out += c;
            i = j + 1;
        } else {
            out += c;
            i++;
        }
    }
    return out;
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

struct Found {
    int line;
    std::string call;
};

// Each call of one of the named calls: its name followed by "(" and not reached through a member
// (".", "->") or part of a longer name; with streams, any mention of a file stream type too.
template <size_t N>
std::vector<Found> calls_in(const std::string& src, const char* const (&calls)[N], bool streams) {
    const std::string code = code_only(src);
    std::vector<Found> found;
    int line = 1;
    for (size_t i = 0; i < code.size();) {
        if (code[i] == '\n') line++;
        if (!ident_char(code[i]) || (i > 0 && ident_char(code[i - 1]))) {
            i++;
            continue;
        }
        size_t end = i;
        while (end < code.size() && ident_char(code[end])) end++;
        const std::string word = code.substr(i, end - i);
        const char before = i > 0 ? code[i - 1] : ' ';
        size_t next = end;
        while (next < code.size() && (code[next] == ' ' || code[next] == '\t')) next++;
        const bool called = next < code.size() && code[next] == '(';
        const bool member = before == '.' || (before == '>' && i > 1 && code[i - 2] == '-');
        if ((streams && std::find(std::begin(kStreamTypes), std::end(kStreamTypes), word) != std::end(kStreamTypes)) ||
            (called && !member && std::find(std::begin(calls), std::end(calls), word) != std::end(calls)))
            found.push_back({line, word});
        i = end;
    }
    return found;
}

// Each call that opens a path.
std::vector<Found> opens_in(const std::string& src) { return calls_in(src, kOpenCalls, true); }

// Calls that replace, cut or name a file anew, which only the one way out makes for a file the
// program writes (a temporary of its own, renamed over its target).
const char* const kReplaceCalls[] = {"rename", "renameat", "renameat2", "mkstemp", "mkostemp", "ftruncate", "truncate"};

// The places that move or make files in other ways, each with its reason.
const AllowedOpen kReplaceAllowed[] = {
    {"base/atomic_file.cpp", "renameat", "the one way out itself"},
    {"mods/mod_store_install.cpp", "rename", "publishes a whole staged package folder, never replacing one"},
    {"mods/mod_store_install.cpp", "renameat2", "publishes a whole staged package folder without replacing"},
    {"codecache/overlay_capture.cpp", "rename",
     "the capture history's own content copies and latest capture, each made under a name of its own first"},
    {"codecache/codegen_toolchain.cpp", "rename", "sets a broken toolchain folder aside whole"},
    {"codecache/codegen_toolchain_install.cpp", "rename", "moves a whole unpacked toolchain folder into place"},
    {"state/savestate.cpp", "rename", "sorts slot files of the older layout into their folders, never replacing one"},
    {"mods/mod_derived_disc.cpp", "rename",
     "publishes the derived disc the trusted decoder wrote whole under a name of its own, once checked"},
    {"frontend/startup_config.cpp", "rename", "sets a settings.toml it cannot read aside under a free name, whole"},
    {"tools/guest_pack.cpp", "mkostemp", "a build step's own tool, writing the pack the build reads"},
    {"tools/guest_pack.cpp", "rename", "a build step's own tool, writing the pack the build reads"},
};

std::string source_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(UserFileSources, TheScanSeesCallsNotCommentsOrTexts) {
    struct Case {
        const char* code;
        int calls;
    };
    const Case cases[] = {
        {"FILE* f = std::fopen(path, \"rb\");", 1},
        {"int fd = ::open(p, O_RDONLY);", 1},
        {"int fd = open (p, O_RDONLY);", 1},
        {"std::ifstream in(path);", 1},
        {"DIR* d = opendir(dir);", 1},
        {"// std::fopen(path) would block\nint x;", 0},
        {"/* open(p) and\n opendir(d) */ int y;", 0},
        {"puts(\"fopen('x') failed\");", 0},
        {"char q = '\"'; puts(\"open(\");", 0},
        {"auto s = R\"x(fopen(\"a\") )x\";", 0},
        {"int fd = user_file_open(p); iso_open(p);", 0},
        {"in.open(p); reader->open(p);", 0},
        {"bool opened = is_open;", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(int(opens_in(c.code).size()), c.calls);
    }
    // Line numbers survive the blanking.
    const std::vector<Found> found = opens_in("/* one\n two */\n\"x\\\"y\";\nfopen(p, m);\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].line, 4);
}

TEST(UserFileSources, ProductSourcesOpenPathsOnlyThroughTheOneWayIn) {
    const fs::path root = PSX_SOURCE_DIR;
    std::vector<int> used(std::size(kAllowed), 0);
    std::string unexplained;
    int files = 0;
    for (const char* folder : kScannedFolders) {
        ASSERT_TRUE(fs::is_directory(root / folder)) << folder;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            files++;
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            for (const Found& f : opens_in(text.str())) {
                bool allowed = false;
                for (size_t a = 0; a < std::size(kAllowed); a++) {
                    if (relative != kAllowed[a].file || f.call != kAllowed[a].call) continue;
                    allowed = true;
                    used[a]++;
                }
                if (!allowed) unexplained += relative + ":" + std::to_string(f.line) + ": " + f.call + "\n";
            }
        }
    }
    EXPECT_GT(files, 100) << "the scan found the sources";
    EXPECT_EQ(unexplained, "") << "open these through base/user_file.h (or base/atomic_file.h for a file that is "
                                  "replaced), or add an entry with its reason to kAllowed";
    for (size_t a = 0; a < std::size(kAllowed); a++)
        EXPECT_GT(used[a], 0) << kAllowed[a].file << " no longer calls " << kAllowed[a].call
                              << ": remove its entry from kAllowed";
}

// Every file the product writes goes out the one way out: nothing else renames a file over
// another, makes a temporary of its own or cuts a file short, outside the places listed with their
// reasons.
TEST(UserFileSources, ProductSourcesReplaceFilesOnlyThroughTheOneWayOut) {
    const fs::path root = PSX_SOURCE_DIR;
    std::vector<int> used(std::size(kReplaceAllowed), 0);
    std::string unexplained;
    for (const char* folder : kScannedFolders)
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
            const std::string relative = entry.path().lexically_relative(root).generic_string();
            for (const Found& f : calls_in(source_text(entry.path()), kReplaceCalls, false)) {
                bool allowed = false;
                for (size_t a = 0; a < std::size(kReplaceAllowed); a++)
                    if (relative == kReplaceAllowed[a].file && f.call == kReplaceAllowed[a].call) allowed = true, used[a]++;
                if (!allowed) unexplained += relative + ":" + std::to_string(f.line) + ": " + f.call + "\n";
            }
        }
    EXPECT_EQ(unexplained, "") << "write these through base/atomic_file.h, or add an entry with its reason";
    for (size_t a = 0; a < std::size(kReplaceAllowed); a++)
        EXPECT_GT(used[a], 0) << kReplaceAllowed[a].file << " no longer calls " << kReplaceAllowed[a].call
                              << ": remove its entry";
}

}  // namespace
