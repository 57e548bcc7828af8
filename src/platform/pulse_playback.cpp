// Playback through the sound server's own API when it answers, so that
// mixers show the program and what it plays by name; the system's outputs
// (ALSA) otherwise and beside it.
//
// The list: the system's, with entry 0 (the default) the server's default
// output while the server is there. A stream on it may be moved by the
// server: when its output goes it plays on whichever the server takes then.
// When the server goes, the stream is a lost device; the caller opens the
// default again once there is one.
//
// A buffer comes back once the stream's clock (what the server says has
// been heard) has passed its last frame, or, once the server has taken all
// that was written, once the delay it had then has run down (PipeWire's
// server keeps the clock a constant delay behind what was written), or
// once the server says the stream ran dry.
// A reset starts a new stream, whose clock starts at nothing.
#include <pulse/error.h>
#include <pulse/stream.h>

#include <algorithm>
#include <cstring>

#include "platform/monotonic_clock.h"
#include "platform/played_frames.h"
#include "platform/pulse_server.h"
#include "platform/wave_backend.h"
#include "platform/wave_service.h"

namespace korvane {
namespace {

using backend::Buffer;
using namespace pulse;

constexpr MMRESULT kOutputGone = WAVERR_BACKEND_BASE + 10100;
constexpr MMRESULT kNoServer = WAVERR_BACKEND_BASE + 10101;
// How often the stream's clock is read while buffers are out.
constexpr pa_usec_t kCheckUs = 5 * 1000;
// The server's share of the latency; the writer keeps its own ahead of it.
constexpr uint32_t kTargetMs = 100;

class ServerOutput final : public backend::PlaybackDevice {
public:
    ServerOutput(std::shared_ptr<Server> server, const backend::Format& f, backend::PlaybackEvents& events)
        : server_(std::move(server)), format_(f), events_(events), played_(f.rate)
    {
        // Room for every buffer a player keeps out, made once: nothing is
        // allocated on the loop's thread as they come and go.
        pending_.reserve(kBuffersKept);
        playing_.reserve(kBuffersKept);
    }
    ~ServerOutput() override
    {
        // With the loop's lock held no callback of ours runs, and none comes after.
        server_->Lock();
        Disconnect();
        server_->Unlock();
    }

    // Owner's thread: connects and waits a little for the server's yes or no.
    MMRESULT Connect()
    {
        server_->Lock();
        const bool asked = NewStream();
        server_->Unlock();
        if (!asked) return kOutputGone;
        std::unique_lock guard(answerLock_);
        answered_.wait_for(guard, std::chrono::milliseconds(kOpenMs), [this] { return answer_ != 0; });
        return answer_ < 0 ? kOutputGone : MMSYSERR_NOERROR;
    }

    // The owner's thread, or libpulse's inside Played.
    MMRESULT Write(Buffer& b) override
    {
        const bool inLoop = server_->InLoop();
        if (!inLoop) server_->Lock();
        MMRESULT r = MMSYSERR_NOERROR;
        if (lost_) {
            r = MMSYSERR_NODRIVER;
        } else {
            b.next = nullptr;
            b.mark = 0;
            pending_.push_back(&b);
            Flush();
        }
        if (!inLoop) server_->Unlock();
        return r;
    }
    MMRESULT Reset() override
    {
        server_->Lock();
        std::vector<Buffer*> all(playing_.begin(), playing_.end());   // the main thread's
        all.insert(all.end(), pending_.begin(), pending_.end());
        playing_.clear();
        pending_.clear();
        if (!lost_ && !NewStream()) Lose(false);
        server_->Unlock();
        for (Buffer* b : all) events_.Played(*b);
        return MMSYSERR_NOERROR;
    }
    MMRESULT SetTitle(const std::string& title) override
    {
        server_->Lock();
        title_ = title;
        if (stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY)
            if (pa_operation* o = pa_stream_set_name(stream_, title_.c_str(), nullptr, nullptr)) pa_operation_unref(o);
        server_->Unlock();
        return MMSYSERR_NOERROR;
    }
    std::string Place() override
    {
        std::lock_guard guard(placeLock_);
        return place_;
    }

private:
    // Under the loop's lock: asks which output the stream is on now.
    void AskPlace()
    {
        pa_context* c = server_->Ready();
        const char* sink = stream_ ? pa_stream_get_device_name(stream_) : nullptr;
        if (!c || !sink) return;
        ForgetPlace();
        placeAsked_ = pa_context_get_sink_info_by_name(c, sink, OnSinkInfo, this);
    }
    // Under the loop's lock: no answer to a question asked comes to us.
    void ForgetPlace()
    {
        if (!placeAsked_) return;
        pa_operation_cancel(placeAsked_);
        pa_operation_unref(placeAsked_);
        placeAsked_ = nullptr;
    }
    static void OnSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* self)
    {
        auto* me = static_cast<ServerOutput*>(self);
        if (eol) {
            if (me->placeAsked_) pa_operation_unref(me->placeAsked_);
            me->placeAsked_ = nullptr;
            return;
        }
        if (!info) return;
        std::lock_guard guard(me->placeLock_);
        me->place_ = info->description && *info->description ? info->description : info->name ? info->name : "";
    }

