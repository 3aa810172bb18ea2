#pragma once
// Temporary folders, whole-file reads and writes and killed writers shared by
// the file tests.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halvorin::test {

// A fresh folder under the system's temporary directory, removed with all it holds.
class TempDir {
public:
    explicit TempDir(std::string_view prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates or truncates the file and writes the bytes.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

#ifdef HALVORIN_TEST_DATA
// A file kept with the tests, by its path below the data folder (core's tests
// have one; other programs use only the folders and files above).
inline std::string read_test_data(std::string_view name) {
    const std::filesystem::path path = std::filesystem::path(HALVORIN_TEST_DATA) / name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
    return read_file(path);
}
#endif

// Runs `write_forever` in a child process and kills it `delay` after `started`
// holds (bounded), so that it dies somewhere in the middle of its writing.
// Callers vary the delay to hit other moments.
template <class Write, class Started>
void kill_writer(Write write_forever, Started started, std::chrono::microseconds delay) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        write_forever();
        std::_Exit(0);
    }
    for (int wait = 0; wait < 10000 && !started(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Expects every complete line of the file to read; only a last line without its
// line feed may be cut short. Gives the number of complete lines.
template <class Reads>
int expect_whole_lines_read(const std::filesystem::path& path, Reads reads) {
    const std::string text = read_file(path);
    std::size_t start = 0;
    int whole = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;
        const std::string_view line = std::string_view(text).substr(start, end - start);
        EXPECT_TRUE(reads(line)) << path << ": " << line;
        ++whole;
        start = end + 1;
    }
    return whole;
}

}  // namespace halvorin::test
