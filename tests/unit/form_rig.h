#pragma once
// The main window, shown, recording from the scripted wave service, its
// frame-rate clock in the test's hands.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTimer>
#include <QDir>
#include <QImage>
#include <QRect>
#include <QWindow>

#include "shell/form1.h"
#include "shell/live_view.h"
#include "shell/file_controls.h"
#include "shell/file_playback.h"
#include "shell/live_view.h"
#include "shell/notes_line.h"
#include "shell/sound_session.h"
#include "shell/gl_context.h"
#include "support/event_loop.h"
#include "support/scripted_wave.h"

namespace korvane::test {

struct FormRig {
    ScriptedWaveService* wave = nullptr;
    std::unique_ptr<TForm1> form;
    int64_t now = 63900000000000;
    int framesDrawn = 0;

    explicit FormRig(uint32_t devices = 1, std::function<GLRC(GLDC)> createContext = {})
    {
        TForm1::Options options;
        options.createContext = std::move(createContext);
        options.makeService = [this, devices] {
            auto s = std::make_unique<ScriptedWaveService>();
            s->numDevs = devices;
            wave = s.get();
            return s;
        };
        options.clock = [this] { return now; };
        options.frameHook = [this] { ++framesDrawn; };
        form = std::make_unique<TForm1>(options);
        form->show();
        PumpEvents();
    }
};

// The frame-rate text's place in the panel as it shows (device pixels): what
// differs between a frozen frame drawn with the text and one without.
inline QRect FpsTextInPanel(TForm1& f, QSize* panel = nullptr)
{
    if (!PumpUntil([&] { return f.view->glDC->size() == f.mainDisp->size(); }, 20000)) return {};
    if (!f.Frozen()) f.ToggleFreeze();
    auto shot = [&](bool fps) {
        f.fps_Check->setChecked(fps);
        const std::string path = QDir::temp().filePath("korvane-fps-text.png").toStdString();
        const std::string error = f.SaveScreenshotTo(path);
        return error.empty() ? QImage(QString::fromStdString(path)) : QImage();
    };
    shot(true);   // the first frame at a new size: Mesa sizes the buffers as it swaps
    const QImage with = shot(true), without = shot(false);
    f.fps_Check->setChecked(true);
    f.ToggleFreeze();
    if (with.isNull() || with.size() != without.size()) return {};
    if (panel) *panel = with.size();
    QRect text;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) text |= QRect(x, y, 1, 1);
    return text;
}

// At each size, the frame-rate text in the panel whole: not cut at any edge,
// and as tall as in a window of `roomy` size.
inline void ExpectFpsTextWhole(TForm1& f, QSize roomy, std::initializer_list<QSize> sizes)
{
    f.Timer1->stop();
    f.resize(roomy);
    const QRect whole = FpsTextInPanel(f);
    ASSERT_FALSE(whole.isEmpty()) << "no text drawn";
    for (const QSize size : sizes) {
        SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        f.resize(size);
        QSize panel;
        const QRect text = FpsTextInPanel(f, &panel);
        ASSERT_FALSE(text.isEmpty()) << "the text is not in the picture";
        EXPECT_GT(text.top(), 0) << "cut at the top";
        EXPECT_GT(text.left(), 0);
        EXPECT_LT(text.bottom(), panel.height() - 1);
        EXPECT_EQ(text.height(), whole.height()) << "not whole";
    }
}

} // namespace korvane::test
