// The mixer side on the scripted wave service: the line records, the walk's
// failures and the change notifications.
#include <gtest/gtest.h>

#include <tuple>

#include "audio/audio.h"
#include "support/audio_rig.h"
#include "support/event_loop.h"

namespace korvane {
namespace {

using test::AudioRig;
using Mixer = test::ScriptedWaveService::Mixer;
using Line = test::ScriptedWaveService::Line;
using Control = test::ScriptedWaveService::Control;

constexpr uint32_t kVolume = MIXERCONTROL_CONTROLTYPE_VOLUME;
constexpr uint32_t kMute = MIXERCONTROL_CONTROLTYPE_MUTE;
constexpr uint32_t kMeter = MIXERCONTROL_CONTROLTYPE_PEAKMETER;

// One destination (the speakers) with two sources.
Mixer Speakers()
{
    Line wave{"Wave", 0, 1, {{kVolume, 3, {300}}}, {}};                         // mono volume, no mute
    Line line{"Line In", 0, 2,
              {{kMute, 4, {0}}, {kMute, 5, {1}},                                  // the second mute is ignored
               {kMeter, 6, {7, 8}}, {kVolume, 7, {1, 2}, false}, {0x12345678, 8, {1}}},   // unreadable, unknown
              {}};
    Line speakers{"Speakers", MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, 2,
                  {{kVolume, 1, {100, 200}}, {kMute, 2, {1}}}, {wave, line}};
    return Mixer{"Scripted mixer", {speakers}};
}

std::vector<const TMixDetails*> Records(const TAudio& a)
{
    std::vector<const TMixDetails*> out;
    for (const TMixDetails* r = a.MixerSettings->Details.get(); r; r = r->Next.get()) out.push_back(r);
    return out;
}

TEST(Mixer, OneRecordPerLineWithItsControls)
{
    AudioRig rig(1, 1, {Speakers()});
    EXPECT_TRUE(rig.audio->MixerAvailable);
    const auto r = Records(*rig.audio);
    ASSERT_EQ(r.size(), 4u);
    // Destination, Source, Name, VolumeID, MuteID, MeterID, left, right, meter channels, Flags,
    // Muted, UniformVolume, OnSpeakers, HasControls
    using Row = std::tuple<int, int, std::string, uint32_t, uint32_t, uint32_t, int, int, int, int, bool, bool, bool, bool>;
    auto row = [](const TMixDetails* d) {
        return Row{d->Destination, d->Source, d->Name, d->VolumeID, d->MuteID, d->MeterID, d->VolumeLeft, d->VolumeRight,
                   d->MeterChannels, d->Flags, d->Muted, d->UniformVolume, d->OnSpeakers, d->HasControls};
    };
    EXPECT_EQ(row(r[0]), (Row{0xFFFF, 0xFFFF, "Scripted mixer", 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, false, false, false, false}));
    EXPECT_EQ(row(r[1]), (Row{0, 0, "Speakers", 1, 2, 0xFFFF, 100, 200, 0, 0x00, true, false, true, true}));
    EXPECT_EQ(row(r[2]), (Row{0, 1, "Wave", 3, 0xFFFF, 0xFFFF, 300, 0, 0, 0xC0, false, true, true, true}));
    EXPECT_EQ(row(r[3]), (Row{0, 2, "Line In", 0xFFFF, 4, 6, 0, 0, 2, 0x00, false, false, true, true}));
}

TEST(Mixer, FailuresShortenTheList)
{
    struct Case {
        const char* call;
        int nth;
        size_t records;
        bool available;
    };
    const Case cases[] = {
        {"mixer open", 1, 0, false},
        {"mixer line", 1, 1, false},      // the destination: only the mixer's own record
        {"mixer line", 3, 3, false},      // the second source: the walk stops
        {"mixer controls", 2, 4, true},   // Wave keeps its record, without controls
        {"mixer details", 1, 4, true},    // the speakers' volume is passed over
    };
    for (const Case& c : cases) {
        auto service = std::make_unique<test::ScriptedWaveService>();
        service->mixers = {Speakers()};
        service->Fail(c.call, MMSYSERR_ERROR, c.nth);
        TAudio audio(nullptr, std::move(service));
        EXPECT_EQ(Records(audio).size(), c.records) << c.call << " " << c.nth;
        EXPECT_EQ(audio.MixerAvailable, c.available) << c.call << " " << c.nth;
        EXPECT_EQ(audio.LastError, "") << "the mixer sets no LastError";
    }
    AudioRig rig(1, 1, {Speakers()});
    rig.wave->Fail("mixer controls", MMSYSERR_ERROR, 2);
    rig.audio->SetMixerDeviceID(1);   // no such mixer
    rig.audio->SetMixerDeviceID(0);
    const auto r = Records(*rig.audio);
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[2]->Flags, 0x80);
    EXPECT_FALSE(r[2]->HasControls);
    EXPECT_EQ(r[2]->VolumeID, 0xFFFFu);
    // A mixer without destinations is open, with its own record, and not available.
    AudioRig empty(1, 1, {Mixer{"Empty", {}}});
    EXPECT_FALSE(empty.audio->MixerAvailable);
    EXPECT_EQ(Records(*empty.audio).size(), 1u);
    EXPECT_TRUE(empty.wave->MixerOpen());
}

TEST(Mixer, ChangingTheDeviceClosesTheOldMixer)
{
    Mixer second{"Second", {Line{"Recording", MIXERLINE_COMPONENTTYPE_DST_WAVEIN, 2, {}, {}}}};
    AudioRig rig(1, 1, {Speakers(), second});
    rig.audio->SetMixerDeviceID(1);
    EXPECT_EQ(rig.wave->Count("mixer close"), 1);
    const auto r = Records(*rig.audio);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0]->Name, "Second");
    EXPECT_FALSE(r[1]->OnSpeakers);
    EXPECT_TRUE(rig.audio->MixerAvailable);
    rig.audio->SetMixerDeviceID(1);
    EXPECT_EQ(rig.wave->Count("mixer open"), 2) << "the same number opens nothing";
}

TEST(Mixer, NotificationsReachTheHandlerWithTheLinesRecord)
{
    AudioRig rig(1, 1, {Speakers()});
    std::vector<std::pair<int, int>> calls;
    rig.wave->ChangeControl(4);   // no handler yet: dropped
    test::PumpEvents();
    rig.audio->OnMixerChange = [&](TMixerSettings* sender, uint16_t d, uint16_t s) {
        EXPECT_EQ(sender, rig.audio->MixerSettings);
        calls.push_back({d, s});
    };
    const auto handle = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(rig.audio->MixerSettings->MixerHandle));
    rig.wave->ChangeControl(99);   // nobody's
    test::PumpEvents();
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{handle, 99}}));
    calls.clear();
    rig.wave->ChangeControl(4);   // Line In's mute
    test::PumpEvents();
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{handle, 4}, {0, 2}}));
    calls.clear();
    rig.wave->ChangeControl(6);   // a meter is not matched
    rig.audio->MixerSettings->MixerWindow->post(MM_WOM_DONE, 0, 4);   // nor another message
    test::PumpEvents();
    EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{handle, 6}}));
}

} // namespace
} // namespace korvane
