#pragma once
// Drawing texts with the glyph lists that BuildFontLists made: set the
// colour, BeginText, PrintText, EndText, once per text. Main thread, with
// the GL context current.
#include <cstdint>
#include <string_view>

namespace korvane {

// Saves every attribute and turns off lighting, texturing and blending; depth
// testing stays, so nearer geometry hides the text.
void BeginText();
// Draws `text` (Windows-1252 bytes) from (x, y) in the current modelview frame.
void PrintText(uint32_t base, std::string_view text, float x, float y);
// Restores what BeginText saved.
void EndText();

} // namespace korvane
