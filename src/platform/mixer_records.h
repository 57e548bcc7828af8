/*
 * Holds the mixer side's message number, error codes, query flags, line and control types, and the
 * fixed-layout records that are filled in and passed by pointer. Records made only of 16- and
 * 32-bit fields and char arrays have their sizes checked at compile time. Those holding a
 * uintptr_t or a pointer change size with the build's pointer width, so they carry no size check.
 */
#pragma once
// The records, flags and constants of the mixer side of the wave service.
// Identifiers and field names are those the audio component is written
// against; pointer fields are native, so cbStruct is each record's sizeof.
#include <cstdint>

namespace korvane {

inline constexpr uint32_t MM_MIXM_CONTROL_CHANGE = 977;

inline constexpr uint32_t MIXERR_INVALLINE = 1024;
inline constexpr uint32_t MIXERR_INVALCONTROL = 1025;

// Several flags are 0, so choosing one means comparing the whole flags value, since a bit test
// against 0 is always false.
inline constexpr uint32_t MIXER_GETLINEINFOF_DESTINATION = 0;
inline constexpr uint32_t MIXER_GETLINEINFOF_SOURCE = 1;
inline constexpr uint32_t MIXER_GETLINECONTROLSF_ALL = 0;
inline constexpr uint32_t MIXER_GETCONTROLDETAILSF_VALUE = 0;

inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_SPEAKERS = 4;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_DST_WAVEIN = 7;
inline constexpr uint32_t MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED = 0x1000;

inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_PEAKMETER = 0x10020001;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_MUTE = 0x20010002;
inline constexpr uint32_t MIXERCONTROL_CONTROLTYPE_VOLUME = 0x50030001;
inline constexpr uint32_t MIXERCONTROL_CONTROLF_UNIFORM = 0x1;

// Lengths in chars of the fixed name arrays below; a name that fills its array leaves no room for
// a terminating zero.
inline constexpr int MIXER_SHORT_NAME_CHARS = 16;
inline constexpr int MIXER_LONG_NAME_CHARS = 64;
inline constexpr int MAXPNAMELEN = 32;

struct MIXERCAPSA {
    uint16_t wMid;
    uint16_t wPid;
    uint32_t vDriverVersion;
    char szPname[MAXPNAMELEN];
    uint32_t fdwSupport;
    uint32_t cDestinations;
};
// 2+2+4+32+4+4 bytes with no padding, so any change to a field's type or order fails here.
static_assert(sizeof(MIXERCAPSA) == 48);

// On a 64-bit build, dwUser starts at offset 24, after 4 padding bytes that follow the five 32-bit
// fields.
struct MIXERLINEA {
    uint32_t cbStruct;
    uint32_t dwDestination;
    uint32_t dwSource;
    uint32_t dwLineID;
    uint32_t fdwLine;
    uintptr_t dwUser;
    uint32_t dwComponentType;
    uint32_t cChannels;
    uint32_t cConnections;
    uint32_t cControls;
    char szShortName[MIXER_SHORT_NAME_CHARS];
    char szName[MIXER_LONG_NAME_CHARS];
    struct {
        uint32_t dwType;
        uint32_t dwDeviceID;
        uint16_t wMid;
        uint16_t wPid;
        uint32_t vDriverVersion;
        char szPname[MAXPNAMELEN];
    } Target;
};

struct MIXERCONTROLA {
    uint32_t cbStruct;
    uint32_t dwControlID;
    uint32_t dwControlType;
    uint32_t fdwControl;
    uint32_t cMultipleItems;
    char szShortName[MIXER_SHORT_NAME_CHARS];
    char szName[MIXER_LONG_NAME_CHARS];
    struct {
        uint32_t dwMinimum;
        uint32_t dwMaximum;
        uint32_t dwReserved[4];
    } Bounds;
    struct {
        uint32_t cSteps;
        uint32_t dwReserved[5];
    } Metrics;
};
// 20 bytes of counts and ids, 16+64 of names, 24 of Bounds and 24 of Metrics make 148.
static_assert(sizeof(MIXERCONTROLA) == 148);

struct MIXERLINECONTROLSA {
    uint32_t cbStruct;
    uint32_t dwLineID;
    uint32_t dwControlID;   // or dwControlType, for requests by one of them
    uint32_t cControls;
    uint32_t cbmxctrl;      // sizeof(MIXERCONTROLA)
    MIXERCONTROLA* pamxctrl;
};

struct MIXERCONTROLDETAILS {
    uint32_t cbStruct;
    uint32_t dwControlID;
    uint32_t cChannels;
    uint32_t cMultipleItems;
    uint32_t cbDetails;     // 4: one 32-bit value per channel
    void* paDetails;
};

} // namespace korvane
