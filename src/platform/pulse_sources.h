#pragma once
// The sound server's capture sources, monitors of outputs included, kept up
// to date through libpulse's introspection and its source events (PipeWire
// serves the same API through pipewire-pulse). Internal to the platform
// layer.
//
// Nothing here starts a server or waits for one: the connection is made in
// the background without autospawn; with no server there are no sources.
// When the server goes away the list empties; it is not reconnected.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct pa_context;
struct pa_source_info;
struct pa_threaded_mainloop;

namespace korvane {

struct PulseSource {
    std::string name;          // what the server and ALSA's pulse plugin call it
    std::string description;   // for people, e.g. "Monitor of Built-in Audio"
    bool operator==(const PulseSource&) const = default;
};

class PulseSources {
public:
    // `changed` runs on libpulse's thread whenever the list changed; it must
    // return quickly and must not call back into this object.
    explicit PulseSources(std::function<void()> changed);
    ~PulseSources();
    PulseSources(const PulseSources&) = delete;
    PulseSources& operator=(const PulseSources&) = delete;

    // The sources as last listed, in the server's order. While the first
    // listing is still under way, waits for it at most `waitMs`.
    std::vector<PulseSource> List(int waitMs);

private:
    static void OnState(pa_context* c, void* self);
    static void OnSource(pa_context* c, const pa_source_info* info, int eol, void* self);
    // libpulse's thread: asks for the whole list again.
    void Refresh();
    // libpulse's thread: the list is known (or there is none); tells when it changed.
    void Publish(std::vector<PulseSource> sources);

    std::function<void()> changed_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;

    // libpulse's thread only:
    std::vector<PulseSource> listing_;   // the listing under way
    bool inListing_ = false;
    bool listAgain_ = false;             // an event came while listing

    std::mutex lock_;   // guards the fields below
    std::condition_variable settledChanged_;
    std::vector<PulseSource> sources_;
    bool settled_ = false;   // listed once, or known that there is no server
};

} // namespace korvane
