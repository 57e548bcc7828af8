#pragma once
// Saving a picture. One table of the formats offered feeds the save dialog's
// filter, its default extension and the writer, so a name always gets the
// format it says. The file appears whole or not at all.
#include <QString>

#include <string>
#include <vector>

class QImage;

namespace korvane {

struct PictureFormat {
    const char* extension;   // lower case, without the dot
    const char* format;      // the image writer's name for it
    const char* filterName;  // as the save dialog lists it
};

// The formats the save commands offer, those of them the image writer has;
// the first is the default for a name without an extension.
const std::vector<PictureFormat>& PictureFormats();

// "BMP (*.bmp);;PNG (*.png);;..." for the save dialog.
QString PictureDialogFilter();
QString DefaultPictureExtension();

// Writes `image` to `path` in the format its extension names, adding the
// default extension to a name without one. Written to a temporary file in the
// same folder and renamed into place once complete, so a failure leaves no
// file behind. Empty on success, else why not.
std::string SavePicture(const QImage& image, const std::string& path);

} // namespace korvane
