#pragma once
// The wave service: recording, playback and mixer devices behind the
// operations, records, result codes and notification numbers that the audio
// component is written against.
//
// Contract for callers; the service checks and keeps all of it in front of
// whichever backend is below (wave_backend.h), so every backend answers alike:
//  - Device numbers run from 0 to waveInGetNumDevs() - 1 (waveOutGetNumDevs()
//    - 1 for output); WAVE_MAPPER (-1) means the system's default device. Any
//    other number, or one whose device is gone (a gap the backend keeps so
//    that the others keep their numbers), fails with MMSYSERR_BADDEVICEID.
//  - waveInOpen checks the handle pointer, the format (PCM, 1 or 2 channels,
//    8 or 16 bits, a rate above 0, nBlockAlign and nAvgBytesPerSec consistent)
//    and that flags ask for CALLBACK_FUNCTION with a callback given. On
//    success it reports MM_WIM_OPEN through the callback before it returns.
//    waveOutOpen checks the same, but asks for CALLBACK_WINDOW with a target
//    window; MM_WOM_OPEN is posted to it before waveOutOpen returns. Its
//    other form asks for CALLBACK_FUNCTION with a callback given, which then
//    gets MM_WOM_OPEN, MM_WOM_DONE and MM_WOM_CLOSE as an input's gets its
//    own.
//  - A header must be prepared (size sizeof(WAVEHDR)) before waveInAddBuffer
//    or waveOutWrite; both check lpData, a length of at least one frame and
//    that the header is not queued already. Unpreparing a queued header fails
//    with WAVERR_STILLPLAYING; unpreparing one that was never prepared
//    succeeds.
//  - Queued input headers come back through the callback with MM_WIM_DATA, in
//    the order queued, each with dwBytesRecorded set, WHDR_DONE set and
//    WHDR_INQUEUE cleared; dwParam2 is when the header's last frame was
//    captured, in nanoseconds of the monotonic clock (0 when the backend
//    cannot tell). Nothing is recorded before waveInStart.
//  - Written output headers are played in the order written and come back,
//    once played, as MM_WOM_DONE posted to the target window (wParam the
//    device, lParam the header), or given to the callback (param1 the
//    header), with WHDR_DONE set and WHDR_INQUEUE cleared.
//    Playback starts with the first write; a gap in the writes is an underrun
//    the backend recovers from by itself.
//  - A device that drops sound because no header was queued in time (an
//    overrun), or whose backlog has filled its whole buffer, reports
//    MM_WIM_OVERRUN through the callback and goes on recording.
//  - A device that is gone (unplugged, its sound server ended) reports
//    MM_WIM_LOST with the code in dwParam1, then returns every queued header
//    through the callback; from then on waveInAddBuffer and waveInStart
//    fail, and waveInReset, the unprepares and waveInClose still succeed.
//  - waveInReset stops input and returns every queued header (with what it
//    holds so far) through the callback; when it returns, no callback is
//    running and none will run until headers are queued and input started
//    again. waveOutReset stops playback at once and posts MM_WOM_DONE for
//    every written header before it returns; the backend touches none of them
//    afterwards. The caller may then unprepare and free the headers.
//  - waveInClose and waveOutClose fail with WAVERR_STILLPLAYING while headers
//    are queued; on success MM_WIM_CLOSE is reported through the callback, or
//    MM_WOM_CLOSE posted to the target window, before they return.
//  - The error-text lookups write a NUL-terminated text of at most cchText - 1
//    characters and fail with MMSYSERR_BADERRNUM for a code they do not know.
//  - Mixers are numbered from 0 to mixerGetNumDevs() - 1. Every record passed
//    in carries its own size in cbStruct (and cbmxctrl, cbDetails), which the
//    service checks. A line is asked for by destination, or by destination and
//    source; its controls all at once; a control's values by identifier, with
//    cChannels values of 4 bytes. Line and control identifiers stay the same
//    while the mixer is open. mixerOpen asks for CALLBACK_WINDOW with a target
//    window, to which every change of a control's value is posted as
//    MM_MIXM_CONTROL_CHANGE (wParam the mixer, lParam the control identifier).
//  - Destroying the service closes whatever is still open, whatever the
//    devices answer; no callback runs once the destructor has returned.
//
// Threads: every operation is called from one thread, the owner's (the main
// thread), with one exception: an MM_WIM_DATA callback may give a header
// back to its own device with waveInAddBuffer, and an MM_WOM_DONE callback
// may write its header to its own device again with waveOutWrite, so that
// neither capture nor playback ever waits for the owner's thread. MM_WIM_OPEN and MM_WIM_CLOSE are reported on the
// owner's thread, inside waveInOpen and waveInClose. MM_WIM_DATA,
// MM_WIM_OVERRUN and MM_WIM_LOST are reported on a service thread of the
// backend's (or, in the scripted backend, the thread that drives it); a
// callback must not call any other operation, must not block and should
// return quickly: while it runs, the device has only the other queued
// headers to fill. Everything sent to a window is posted: it is handled
// later, on the window's thread, in the order posted.
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mixer_records.h"
#include "platform/wave_backend.h"

