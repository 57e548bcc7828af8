#include "shell/picture_export.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>

namespace korvane {
namespace {

// BMP first: the save dialog has always proposed "FFT_shot000.bmp".
constexpr PictureFormat kOffered[] = {
    {"bmp", "bmp", "BMP"},
    {"png", "png", "PNG"},
    {"jpg", "jpeg", "JPEG"},
    {"jpeg", "jpeg", "JPEG"},
};

const PictureFormat* FormatFor(const QString& extension)
{
    const auto& formats = PictureFormats();
    const auto it = std::ranges::find_if(formats, [&](const PictureFormat& f) {
        return extension.compare(QLatin1String(f.extension), Qt::CaseInsensitive) == 0;
    });
    return it == formats.end() ? nullptr : &*it;
}

QString ExtensionList()
{
    QStringList names;
    for (const PictureFormat& f : PictureFormats()) names << QStringLiteral(".") + f.extension;
    return names.join(", ");
}

} // namespace

const std::vector<PictureFormat>& PictureFormats()
{
    // JPEG comes from a plugin; offer only what this installation can write.
    static const std::vector<PictureFormat> formats = [] {
        const QList<QByteArray> writable = QImageWriter::supportedImageFormats();
        std::vector<PictureFormat> out;
        for (const PictureFormat& f : kOffered)
            if (writable.contains(QByteArray(f.format))) out.push_back(f);
        return out;
    }();
    return formats;
}

QString PictureDialogFilter()
{
    // One entry per format, with all of its extensions: "JPEG (*.jpg *.jpeg)".
    QStringList entries, names;
    QList<QStringList> patterns;
    for (const PictureFormat& f : PictureFormats()) {
        const qsizetype at = names.indexOf(QLatin1String(f.filterName));
        if (at < 0) {
            names << QLatin1String(f.filterName);
            patterns << QStringList{QStringLiteral("*.") + f.extension};
        } else {
            patterns[at] << QStringLiteral("*.") + f.extension;
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i) entries << names[i] + " (" + patterns[i].join(' ') + ")";
    return entries.join(";;");
}

QString DefaultPictureExtension()
{
    return QLatin1String(PictureFormats().front().extension);
}

std::string SavePicture(const QImage& image, const std::string& path)
{
    QString name = QString::fromStdString(path);
    const QFileInfo info(name);
    if (!info.fileName().contains('.')) name += "." + DefaultPictureExtension();
    const PictureFormat* format = FormatFor(QFileInfo(name).suffix());
    if (!format)
        return QString("pictures are saved as %1; \"%2\" is none of these").arg(ExtensionList(), info.fileName()).toStdString();

    // Encoded first, so that a failure below is the file's, with the system's reason.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format->format);
    if (!writer.write(image)) return writer.errorString().toStdString();

    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString().toStdString();
    // A full disk first shows as a short write; the next one then fails with the reason.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            const QString why = file.errorString();
            file.cancelWriting();
            return why.toStdString();
        }
        done += n;
    }
    if (!file.commit()) return file.errorString().toStdString();
    return {};
}

} // namespace korvane
