#pragma once
// The offline sonogram as a picture: a column per SonogramColumns column,
// one row per bin with bin 192 at the top, coloured as the live waterfall
// colours it, and the frequency strip's labels down the left margin. The
// plot takes the right-hand columns, with equal margins above and below.
// Drawing text needs a QGuiApplication.
#include <QImage>

#include <cstdint>

#include "sonogram_columns.h"

namespace korvane {

inline constexpr int kPictureLeftMargin = 44;
inline constexpr int kPictureTopMargin = 6;   // and the same below

QImage SonogramPicture(const SonogramColumns& columns, int32_t timeScale);

} // namespace korvane
