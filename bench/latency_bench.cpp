// latency_bench: the real window recording a real-time source (a PulseAudio
// null sink of its own, paced by the server) while every frame is forced to
// cost 5, 20, 50 and 100 ms. Per cost it prints the capture pace (frames read
// over the source's frames in the same wall time), overruns, blocks lost
// (breaks in the counter signal) and the sound-to-screen latency of the
// frames, median and worst. Needs a display (xvfb-run).
//
// By default the window records ALSA's default device, read through ALSA's
// pulse plugin from the sink's monitor; with --source it records the
// monitor by its name, as the server's own entry, while pacat plays the
// counter into the sink.
//
//   latency_bench [--seconds S] [--costs 5,20,50,100] [--source]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio.h"
#include "shell/form1.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "support/pulse_server.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

struct Result {
    double pace = 0, medianMs = 0, worstMs = 0;
    uint32_t overruns = 0;
    size_t breaks = 0, frames = 0;
};

// One run at `costMs` a frame for `seconds`.
Result Run(int costMs, double seconds, bool source)
{
    std::vector<double> latencies;
    latencies.reserve(100000);
    TForm1* form = nullptr;
    TForm1::Options options;
    options.frameHook = [&] {
        if (!form) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(costMs));
        // The swap follows at once.
        if (const int64_t at = form->analysis->frameWindowAt; at != 0)
            latencies.push_back(static_cast<double>(MonotonicNs() - at) / 1e6);
    };
    auto owned = std::make_unique<TForm1>(options);
    form = owned.get();
    form->show();
    if (source) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!form->SelectDevice("korvane.monitor") && std::chrono::steady_clock::now() < until)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // Every block, as a counter value per frame, checked on the service thread.
    std::atomic<uint64_t> framesRead{0};
    std::atomic<size_t> breaks{0};
    int32_t last = -1;
    form->Audio1->SetOnRecord([&](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) {
        for (int i = 0; i < n; ++i) {
            const int32_t v = LP[i] | RP[i] << 8;
            if (last >= 0 && v != ((last + 1) & 0xFFFF)) ++breaks;
            last = v;
        }
        framesRead += n;
        form->sound->Record(LP, RP, n);
    });

    using Clock = std::chrono::steady_clock;
    // Let the start-up backlog drain before measuring.
    const auto warm = Clock::now() + std::chrono::seconds(3);
    while (Clock::now() < warm) QApplication::processEvents(QEventLoop::AllEvents, 10);
    latencies.clear();
    const uint64_t readBefore = framesRead;
    const uint32_t overrunsBefore = form->Audio1->Recorder->Overruns();
    const auto start = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();

    Result r;
    r.pace = static_cast<double>(framesRead - readBefore) / (wall * 44100);
    r.overruns = form->Audio1->Recorder->Overruns() - overrunsBefore;
    r.breaks = breaks;
    r.frames = latencies.size();
    if (!latencies.empty()) {
        std::sort(latencies.begin(), latencies.end());
        r.medianMs = latencies[latencies.size() / 2];
        r.worstMs = latencies.back();
    }
    form = nullptr;
    owned.reset();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    bool source = false;
    std::vector<int> costs = {5, 20, 50, 100};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (a == "--costs" && i + 1 < argc) {
            costs.clear();
            std::istringstream list(argv[++i]);
            for (std::string c; std::getline(list, c, ',');) costs.push_back(std::atoi(c.c_str()));
        } else if (a == "--source") {
            source = true;
        } else {
            std::fprintf(stderr, "usage: latency_bench [--seconds S] [--costs 5,20,50,100] [--source]\n");
            return 2;
        }
    }
    if (seconds <= 0 || costs.empty()) {
        std::fprintf(stderr, "latency_bench: --seconds takes a positive number, --costs a list of milliseconds\n");
        return 2;
    }

    // The source: a counter (frame i holds i as 16 bits, low byte left) read
    // through ALSA's file plugin, paced by the server's null sink.
    const fs::path dir = fs::temp_directory_path() / ("korvane-latency-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        const size_t frames = static_cast<size_t>((seconds + 30) * 44100 * (costs.size() + 1));
        std::vector<uint8_t> signal(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            signal[2 * i] = static_cast<uint8_t>(i);
            signal[2 * i + 1] = static_cast<uint8_t>(i >> 8);
        }
        std::ofstream(dir / "counter.raw", std::ios::binary)
            .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size()));
        std::ofstream(dir / "asound.conf") << test::PulseServer::AlsaPcm("!default", (dir / "counter.raw").string());
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    test::PulseServer server(dir / "pulse");
    if (!server.Running()) {
        std::fprintf(stderr, "latency_bench: the PulseAudio daemon did not start\n");
        return 1;
    }
    QApplication app(argc, argv);
    // The counter into the sink, for its monitor recorded by name.
    pid_t player = -1;
    if (source) {
        const std::string file = (dir / "counter.raw").string();
        player = fork();
        if (player == 0) {
            execlp("pacat", "pacat", "--raw", "--format=u8", "--channels=2", "--rate=44100", "--device=korvane",
                   file.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }

    std::printf("%8s %8s %9s %11s %8s %12s %11s\n", "cost ms", "frames", "pace", "overruns", "breaks",
                "median ms", "worst ms");
    for (const int cost : costs) {
        const Result r = Run(cost, seconds, source);
        std::printf("%8d %8zu %9.4f %11u %8zu %12.1f %11.1f\n", cost, r.frames, r.pace, r.overruns, r.breaks,
                    r.medianMs, r.worstMs);
        std::fflush(stdout);
    }
    if (player > 0) {
        kill(player, SIGKILL);
        waitpid(player, nullptr, 0);
    }
    server.Stop();
    fs::remove_all(dir);
    return 0;
}
