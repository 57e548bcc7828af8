// The view the window remembers, as the video reads it: what the file says
// over a fresh start's view, values out of range passed over, and the file
// read, never written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/file_text.h"
#include "video/saved_view.h"

namespace korvane {
namespace {

namespace fs = std::filesystem;

using test::Slurp;

TEST(SavedView, TheWindowsSettingsOverAFreshStartAndTheFileUntouched)
{
    const fs::path dir = fs::temp_directory_path() / ("saved-view-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "korvane.ini";
    const std::string text =
        "[korvane]\nversion=1\n"
        "[checks]\nsono_check=false\ndB_check=true\nboostHi_check=false\n"
        "[view]\nscale=7\n"
        "[camera]\nzoom=1.5\nyaw=30\npanX=5000\npanY=0.25\n";
    std::ofstream(file) << text;
    const auto written = fs::last_write_time(file);

    VideoView view;
    std::string why;
    ASSERT_TRUE(ReadSavedView(file, view, why)) << why;
    EXPECT_FALSE(view.switches.sono);
    EXPECT_TRUE(view.switches.dB);
    EXPECT_FALSE(view.switches.boostHi);
    EXPECT_TRUE(view.switches.col) << "not in the file: as at a fresh start";
    EXPECT_EQ(view.timeScale, 7);
    EXPECT_EQ(view.camera.viewZoom, 1.5f);
    EXPECT_EQ(view.camera.viewYaw, 30.0f);
    EXPECT_EQ(view.camera.viewPanX, 0.0f) << "out of range: passed over";
    EXPECT_EQ(view.camera.viewPanY, 0.25f);
    EXPECT_EQ(Slurp(file), text);
    EXPECT_EQ(fs::last_write_time(file), written);

    // Not the window's, or not there: said, and the view left alone.
    std::ofstream(dir / "other.ini") << "[korvane]\nversion=9\n[view]\nscale=9\n";
    VideoView fresh;
    EXPECT_FALSE(ReadSavedView(dir / "other.ini", fresh, why));
    EXPECT_EQ(why, (dir / "other.ini").string() + " is not a Korvane settings file");
    EXPECT_EQ(fresh.timeScale, VideoView{}.timeScale);
    EXPECT_FALSE(ReadSavedView(dir / "none.ini", fresh, why));
    EXPECT_EQ(why, "there are no saved settings in " + (dir / "none.ini").string());
    fs::remove_all(dir);
}

} // namespace
} // namespace korvane