namespace korvane {

class MessageWindow;

inline constexpr MMRESULT MMSYSERR_NOERROR = 0;
inline constexpr MMRESULT MMSYSERR_ERROR = 1;
inline constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
inline constexpr MMRESULT MMSYSERR_ALLOCATED = 4;
inline constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
inline constexpr MMRESULT MMSYSERR_NODRIVER = 6;
inline constexpr MMRESULT MMSYSERR_NOMEM = 7;
inline constexpr MMRESULT MMSYSERR_BADERRNUM = 9;
inline constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
inline constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
inline constexpr MMRESULT WAVERR_BADFORMAT = 32;
inline constexpr MMRESULT WAVERR_STILLPLAYING = 33;
inline constexpr MMRESULT WAVERR_UNPREPARED = 34;
// Backends may add codes of their own from here on (ALSA: base + errno).
inline constexpr MMRESULT WAVERR_BACKEND_BASE = 0x1000;

inline constexpr int32_t WAVE_MAPPER = -1;

inline constexpr uint32_t MM_WOM_OPEN = 955;
inline constexpr uint32_t MM_WOM_CLOSE = 956;
inline constexpr uint32_t MM_WOM_DONE = 957;
inline constexpr uint32_t MM_WIM_OPEN = 958;
inline constexpr uint32_t MM_WIM_CLOSE = 959;
inline constexpr uint32_t MM_WIM_DATA = 960;
// Our own, beside the numbers above: sound was dropped; the device is gone.
inline constexpr uint32_t MM_WIM_OVERRUN = 0x4001;
inline constexpr uint32_t MM_WIM_LOST = 0x4002;
// Our own: the input devices changed (a sound server's source came or went).
inline constexpr uint32_t MM_WIM_DEVICES = 0x4003;

inline constexpr uint32_t CALLBACK_WINDOW = 0x10000;
inline constexpr uint32_t CALLBACK_FUNCTION = 0x30000;
inline constexpr uint32_t WAVE_ALLOWSYNC = 0x2;

inline constexpr uint32_t WHDR_DONE = 0x1;
inline constexpr uint32_t WHDR_PREPARED = 0x2;
inline constexpr uint32_t WHDR_INQUEUE = 0x10;

inline constexpr uint16_t WAVE_FORMAT_PCM = 1;

static_assert(std::endian::native == std::endian::little,
              "WAVEFORMATEX is laid out as a WAV file stores it");

// 18 bytes, packed, as in a WAV file's format chunk (plus cbSize).
#pragma pack(push, 1)
struct WAVEFORMATEX {
    uint16_t wFormatTag;
    uint16_t nChannels;
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;
    uint16_t nBlockAlign;
    uint16_t wBitsPerSample;
    uint16_t cbSize;
};
#pragma pack(pop)
static_assert(sizeof(WAVEFORMATEX) == 18);

struct WAVEHDR {
    char* lpData;
    uint32_t dwBufferLength;
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

// Each backend's open devices derive from this; callers only pass it back.
struct WaveInDevice {
    virtual ~WaveInDevice() = default;
};
using HWAVEIN = WaveInDevice*;
struct WaveOutDevice {
    virtual ~WaveOutDevice() = default;
};
using HWAVEOUT = WaveOutDevice*;
struct MixerDevice {
    virtual ~MixerDevice() = default;
};
using HMIXER = MixerDevice*;

// hwi, notification, the instance value given to waveInOpen, param1 (the
// header for MM_WIM_DATA), param2.
using WaveInCallback = void (*)(HWAVEIN hwi, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                                uintptr_t dwParam2);
// The same for output (param1 the header for MM_WOM_DONE).
using WaveOutCallback = void (*)(HWAVEOUT hwo, uint32_t uMsg, uintptr_t dwInstance, uintptr_t dwParam1,
                                 uintptr_t dwParam2);

// The one front over the backends of wave_backend.h: every call is checked
// here, once, so that every backend answers a bad call alike. A service may
// do without playback or mixers (null): it then has no such devices.
class WaveService {
public:
    WaveService(std::unique_ptr<backend::CaptureBackend> capture, std::unique_ptr<backend::PlaybackBackend> playback,
                std::unique_ptr<backend::MixerBackend> mixers);
    virtual ~WaveService();
    WaveService(const WaveService&) = delete;
    WaveService& operator=(const WaveService&) = delete;

    uint32_t waveInGetNumDevs();
    MMRESULT waveInOpen(HWAVEIN* phwi, int32_t uDeviceID, const WAVEFORMATEX* pwfx, WaveInCallback dwCallback,
                        uintptr_t dwInstance, uint32_t fdwOpen);
    MMRESULT waveInPrepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
    MMRESULT waveInAddBuffer(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);   // also from the device's callback
    MMRESULT waveInStart(HWAVEIN hwi);
    MMRESULT waveInReset(HWAVEIN hwi);
    MMRESULT waveInUnprepareHeader(HWAVEIN hwi, WAVEHDR* pwh, uint32_t cbwh);
    MMRESULT waveInClose(HWAVEIN hwi);
    MMRESULT waveInGetErrorTextA(MMRESULT mmrError, char* pszText, uint32_t cchText);

