// Capture from a JACK server (jackd, or PipeWire's JACK), with the other
// entries below it.
//
// The list: the entries below keep their numbers; each JACK entry gets the
// next free number when first seen and keeps it while the program runs (a
// gap while it or the server is away). The entries: each client whose
// physical capture ports JACK lists, then each other client that has audio
// output ports, by the client's name.
//
// One client, "Korvane", serves the list and the recording. It is made on a
// thread of its own, never starting a server, and made again 0.5 s after the
// server went or was not there. Recording registers two input ports and
// connects them to the entry's first two ports (one port: both); what the
// user connects or breaks by hand afterwards is left alone.
//
// The process callback converts the server's rate to the one asked for
// (libsamplerate) and the float samples to 8 or 16 bits, into a ring of its
// own: nothing allocated, no lock taken. The input's own thread empties the
// ring into the queued buffers and hands each full one back.
#include <jack/jack.h>
#include <samplerate.h>
#include <semaphore.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/monotonic_clock.h"
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {
namespace {

using backend::Buffer;

constexpr MMRESULT kServerGone = WAVERR_BACKEND_BASE + 20000;
constexpr MMRESULT kNoServer = WAVERR_BACKEND_BASE + 20001;
constexpr MMRESULT kClientGone = WAVERR_BACKEND_BASE + 20002;
constexpr MMRESULT kNoPorts = WAVERR_BACKEND_BASE + 20003;

constexpr const char* kPrefix = "jack:";
constexpr const char* kClientName = "Korvane";
constexpr size_t kFirstEntry = 9;
constexpr int kFirstListMs = 500;
constexpr int kReconnectMs = 500;
constexpr int kEndWithinMs = 1000;
// The input thread looks at the ring at least this often.
constexpr int kIdleWakeMs = 100;
// Periods are converted this many frames at a time, so that the scratch
// buffers have a fixed size whatever the server's period.
constexpr jack_nframes_t kChunk = 256;
// Room for up to eight output frames per input frame (8000 Hz to 64000).
constexpr size_t kMostRatio = 8;

// Waits on a semaphore at most `ms`.
void WaitOn(sem_t& s, int ms)
{
    timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    until.tv_sec += ms / 1000 + until.tv_nsec / 1000000000L;
    until.tv_nsec %= 1000000000L;
    while (sem_timedwait(&s, &until) == -1 && errno == EINTR) {}
    // One wake stands for all that came meanwhile.
    while (sem_trywait(&s) == 0) {}
}

void Quiet(const char*) {}

struct Entry {
    std::string client;
    std::vector<std::string> ports;   // full names, the first two recorded
    bool operator==(const Entry&) const = default;
    std::string Name() const { return kPrefix + client; }
    std::string Description() const
    {
        std::string text = "JACK: " + client + " (";
        for (size_t i = 0; i < std::min<size_t>(2, ports.size()); ++i)
            text += (i ? ", " : "") + ports[i].substr(client.size() + 1);
        return text + ")";
    }
};

struct Listing {
    bool connected = false;
    std::vector<Entry> entries;
    bool operator==(const Listing&) const = default;
};

class JackInput;

// The client "Korvane" and the thread that keeps it.
class JackServer : public std::enable_shared_from_this<JackServer> {
public:
    JackServer()
    {
        jack_set_error_function(Quiet);
        jack_set_info_function(Quiet);
        sem_init(&wake_, 0, 0);
    }
    ~JackServer()
    {
        if (client_) jack_client_close(client_);
        sem_destroy(&wake_);
    }
    // Starts the thread that keeps the client; it holds the server while it runs.
    void Begin()
    {
        thread_ = std::thread([self = shared_from_this()] {
            self->Run();
            std::lock_guard guard(self->exitLock_);
            self->exited_ = true;
            self->exitedChanged_.notify_all();
        });
    }
    // Owner's thread: stops that thread. One held up by a server that does
    // not answer (frozen, libjack waits for it without end) is not waited
    // for: it ends by itself if the server ever answers.
    void End()
    {
        stop_ = true;
        sem_post(&wake_);
        std::unique_lock guard(exitLock_);
        const bool ended = exitedChanged_.wait_for(guard, std::chrono::milliseconds(kEndWithinMs), [this] { return exited_; });
        guard.unlock();
        if (ended) thread_.join();
        else thread_.detach();
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;

    // Owner's thread: what the server offers; when `wait`, waits for the
    // first try to connect until kFirstListMs after it began.
    Listing List(bool wait)
    {
        std::unique_lock guard(lock_);
        if (wait) settledChanged_.wait_until(guard, began_ + std::chrono::milliseconds(kFirstListMs), [this] { return settled_; });
        return listing_;
    }
    void Watch(std::function<void()> changed)
    {
        std::lock_guard guard(watchLock_);
        watch_ = std::move(changed);
    }

    // Owner's thread: lets the process callback feed the input once our
    // thread has registered Korvane's ports and connected them to `entry`'s.
    // Nothing here waits for the server, which may not answer.
    MMRESULT Attach(JackInput& input, const std::string& entry);
    // Owner's thread: no process callback touches the input once this has
    // returned; our thread takes the ports away.
    void Detach(JackInput& input);
    // Any thread: returns once no process callback is under way.
    void Quiesce() const
    {
        while (busy_.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    uint32_t Xruns() const { return xruns_.load(); }
    uint32_t Rate() const { return rate_.load(); }

private:
    void Run();
    bool Connect();
    void Close();
    // Our thread: Korvane's ports as the input open now wants them.
    void SyncPorts();
    // Our thread: what the client sees now.
    Listing Build() const;
    void Publish(Listing now);

    static int Process(jack_nframes_t frames, void* self);
    static void Changed(void* self)
    {
        auto* me = static_cast<JackServer*>(self);
        me->dirty_ = true;
        sem_post(&me->wake_);
    }

    std::thread thread_;
    std::mutex exitLock_;   // guards exited_
    std::condition_variable exitedChanged_;
    bool exited_ = false;
    sem_t wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dirty_{false};   // the ports changed: list again
    std::atomic<bool> dead_{false};    // the server shut the client down
    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();

    // What the process callback reads.
    std::atomic<JackInput*> current_{nullptr};
    std::atomic<jack_client_t*> live_{nullptr};   // client_, for the process thread
    std::atomic<jack_port_t*> left_{nullptr}, right_{nullptr};
    std::atomic<uint64_t> attached_{0};   // one more for each input attached
    std::atomic<uint64_t> connectedFor_{0};   // the attachment the ports are connected for
    std::atomic<bool> busy_{false};
    std::atomic<uint32_t> xruns_{0};
    std::atomic<uint32_t> rate_{0};

    std::mutex lock_;   // guards what follows (our thread writes client_ under it, and reads it without)
    std::condition_variable settledChanged_;
    jack_client_t* client_ = nullptr;
    Listing listing_;
    bool settled_ = false;   // the first try to connect is over

    std::mutex watchLock_;   // guards watch_
    std::function<void()> watch_;
};

// One recording: two ports of the client's, the conversion, the ring and
// the thread that hands the queued buffers back.
class JackInput final : public backend::CaptureDevice {
public:
    JackInput(std::shared_ptr<JackServer> server, const std::string& entry, const backend::Format& f,
              backend::CaptureEvents& events)
        : server_(std::move(server)), entry_(entry), format_(f), events_(events), frameBytes_(f.FrameBytes())
    {
        // About a second of sound; a power of two so that positions wrap by a mask.
        size_t bytes = 1;
        while (bytes < size_t{f.rate} * frameBytes_) bytes *= 2;
        ring_.resize(bytes);
        in_.resize(2 * kChunk);
        out_.resize(2 * kChunk * kMostRatio);
        converted_.resize(kChunk * kMostRatio * frameBytes_);
        int err = 0;
        resampler_ = src_new(SRC_SINC_FASTEST, 2, &err);
        sem_init(&wake_, 0, 0);
        thread_ = std::thread([this] { Run(); });
    }
    ~JackInput() override
    {
        server_->Detach(*this);
        {
            std::lock_guard guard(lock_);
            closing_ = true;
        }
        sem_post(&wake_);
        thread_.join();
        if (resampler_) src_delete(resampler_);
        sem_destroy(&wake_);
    }

    bool Usable() const { return resampler_ != nullptr; }
    const std::string& EntryName() const { return entry_; }

    MMRESULT Queue(Buffer& b) override
    {
        {
            std::lock_guard guard(lock_);
            if (lost_) return MMSYSERR_NODRIVER;
            b.filled = 0;
            b.next = nullptr;
            if (tail_) tail_->next = &b;
            else head_ = &b;
            tail_ = &b;
        }
        sem_post(&wake_);
        return MMSYSERR_NOERROR;
    }
    MMRESULT Start() override
    {
        {
            std::lock_guard guard(lock_);
            if (lost_) return MMSYSERR_NODRIVER;
            if (started_) return MMSYSERR_NOERROR;
            started_ = true;
            seenXruns_ = server_->Xruns();
        }
        running_ = true;
        return MMSYSERR_NOERROR;
    }
    MMRESULT Reset() override
    {
        running_ = false;
        // Nothing more comes into the ring: the thread empties it and hands
        // every buffer back.
        server_->Quiesce();
        std::unique_lock guard(lock_);
        resetRequested_ = true;
        sem_post(&wake_);
        resetDone_.wait(guard, [this] { return !resetRequested_; });
        return MMSYSERR_NOERROR;
    }


    // The server's thread: the recording cannot go on (the server or the
    // entry's client went).
    void Lose(MMRESULT code)
    {
        MMRESULT none = 0;
        lostCode_.compare_exchange_strong(none, code);
        sem_post(&wake_);
    }

    // The process thread: one period of the two ports into the ring.
    void Process(jack_client_t* client, jack_port_t* leftPort, jack_port_t* rightPort, jack_nframes_t frames);

private:
    void Run();
    // The input thread: what the ring holds into the queued buffers.
    void Deliver();
    int64_t CapturedAt(uint64_t byteEnd) const;
    void Convert(const float* samples, size_t frames);
    void ReturnAll(Buffer* chain)
    {
        while (chain) {
            Buffer* b = chain;
            chain = chain->next;
            b->next = nullptr;
            events_.Filled(*b, 0);
        }
    }
    Buffer* TakeAll()
    {
        Buffer* chain = head_;
        head_ = tail_ = nullptr;
        return chain;
    }

    std::shared_ptr<JackServer> server_;
    const std::string entry_;
    const backend::Format format_;
    backend::CaptureEvents& events_;
    const uint32_t frameBytes_;

    // The process thread's own: the conversion and its scratch buffers.
    SRC_STATE* resampler_ = nullptr;
    uint32_t convertedFrom_ = 0;   // the server's rate the resampler is set for
    double ratio_ = 1;
    std::vector<float> in_, out_;
    std::vector<uint8_t> converted_;

    // The ring: written by the process thread, read by the input thread;
    // positions count bytes from the start and only grow.
    std::vector<uint8_t> ring_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> dropped_{false};   // the ring was full: sound was lost
    // When the ring's newest byte was captured, read as a pair through the
    // sequence number (odd while it is written).
    std::atomic<uint64_t> stampSequence_{0};
    std::atomic<uint64_t> stampEnd_{0};
    std::atomic<int64_t> stampNs_{0};

    std::atomic<bool> running_{false};   // started and not reset
    std::atomic<MMRESULT> lostCode_{0};

    std::thread thread_;
    sem_t wake_;
    bool starved_ = false;   // the input thread's: sound came while no buffer was queued
    std::mutex lock_;   // guards the fields below
    std::condition_variable resetDone_;
    Buffer* head_ = nullptr;
    Buffer* tail_ = nullptr;
    bool started_ = false;
    bool lost_ = false;
    bool closing_ = false;
    bool resetRequested_ = false;
    uint32_t seenXruns_ = 0;
};

MMRESULT JackServer::Attach(JackInput& input, const std::string& entry)
{
    {
        std::lock_guard guard(lock_);
        if (!client_ || dead_) return kNoServer;
        const auto e = std::find_if(listing_.entries.begin(), listing_.entries.end(),
                                    [&](const Entry& x) { return x.Name() == entry; });
        if (e == listing_.entries.end() || e->ports.empty()) return kClientGone;
        if (current_.load()) return MMSYSERR_ALLOCATED;
        ++attached_;
        current_ = &input;
    }
    sem_post(&wake_);
    return MMSYSERR_NOERROR;
}

void JackServer::Detach(JackInput& input)
{
    {
        std::lock_guard guard(lock_);
        JackInput* mine = &input;
        current_.compare_exchange_strong(mine, nullptr);
    }
    Quiesce();
    sem_post(&wake_);
}

void JackServer::SyncPorts()
{
    std::string entry;
    uint64_t attachment = 0;
    std::vector<std::string> sources;
    {
        std::lock_guard guard(lock_);
        if (JackInput* input = current_.load()) {
            entry = input->EntryName();
            attachment = attached_;
            for (const Entry& e : listing_.entries)
                if (e.Name() == entry) sources = e.ports;
        }
    }
    jack_port_t* left = left_, * right = right_;
    if (entry.empty()) {
        // Nothing records: no ports of Korvane's stay.
        if (!left) return;
        left_ = right_ = nullptr;
        connectedFor_ = 0;
        Quiesce();
        jack_port_unregister(client_, left);
        jack_port_unregister(client_, right);
        return;
    }
    if (connectedFor_ == attachment) return;
    if (!left) {
        left = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        right = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (!left || !right) {
            if (left) jack_port_unregister(client_, left);
            if (right) jack_port_unregister(client_, right);
            std::lock_guard guard(lock_);
            if (JackInput* input = current_.load(); input && attached_ == attachment) input->Lose(kNoPorts);
            return;
        }
        left_ = left;
        right_ = right;
    } else {
        // Another recording than the one the ports were connected for.
        jack_port_disconnect(client_, left);
        jack_port_disconnect(client_, right);
    }
    if (!sources.empty()) {
        jack_connect(client_, sources[0].c_str(), jack_port_name(left));
        jack_connect(client_, sources[std::min<size_t>(1, sources.size() - 1)].c_str(), jack_port_name(right));
    }
    connectedFor_ = attachment;
}

int JackServer::Process(jack_nframes_t frames, void* self)
{
    auto* me = static_cast<JackServer*>(self);
    // Detach clears current_ and then waits while busy_: whichever of the
    // two comes first, no callback uses an input that is going. An input is
    // fed once the ports are connected for it.
    me->busy_ = true;
    JackInput* input = me->current_.load();
    jack_port_t* left = me->left_.load();
    jack_port_t* right = me->right_.load();
    if (input && left && right && me->connectedFor_.load() == me->attached_.load())
        input->Process(me->live_.load(), left, right, frames);
    me->busy_ = false;
    return 0;
}

// Whether a JACK server may be there to connect to: jackd's socket for the
// server's name, or PipeWire's (whose libjack may stand in for jackd's).
// Without either, libjack is left alone: it maps JACK's shared registry on
// every try, which a jackd starting up may be writing.
bool ServerMayBeThere()
{
    const char* named = std::getenv("JACK_DEFAULT_SERVER");
    const std::string prefix = std::string("jack_") + (named && *named ? named : "default") + "_";
    std::error_code ignored;
    for (const auto& f : std::filesystem::directory_iterator("/dev/shm", ignored))
        if (f.path().filename().string().starts_with(prefix)) return true;
    const char* remote = std::getenv("PIPEWIRE_REMOTE");
    const std::string socket = remote && *remote ? remote : "pipewire-0";
    if (socket.starts_with("/")) return std::filesystem::exists(socket, ignored);
    for (const char* dir : {std::getenv("PIPEWIRE_RUNTIME_DIR"), std::getenv("XDG_RUNTIME_DIR")})
        if (dir && *dir && std::filesystem::exists(std::filesystem::path(dir) / socket, ignored)) return true;
    return false;
}

bool JackServer::Connect()
{
    if (!ServerMayBeThere()) return false;
    jack_status_t status;
    jack_client_t* c = jack_client_open(kClientName, JackNoStartServer, &status);
    if (!c) return false;
    if (stop_) {
        jack_client_close(c);
        return false;
    }
    jack_set_process_callback(c, Process, this);
    jack_set_xrun_callback(
        c, [](void* self) { ++static_cast<JackServer*>(self)->xruns_; return 0; }, this);
    jack_set_sample_rate_callback(
        c, [](jack_nframes_t rate, void* self) { static_cast<JackServer*>(self)->rate_ = rate; return 0; }, this);
    jack_set_port_registration_callback(
        c, [](jack_port_id_t, int, void* self) { Changed(self); }, this);
    jack_set_client_registration_callback(
        c, [](const char*, int, void* self) { Changed(self); }, this);
    jack_set_port_rename_callback(
        c, [](jack_port_id_t, const char*, const char*, void* self) { Changed(self); }, this);
    jack_on_info_shutdown(
        c,
        [](jack_status_t, const char*, void* self) {
            auto* me = static_cast<JackServer*>(self);
            me->dead_ = true;
            sem_post(&me->wake_);
        },
        this);
    rate_ = jack_get_sample_rate(c);
    {
        std::lock_guard guard(lock_);
        client_ = c;
        live_ = c;
    }
    if (jack_activate(c) != 0) {
        Close();
        return false;
    }
    dirty_ = true;
    return true;
}

void JackServer::Close()
{
    jack_client_t* c;
    {
        std::lock_guard guard(lock_);
        if (JackInput* input = current_.exchange(nullptr)) input->Lose(kServerGone);
        c = client_;
        client_ = nullptr;
        live_ = nullptr;
    }
    // The ports went with the client.
    left_ = right_ = nullptr;
    connectedFor_ = 0;
    Quiesce();
    if (c) jack_client_close(c);
    dead_ = false;
    Publish({});
}

void JackServer::Run()
{
    while (!stop_) {
        if (dead_) Close();
        if (!client_ && !Connect()) {
            Publish({});
            WaitOn(wake_, kReconnectMs);
            continue;
        }
        if (dirty_.exchange(false)) {
            Listing now = Build();
            {
                std::lock_guard guard(lock_);
                // A recording whose client went is lost; it opens again once the client is back.
                if (JackInput* input = current_.load())
                    if (std::none_of(now.entries.begin(), now.entries.end(),
                                     [&](const Entry& e) { return e.Name() == input->EntryName(); }))
                        input->Lose(kClientGone);
            }
            Publish(std::move(now));
        }
        SyncPorts();
        WaitOn(wake_, kReconnectMs);
    }
}

Listing JackServer::Build() const
{
    Listing out;
    out.connected = true;
    const std::string self = jack_get_client_name(client_);
    // Each client's audio output ports, the physical ones apart.
    std::map<std::string, Entry> physical, other;
    if (const char** ports = jack_get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput)) {
        for (const char** p = ports; *p; ++p) {
            jack_port_t* port = jack_port_by_name(client_, *p);
            if (!port) continue;
            const std::string full = *p;
            const std::string shortName = jack_port_short_name(port);
            if (full.size() <= shortName.size()) continue;
            const std::string client = full.substr(0, full.size() - shortName.size() - 1);
            if (client == self) continue;
            auto& group = (jack_port_flags(port) & JackPortIsPhysical) ? physical : other;
            group[client].client = client;
            group[client].ports.push_back(full);
        }
        jack_free(ports);
    }
    for (auto& [name, e] : physical) out.entries.push_back(e);
    for (auto& [name, e] : other)
        if (!physical.contains(name)) out.entries.push_back(e);
    return out;
}

void JackServer::Publish(Listing now)
{
    bool differs;
    {
        std::lock_guard guard(lock_);
        differs = !(now == listing_);
        listing_ = std::move(now);
        settled_ = true;
    }
    settledChanged_.notify_all();
    if (differs) {
        std::lock_guard guard(watchLock_);
        if (watch_) watch_();
    }
}

void JackInput::Process(jack_client_t* client, jack_port_t* leftPort, jack_port_t* rightPort, jack_nframes_t frames)
{
    if (!running_.load() || !resampler_) return;
    const auto* left = static_cast<const float*>(jack_port_get_buffer(leftPort, frames));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(rightPort, frames));
    const uint32_t rate = server_->Rate();
    if (rate == 0) return;
    if (rate != convertedFrom_) {
        convertedFrom_ = rate;
        ratio_ = static_cast<double>(format_.rate) / rate;
        src_reset(resampler_);
        src_set_ratio(resampler_, ratio_);
    }
    // The last frame of this period was captured at the cycle's start, less
    // the latency of the ports it came through.
    jack_latency_range_t latency{};
    jack_port_get_latency_range(leftPort, JackCaptureLatency, &latency);
    const int64_t lastFrameNs =
        MonotonicNs() -
        static_cast<int64_t>(jack_frames_since_cycle_start(client) + latency.max) * 1000000000 / rate;

    for (jack_nframes_t done = 0; done < frames;) {
        const jack_nframes_t n = std::min(kChunk, frames - done);
        for (jack_nframes_t i = 0; i < n; ++i) {
            in_[2 * i] = left[done + i];
            in_[2 * i + 1] = right[done + i];
        }
        done += n;
        if (rate == format_.rate) {
            Convert(in_.data(), n);
            continue;
        }
        SRC_DATA d{};
        d.data_in = in_.data();
        d.input_frames = n;
        d.data_out = out_.data();
        d.output_frames = static_cast<long>(out_.size() / 2);
        d.src_ratio = ratio_;
        while (d.input_frames > 0) {
            if (src_process(resampler_, &d) != 0) break;
            Convert(out_.data(), static_cast<size_t>(d.output_frames_gen));
            if (d.input_frames_used == 0 && d.output_frames_gen == 0) break;
            d.data_in += d.input_frames_used * 2;
            d.input_frames -= d.input_frames_used;
        }
    }
    stampSequence_.fetch_add(1);
    stampEnd_.store(written_.load());
    stampNs_.store(lastFrameNs);
    stampSequence_.fetch_add(1);
    sem_post(&wake_);
}

void JackInput::Convert(const float* samples, size_t frames)
{
    if (frames == 0) return;
    uint8_t* to = converted_.data();
    for (size_t i = 0; i < frames; ++i) {
        float channel[2] = {samples[2 * i], samples[2 * i + 1]};
        const int count = format_.channels;
        if (count == 1) channel[0] = (channel[0] + channel[1]) / 2;
        for (int c = 0; c < count; ++c) {
            if (format_.bits == 8) {
                *to++ = static_cast<uint8_t>(std::clamp<long>(std::lrint(channel[c] * 128.0f) + 128, 0, 255));
            } else {
                const auto v = static_cast<int16_t>(std::clamp<long>(std::lrint(channel[c] * 32768.0f), -32768, 32767));
                *to++ = static_cast<uint8_t>(v & 0xff);
                *to++ = static_cast<uint8_t>((v >> 8) & 0xff);
            }
        }
    }
    const size_t bytes = frames * frameBytes_;
    const uint64_t at = written_.load(std::memory_order_relaxed);
    if (ring_.size() - (at - read_.load(std::memory_order_acquire)) < bytes) {
        dropped_ = true;
        return;
    }
    const size_t mask = ring_.size() - 1;
    const size_t first = std::min(bytes, ring_.size() - (at & mask));
    std::memcpy(ring_.data() + (at & mask), converted_.data(), first);
    std::memcpy(ring_.data(), converted_.data() + first, bytes - first);
    written_.store(at + bytes, std::memory_order_release);
}

int64_t JackInput::CapturedAt(uint64_t byteEnd) const
{
    uint64_t before, after, end;
    int64_t ns;
    do {
        before = stampSequence_.load();
        end = stampEnd_.load();
        ns = stampNs_.load();
        after = stampSequence_.load();
    } while (before != after || (before & 1));
    if (ns == 0) return 0;
    const int64_t framesLater = (static_cast<int64_t>(end) - static_cast<int64_t>(byteEnd)) / frameBytes_;
    return std::min(MonotonicNs(), ns - framesLater * 1000000000 / format_.rate);
}

void JackInput::Run()
{
    for (;;) {
        WaitOn(wake_, kIdleWakeMs);
        Buffer* chain = nullptr;
        bool reset = false;
        MMRESULT lostCode = 0;
        {
            std::lock_guard guard(lock_);
            if (closing_) return;
            if (resetRequested_) {
                reset = true;
                chain = TakeAll();
                read_.store(written_.load());
                started_ = false;
                starved_ = false;
                dropped_ = false;
            } else if (!lost_ && (lostCode = lostCode_.load()) != 0) {
                lost_ = true;
                running_ = false;
                chain = TakeAll();
            }
        }
        // Events come with no lock of ours held: Queue may run inside them.
        if (lostCode) events_.Lost(lostCode);
        ReturnAll(chain);
        if (reset) {
            std::lock_guard guard(lock_);
            resetRequested_ = false;
            resetDone_.notify_all();
        }
        if (!reset && !lostCode) Deliver();
    }
}

void JackInput::Deliver()
{
    uint32_t xruns;
    {
        std::lock_guard guard(lock_);
        if (!started_ || lost_) return;
        const uint32_t now = server_->Xruns();
        xruns = now - seenXruns_;
        seenXruns_ = now;
    }
    // Each of JACK's xruns is sound lost.
    for (uint32_t i = 0; i < xruns; ++i) events_.Overrun();
    if (dropped_.exchange(false)) events_.Overrun();
    const size_t mask = ring_.size() - 1;
    for (;;) {
        const uint64_t end = written_.load(std::memory_order_acquire);
        uint64_t at = read_.load(std::memory_order_relaxed);
        if (at == end) return;
        Buffer* b;
        {
            std::lock_guard guard(lock_);
            if (!started_ || lost_ || resetRequested_) return;
            b = head_;
        }
        if (!b) {
            // No buffer to take it: the sound is lost, and said once.
            if (!starved_) events_.Overrun();
            starved_ = true;
            read_.store(end, std::memory_order_release);
            return;
        }
        starved_ = false;
        const size_t n = std::min<uint64_t>(b->capacity - b->filled, end - at);
        const size_t first = std::min(n, ring_.size() - (at & mask));
        std::memcpy(b->data + b->filled, ring_.data() + (at & mask), first);
        std::memcpy(b->data + b->filled + first, ring_.data(), n - first);
        b->filled += static_cast<uint32_t>(n);
        at += n;
        read_.store(at, std::memory_order_release);
        if (b->capacity - b->filled >= frameBytes_) continue;
        {
            std::lock_guard guard(lock_);
            if (head_ != b) continue;
            head_ = b->next;
            if (!head_) tail_ = nullptr;
        }
        events_.Filled(*b, CapturedAt(at));
    }
}

// The entries below, then JACK's.
class JackCapture final : public backend::CaptureBackend {
public:
    explicit JackCapture(std::unique_ptr<backend::CaptureBackend> system) : system_(std::move(system))
    {
        server_->Watch([this] {
            std::lock_guard guard(watchLock_);
            if (watch_) watch_();
        });
        server_->Begin();
    }
    ~JackCapture() override
    {
        server_->Watch({});
        server_->End();
    }

    std::vector<backend::DeviceInfo> List() override
    {
        std::vector<backend::DeviceInfo> below = system_->List();
        const Listing now = server_->List(!listed_);
        listed_ = true;
        // New numbers, in the order first seen, after the nine.
        for (size_t n = std::max(belowSeen_, kFirstEntry); n < below.size(); ++n) slots_.push_back({false, n, {}});
        belowSeen_ = std::max(belowSeen_, below.size());
        for (const Entry& e : now.entries)
            if (std::none_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.jack && s.name == e.Name(); }))
                slots_.push_back({true, 0, e.Name()});
        if (slots_.empty()) return below;
        std::vector<backend::DeviceInfo> out(below.begin(), below.begin() + std::min(below.size(), kFirstEntry));
        out.resize(kFirstEntry);
        for (const Slot& s : slots_) {
            if (!s.jack) {
                out.push_back(s.below < below.size() ? below[s.below] : backend::DeviceInfo{});
                continue;
            }
            const auto e = std::find_if(now.entries.begin(), now.entries.end(), [&](const Entry& x) { return x.Name() == s.name; });
            out.push_back(e == now.entries.end() ? backend::DeviceInfo{} : backend::DeviceInfo{e->Name(), e->Description()});
        }
        return out;
    }
    std::string Note() override { return system_->Note(); }
    void WatchDevices(std::function<void()> changed) override
    {
        {
            std::lock_guard guard(watchLock_);
            watch_ = changed;
        }
        system_->WatchDevices(std::move(changed));
    }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format, backend::CaptureEvents& events,
                  std::unique_ptr<backend::CaptureDevice>& out) override
    {
        const bool mine = std::any_of(slots_.begin(), slots_.end(), [&](const Slot& s) { return s.jack && s.name == device.name; });
        if (!mine) return system_->Open(device, format, events, out);
        auto input = std::make_unique<JackInput>(server_, device.name, format, events);
        if (!input->Usable()) return MMSYSERR_NOMEM;
        if (const MMRESULT r = server_->Attach(*input, device.name)) return r;
        out = std::move(input);
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override
    {
        if (code == kServerGone) return "The JACK server is gone.";
        if (code == kNoServer) return "The JACK server does not answer.";
        if (code == kClientGone) return "The JACK client's ports are gone.";
        if (code == kNoPorts) return "JACK gave Korvane no input ports.";
        return system_->ErrorText(code);
    }

private:
    struct Slot {
        bool jack = false;
        size_t below = 0;   // the number below, when not JACK's
        std::string name;   // the entry's, when JACK's
    };

    std::unique_ptr<backend::CaptureBackend> system_;
    std::mutex watchLock_;   // guards watch_
    std::function<void()> watch_;
    std::vector<Slot> slots_;   // numbers from the tenth on
    size_t belowSeen_ = 0;
    bool listed_ = false;
    std::shared_ptr<JackServer> server_ = std::make_shared<JackServer>();
};

} // namespace

std::unique_ptr<backend::CaptureBackend> MakeJackCapture(std::unique_ptr<backend::CaptureBackend> system)
{
    return std::make_unique<JackCapture>(std::move(system));
}

} // namespace korvane
