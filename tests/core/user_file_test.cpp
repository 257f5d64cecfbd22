// The one way to open a user-given path: what each kind of path gives, without blocking.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/user_file.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder with one path of every kind the functions must tell apart.
// Relative links (plain_link, in_link) resolve from the link's own folder and stay inside, while
// zero_link, out_link and dangling hold absolute targets, which matters to the tests that open
// beneath a held folder.
struct UserFileFolder {
    fs::path root;
    UserFileFolder() {
        char tmpl[] = "/tmp/user_file_test_XXXXXX";
        // mkdtemp writes the final name over the six X's in place, so the template has to be a
        // writable array and not a string literal.
        root = mkdtemp(tmpl);
        std::ofstream(root / "plain.bin") << "bytes";
        fs::create_directory(root / "sub");
        std::ofstream(root / "sub" / "inner.txt") << "inner";
        // Nothing ever opens the other end of this pipe, so a plain blocking open of it would hang
        // the test instead of failing it.
        mkfifo((root / "fifo").c_str(), 0644);
        fs::create_symlink("/dev/zero", root / "zero_link");
        // The target is never created, so following this link finds nothing, although the link
        // itself exists.
        fs::create_symlink(root / "missing", root / "dangling");
        fs::create_symlink("plain.bin", root / "plain_link");
        fs::create_symlink("/etc/hostname", root / "out_link");
        fs::create_symlink("sub/inner.txt", root / "in_link");
    }
    ~UserFileFolder() {
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing out of the destructor.
        // remove_all deletes the links themselves, so /dev/zero and /etc/hostname are not touched.
        fs::remove_all(root, ec);
    }
    std::string at(const char* name) const { return (root / name).string(); }
};

TEST(UserFile, EachKindOfPathOpensOrGivesOneLine) {
    UserFileFolder dir;
    // at("") ends in a slash, so the 600 letters form a single path component, well over the 255
    // bytes Linux file systems commonly allow for a name, while the whole path stays below the
    // path limit.
    const std::string long_name = dir.at("") + std::string(600, 'n');
    struct Case {
        std::string path;
        UserFileWant want;
        unsigned flags;
        bool opens;
        const char* says;  // in the line when refused
    };
    const Case cases[] = {
        {dir.at("plain.bin"), USER_FILE_REGULAR, 0, true, ""},
        {dir.at("plain_link"), USER_FILE_REGULAR, 0, true, ""},
        {dir.at("plain_link"), USER_FILE_REGULAR, USER_FILE_NO_LINK, false, "is a symbolic link"},
        {dir.at("fifo"), USER_FILE_REGULAR, 0, false, "is a named pipe (FIFO), not a file"},
        {dir.at("zero_link"), USER_FILE_REGULAR, 0, false, "is a character device, not a file"},
        {"/dev/full", USER_FILE_REGULAR, 0, false, "is a character device, not a file"},
        {dir.at("sub"), USER_FILE_REGULAR, 0, false, "is a folder, not a file"},
        {dir.at("dangling"), USER_FILE_REGULAR, 0, false, "no such file"},
        {dir.at("nothing"), USER_FILE_REGULAR, 0, false, "no such file"},
        {long_name, USER_FILE_REGULAR, 0, false, "the name is too long"},
        {"", USER_FILE_REGULAR, 0, false, "no path given"},
        {dir.at("sub"), USER_FILE_FOLDER, 0, true, ""},
        {dir.at("plain.bin"), USER_FILE_FOLDER, 0, false, "is a regular file, not a folder"},
        {dir.at("fifo"), USER_FILE_FOLDER, 0, false, "is a named pipe (FIFO), not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.substr(0, 80));
        std::string why;
        const int fd = user_file_open(c.path.c_str(), c.want, c.flags, &why);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) {
            // O_NONBLOCK is a status flag read with F_GETFL and close-on-exec a descriptor flag
            // read with F_GETFD, hence two calls. An open that avoids waiting on a pipe must still
            // hand back a descriptor whose later reads behave normally.
            EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "handed back in blocking mode";
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
            close(fd);
            continue;
        }
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        if (!c.path.empty()) {
            // rfind from position 0 can match only at the very start, so a result of 0 means the
            // message begins with those characters. The empty path is left out because an empty
            // prefix would match any message.
            EXPECT_EQ(why.rfind(c.path.substr(0, 20), 0), 0u) << "the line starts with the path: " << why;
        }
    }
}