    // Under the loop's lock: a new stream on the server's default output.
    bool NewStream()
    {
        Disconnect();
        pa_context* c = server_->Ready();
        if (!c) return false;
        const pa_sample_spec sampleFormat{format_.bits == 8 ? PA_SAMPLE_U8 : PA_SAMPLE_S16LE, format_.rate,
                                  static_cast<uint8_t>(format_.channels)};
        pa_proplist* about = pa_proplist_new();
        pa_proplist_sets(about, PA_PROP_MEDIA_ROLE, "music");
        pa_proplist_sets(about, PA_PROP_MEDIA_ICON_NAME, kApplicationId);
        stream_ = pa_stream_new_with_proplist(c, title_.empty() ? kApplicationName : title_.c_str(), &sampleFormat, nullptr,
                                              about);
        pa_proplist_free(about);
        if (!stream_) return false;
        pa_stream_set_state_callback(stream_, OnState, this);
        pa_stream_set_underflow_callback(stream_, OnUnderflow, this);
        pa_stream_set_moved_callback(
            stream_, [](pa_stream*, void* self) { static_cast<ServerOutput*>(self)->AskPlace(); }, this);
        pa_buffer_attr attr;
        std::memset(&attr, 0xff, sizeof attr);
        attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetMs * 1000, &sampleFormat));
        // Playing starts with the first frame written, and again after running dry.
        attr.prebuf = format_.FrameBytes();
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_INTERPOLATE_TIMING);
        if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            Disconnect();
            return false;
        }
        written_ = 0;
        played_.Restart();
        checks_ = 0;
        return true;
    }
    // Under the loop's lock.
    void Disconnect()
    {
        StopChecking();
        ForgetPlace();
        if (!stream_) return;
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        if (pa_stream_get_state(stream_) == PA_STREAM_CREATING) {
            // libpulse cannot disconnect a stream still being made: it is
            // let go once the server has made it.
            pa_stream_set_state_callback(stream_, LetGo, nullptr);
        } else {
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        stream_ = nullptr;
    }

    static void LetGo(pa_stream* s, void*)
    {
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY: pa_stream_disconnect(s); break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            pa_stream_set_state_callback(s, nullptr, nullptr);
            pa_stream_unref(s);
            break;
        default: break;
        }
    }

    // Under the loop's lock: what waits goes to the stream once it is ready.
    void Flush()
    {
        if (!stream_ || pa_stream_get_state(stream_) != PA_STREAM_READY) return;
        for (Buffer* b : pending_) {
            if (pa_stream_write(stream_, b->data, b->capacity, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
                Lose(true);
                return;
            }
            written_ += b->capacity / format_.FrameBytes();
            b->mark = written_;
            playing_.push_back(b);
        }
        pending_.clear();
        if (!playing_.empty() && !armed_) Arm();
    }

    // Under the loop's lock: the buffers heard to their end go back.
    void ReturnHeard(uint64_t heard)
    {
        // Handed back in order, one at a time: Played may write it again,
        // which appends it with a later mark.
        while (!playing_.empty() && playing_.front()->mark <= heard) {
            Buffer* b = playing_.front();
            playing_.erase(playing_.begin());
            events_.Played(*b);
        }
    }
    // libpulse's thread: the stream's clock, read again soon while buffers are out.
    void Check()
    {
        armed_ = false;
        if (!stream_ || playing_.empty()) return;
        pa_usec_t heardUs = 0;
        if (pa_stream_get_time(stream_, &heardUs) == 0) {
            const auto heard = std::min<uint64_t>(written_, static_cast<uint64_t>(heardUs) * format_.rate / 1000000);
            // What the server has not taken yet, as it last said; unknown counts as some.
            const pa_timing_info* t = pa_stream_get_timing_info(stream_);
            const int64_t waiting = t && !t->write_index_corrupt && !t->read_index_corrupt
                                        ? (t->write_index - t->read_index) / static_cast<int64_t>(format_.FrameBytes())
                                        : 1;
            ReturnHeard(played_.Played(written_, static_cast<int64_t>(written_ - heard), waiting, MonotonicNs()));
        }
        // The server's word on what it has taken, fresher than libpulse's own
        // pace of asking (up to 1.5 s apart).
        if (++checks_ % 4 == 0 && !playing_.empty())
            if (pa_operation* o = pa_stream_update_timing_info(stream_, nullptr, nullptr)) pa_operation_unref(o);
        if (!playing_.empty() && !armed_) Arm();
    }
    void Arm()
    {
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), kCheckUs);
        pa_mainloop_api* api = server_->Api();
        if (check_) api->time_restart(check_, &when);
        else check_ = api->time_new(api, &when, OnCheck, this);
        armed_ = check_ != nullptr;
    }
    void StopChecking()
    {
        if (check_) server_->Api()->time_free(check_);
        check_ = nullptr;
        armed_ = false;
    }
    static void OnCheck(pa_mainloop_api*, pa_time_event*, const timeval*, void* self)
    {
        static_cast<ServerOutput*>(self)->Check();
    }
    static void OnUnderflow(pa_stream*, void* self)
    {
        // Ran dry: everything written has been heard.
        auto* me = static_cast<ServerOutput*>(self);
        me->ReturnHeard(me->written_);
    }

    static void OnState(pa_stream* s, void* self)
    {
        auto* me = static_cast<ServerOutput*>(self);
        switch (pa_stream_get_state(s)) {
        case PA_STREAM_READY:
            me->Answer(1);
            me->AskPlace();
            me->Flush();
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            me->Answer(-1);
            me->Lose(true);
            break;
        default: break;
        }
    }
    void Answer(int answer)
    {
        {
            std::lock_guard guard(answerLock_);
            if (answer_ == 0) answer_ = answer;
        }
        answered_.notify_all();
    }
    // Under the loop's lock: the output is gone; every buffer goes back
    // (when `handBack`) and writes fail from now on.
    void Lose(bool handBack)
    {
        lost_ = true;
        Disconnect();
        if (!handBack) return;
        // Once, as the output goes: each back in the order written.
        while (!playing_.empty() || !pending_.empty()) {
            std::vector<Buffer*>& from = playing_.empty() ? pending_ : playing_;
            Buffer* b = from.front();
            from.erase(from.begin());
            events_.Played(*b);
        }
    }

    std::shared_ptr<Server> server_;
    const backend::Format format_;
    backend::PlaybackEvents& events_;

    // Under the loop's lock:
    pa_stream* stream_ = nullptr;
    pa_time_event* check_ = nullptr;
    pa_operation* placeAsked_ = nullptr;
    bool armed_ = false;
    std::string title_;
    static constexpr size_t kBuffersKept = 64;
    std::vector<Buffer*> pending_;   // written before the stream was ready
    std::vector<Buffer*> playing_;   // in the stream; `mark` their last frame
    uint64_t written_ = 0;           // frames into this stream
    PlayedFrames played_;
    uint32_t checks_ = 0;
    bool lost_ = false;

    std::mutex placeLock_;   // guards place_: libpulse's thread writes it
    std::string place_;      // the description of the output the stream is on

    std::mutex answerLock_;   // guards answer_
    std::condition_variable answered_;
    int answer_ = 0;   // the first connection: 1 ready, -1 refused
};

