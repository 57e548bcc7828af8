#pragma once
// Bitmap text in the GL picture: 256 display lists, one per Windows-1252
// character code, each drawing its glyph with glBitmap and moving the raster
// position on by the glyph's advance. Main thread, with the context current.
#include <cstdint>
#include <string_view>

namespace korvane {

// Builds the lists from `face` (bold, 11-pixel characters) and puts the first
// list name into `base`.
void BuildFontLists(uint32_t& base, const char* face);

// Saves every attribute and turns off lighting, texturing and blending.
void BeginText();
// Draws `text` (Windows-1252 bytes) from (x, y) in the current modelview frame.
void PrintText(uint32_t base, std::string_view text, float x, float y);
// Restores what BeginText saved.
void EndText();

// The Unicode character of a Windows-1252 code.
char16_t Cp1252ToUnicode(uint8_t code);

} // namespace korvane
