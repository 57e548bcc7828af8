// The wave service's front checks every call once, whatever the backend: a
// table of bad calls gets the same answers from the program's service (ALSA,
// with file PCMs in place of a sound card) and from the tests' scripted one.
// A capture backend of a few lines is all a new source of sound needs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "audio/audio.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A global environment whose SetUp writes 76800 bytes of 0x80 as capture input and an ALSA config
// that makes the default PCM a file plugin over a null slave, then points ALSA_CONFIG_PATH at that
// config.
class FilePcms : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The process id in the directory name keeps concurrent runs apart.
        dir = fs::temp_directory_path() / ("korvane-front-" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "in.raw", std::ios::binary) << std::string(768 * 100, '\x80');
        std::ofstream(dir / "asound.conf") << "pcm.!default {\n"
                                              "    type file\n"
                                              "    slave.pcm { type null }\n"
                                              "    file \"" << (dir / "out.raw").string() << "\"\n"
                                              "    infile \"" << (dir / "in.raw").string() << "\"\n"
                                              "    format \"raw\"\n"
                                              "}\n";
        // The last argument, 1, overwrites any value already set in the environment.
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Does nothing; it only gives callback-mode opens a function to hold.
void Ignore(HWAVEIN, uint32_t, uintptr_t, uintptr_t, uintptr_t) {}

WAVEFORMATEX Stereo8()
{
    // Every field agrees with the others: 2 channels × 1 byte gives a block align of 2, and 44100
    // × 2 gives 88200 bytes a second; each bad format below breaks exactly one of them.
    return {WAVE_FORMAT_PCM, 2, 44100, 88200, 2, 8, 0};
}

// An open input with two prepared headers, one of them queued.
struct Open {
    WaveService& s;
    HWAVEIN h = nullptr;
    char data[2][768] = {};
    WAVEHDR queued{}, spare{};

