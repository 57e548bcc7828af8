#include "platform/wave_service.h"

#include <algorithm>
#include <cstring>

namespace korvane {

const char* CommonErrorText(MMRESULT code)
{
    switch (code) {
    case MMSYSERR_ERROR: return "Unspecified error.";
    case MMSYSERR_BADDEVICEID: return "There is no capture device with that number.";
    case MMSYSERR_ALLOCATED: return "The device is already in use.";
    case MMSYSERR_INVALHANDLE: return "The device handle is not valid.";
    case MMSYSERR_NODRIVER: return "The device is gone.";
    case MMSYSERR_NOMEM: return "Not enough memory.";
    case MMSYSERR_INVALFLAG: return "An invalid flag was given.";
    case MMSYSERR_INVALPARAM: return "An invalid parameter was given.";
    case WAVERR_BADFORMAT: return "The device does not support that wave format.";
    case WAVERR_STILLPLAYING: return "Buffers are still queued on the device.";
    case WAVERR_UNPREPARED: return "The header was not prepared.";
    default: return "";
    }
}

MMRESULT CopyErrorText(const char* text, char* pszText, uint32_t cchText)
{
    if (!pszText || cchText == 0) return MMSYSERR_INVALPARAM;
    const size_t n = std::min<size_t>(std::strlen(text), cchText - 1);
    std::memcpy(pszText, text, n);
    pszText[n] = '\0';
    return MMSYSERR_NOERROR;
}

MMRESULT PrepareHeader(WAVEHDR* pwh, uint32_t cbwh)
{
    if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags |= WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT CheckHeaderToQueue(const WAVEHDR* pwh, uint32_t cbwh, uint32_t frameBytes)
{
    if (!pwh || cbwh != sizeof(WAVEHDR) || !pwh->lpData || pwh->dwBufferLength < frameBytes)
        return MMSYSERR_INVALPARAM;
    if (!(pwh->dwFlags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    return MMSYSERR_NOERROR;
}

MMRESULT UnprepareHeader(WAVEHDR* pwh, uint32_t cbwh)
{
    if (!pwh || cbwh != sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    if (pwh->dwFlags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    pwh->dwFlags &= ~WHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

} // namespace korvane
