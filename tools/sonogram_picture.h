#pragma once
// The offline sonogram as a picture: a column per SonogramColumns column,
// one row per bin with bin 192 at the top, coloured as the live waterfall
// colours it, and the frequency strip's labels down the left margin. The
// plot takes the right-hand columns, with equal margins above and below.
// Made a row at a time for the encoder, so that a long file's picture is
// never held whole; only the margin with its labels is drawn beforehand.
// Drawing text needs a QGuiApplication.
#include <QImage>

#include <array>
#include <cstdint>

#include "render/level_colour.h"
#include "sonogram_columns.h"

namespace korvane {

inline constexpr int kPictureLeftMargin = 44;
inline constexpr int kPictureTopMargin = 6;   // and the same below

class SonogramPicture {
public:
    // Keeps a reference to columns, which must outlive it.
    SonogramPicture(const SonogramColumns& columns, int32_t timeScale);

    int Width() const { return kPictureLeftMargin + static_cast<int>(columns_.Count()); }
    int Height() const { return kBins + 2 * kPictureTopMargin; }
    // Row y (0 at the top) as Width() pixels of R, G, B bytes.
    void Row(int y, uint8_t* rgb) const;

private:
    const SonogramColumns& columns_;
    QImage margin_;               // the label strip, Format_RGB32
    std::array<Rgb, 257> ramp_;   // the ramp's colour of each level; every level from 256 up looks alike
};

} // namespace korvane
