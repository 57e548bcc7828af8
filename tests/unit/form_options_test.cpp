// What the window remembers, freezing the picture, and the frame cap.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QScrollBar>
#include <QTimer>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "audio/audio.h"
#include "support/scripted_wave.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// A window on the scripted service that remembers its settings in `file`.
std::unique_ptr<TForm1> Remembering(const fs::path& file, uint32_t devices = 3)
{
    TForm1::Options options;
    options.makeService = [devices] {
        auto s = std::make_unique<test::ScriptedWaveService>();
        s->numDevs = devices;
        return s;
    };
    options.settingsFile = QString::fromStdString(file.string());
    auto form = std::make_unique<TForm1>(options);
    form->show();
    test::PumpEvents();
    return form;
}

fs::path Fresh(const char* name)
{
    const fs::path dir = fs::temp_directory_path() / ("korvane-settings-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::remove(dir / name);
    return dir / name;
}

TEST(Settings, WhatTheWindowShowsComesBackNextTime)
{
    const fs::path file = Fresh("round-trip.ini");
    {
        auto f = Remembering(file);
        f->ScrollBar1->setValue(7);
        f->sono_check->setChecked(false);
        f->dB_check->setChecked(true);
        f->camera.viewYaw = 30;
        f->camera.viewPanX = 0.25f;
        ASSERT_TRUE(f->SelectDevice("2"));
        f->close();
    }
    auto f = Remembering(file);
    EXPECT_EQ(f->ScrollBar1->value(), 7);
    EXPECT_EQ(f->analysis->window.timeScale, 7);
    EXPECT_FALSE(f->sono_check->isChecked());
    EXPECT_TRUE(f->dB_check->isChecked());
    EXPECT_FLOAT_EQ(f->camera.viewYaw, 30);
    EXPECT_FLOAT_EQ(f->camera.viewPanX, 0.25f);
    EXPECT_EQ(f->devCombo->currentIndex(), 2);
    EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen);
}

TEST(Settings, AFileNotOursOrADeviceThatIsGoneLeavesTheDefaults)
{
    struct Case {
        const char* name;
        std::string content;
    };
    const Case cases[] = {
        {"garbage", std::string("\x01\xff\xfe[[[\n=\n\x00\x7f", 12)},
        {"foreign", "[General]\nfoo=bar\n[view]\nscale=9\n"},
        {"out of range", "[korvane]\nversion=1\n[view]\nscale=99\n[camera]\nyaw=nan\nzoom=1e30\n"},
        {"device gone", "[korvane]\nversion=1\n[audio]\ndevice=scripted device 7\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = Fresh("odd.ini");
        std::ofstream(file, std::ios::binary) << c.content;
        auto f = Remembering(file);
        EXPECT_EQ(f->ScrollBar1->value(), 3) << "the starting time scale";
        EXPECT_EQ(f->camera.viewYaw, 0);
        EXPECT_EQ(f->camera.viewZoom, 0);
        EXPECT_EQ(f->devCombo->currentIndex(), 0);
        EXPECT_TRUE(f->Audio1->Recorder->DeviceOpen) << "still recording from #0";
    }
}

TEST(Freeze, TheCameraMovesTheAnalysisHoldsAndResumesWithTheNewestSound)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    auto feed = [&](uint8_t left) {
        std::vector<uint8_t> block(768);
        for (size_t i = 0; i < block.size(); i += 2) {
            block[i] = static_cast<uint8_t>(128 + (i % 16 < 8 ? left : -left));   // a tone on the left
            block[i + 1] = 128;
        }
        rig.wave->script.push_back({block});
        ASSERT_TRUE(rig.wave->ReturnNext());
    };
    for (int i = 0; i < 4; ++i) feed(100);
    f.Timer1Timer();
    f.ToggleFreeze();
    ASSERT_TRUE(f.Frozen());
    std::vector<uint16_t> held(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow);
    std::vector<uint16_t> history(f.analysis->sonoHistory[0], f.analysis->sonoHistory[0] + kBinRow * kSonoRows);
    for (int i = 0; i < 4; ++i) feed(0);   // silence arrives meanwhile
    const float spin = f.spinAngle;
    f.camera.viewYaw = 45;
    for (int frame = 0; frame < 5; ++frame) f.Timer1Timer();
    EXPECT_GT(f.spinAngle, spin) << "frames keep coming";
    EXPECT_EQ(std::vector<uint16_t>(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow), held) << "the bars held";
    EXPECT_EQ(std::vector<uint16_t>(f.analysis->sonoHistory[0], f.analysis->sonoHistory[0] + kBinRow * kSonoRows),
              history)
        << "the waterfall held";
    f.ToggleFreeze();
    f.Timer1Timer();
    EXPECT_NE(std::vector<uint16_t>(f.analysis->specNow[0], f.analysis->specNow[0] + kBinRow), held)
        << "live again with the silence that came meanwhile";
}

TEST(FrameCap, AtMostNFramesASecondAndBackToEveryTick)
{
    test::FormRig rig;
    TForm1& f = *rig.form;
    EXPECT_EQ(f.Timer1->interval(), 9);
    f.SetMaxFps(30);
    EXPECT_EQ(f.Timer1->interval(), 34);
    f.ScrollBar1->setValue(5);
    EXPECT_EQ(f.Timer1->interval(), 34) << "a change of scale keeps the cap";
    f.SetMaxFps(500);
    EXPECT_EQ(f.Timer1->interval(), 9) << "never faster than the blocks come";
    f.SetMaxFps(0);
    EXPECT_EQ(f.Timer1->interval(), 9);
}

} // namespace
} // namespace korvane
