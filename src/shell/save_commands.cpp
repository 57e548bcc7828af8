/*
 * Gives the save commands their dialog, failure box and sonogram picture; results pass straight
 * on: AskPicturePath yields a path or empty, SaveSonogram yields SavePicture's error text, and
 * ReportSaveError shows only non-empty errors.
 */
#include "shell/save_commands.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QImage>
#include <QMessageBox>

#include "analysis/analysis_state.h"
#include "render/level_colour.h"
#include "shell/picture_export.h"

namespace korvane {

std::string AskPicturePath(QWidget* parent, const QString& title)
{
    QFileDialog dialog(parent, title, QString(), PictureDialogFilter());
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(DefaultPictureExtension());
    dialog.selectFile("FFT_shot000.bmp");
    // Cancelled, or no file chosen: the empty string tells the caller there is nothing to save.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front().toStdString();
}

void ReportSaveError(QWidget* parent, const std::string& path, const std::string& error)
{
    // Empty means the save worked, so any result can be passed here unchecked.
    if (error.empty()) return;
    QMessageBox::warning(parent, QGuiApplication::applicationDisplayName(),
                         QString("Could not save %1: %2").arg(QString::fromStdString(path), QString::fromStdString(error)));
}

std::string SaveSonogram(const AnalysisState& analysis, const std::string& path)
{
    QImage image(kBins, kSonoRows, QImage::Format_RGB32);
    for (int row = 0; row < kSonoRows; ++row) {
        // Bins run from 1 to kBins, so bin 1 fills pixel column 0 and bin 0 is never drawn.
        for (int b = 1; b <= kBins; ++b) {
            const Rgb c = LevelColourBytes(analysis.sonoHistory[row][b]);
            image.setPixel(b - 1, row, qRgb(c.r, c.g, c.b));
        }
    }
    return SavePicture(image, path);
}

} // namespace korvane
