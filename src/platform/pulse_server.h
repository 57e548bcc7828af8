#pragma once
// The one connection to the sound server (libpulse's own API; PipeWire
// serves it too, through pipewire-pulse) that the server's capture and
// playback share: it runs on libpulse's threaded main loop, is made again by
// itself whenever the server goes or was not there, and keeps what the
// server offers: its sources and defaults. Internal to the platform layer.
//
// The owner's thread never waits on it beyond a short bound: the first list
// waits until kFirstListMs after the connection began.
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/proplist.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::pulse {

// The names the server's entries open.
inline constexpr const char* kWhatIsPlaying = "@DEFAULT_MONITOR@";
inline constexpr const char* kDefaultInput = "@DEFAULT_SOURCE@";
inline constexpr const char* kDefaultOutput = "@DEFAULT_SINK@";
inline constexpr int kFirstListMs = 500;
inline constexpr int kOpenMs = 500;
// How soon a lost connection is tried again.
inline constexpr pa_usec_t kReconnectUs = 500 * 1000;

// What every stream tells the server about the program, for mixers.
inline constexpr const char* kApplicationName = "Korvane";
inline constexpr const char* kApplicationId = "io.github.korvane.korvane";

struct Source {
    std::string name, description;
    bool operator==(const Source&) const = default;
};

// What the server offers now.
struct Listing {
    bool connected = false;
    std::vector<Source> sources;
    std::string defaultMonitor;   // the source "What is playing" records now
    std::string defaultSource;
    bool operator==(const Listing&) const = default;
};

// Told on libpulse's thread, under the loop's lock, when the defaults changed.
class Follower {
public:
    virtual void DefaultsChanged() = 0;

protected:
    ~Follower() = default;
};

class Server {
public:
    Server()
    {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_ || pa_threaded_mainloop_start(loop_) < 0) {
            std::lock_guard guard(lock_);
            settled_ = true;
            return;
        }
        pa_threaded_mainloop_lock(loop_);
        Connect();
        pa_threaded_mainloop_unlock(loop_);
    }
    ~Server()
    {
        if (!loop_) return;
        // Once the loop has stopped no callback runs: everything is ours alone.
        pa_threaded_mainloop_stop(loop_);
        if (retry_) pa_threaded_mainloop_get_api(loop_)->time_free(retry_);
        Drop();
        pa_threaded_mainloop_free(loop_);
    }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Owner's thread: what the server offers; when `wait`, waits for the
    // server to answer until kFirstListMs after the connection began.
    // `answered` false: it has not (yet).
    Listing List(bool wait, bool& answered)
    {
        std::unique_lock guard(lock_);
        if (wait) settledChanged_.wait_until(guard, began_ + std::chrono::milliseconds(kFirstListMs), [this] { return settled_; });
        answered = settled_ && listing_.connected;
        return listing_;
    }
    // `changed` runs on libpulse's thread whenever List would give something else.
    void Watch(std::function<void()> changed)
    {
        std::lock_guard guard(watchLock_);
        watch_ = std::move(changed);
    }

    void Lock() { pa_threaded_mainloop_lock(loop_); }
    // On libpulse's thread (inside a callback, the lock held already).
    bool InLoop() const { return pa_threaded_mainloop_in_thread(loop_) != 0; }
    pa_mainloop_api* Api() const { return pa_threaded_mainloop_get_api(loop_); }
    void Unlock() { pa_threaded_mainloop_unlock(loop_); }
    // Under the loop's lock: the connection when it is ready, else nullptr.
    pa_context* Ready() const
    {
        return loop_ && context_ && pa_context_get_state(context_) == PA_CONTEXT_READY ? context_ : nullptr;
    }
    // Under the loop's lock: the source `name` stands for now (a default
    // resolved), or empty.
    std::string Resolve(const std::string& name) const
    {
        if (name == kWhatIsPlaying) return known_.defaultMonitor;
        if (name == kDefaultInput) return known_.defaultSource;
        return name;
    }
    // Under the loop's lock.
    void Follow(Follower* f) { followers_.push_back(f); }
    void Unfollow(Follower* f) { std::erase(followers_, f); }

private:
    // libpulse's thread (or the constructor, under the lock): a new connection.
    void Connect()
    {
        pa_proplist* about = pa_proplist_new();
        pa_proplist_sets(about, PA_PROP_APPLICATION_NAME, kApplicationName);
        pa_proplist_sets(about, PA_PROP_APPLICATION_ID, kApplicationId);
        pa_proplist_sets(about, PA_PROP_APPLICATION_ICON_NAME, kApplicationId);
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), kApplicationName, about);
        pa_proplist_free(about);
        if (!context_) return Retry();
        pa_context_set_state_callback(context_, OnState, this);
        // Never start a server: no server, no sources, until one comes.
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            Drop();
            Failed();
        }
    }
    void Drop()
    {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }
    // libpulse's thread: the connection failed or ended; no server for now.
    void Failed()
    {
        inListing_ = listAgain_ = false;
        Publish({});
        Retry();
    }
    void Retry()
    {
        if (retry_) return;
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), kReconnectUs);
        retry_ = pa_threaded_mainloop_get_api(loop_)->time_new(
            pa_threaded_mainloop_get_api(loop_), &when,
            [](pa_mainloop_api* api, pa_time_event* e, const timeval*, void* self) {
                auto* me = static_cast<Server*>(self);
                api->time_free(e);
                me->retry_ = nullptr;
                me->Connect();
            },
            this);
    }

    static void OnState(pa_context* c, void* self)
    {
        auto* me = static_cast<Server*>(self);
        switch (pa_context_get_state(c)) {
        case PA_CONTEXT_READY:
            pa_context_set_subscribe_callback(
                c, [](pa_context*, pa_subscription_event_type_t, uint32_t, void* s) { static_cast<Server*>(s)->Refresh(); },
                me);
            if (pa_operation* o = pa_context_subscribe(
                    c, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER),
                    nullptr, nullptr))
                pa_operation_unref(o);
            me->Refresh();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // libpulse holds a reference of its own while it calls us.
            me->Drop();
            me->Failed();
            break;
        default:
            break;
        }
    }

    // libpulse's thread: asks for the defaults and the sources again.
    void Refresh()
    {
        // Events come in bursts (a module loads a sink and its monitor): one
        // listing at a time, and one more after it when anything came meanwhile.
        if (inListing_) {
            listAgain_ = true;
            return;
        }
        building_ = {};
        building_.connected = true;
        monitors_.clear();
        defaultSink_.clear();
        pa_operation* info = pa_context_get_server_info(context_, OnServerInfo, this);
        pa_operation* sources = info ? pa_context_get_source_info_list(context_, OnSource, this) : nullptr;
        if (info) pa_operation_unref(info);
        if (sources) {
            inListing_ = true;
            pa_operation_unref(sources);
        }
    }
    static void OnServerInfo(pa_context*, const pa_server_info* info, void* self)
    {
        auto* me = static_cast<Server*>(self);
        if (!info) return;
        me->defaultSink_ = info->default_sink_name ? info->default_sink_name : "";
        me->building_.defaultSource = info->default_source_name ? info->default_source_name : "";
    }
    static void OnSource(pa_context*, const pa_source_info* info, int eol, void* self)
    {
        auto* me = static_cast<Server*>(self);
        if (!me->inListing_) return;
        if (!eol && info) {
            me->building_.sources.push_back({info->name ? info->name : "", info->description ? info->description : ""});
            if (info->monitor_of_sink_name) me->monitors_.push_back({info->monitor_of_sink_name, info->name});
            return;
        }
        me->inListing_ = false;
        if (eol > 0) {
            for (const auto& [sink, monitor] : me->monitors_)
                if (sink == me->defaultSink_) me->building_.defaultMonitor = monitor;
            me->Publish(std::move(me->building_));
        }
        if (me->listAgain_) {
            me->listAgain_ = false;
            me->Refresh();
        }
    }

    // libpulse's thread: what the server offers now; tells whoever asked.
    void Publish(Listing now)
    {
        const bool defaultsDiffer =
            now.defaultMonitor != known_.defaultMonitor || now.defaultSource != known_.defaultSource;
        known_ = now;
        bool differs;
        {
            std::lock_guard guard(lock_);
            differs = !(now == listing_) || !settled_;
            listing_ = std::move(now);
            settled_ = true;
        }
        settledChanged_.notify_all();
        if (defaultsDiffer)
            for (Follower* f : std::vector<Follower*>(followers_)) f->DefaultsChanged();
        if (differs) {
            std::lock_guard guard(watchLock_);
            if (watch_) watch_();
        }
    }

    pa_threaded_mainloop* loop_ = nullptr;
    const std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();

    // Under the loop's lock (libpulse's thread, or the owner's holding it):
    pa_context* context_ = nullptr;
    pa_time_event* retry_ = nullptr;
    Listing known_;   // as last published
    std::vector<Follower*> followers_;
    // The listing under way:
    Listing building_;
    bool inListing_ = false;
    bool listAgain_ = false;
    std::string defaultSink_;
    std::vector<std::pair<std::string, std::string>> monitors_;   // sink, its monitor

    std::mutex watchLock_;   // guards watch_
    std::function<void()> watch_;

    std::mutex lock_;   // guards listing_ and settled_
    std::condition_variable settledChanged_;
    Listing listing_;   // as published
    bool settled_ = false;   // the server answered, or is known to be away
};


} // namespace korvane::pulse