    explicit Open(WaveService& service) : s(service)
    {
        const WAVEFORMATEX f = Stereo8();
        EXPECT_EQ(s.waveInOpen(&h, WAVE_MAPPER, &f, Ignore, 0, CALLBACK_FUNCTION), MMSYSERR_NOERROR);
        // 768 bytes is 384 frames of 2 bytes; all other header fields start at zero.
        queued = {data[0], 768, 0, 0, 0, 0, nullptr, 0};
        spare = {data[1], 768, 0, 0, 0, 0, nullptr, 0};
        EXPECT_EQ(s.waveInPrepareHeader(h, &queued, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(s.waveInPrepareHeader(h, &spare, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        // Only `queued` is added; `spare` stays prepared but idle, for the calls that need a
        // usable header.
        EXPECT_EQ(s.waveInAddBuffer(h, &queued, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
    }
    ~Open()
    {
        // Resetting first returns the queued header, so the unprepares and the close that follow
        // can succeed; while it is queued they answer WAVERR_STILLPLAYING, as the table shows.
        EXPECT_EQ(s.waveInReset(h), MMSYSERR_NOERROR);
        EXPECT_EQ(s.waveInUnprepareHeader(h, &queued, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(s.waveInUnprepareHeader(h, &spare, sizeof(WAVEHDR)), MMSYSERR_NOERROR);
        EXPECT_EQ(s.waveInClose(h), MMSYSERR_NOERROR);
    }
};

// A table entry: its name for the failure message, the code every service must return, and the
// call itself.
struct BadCall {
    const char* what;
    MMRESULT expected;
    std::function<MMRESULT(WaveService&, Open&)> call;
};

const std::vector<BadCall>& BadCalls()
{
    // Built once and shared by both services, so each sees the same calls in the same order on its
    // own Open.
    static const std::vector<BadCall> calls = {
        {"open without a handle", MMSYSERR_INVALPARAM,
         [](WaveService& s, Open&) {
             const WAVEFORMATEX f = Stereo8();
             return s.waveInOpen(nullptr, 0, &f, Ignore, 0, CALLBACK_FUNCTION);
         }},
        {"open asking for a window", MMSYSERR_INVALFLAG,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             const WAVEFORMATEX f = Stereo8();
             return s.waveInOpen(&h, 0, &f, Ignore, 0, CALLBACK_WINDOW);
         }},
        {"open without a callback", MMSYSERR_INVALFLAG,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             const WAVEFORMATEX f = Stereo8();
             return s.waveInOpen(&h, 0, &f, nullptr, 0, CALLBACK_FUNCTION);
         }},
        {"open three channels", WAVERR_BADFORMAT,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             WAVEFORMATEX f = Stereo8();
             f.nChannels = 3;
             return s.waveInOpen(&h, 0, &f, Ignore, 0, CALLBACK_FUNCTION);
         }},
        {"open an inconsistent block size", WAVERR_BADFORMAT,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             WAVEFORMATEX f = Stereo8();
             f.nBlockAlign = 3;
             return s.waveInOpen(&h, 0, &f, Ignore, 0, CALLBACK_FUNCTION);
         }},
        {"open an inconsistent byte rate", WAVERR_BADFORMAT,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             WAVEFORMATEX f = Stereo8();
             f.nAvgBytesPerSec /= 2;
             return s.waveInOpen(&h, 0, &f, Ignore, 0, CALLBACK_FUNCTION);
         }},
        {"open a number past the list", MMSYSERR_BADDEVICEID,
         [](WaveService& s, Open&) {
             HWAVEIN h;
             const WAVEFORMATEX f = Stereo8();
             // A device number equal to the count is one past the last valid index.
             return s.waveInOpen(&h, static_cast<int32_t>(s.waveInGetNumDevs()), &f, Ignore, 0, CALLBACK_FUNCTION);
         }},
        {"prepare on no device", MMSYSERR_INVALHANDLE,
         [](WaveService& s, Open& o) { return s.waveInPrepareHeader(nullptr, &o.spare, sizeof(WAVEHDR)); }},
        {"prepare a header of the wrong size", MMSYSERR_INVALPARAM,
         [](WaveService& s, Open& o) { return s.waveInPrepareHeader(o.h, &o.spare, 8); }},
        {"add an unprepared header", WAVERR_UNPREPARED,
         [](WaveService& s, Open& o) {
             // This header was never prepared, so adding it must be refused.
             static char bytes[768];
             WAVEHDR h{bytes, 768, 0, 0, 0, 0, nullptr, 0};
             return s.waveInAddBuffer(o.h, &h, sizeof(WAVEHDR));
         }},
        {"add less than a frame", MMSYSERR_INVALPARAM,
         [](WaveService& s, Open& o) {
             // One byte is less than one 2-byte frame; the length is restored afterwards so later
             // entries and the destructor find `spare` as it was.
             o.spare.dwBufferLength = 1;
             const MMRESULT r = s.waveInAddBuffer(o.h, &o.spare, sizeof(WAVEHDR));
             o.spare.dwBufferLength = 768;
             return r;
         }},
        {"add a header twice", WAVERR_STILLPLAYING,
         [](WaveService& s, Open& o) { return s.waveInAddBuffer(o.h, &o.queued, sizeof(WAVEHDR)); }},
        {"unprepare a queued header", WAVERR_STILLPLAYING,
         [](WaveService& s, Open& o) { return s.waveInUnprepareHeader(o.h, &o.queued, sizeof(WAVEHDR)); }},
        {"close with a header queued", WAVERR_STILLPLAYING, [](WaveService& s, Open& o) { return s.waveInClose(o.h); }},
        {"start no device", MMSYSERR_INVALHANDLE, [](WaveService& s, Open&) { return s.waveInStart(nullptr); }},
        {"text of an unknown code", MMSYSERR_BADERRNUM,
         [](WaveService& s, Open&) {
             char text[64];
             return s.waveInGetErrorTextA(999, text, sizeof text);
         }},
        {"output to a window asking for a callback", MMSYSERR_INVALFLAG,
         [](WaveService& s, Open&) {
             HWAVEOUT h;
             const WAVEFORMATEX f = Stereo8();
             // In each output entry the callback's type and the flag contradict each other, or the
             // callback is null.
             return s.waveOutOpen(&h, 0, &f, static_cast<MessageWindow*>(nullptr), 0, CALLBACK_FUNCTION);
         }},
        {"output to a callback asking for a window", MMSYSERR_INVALFLAG,
         [](WaveService& s, Open&) {
             HWAVEOUT h;
             const WAVEFORMATEX f = Stereo8();
             return s.waveOutOpen(&h, 0, &f, static_cast<WaveOutCallback>(nullptr), 0, CALLBACK_WINDOW);
         }},
        {"output to no callback", MMSYSERR_INVALFLAG,
         [](WaveService& s, Open&) {
             HWAVEOUT h;
             const WAVEFORMATEX f = Stereo8();
             return s.waveOutOpen(&h, 0, &f, static_cast<WaveOutCallback>(nullptr), 0, CALLBACK_FUNCTION);
         }},
        {"write to no device", MMSYSERR_INVALHANDLE,
         [](WaveService& s, Open& o) { return s.waveOutWrite(nullptr, &o.spare, sizeof(WAVEHDR)); }},
        {"mixer caps of the wrong size", MMSYSERR_INVALPARAM,
         [](WaveService& s, Open&) {
             MIXERCAPSA caps;
             // A size of 4, not sizeof caps.
             return s.mixerGetDevCapsA(0, &caps, 4);
         }},
        {"line of no mixer", MMSYSERR_INVALHANDLE,
         [](WaveService& s, Open&) {
             MIXERLINEA line{};
             line.cbStruct = sizeof line;
             return s.mixerGetLineInfoA(nullptr, &line, MIXER_GETLINEINFOF_DESTINATION);
         }},
    };
    return calls;
}

TEST(WaveFront, EveryBackendAnswersABadCallAlike)
{
    // The program's service, running on the file PCMs, and the scripted one; each gets its own
    // Open and the whole table.
    struct Service {
        const char* name;
        std::unique_ptr<WaveService> service;
    };
    Service services[] = {{"ALSA", MakeWaveService()}, {"scripted", std::make_unique<test::ScriptedWaveService>()}};
    for (Service& s : services) {
        SCOPED_TRACE(s.name);
        Open open(*s.service);
        for (const BadCall& c : BadCalls()) EXPECT_EQ(c.call(*s.service, open), c.expected) << c.what;
    }
}

// A whole capture backend: a device whose thread fills each queued buffer
// with one byte value and hands it back. Real ones read a device instead.
class ConstantCapture final : public backend::CaptureBackend {
    class Device final : public backend::CaptureDevice {
    public:
        // thread_ is declared last, so events_, the lock, the queue and the flags exist before Run
        // starts.
        explicit Device(backend::CaptureEvents& events) : events_(events), thread_([this] { Run(); }) {}
        // Stops the thread and waits for it; buffers still queued are not handed back here.
        ~Device() override
        {
            stop_ = true;
            thread_.join();
        }
        // Queuing only stores the buffer; the thread takes nothing from the queue until Start has
        // run.
        MMRESULT Queue(backend::Buffer& b) override
        {
            std::lock_guard guard(lock_);
            queue_.push_back(&b);
            return MMSYSERR_NOERROR;
        }
        MMRESULT Start() override
        {
            started_ = true;
            return MMSYSERR_NOERROR;
        }
        // Called from outside the thread; it returns only after Run's reset branch has handed back
        // the queue and cleared started_.
        MMRESULT Reset() override
        {
            // Wait until the thread has handed back whatever it holds.
            resetting_ = true;
            while (resetting_) std::this_thread::yield();
            return MMSYSERR_NOERROR;
        }

    private:
        // Each pass holds the lock only to take work; Filled is called after the lock is released,
        // so a handler that queues again does not block on the non-recursive mutex.
        void Run()
        {
            while (!stop_) {
                backend::Buffer* b = nullptr;
                std::deque<backend::Buffer*> all;
                bool reset = false;
                {
                    std::lock_guard guard(lock_);
                    if ((reset = resetting_)) {
                        all.swap(queue_);
                    } else if (started_ && !queue_.empty()) {
                        b = queue_.front();
                        queue_.pop_front();
                    }
                }
                if (reset) {
                    // Buffers handed back on reset are returned as they are, without being filled.
                    for (backend::Buffer* r : all) events_.Filled(*r, 0);
                    // started_ is cleared before resetting_, so when Reset returns the device is
                    // already stopped and needs Start again.
                    started_ = false;
                    resetting_ = false;
                    continue;
                }
                if (!b) {
                    // With nothing to do, the thread yields and polls again.
                    std::this_thread::yield();
                    continue;
                }
                std::fill(b->data, b->data + b->capacity, uint8_t{42});
                b->filled = b->capacity;
                events_.Filled(*b, 0);
            }
        }

        backend::CaptureEvents& events_;
        std::mutex lock_;
        std::deque<backend::Buffer*> queue_;
        std::atomic<bool> started_{false}, resetting_{false}, stop_{false};
        std::thread thread_;
    };

public:
    // One device; Open ignores both the device and the format.
    std::vector<backend::DeviceInfo> List() override { return {{"constant", "a byte of 42, forever"}}; }
    MMRESULT Open(const backend::DeviceInfo&, const backend::Format&, backend::CaptureEvents& events,
                  std::unique_ptr<backend::CaptureDevice>& out) override
    {
        out = std::make_unique<Device>(events);
        return MMSYSERR_NOERROR;
    }
};

TEST(WaveFront, ANewCaptureBackendIsAllTheRecorderNeeds)
{
    // The service gets only this capture backend and nullptr for both other parts; the last check
    // shows that playback then fails.
    TAudio audio(nullptr, std::make_unique<WaveService>(std::make_unique<ConstantCapture>(), nullptr, nullptr));
    // A description is the device's name, a colon, and its text.
    EXPECT_EQ(audio.DeviceDescription(0), "constant: a byte of 42, forever");
    test::ConfigureAsTheProgram(*audio.Recorder);
    std::atomic<int> blocks{0}, wrong{0};
    // The counters are atomic, so PumpUntil's predicate can read them wherever the handler runs.
    audio.SetOnRecord([&](TAudio*, const uint8_t* LP, const uint8_t* RP, uint16_t n) {
        for (int i = 0; i < n; ++i) wrong += LP[i] != 42 || RP[i] != 42;
        ++blocks;
    });
    ASSERT_TRUE(audio.Recorder->StartRecording()) << audio.LastError;
    // More than 20 blocks within PumpUntil's default of 5000 ms.
    EXPECT_TRUE(test::PumpUntil([&] { return blocks > 20; }));
    EXPECT_TRUE(audio.Recorder->StopRecording()) << audio.LastError;
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(audio.Player->StartPlaying(std::make_unique<std::istringstream>(std::string(64, 'x'))))
        << "no playback below this service";
}

} // namespace
} // namespace korvane

// Registered during static initialisation, so FilePcms's SetUp runs before any test creates a
// service; gtest takes ownership of the environment.
static const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new korvane::FilePcms);
