// Fake toolchain packs, archives and the loopback file server (see fake_toolchain.h).
#include "tests/support/fake_toolchain.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_output.h"

namespace fs = std::filesystem;

// Starts each fake program of a pack: it brings in the os and sys imports that the rest of the
// script uses, and it logs before the exit code is decided, so failing runs are logged too. Append
// mode lets several programs share one log.
static const char kLogPrologue[] =
    "import os, sys\n"
    "log = os.environ.get('FAKE_TOOLCHAIN_LOG')\n"
    "if log:\n"
    "    with open(log, 'a') as f:\n"
    "        f.write(' '.join([os.path.basename(sys.argv[0])] + sys.argv[1:]) + '\\n')\n";

void write_python_script(const fs::path& path, const std::string& body) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "#!/usr/bin/python3\n" << body;
    // Closing flushes the buffer, so the check below also catches a write that fails only at that
    // point.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
    // A file made by ofstream has no execute permission, and the script is meant to be run
    // directly.
    chmod(path.c_str(), 0755);
}

void write_fake_toolchain_pack(const fs::path& dir, const std::string& version, FakePackHealth health) {
    const std::string plain = std::string(kLogPrologue) + "sys.exit(0)\n";
    write_python_script(dir / "bin" / "cmake", plain);
    write_python_script(dir / "bin" / "ld.lld", plain);
    // The digit is pasted into the script twice. A healthy clang gets "0 == 0", creates the output
    // file and exits 0; a broken one gets "1 == 0", creates nothing and exits 1. Both answer
    // --version with 0, so only a compile tells them apart.
    const std::string clang_exit = health == FakePackHealth::Healthy ? "0" : "1";
    write_python_script(dir / "bin" / "clang",
                        std::string(kLogPrologue) +
                            "if '--version' in sys.argv: sys.exit(0)\n"
                            "if '-o' in sys.argv and " + clang_exit + " == 0:\n"
                            "    open(sys.argv[sys.argv.index('-o') + 1], 'w').close()\n"
                            "sys.exit(" + clang_exit + ")\n");
    fs::create_directories(dir / "python" / "bin");
    std::error_code ec;
    // create_symlink fails when the name exists, so removing the old link lets a pack be written
    // again over the same directory.
    fs::remove(dir / "python" / "bin" / "python3", ec);
    fs::create_symlink("/usr/bin/python3", dir / "python" / "bin" / "python3");
    fs::create_directories(dir / "lib");
    std::ofstream(dir / "lib" / "README.txt") << "libraries of the pack\n";
    std::ofstream(dir / "vintaro-toolchain.json")
        << (version.empty() ? std::string("{\"kind\": \"cmake-clang-v1\"}\n")
                            : "{\"kind\": \"cmake-clang-v1\", \"version\": \"" + version + "\"}\n");
}

// Makes a Python string literal: it's becomes 'it\'s'. Line breaks are not escaped, so the text
// must be a single line.
static std::string python_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\\' || c == '\'') q += '\\';
        q += c;
    }
    return q + "'";
}

// Builds a Python program as text and runs it. Members are (name, text, link) triples, and a
// non-empty link makes a symbolic link. An empty dir skips the walk, leaving only the extra
// members, whose names go in unchanged after the walked ones. Empty directories leave no member,
// and a link to a directory is stored as a link, not followed.
bool write_fake_archive(const fs::path& archive, const fs::path& dir, const std::vector<FakeArchiveMember>& extra,
                        bool tar) {
    std::ostringstream py;
    py << "import os, sys, io, stat, tarfile, zipfile\n"
       << "root = " << python_quote(dir.string()) << "\n"
       << "extra = [";
    for (const FakeArchiveMember& m : extra)
        py << "(" << python_quote(m.name) << "," << python_quote(m.text) << "," << python_quote(m.link_target) << "),";
    py << "]\n"
       << "members = []\n"
       << "if root:\n"
       << "    for base, dirs, files in os.walk(root):\n"
       << "        for name in sorted(dirs + files):\n"
       << "            full = os.path.join(base, name)\n"
       << "            rel = os.path.relpath(full, root)\n"
       << "            if os.path.islink(full):\n"
       << "                if not os.readlink(full).startswith('/'): members.append((rel, '', os.readlink(full)))\n"
       << "            elif os.path.isfile(full): members.append((rel, open(full).read(), ''))\n"
       << "members += extra\n";
    if (tar) {
        // tarfile copies exactly info.size bytes, so the size is taken from the encoded data: an
        // accented letter can be one character but two bytes.
        py << "with tarfile.open(" << python_quote(archive.string()) << ", 'w') as t:\n"
           << "    for name, text, link in members:\n"
           << "        info = tarfile.TarInfo(name)\n"
           << "        if link:\n"
           << "            info.type = tarfile.SYMTYPE; info.linkname = link; t.addfile(info)\n"
           << "        else:\n"
           << "            data = text.encode(); info.size = len(data); info.mode = 0o755\n"
           << "            t.addfile(info, io.BytesIO(data))\n";
    } else {
        // Zip has no link member type: the Unix mode sits in the upper 16 bits of external_attr,
        // and a link's target is stored as its content. A plain file's mode 0o100755 is 0x81ED,
        // which gives 0x81ED0000 after the shift.
        py << "with zipfile.ZipFile(" << python_quote(archive.string()) << ", 'w') as z:\n"
           << "    for name, text, link in members:\n"
           << "        info = zipfile.ZipInfo(name)\n"
           << "        info.create_system = 3\n"
           << "        if link:\n"
           << "            info.external_attr = (stat.S_IFLNK | 0o777) << 16; z.writestr(info, link)\n"
           << "        else:\n"
           << "            info.external_attr = (stat.S_IFREG | 0o755) << 16; z.writestr(info, text)\n";
    }
    return run_child({"/usr/bin/python3", "-c", py.str()}).exit_code == 0;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final line break adds no extra entry, but blank lines between others are kept.
std::vector<std::string> read_lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string sha256sum_of(const fs::path& path) {
    const ChildResult r = run_child({"sha256sum", path.string()});
    // sha256sum prints 64 hex digits before the file name; a failed run gives an empty string.
    return r.exit_code == 0 ? r.out.substr(0, 64) : std::string();
}

LoopbackHttpServer::LoopbackHttpServer(const fs::path& root)
    : server_({"/usr/bin/python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
               root.string()}) {
    const std::string marker = "Serving HTTP on 127.0.0.1 port ";
    // The -u option makes Python write this line at once instead of holding it in a buffer.
    // Without the line port_ stays 0 and started() is false.
    if (!server_.wait_for_output(marker, CHILD_EVENT_CEILING_MS)) return;
    const std::string out = server_.out();
    // atoi stops at the first character that is no digit, so "port 43127 (" gives 43127.
    port_ = std::atoi(out.c_str() + out.find(marker) + marker.size());
}
