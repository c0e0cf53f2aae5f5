#include "platform/FileLock.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

using namespace std::chrono_literals;
using rfd::platform::FileLock;

namespace {

namespace fs = std::filesystem;

// The probe beside the tests, run as another program: whether it could take the lock on `file`
// (0), found it held (3), or failed (2).
int probe(const fs::path& file)
{
    const std::string dir = rfd::platform::executableDir();
    const fs::path program = fs::path(std::u8string(dir.begin(), dir.end())) / RFD_LOCK_PROBE;
#ifdef _WIN32
    // Arguments are joined with blanks as they are: each one is quoted here.
    const std::wstring p = L"\"" + program.wstring() + L"\"", f = L"\"" + file.wstring() + L"\"";
    return int(_wspawnl(_P_WAIT, program.wstring().c_str(), p.c_str(), f.c_str(), nullptr));
#else
    std::string p = program.string(), f = file.string();
    char* argv[] = {p.data(), f.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, p.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

class FileLockTest : public testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("rfd-lock-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
        file = dir / fs::path(u8"diário de execução.sqlite");
        std::ofstream(file, std::ios::binary) << "conteúdo";
        const std::u8string u8 = file.u8string();
        path.assign(u8.begin(), u8.end());
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir, file;
    std::string path; // UTF-8
};

TEST_F(FileLockTest, IsExclusiveWithinOneProgram)
{
    FileLock first, second;
    ASSERT_TRUE(first.lock(path));
    EXPECT_FALSE(second.lock(path, 300ms));
    EXPECT_FALSE(second.held());
    first.release();
    EXPECT_TRUE(second.lock(path));
}

TEST_F(FileLockTest, IsSeenByOtherPrograms)
{
    EXPECT_EQ(probe(file), 0);
    {
        FileLock lock;
        ASSERT_TRUE(lock.lock(path));
        EXPECT_EQ(probe(file), 3);
        FileLock moved = std::move(lock);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(probe(file), 3);
    }
    EXPECT_EQ(probe(file), 0);
}

// What SQLite does with a journal while its run holds the lock: open it, read and write it,
// close it. None of that is stopped, and the lock outlives the closing.
TEST_F(FileLockTest, LeavesReadingWritingAndClosingTheFileAlone)
{
    FileLock lock;
    ASSERT_TRUE(lock.lock(path));
    {
        std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f);
        f.seekp(0, std::ios::end);
        f << " e mais";
        f.seekg(0);
        std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(all, "conteúdo e mais");
    }
    EXPECT_EQ(probe(file), 3);
    FileLock again;
    EXPECT_FALSE(again.lock(path));
}

TEST_F(FileLockTest, AMissingFileIsAnError)
{
    FileLock lock;
    const std::string missing = path + ".nao-existe";
    EXPECT_THROW(lock.lock(missing), std::runtime_error);
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(probe(file.string() + ".nao-existe"), 2);
}

} // namespace
