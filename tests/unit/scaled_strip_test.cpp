// The label strip on a display scaled by two: painted at twice the pixels,
// with every label where it belongs, not squeezed into the top-left quarter.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QTimer>

#include <memory>
#include <string_view>

#include "shell/form1.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"
#include "unit/form_rig.h"

namespace korvane {
namespace {

TEST(ScaledStrip, LabelsSitWhereTheyBelongAtTwiceThePixels)
{
    TForm1::Options options;
    options.makeService = [] { return std::make_unique<test::ScriptedWaveService>(); };
    TForm1 form(options);
    form.show();
    test::PumpEvents();
    ASSERT_DOUBLE_EQ(form.devicePixelRatio(), 2.0);
    const QImage strip = form.PBfrq->pixmap().toImage();
    ASSERT_EQ(strip.width(), form.PBfrq->width() * 2);

    // Each label's text, in grey, starts at its logical position times two.
    const QRgb blue = qRgb(0, 0, 64);
    auto inkNear = [&](int x0, int y0, int w, int h) {
        int ink = 0;
        for (int y = std::max(0, y0); y < std::min(strip.height() - 2, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min(strip.width() - 2, x0 + w); ++x) ink += strip.pixel(x, y) != blue;
        return ink;
    };
    const FreqAxisLayout& layout = form.axisLayout;
    ASSERT_GT(layout.count, 10);
    for (int i = 0; i < layout.count; ++i) {
        const FreqLabel& l = layout.labels[i];
        if (l.x < 0 || 2 * (l.x + 20) >= strip.width() - 2) continue;
        SCOPED_TRACE(l.text.text);
        EXPECT_GT(inkNear(2 * l.x, 2 * l.y, 2 * 10, 2 * 12), 10) << "no text at the label's place";
    }
    // The text is full size: the lower row's labels reach the strip's lower half.
    EXPECT_GT(inkNear(0, strip.height() / 2 + 2, strip.width(), strip.height() / 2 - 6), 100);
}

TEST(ScaledStrip, TheFrameRateTextIsWholeInThePictureAtTwiceThePixels)
{
    test::FormRig rig;
    ASSERT_DOUBLE_EQ(rig.form->devicePixelRatio(), 2.0);
    test::ExpectFpsTextWhole(*rig.form, QSize(1900, 1000), {QSize(960, 540), QSize(640, 360), QSize(512, 300)});
}

} // namespace
} // namespace korvane

// Its own main: the scale factor must be set before the application starts.
int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::string_view(argv[i]) == "--gtest_list_tests";
    ::testing::InitGoogleTest(&argc, argv);
    if (listing) return RUN_ALL_TESTS();   // the build lists the tests without a display
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
