// The save commands: the screenshot of the panel and the sonogram history.
#include "shell/form1.h"

#include <GL/gl.h>

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QWindow>

#include <cmath>

#include "render/level_colour.h"
#include "shell/gl_context.h"
#include "shell/picture_export.h"

namespace korvane {

std::string TForm1::SaveScreenshotTo(const std::string& path)
{
    if (!glRC) return "there is no picture: OpenGL did not start";
    // The panel shows its surface's whole framebuffer (the lower rows of the
    // client-sized viewport): exactly those pixels, in device pixels.
    const qreal dpr = glDC->devicePixelRatio();
    const int w = static_cast<int>(std::lround(glDC->width() * dpr));
    const int h = static_cast<int>(std::lround(glDC->height() * dpr));
    QImage shot;
    BeforeNextSwap(glDC, [&] {
        shot = QImage(w, h, QImage::Format_RGBA8888);
        glReadBuffer(GL_BACK);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, shot.bits());
    });
    // A frame drawn and shown as the loop draws it; read just before its swap.
    stillFrame_.Forget();
    Timer1Timer();
    BeforeNextSwap(glDC, {});
    if (shot.isNull()) return "there is no picture: the display panel is not on screen";
    return SavePicture(shot.mirrored().convertToFormat(QImage::Format_RGB32), path);   // GL rows run bottom up
}

std::string TForm1::SaveSonogramTo(const std::string& path)
{
    QImage image(kBins, kSonoRows, QImage::Format_RGB32);
    for (int row = 0; row < kSonoRows; ++row) {
        for (int b = 1; b <= kBins; ++b) {
            const Rgb c = LevelColourBytes(analysis->sonoHistory[row][b]);
            image.setPixel(b - 1, row, qRgb(c.r, c.g, c.b));
        }
    }
    return SavePicture(image, path);
}

namespace {

std::string AskSavePath(QWidget* parent, const QString& title)
{
    QFileDialog dialog(parent, title, QString(), PictureDialogFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(DefaultPictureExtension());
    dialog.selectFile("FFT_shot000.bmp");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

void Report(QWidget* parent, const std::string& path, const std::string& error)
{
    if (error.empty()) return;
    QMessageBox::warning(parent, QGuiApplication::applicationDisplayName(),
                         QString("Could not save %1: %2").arg(QString::fromStdString(path), QString::fromStdString(error)));
}

} // namespace

void TForm1::SaveScreenshot1Click()
{
    const std::string path = AskSavePath(this, "Save Screenshot");
    if (!path.empty()) Report(this, path, SaveScreenshotTo(path));
}

void TForm1::SaveSonogram1Click()
{
    const std::string path = AskSavePath(this, "Save Sonogram");
    if (!path.empty()) Report(this, path, SaveSonogramTo(path));
}

} // namespace korvane
