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

// Many labels among other drawing (the bars' frequencies): the state is set
// once for them all, saving only what it changes, the enables and the list
// base, rather than every attribute a label. Texturing is off meanwhile,
// which changes nothing where no texture is bound.
class LabelRun {
public:
    explicit LabelRun(uint32_t base) : base_(base) {}
    ~LabelRun();
    LabelRun(const LabelRun&) = delete;
    LabelRun& operator=(const LabelRun&) = delete;
    // Draws `text` from (x, y), as PrintText does.
    void Print(std::string_view text, float x, float y);

private:
    uint32_t base_;
    bool begun_ = false;
};

} // namespace korvane
