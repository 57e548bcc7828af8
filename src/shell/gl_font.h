#pragma once
// The glyphs of the GL picture's text: 256 display lists, one per
// Windows-1252 character code, each drawing its glyph with glBitmap and
// moving the raster position on by the glyph's advance (render/gl_text.h
// draws with them). Main thread, with the context current.
#include <cstdint>

namespace korvane {

// Builds the lists from `face` (bold, 11-pixel characters, `scale` times as
// large on a scaled screen) and puts the first list name into `base`.
void BuildFontLists(uint32_t& base, const char* face, double scale = 1);
// The picture's own font, as the window's view and the video draw it: the
// first list name.
uint32_t PictureFontLists(double scale);

// The Unicode character of a Windows-1252 code.
char16_t Cp1252ToUnicode(uint8_t code);

} // namespace korvane
