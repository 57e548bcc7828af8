// Not a Google Benchmark: what JACK's process callback costs Korvane per
// period, on a jackd (dummy driver, real time) of the bench's own. The
// callback runs on the real-time threads of this process that JACK made;
// their run time (schedstat, in nanoseconds) over a stretch of periods,
// recording an entry, less the same with no input open, is the cost of
// taking a period in: ports read, rate converted, bytes into the ring.
//
//   jack_callback_bench [seconds per run, default 5]
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "audio/audio.h"

namespace {

// Run time of this process's real-time threads, in nanoseconds.
long long RealTimeThreadsNs()
{
    long long sum = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return 0;
    while (dirent* e = readdir(d)) {
        const int tid = std::atoi(e->d_name);
        if (tid <= 0) continue;
        const int policy = sched_getscheduler(tid);
        if (policy != SCHED_FIFO && policy != SCHED_RR) continue;
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
        long long ns = 0;
        if (in >> ns) sum += ns;
    }
    closedir(d);
    return sum;
}

pid_t StartJackd(const std::string& name, int rate, int period)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        signal(SIGPIPE, SIG_IGN);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        const std::string r = std::to_string(rate), p = std::to_string(period);
        execlp("jackd", "jackd", "-n", name.c_str(), "-d", "dummy", "-r", r.c_str(), "-p", p.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// The number of the entry named `name`, waited for a while; -1 for none.
int Entry(korvane::TAudio& audio, const std::string& name)
{
    for (int tries = 0; tries < 100; ++tries) {
        for (int n = 9; n < audio.DeviceCount(); ++n)
            if (audio.DeviceDescription(n).starts_with(name + ": ")) return n;
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
}

// Real-time threads' nanoseconds over `seconds`.
long long Measure(double seconds)
{
    const long long before = RealTimeThreadsNs();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return RealTimeThreadsNs() - before;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
    setenv("PULSE_SERVER", "unix:/nonexistent", 1);
    std::printf("rate  period  idle ns/period  recording ns/period  callback ns/period  blocks  overruns\n");
    for (const int rate : {48000, 44100}) {
        for (const int period : {256, 1024}) {
            const std::string name = "korvane-bench-" + std::to_string(getpid()) + "-" + std::to_string(rate) + "-" +
                                     std::to_string(period);
            setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
            const pid_t jackd = StartJackd(name, rate, period);
            {
                korvane::TAudio audio(nullptr);
                const int id = Entry(audio, "jack:system");
                if (id < 0) {
                    std::fprintf(stderr, "jack_callback_bench: no JACK entry on %s\n", name.c_str());
                    kill(jackd, SIGTERM);
                    waitpid(jackd, nullptr, 0);
                    return 1;
                }
                const double periods = seconds * rate / period;
                const long long idle = Measure(seconds);
                audio.SetAudioDeviceID(id);
                korvane::TRecorder& r = *audio.Recorder;
                // As the program records: stereo, split, 384 frames at 44100 Hz.
                r.SetChannels(korvane::Stereo);
                r.SetSplitChannels(true);
                r.SetNoSamples(384);
                r.SetSampleRate(44100);
                r.Triggered = true;
                std::atomic<uint64_t> bytes{0};
                audio.SetOnRecord([&](korvane::TAudio*, const uint8_t*, const uint8_t*, uint16_t n) { bytes += n; });
                if (!r.StartRecording()) {
                    std::fprintf(stderr, "jack_callback_bench: %s\n", audio.LastError.c_str());
                    return 1;
                }
                Measure(0.5);
                const long long recording = Measure(seconds);
                std::printf("%5d  %6d  %14.0f  %19.0f  %18.0f  %6llu  %8u\n", rate, period, idle / periods,
                            recording / periods, (recording - idle) / periods,
                            static_cast<unsigned long long>(r.BlocksDelivered()), r.Overruns());
                r.StopRecording();
            }
            kill(jackd, SIGTERM);
            waitpid(jackd, nullptr, 0);
        }
    }
    return 0;
}