TEST(UserFile, ReadsWholeFilesWithinTheirLimit) {
    UserFileFolder dir;
    std::string bytes = "kept";
    std::string why;
    EXPECT_TRUE(user_file_read(dir.at("plain.bin").c_str(), &bytes, 64, &why)) << why;
    EXPECT_EQ(bytes, "bytes");
    // Puts the marker back after the successful read, so the check after the three refusals below
    // can tell an untouched string from one that was cleared or partly filled.
    bytes = "kept";
    // The file holds 5 bytes against a limit of 3: the read is refused whole, not cut to the first
    // 3 bytes.
    EXPECT_FALSE(user_file_read(dir.at("plain.bin").c_str(), &bytes, 3, &why));
    EXPECT_NE(why.find("larger than 3 bytes"), std::string::npos) << why;
    // /dev/zero never reaches an end, so a read bounded by the limit alone would fill a gigabyte
    // first. The refusal has to come from the kind of file.
    EXPECT_FALSE(user_file_read(dir.at("zero_link").c_str(), &bytes, 1u << 30, &why));
    EXPECT_FALSE(user_file_read(dir.at("fifo").c_str(), &bytes, 64, &why));
    EXPECT_EQ(bytes, "kept") << "a refused read leaves the output alone";

    FILE* f = user_file_fopen(dir.at("in_link").c_str(), &why);
    ASSERT_NE(f, nullptr) << why;
    char text[16] = {};
    // Asks for 16 bytes and gets the 5 of "inner"; the zeroed rest of the array ends the string
    // for the comparison below.
    EXPECT_EQ(std::fread(text, 1, sizeof text, f), 5u);
    std::fclose(f);
    EXPECT_STREQ(text, "inner");
}

