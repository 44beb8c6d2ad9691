// The files the tool replaces (search --output, apply --report): only a
// regular file or a new name is ever replaced, whatever else is at the path.
// Every node is made in a temporary folder of the test's own.
#include "failure.h"
#include "output.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace orvocli {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The status of the Failure that call throws; nothing when it returns.
std::optional<int> StatusOf(const std::function<void()> &call, std::string *message = nullptr) {
    try {
        call();
    } catch (const Failure &failure) {
        if (message != nullptr)
            *message = failure.what();
        return failure.Status();
    }
    return std::nullopt;
}

class OutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = ::testing::TempDir() + "output_file_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Path(const std::string &name) const { return folder_ + "/" + name; }

    // What is in the folder, by name.
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(folder_))
            names.insert(entry.path().filename().string());
        return names;
    }

    std::string folder_;
};

// A node of each kind, as root can make them; the writer must refuse them all
// without opening them (a FIFO would block, a device be written).
TEST_F(OutputFile, RefusesEverythingButARegularFile) {
    WriteText(Path("secret"), "keep me");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    struct Case {
        const char *name;
        std::function<bool(const std::string &)> make;  // false: cannot here (not root)
        const char *kind;
    };
    const std::vector<Case> cases = {
        {"character device", [](const std::string &p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
         "a character device"},
        {"block device", [](const std::string &p) { return mknod(p.c_str(), S_IFBLK | 0600, makedev(7, 0)) == 0; },
         "a block device"},
        {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0644) == 0; }, "a FIFO"},
        {"socket",
         [](const std::string &p) {
             const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             if (fd < 0 || p.size() >= sizeof address.sun_path)
                 return false;
             std::memcpy(address.sun_path, p.c_str(), p.size() + 1);
             const bool bound = bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
             close(fd);
             return bound;
         },
         "a socket"},
        {"folder", [](const std::string &p) { return mkdir(p.c_str(), 0755) == 0; }, "a folder"},
        {"link to a regular file",
         [this](const std::string &p) { return symlink(Path("secret").c_str(), p.c_str()) == 0; }, "a symbolic link"},
        {"link to a device", [](const std::string &p) { return symlink("/dev/null", p.c_str()) == 0; },
         "a symbolic link"},
        {"link to nothing", [](const std::string &p) { return symlink("missing", p.c_str()) == 0; }, "a symbolic link"},
        {"link to a folder", [this](const std::string &p) { return symlink(Path("sub").c_str(), p.c_str()) == 0; },
         "a symbolic link"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Path("target");
        if (!c.make(path)) {
            std::printf("skipped: cannot make a %s here\n", c.name);
            continue;
        }
        struct stat before {};
        ASSERT_EQ(lstat(path.c_str(), &before), 0);
        const auto names = Names();
        std::string message;
        EXPECT_EQ(StatusOf([&] { CheckOutputPath(path, "the report"); }, &message), kExitUsage);
        EXPECT_NE(message.find("the report " + path + " is " + c.kind + ", not a regular file"), std::string::npos)
            << message;
        EXPECT_EQ(StatusOf([&] { WriteFileAtomically(path, "new text", "the report"); }), kExitUsage);
        struct stat after {};
        ASSERT_EQ(lstat(path.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_rdev, before.st_rdev);
        EXPECT_EQ(Names(), names);  // no temporary file left
        EXPECT_EQ(ReadAll(Path("secret")), "keep me");
        fs::remove(path);
    }
}

TEST_F(OutputFile, NamesAndFolders) {
    WriteText(Path("plain"), "x");
    ASSERT_EQ(mkdir(Path("sub").c_str(), 0755), 0);
    struct Case {
        std::string path;
        std::optional<int> status;
    };
    const std::vector<Case> cases = {
        {Path("new.json"), std::nullopt},             // a new name
        {Path("plain"), std::nullopt},                // a regular file is replaced
        {Path("sub") + "/", kExitUsage},              // a name that ends in a slash is a folder
        {Path("sub") + "/.", kExitUsage},             //
        {Path("sub") + "/..", kExitUsage},            //
        {Path("missing") + "/out.json", kExitLocal},  // no such folder
        {Path("plain") + "/out.json", kExitLocal},    // a file where a folder should be
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(StatusOf([&] { CheckOutputPath(c.path); }), c.status);
        EXPECT_EQ(StatusOf([&] { WriteFileAtomically(c.path, "written"); }), c.status);
        if (!c.status) {
            EXPECT_EQ(ReadAll(c.path), "written");
            struct stat status {};
            ASSERT_EQ(stat(c.path.c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0644u);
        }
    }
    // The check leaves nothing behind, and a missing folder is named with its cause.
    EXPECT_EQ(Names(), (std::set<std::string>{"new.json", "plain", "sub"}));
    std::string message;
    StatusOf([&] { CheckOutputPath(Path("missing") + "/out.json", "the report"); }, &message);
    EXPECT_EQ(message, "cannot write the report " + Path("missing") + "/out.json: No such file or directory");
}

}  // namespace
}  // namespace orvocli
