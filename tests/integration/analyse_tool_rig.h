#pragma once
// Runs korvane-analyse on files made in a scratch folder of the test's own,
// with a deadline, and reads its JSON lines.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

#include "support/file_text.h"

namespace korvane::test {

namespace fs = std::filesystem;

struct ToolRun {
    int exitCode = -1;
    std::string out, err;
};


// Descriptors of the test's own for the tool's stdin, stdout and stderr, or
// -1: stdin is then the test's, stdout and stderr files in the test's folder.
struct Streams {
    int in = -1, out = -1, err = -1;
};

class AnalyseTool : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("korvane-analyse-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override
    {
        // A tool a failed test left running goes with it.
        for (const pid_t pid : running_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(dir);
    }

    // Starts the tool with stdout and stderr going to files in dir; 0 if it could not start.
    pid_t Start(std::vector<std::string> args, Streams streams = {})
    {
        args.insert(args.begin(), KORVANE_ANALYSE);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (streams.in >= 0) posix_spawn_file_actions_adddup2(&actions, streams.in, 0);
        if (streams.out >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.out, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, OutPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (streams.err >= 0)
            posix_spawn_file_actions_adddup2(&actions, streams.err, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_NE(pid, 0) << "could not start " << KORVANE_ANALYSE;
        if (pid != 0) running_.push_back(pid);
        return pid;
    }

    // Waits for the tool to end; one that is still running after a generous
    // deadline has hung: it is killed and the test fails.
    ToolRun Finish(pid_t pid, std::chrono::seconds within = std::chrono::seconds(120))
    {
        ToolRun run;
        if (pid == 0) return run;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                ADD_FAILURE() << "korvane-analyse hung";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::erase(running_, pid);
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.out = Slurp(OutPath());
        run.err = Slurp(dir / "stderr");
        return run;
    }

    ToolRun Analyse(std::vector<std::string> args, Streams streams = {})
    {
        return Finish(Start(std::move(args), streams));
    }

    fs::path OutPath() const { return dir / "stdout"; }

    // Writes frames (channel-interleaved, 0..255 with 128 silence) in the given format.
    fs::path Write(const std::string& name, int format, int channels, int rate, const std::vector<uint8_t>& interleaved)
    {
        const fs::path p = dir / name;
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = format;
        SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
        if (!f) return p;
        std::vector<int> samples;
        for (uint8_t v : interleaved) samples.push_back((static_cast<int>(v) - 128) << 24);
        sf_writef_int(f, samples.data(), static_cast<sf_count_t>(interleaved.size() / static_cast<size_t>(channels)));
        sf_close(f);
        return p;
    }

    fs::path dir;
    std::vector<pid_t> running_;   // started and not yet finished
};

// Standard input from a pipe: the tool gets its reading end, and the test
// writes into it from a thread of its own, then closes it: the input's end.
class PipedInput {
public:
    PipedInput()
    {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_ = fds[0];
        write_ = fds[1];
    }
    ~PipedInput()
    {
        if (writer_.joinable()) writer_.join();
        if (read_ >= 0) ::close(read_);
        if (write_ >= 0) ::close(write_);
    }
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;

    int ReadEnd() const { return read_; }

    // Once the tool has started: the test's reading end goes first, so that a
    // tool that stops reading leaves the writer an error, not a wait.
    void Send(std::string bytes)
    {
        ::close(read_);
        read_ = -1;
        writer_ = std::thread([this, bytes = std::move(bytes)] {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
            for (size_t done = 0; done < bytes.size();) {
                const ssize_t n = ::write(write_, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(write_);
            write_ = -1;
        });
    }

private:
    int read_ = -1, write_ = -1;
    std::thread writer_;
};

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream ss(text);
    for (std::string line; std::getline(ss, line);) lines.push_back(line);
    return lines;
}

// The 192 numbers of array `key` in the n-th object (0 left, 1 right) that has it.
inline std::vector<int> Array(const std::string& line, const std::string& key, int nth = 0)
{
    size_t at = 0;
    for (int i = 0; i <= nth; ++i) {
        at = line.find("\"" + key + "\":[", at);
        if (at == std::string::npos) return {};
        at += key.size() + 4;
    }
    std::vector<int> values;
    std::stringstream ss(line.substr(at, line.find(']', at) - at));
    for (std::string item; std::getline(ss, item, ',');) values.push_back(std::stoi(item));
    return values;
}

inline std::vector<uint8_t> Interleave(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < left.size(); ++i) {
        out.push_back(left[i]);
        out.push_back(right[i]);
    }
    return out;
}

} // namespace korvane::test
