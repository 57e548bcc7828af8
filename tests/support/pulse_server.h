#pragma once
// A PulseAudio daemon of the test's own with a null sink "korvane": its
// monitor is a capture source paced in real time, for tests that need sound
// arriving as it would from a sound card. The daemon runs in a private
// runtime folder and is stopped with this object; it may be stopped and
// started again on the same socket, or frozen and thawed.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace korvane::test {

class PulseServer {
public:
    explicit PulseServer(const std::filesystem::path& dir) : dir_(dir) { Start(); }
    ~PulseServer() { Stop(); }

    // Starts the daemon (again) and waits for its socket; clients of this
    // process reach it through PULSE_SERVER.
    void Start()
    {
        if (pid_ > 0) return;
        std::filesystem::create_directories(dir_);
        std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
                                         "-L", "module-native-protocol-unix auth-anonymous=1",
                                         "-L", "module-null-sink sink_name=korvane rate=44100 channels=2"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string log = (dir_ / "pulse.log").string();
        pid_ = fork();
        if (pid_ == 0) {
            // The daemon dies with the test, however the test ends, and
            // holds none of the test's output open.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, 1);
            dup2(out, 2);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
            setenv("HOME", dir_.c_str(), 1);
            execvp("pulseaudio", argv.data());
            _exit(127);
        }
        // Clients of this process reach it through its socket.
        const std::string address = "unix:" + Socket();
        if (const char* now = std::getenv("PULSE_SERVER"); !now || address != now)
            setenv("PULSE_SERVER", address.c_str(), 1);
        for (int i = 0; i < 400 && pid_ > 0 && !std::filesystem::exists(Socket()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    bool Running() const { return pid_ > 0 && std::filesystem::exists(Socket()); }
    std::string Socket() const { return (dir_ / "pulse" / "native").string(); }

    // Kills the daemon as a crash would; its socket goes with it, so that
    // Start waits for the next one's.
    void Stop()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::error_code ignored;
        std::filesystem::remove(Socket(), ignored);
    }
    // Freezes the daemon (its socket still takes connections) or thaws it.
    void Freeze(bool frozen)
    {
        if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
    }

    // An ALSA PCM definition whose capture is the sink's monitor, with the
    // data replaced by `infile` (raw) while it lasts.
    static std::string AlsaPcm(const std::string& name, const std::string& infile)
    {
        return "pcm." + name + " {\n"
               "    type file\n"
               "    slave.pcm { type pulse device \"korvane.monitor\" }\n"
               "    file \"/dev/null\"\n"
               "    infile \"" + infile + "\"\n"
               "    format \"raw\"\n"
               "    hint { show on description \"paced test source\" }\n"
               "}\n";
    }

private:
    std::filesystem::path dir_;
    pid_t pid_ = -1;
};

} // namespace korvane::test
