#pragma once
// A JACK server of the test's own (jackd's dummy driver, paced in real time)
// under a name no other test uses, and a tone client on it. Clients of this
// process, and programs it starts, reach the server through
// JACK_DEFAULT_SERVER. The server dies with the test however the test ends;
// it may be killed as a crash would and started again under the same name.
#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <thread>

namespace korvane::test {

class JackServer {
public:
    JackServer(const std::string& name, uint32_t rate, const std::filesystem::path& log)
        : name_(name + "-" + std::to_string(getpid())), rate_(rate), log_(log)
    {
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        Start();
    }
    ~JackServer()
    {
        // A server that did not end cleanly (killed, and not started again)
        // still holds its slot in JACK's registry of servers (eight at most,
        // for the whole machine): started once more under its name it takes
        // the slot over, and ends cleanly, giving it up.
        Freeze(false);
        if (pid_ <= 0 && killed_) Start();
        Stop(SIGTERM);
        if (killed_) {
            Start();
            Stop(SIGTERM);
        }
    }

    const std::string& Name() const { return name_; }

    // Starts jackd (again) and waits until a client can connect.
    void Start()
    {
        if (pid_ > 0) return;
        const std::string rate = std::to_string(rate_);
        const std::string log = log_.string();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // jackd writes to the sockets of clients that went (one that gave
            // up while it started): ignored, that ends no server before it
            // gives its slot in the registry back.
            signal(SIGPIPE, SIG_IGN);
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            dup2(out, 1);
            dup2(out, 2);
            const int in = open("/dev/null", O_RDONLY);
            dup2(in, 0);
            execlp("jackd", "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p",
                   "256", static_cast<char*>(nullptr));
            _exit(127);
        }
        jack_client_t* probe = OpenClient("probe");
        ready_ = probe != nullptr;
        if (probe) jack_client_close(probe);
    }
    // Whether it started and took a client.
    bool Running() const { return pid_ > 0 && ready_; }

    // A client of the default server, tried for a while: a server just
    // started refuses clients until it is ready.
    static jack_client_t* OpenClient(const char* name)
    {
        for (int i = 0; i < 400; ++i) {
            jack_status_t status;
            if (jack_client_t* c = jack_client_open(name, JackNoStartServer, &status)) return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return nullptr;
    }
    // Freezes the server (its socket still takes connections) or thaws it.
    void Freeze(bool frozen)
    {
        if (pid_ > 0) kill(pid_, frozen ? SIGSTOP : SIGCONT);
    }
    // Ends the server; SIGKILL as a crash would, leaving its files, which go too.
    void Stop(int sig = SIGKILL)
    {
        if (pid_ <= 0) return;
        kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        ready_ = false;
        killed_ = sig == SIGKILL || !WIFEXITED(status);
        std::error_code ignored;
        for (const auto& f : std::filesystem::directory_iterator("/dev/shm", ignored)) {
            const std::string file = f.path().filename().string();
            if (file.find("_" + name_ + "_") != std::string::npos || file.ends_with("_" + name_))
                std::filesystem::remove(f.path(), ignored);
        }
    }

private:
    std::string name_;
    uint32_t rate_;
    std::filesystem::path log_;
    pid_t pid_ = -1;
    bool ready_ = false;
    bool killed_ = false;
};

// jack_metro as a client "tone" (one output port, "tone:120_bpm") in a
// process of its own, which dies with the test; ended when destroyed.
class Metronome {
public:
    Metronome()
    {
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            execlp("jack_metro", "jack_metro", "-n", "tone", "-b", "120", "-f", "1000", "-D", "100",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~Metronome()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// A client of the test's own with two output ports carrying a sine (both
// the same) for as many frames as asked; silence otherwise.
class ToneClient {
public:
    explicit ToneClient(const char* name = "tone", double hz = 1000, float amplitude = 0.5f)
        : hz_(hz), amplitude_(amplitude)
    {
        client_ = JackServer::OpenClient(name);
        if (!client_) return;
        rate_ = jack_get_sample_rate(client_);
        out_[0] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        out_[1] = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        jack_set_process_callback(client_, Process, this);
        if (jack_activate(client_) != 0) {
            jack_client_close(client_);
            client_ = nullptr;
        }
    }
    ~ToneClient()
    {
        if (client_) jack_client_close(client_);
    }
    bool Ok() const { return client_ && out_[0] && out_[1]; }
    uint32_t Rate() const { return rate_; }
    // Plays the tone for `frames` frames from the next period on; -1: for good.
    void Play(int64_t frames) { left_ = frames; }
    bool Done() const { return left_ == 0; }
    // Once: one period takes `ms`, past its deadline.
    void Stall(int ms) { stallMs_ = ms; }
    // Whether port out_N (1 or 2) is connected to `port`.
    bool ConnectedTo(int n, const char* port) const
    {
        return client_ && jack_port_by_name(client_, port) && jack_port_connected_to(out_[n - 1], port);
    }

private:
    static int Process(jack_nframes_t frames, void* self)
    {
        auto* me = static_cast<ToneClient*>(self);
        auto* a = static_cast<float*>(jack_port_get_buffer(me->out_[0], frames));
        auto* b = static_cast<float*>(jack_port_get_buffer(me->out_[1], frames));
        for (jack_nframes_t i = 0; i < frames; ++i) {
            float v = 0;
            const int64_t left = me->left_.load();
            if (left != 0) {
                v = me->amplitude_ * static_cast<float>(std::sin(2 * std::numbers::pi * me->hz_ *
                                                                  static_cast<double>(me->phase_++) / me->rate_));
                if (left > 0) me->left_ = left - 1;
            }
            a[i] = b[i] = v;
        }
        if (const int ms = me->stallMs_.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return 0;
    }

    const double hz_;
    const float amplitude_;
    jack_client_t* client_ = nullptr;
    jack_port_t* out_[2] = {nullptr, nullptr};
    uint32_t rate_ = 0;
    uint64_t phase_ = 0;
    std::atomic<int64_t> left_{0};
    std::atomic<int> stallMs_{0};
};

} // namespace korvane::test
