/*
 * Keeps a copy of the sound server's capture sources that other threads can read. The constructor
 * starts a libpulse threaded main loop and connects without autospawn. Once the context is ready,
 * OnState subscribes to source events, and each event calls Refresh, which asks for the whole list
 * again. OnSource gathers the entries on libpulse's thread, and Publish swaps them into the locked
 * copy, marks it settled, wakes List, and calls the change callback only when the list differs.
 * List reads that copy and waits at most its timeout for the first settlement.
 */
#include "platform/pulse_sources.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>

#include <chrono>

namespace korvane {

PulseSources::PulseSources(std::function<void()> changed) : changed_(std::move(changed))
{
    loop_ = pa_threaded_mainloop_new();
    if (loop_) context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Korvane");
    bool started = false;
    if (context_) {
        pa_context_set_state_callback(context_, OnState, this);
        // Never start a server for a list: no server, no sources.
        started = pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0 &&
                  pa_threaded_mainloop_start(loop_) >= 0;
    }
    // With no loop running, no callback would ever settle the list, so settling here lets List
    // return the empty list at once instead of waiting out its timeout.
    if (!started) {
        std::lock_guard guard(lock_);
        settled_ = true;
    }
}

PulseSources::~PulseSources()
{
    // Once the loop has stopped no callback runs: the context is ours alone.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (context_) {
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_set_subscribe_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

std::vector<PulseSource> PulseSources::List(int waitMs)
{
    std::unique_lock guard(lock_);
    // A waitMs of 0 or less never waits. After a timeout the result is whatever is known, possibly
    // empty.
    if (waitMs > 0) settledChanged_.wait_for(guard, std::chrono::milliseconds(waitMs), [this] { return settled_; });
    return sources_;
}

void PulseSources::OnState(pa_context* c, void* self)
{
    auto* me = static_cast<PulseSources*>(self);
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        pa_context_set_subscribe_callback(
            c, [](pa_context*, pa_subscription_event_type_t, uint32_t, void* s) { static_cast<PulseSources*>(s)->Refresh(); },
            me);
        pa_operation_unref(pa_context_subscribe(c, PA_SUBSCRIPTION_MASK_SOURCE, nullptr, nullptr));
        me->Refresh();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        // Clearing the flag makes OnSource drop the rest of any listing under way; the list then
        // empties and waiters wake.
        me->inListing_ = false;
        me->Publish({});
        break;
    default:
        break;
    }
}

void PulseSources::Refresh()
{
    // Events come in bursts (a module loads a sink and its monitor): one
    // listing at a time, and one more after it when anything came meanwhile.
    if (inListing_) {
        listAgain_ = true;
        return;
    }
    listing_.clear();
    if (pa_operation* op = pa_context_get_source_info_list(context_, OnSource, this)) {
        inListing_ = true;
        pa_operation_unref(op);
    }
}

void PulseSources::OnSource(pa_context*, const pa_source_info* info, int eol, void* self)
{
    auto* me = static_cast<PulseSources*>(self);
    if (!me->inListing_) return;
    if (!eol && info) {
        me->listing_.push_back({info->name ? info->name : "", info->description ? info->description : ""});
        return;
    }
    me->inListing_ = false;
    if (eol > 0) {
        me->Publish(std::move(me->listing_));
    } else {
        // The server refused the listing: keep what was known, wait no more.
        {
            std::lock_guard guard(me->lock_);
            me->settled_ = true;
        }
        me->settledChanged_.notify_all();
    }
    // A burst of any size during one listing costs exactly one more listing: three events while
    // listing lead to a single Refresh here.
    if (me->listAgain_) {
        me->listAgain_ = false;
        me->Refresh();
    }
}

void PulseSources::Publish(std::vector<PulseSource> sources)
{
    bool differs;
    {
        std::lock_guard guard(lock_);
        differs = sources != sources_;
        sources_ = std::move(sources);
        settled_ = true;
    }
    settledChanged_.notify_all();
    if (differs && changed_) changed_();
}

} // namespace korvane