    // What input device n opens, for people: its name and description, or
    // empty when there is no such device.
    std::string waveInDeviceDescription(int32_t uDeviceID);
    // The same device's name and description apart, so that nobody splits
    // the joined text again; false when there is no such device.
    bool waveInDeviceIdentity(int32_t uDeviceID, std::string& name, std::string& description);
    // Why the input devices as last listed may lack some (a sound server
    // that does not answer), for people; empty when they lack nothing.
    std::string waveInDevicesNote();
    // Posts MM_WIM_DEVICES to `target` (from any thread) whenever the input
    // devices changed, so that the owner lists them again with
    // waveInGetNumDevs; null stops it. `target` must outlive the service or
    // be replaced first.
    void waveInNotifyDeviceChanges(MessageWindow* target);

    uint32_t waveOutGetNumDevs();
    MMRESULT waveOutOpen(HWAVEOUT* phwo, int32_t uDeviceID, const WAVEFORMATEX* pwfx, MessageWindow* target,
                         uintptr_t dwInstance, uint32_t fdwOpen);
    MMRESULT waveOutOpen(HWAVEOUT* phwo, int32_t uDeviceID, const WAVEFORMATEX* pwfx, WaveOutCallback dwCallback,
                         uintptr_t dwInstance, uint32_t fdwOpen);
    // What output device n plays on, for people, as waveInDeviceDescription.
    std::string waveOutDeviceDescription(int32_t uDeviceID);
    bool waveOutDeviceIdentity(int32_t uDeviceID, std::string& name, std::string& description);
    MMRESULT waveOutPrepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);
    MMRESULT waveOutWrite(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);   // also from the device's callback
    MMRESULT waveOutReset(HWAVEOUT hwo);
    // What the output plays, for the sound server's mixers (a file's name);
    // an output of the system's ignores it.
    MMRESULT waveOutSetTitle(HWAVEOUT hwo, const std::string& title);
    // Where an open output plays now, for people, when that can change
    // under it (a sound server moves the stream); empty when it cannot tell.
    std::string waveOutPlace(HWAVEOUT hwo);
    MMRESULT waveOutUnprepareHeader(HWAVEOUT hwo, WAVEHDR* pwh, uint32_t cbwh);
    MMRESULT waveOutClose(HWAVEOUT hwo);
    MMRESULT waveOutGetErrorTextA(MMRESULT mmrError, char* pszText, uint32_t cchText);

    uint32_t mixerGetNumDevs();
    MMRESULT mixerGetDevCapsA(uint32_t uMxId, MIXERCAPSA* pmxcaps, uint32_t cbmxcaps);
    MMRESULT mixerOpen(HMIXER* phmx, uint32_t uMxId, MessageWindow* target, uintptr_t dwInstance, uint32_t fdwOpen);
    MMRESULT mixerGetLineInfoA(HMIXER hmx, MIXERLINEA* pmxl, uint32_t fdwInfo);
    MMRESULT mixerGetLineControlsA(HMIXER hmx, MIXERLINECONTROLSA* pmxlc, uint32_t fdwControls);
    MMRESULT mixerGetControlDetailsA(HMIXER hmx, MIXERCONTROLDETAILS* pmxcd, uint32_t fdwDetails);
    MMRESULT mixerClose(HMIXER hmx);

protected:
    // Closes what is still open, whatever the devices answer. The destructor
    // does it; a derived service whose backends use its own members calls
    // it first, from its own destructor.
    void CloseEverything();

private:
    struct Input;
    struct Output;
    struct Mixer;
    Input* FindInput(HWAVEIN hwi);
    Output* FindOutput(HWAVEOUT hwo);
    MMRESULT OpenOutput(HWAVEOUT* phwo, int32_t id, const WAVEFORMATEX* pwfx, std::unique_ptr<Output> d);
    Mixer* FindMixer(HMIXER hmx);

    std::unique_ptr<backend::CaptureBackend> capture_;
    std::unique_ptr<backend::PlaybackBackend> playback_;
    std::unique_ptr<backend::MixerBackend> mixers_;
    std::vector<backend::DeviceInfo> inDevices_, outDevices_;   // as last listed
    std::mutex inputsLock_;   // guards inputs_: the devices' threads look handles up
    std::set<Input*> inputs_;
    std::mutex outputsLock_;   // guards outputs_, for the same reason
    std::set<Output*> outputs_;
    std::set<Mixer*> openMixers_;
};

// Texts of the common result codes; empty for a code that is not one of them.
const char* CommonErrorText(MMRESULT code);

// Copies text into a caller's buffer of cchText characters, NUL-terminated.
MMRESULT CopyErrorText(const char* text, char* pszText, uint32_t cchText);

// The program's service, over the backends picked in wave_backends.cpp.
std::unique_ptr<WaveService> MakeWaveService();

} // namespace korvane
