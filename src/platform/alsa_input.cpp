#include "platform/alsa_input.h"

namespace korvane::alsa {

void Input::Run()
{
    for (;;) {
        WAVEHDR* toReturn = nullptr;
        WAVEHDR* h = nullptr;
        bool acknowledgeReset = false;
        {
            std::lock_guard guard(lock);
            if (closing) return;
            if (resetRequested) {
                if (started) {
                    snd_pcm_drop(pcm);
                    snd_pcm_prepare(pcm);
                }
                started = false;
                toReturn = head;
                head = tail = nullptr;
                resetRequested = false;
                acknowledgeReset = true;
            } else if (started && !lost) {
                h = head;
            }
        }
        if (acknowledgeReset) {
            ReturnAll(toReturn);
            std::lock_guard guard(lock);
            resetDone = true;
            resetDoneSignal.notify_all();
            continue;
        }
        if (!h) {
            Wait(false);
            continue;
        }
        Fill(h);
    }
}

void Input::ReturnAll(WAVEHDR* h)
{
    while (h) {
        WAVEHDR* next = h->lpNext;
        h->lpNext = nullptr;
        h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
        callback(this, MM_WIM_DATA, instance, reinterpret_cast<uintptr_t>(h), 0);
        h = next;
    }
}

void Input::Fill(WAVEHDR* h)
{
    const uint32_t room = (h->dwBufferLength - h->dwBytesRecorded) / frameBytes;
    const snd_pcm_sframes_t got = snd_pcm_readi(pcm, h->lpData + h->dwBytesRecorded, room);
    if (got == -EAGAIN) {
        Wait(true);
        return;
    }
    if (got < 0) {
        // An overrun (nobody queued a header for a while) or a suspend is
        // recovered; anything else means the device is gone.
        if (snd_pcm_recover(pcm, static_cast<int>(got), 1) == 0) {
            std::lock_guard guard(lock);
            ++overruns;
            if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) snd_pcm_start(pcm);
            return;
        }
        WAVEHDR* all;
        {
            std::lock_guard guard(lock);
            lost = true;
            all = head;
            head = tail = nullptr;
        }
        ReturnAll(all);
        return;
    }
    h->dwBytesRecorded += static_cast<uint32_t>(got) * frameBytes;
    if (h->dwBufferLength - h->dwBytesRecorded >= frameBytes) return;
    {
        std::lock_guard guard(lock);
        if (head != h) return;   // taken by a reset meanwhile
        head = h->lpNext;
        if (!head) tail = nullptr;
    }
    h->lpNext = nullptr;
    h->dwFlags = (h->dwFlags & ~WHDR_INQUEUE) | WHDR_DONE;
    callback(this, MM_WIM_DATA, instance, reinterpret_cast<uintptr_t>(h), 0);
}

} // namespace korvane::alsa