TEST(UserFile, StreamingWritesRefuseWhatIsNoFile) {
    UserFileFolder dir;
    std::string why;
    FILE* f = user_file_create(dir.at("new.txt").c_str(), &why);
    ASSERT_NE(f, nullptr) << why;
    std::fputs("new", f);
    std::fclose(f);
    f = user_file_create(dir.at("plain_link").c_str(), &why);
    ASSERT_NE(f, nullptr) << why;
    std::fclose(f);
    // plain.bin held 5 bytes and nothing was written through the link, so size 0 comes from the
    // open alone.
    EXPECT_EQ(fs::file_size(dir.root / "plain.bin"), 0u) << "a link is followed and its file truncated";
    // Opening a pipe for writing normally waits for a reader, so this loop also shows that
    // creating does not block.
    for (const char* name : {"fifo", "zero_link", "sub"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(user_file_create(dir.at(name).c_str(), &why), nullptr);
        EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(user_file_create("/dev/full", &why), nullptr);
    EXPECT_NE(why.find("character device"), std::string::npos) << why;

    // Appending keeps what is there and refuses the same things.
    std::ofstream(dir.root / "log.txt") << "one\n";
    f = user_file_append(dir.at("log.txt").c_str(), &why);
    ASSERT_NE(f, nullptr) << why;
    std::fputs("two\n", f);
    std::fclose(f);
    // Reads back only after fclose, which flushes the buffered "two" line to the file.
    std::ifstream log(dir.root / "log.txt");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "one\ntwo\n");
    for (const char* name : {"fifo", "zero_link", "sub"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(user_file_append(dir.at(name).c_str(), &why), nullptr);
        EXPECT_FALSE(why.empty());
    }
}

TEST(UserFile, FoldersListAndSpecialFilesAreNamedForMessages) {
    UserFileFolder dir;
    std::string why;
    DIR* listing = user_file_opendir(dir.at("sub").c_str(), &why);
    ASSERT_NE(listing, nullptr) << why;
    // readdir also returns "." and ".." in no fixed order, so the loop looks for the one name
    // rather than counting entries or checking the first.
    bool inner = false;
    while (dirent* entry = readdir(listing)) inner = inner || std::string(entry->d_name) == "inner.txt";
    closedir(listing);
    EXPECT_TRUE(inner);
    for (const char* name : {"fifo", "plain.bin", "zero_link"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(user_file_opendir(dir.at(name).c_str(), &why), nullptr);
        EXPECT_NE(why.find("not a folder"), std::string::npos) << why;
    }
    struct Case {
        const char* name;
        const char* special;  // null: a file, a folder or nothing
    };
    const Case cases[] = {{"fifo", "a named pipe (FIFO)"}, {"zero_link", "a character device"}, {"plain.bin", nullptr},
                          {"sub", nullptr},                {"dangling", nullptr},                 {"nothing", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* kind = user_file_special_kind(dir.at(c.name).c_str());
        // EXPECT_STREQ takes two null pointers as equal and a null against a string as different,
        // so the cases that expect no special kind need no branch of their own.
        EXPECT_STREQ(kind, c.special);
    }
}

TEST(UserFile, BeneathAFolderLinksStayInside) {
    UserFileFolder dir;
    // The paths below are resolved from this descriptor, not from the working directory. It stays
    // open across all cases and is closed by the test itself.
    const int folder = open(dir.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* path;
        bool opens;
        const char* says;
    };
    // A path is judged by where it leads before whether it exists: dangling gives "no such file"
    // when opened plainly, but here its absolute target makes it lead outside. An absolute path is
    // refused for the same reason, while in_link, whose relative target stays inside, opens.
    const Case cases[] = {
        {"plain.bin", true, ""},
        {"in_link", true, ""},
        {"sub/inner.txt", true, ""},
        {"sub/new.txt", false, "no such file"},
        {"out_link", false, "leads outside the folder"},
        {"../escape.txt", false, "leads outside the folder"},
        {"/tmp/escape.txt", false, "leads outside the folder"},
        {"zero_link", false, "leads outside the folder"},
        {"fifo", false, "named pipe"},
        {"sub", false, "folder"},
        {"dangling", false, "leads outside the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        const int fd = user_file_open_beneath(folder, c.path, &why);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) close(fd);
        else EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    close(folder);
}

// Folders beneath a folder: opened or made on the way, never through a link that leads out.
TEST(UserFile, FoldersBeneathAFolderAreMadeOnlyInside) {
    UserFileFolder dir;
    // /tmp exists and can be written, so a folder made through this link would really appear
    // there; the checks at the end look for exactly that.
    fs::create_directory_symlink("/tmp", dir.root / "out_dir");
    fs::create_directory_symlink("sub", dir.root / "in_dir");
    const int folder = open(dir.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* path;
        bool make, opens;
        const char* says;
    };
    // With make set, missing folders are created at each level, as in a/b/c. Without it, missing/x
    // fails and creates nothing. A component that exists but is no folder is refused either way.
    const Case cases[] = {
        {"sub", false, true, ""},
        {"in_dir", false, true, ""},
        {"a/b/c", true, true, ""},
        {"in_dir/d/e", true, true, ""},
        {"missing/x", false, false, "no such file"},
        {"out_dir", false, false, "leads outside the folder"},
        {"out_dir/made_by_user_file_test", true, false, "leads outside the folder"},
        {"../escape_dir", true, false, "leads outside the folder"},
        {"/tmp/escape_dir", true, false, "leads outside the folder"},
        {"plain.bin", false, false, "is not a folder"},
        {"plain.bin/x", true, false, "is not a folder"},
        {"fifo", true, false, "is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        const int fd = user_file_folder_beneath(folder, c.path, c.make, &why);
        EXPECT_EQ(fd >= 0, c.opens) << why;
        if (fd >= 0) close(fd);
        else EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
    close(folder);
    EXPECT_TRUE(fs::is_directory(dir.root / "a" / "b" / "c"));
    // in_dir points at sub, so what was asked for as in_dir/d/e has to turn up here.
    EXPECT_TRUE(fs::is_directory(dir.root / "sub" / "d" / "e"));
    EXPECT_FALSE(fs::exists("/tmp/made_by_user_file_test"));
    // The test folder sits directly in /tmp, so ../escape_dir and /tmp/escape_dir name the same
    // place and one check covers both.
    EXPECT_FALSE(fs::exists(dir.root.parent_path() / "escape_dir"));
}

}  // namespace