class ServerPlayback final : public backend::PlaybackBackend {
public:
    ServerPlayback(std::unique_ptr<backend::PlaybackBackend> system, std::shared_ptr<Server> server)
        : system_(std::move(system)), server_(std::move(server))
    {
    }

    std::vector<backend::DeviceInfo> List() override
    {
        std::vector<backend::DeviceInfo> out = system_->List();
        bool answered = false;
        server_->List(!listed_, answered);
        listed_ = true;
        if (answered) {
            if (out.empty()) out.emplace_back();
            out[0] = {kDefaultOutput, "the sound server's default output", true};
        }
        return out;
    }
    MMRESULT Open(const backend::DeviceInfo& device, const backend::Format& format, backend::PlaybackEvents& events,
                  std::unique_ptr<backend::PlaybackDevice>& out) override
    {
        if (!device.serverSource) return system_->Open(device, format, events, out);
        server_->Lock();
        const bool ready = server_->Ready() != nullptr;
        server_->Unlock();
        if (!ready) return kNoServer;
        auto output = std::make_unique<ServerOutput>(server_, format, events);
        if (const MMRESULT r = output->Connect()) return r;
        out = std::move(output);
        return MMSYSERR_NOERROR;
    }
    std::string ErrorText(MMRESULT code) override
    {
        if (code == kOutputGone) return "The sound server's output is gone.";
        if (code == kNoServer) return "The sound server does not answer.";
        return system_->ErrorText(code);
    }

private:
    std::unique_ptr<backend::PlaybackBackend> system_;
    bool listed_ = false;
    std::shared_ptr<Server> server_;
};

} // namespace

std::unique_ptr<backend::PlaybackBackend> MakeServerPlayback(std::unique_ptr<backend::PlaybackBackend> system,
                                                             std::shared_ptr<pulse::Server> server)
{
    return std::make_unique<ServerPlayback>(std::move(system), std::move(server));
}

} // namespace korvane
