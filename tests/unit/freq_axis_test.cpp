/*
 * Tests for the frequency axis: where each spectrum bin sits in x, which frequency a bin stands
 * for at a time scale T, and how that frequency is written as a label, a strip of labels or a note
 * name. FillBinX fills a table that must agree bin by bin with BinToX. LayoutFreqLabels uses that
 * table and takes its label text from HzLabel, so those two are checked against each other. Each
 * text check runs with both '.' and ',' as the decimal separator.
 */
#include <gtest/gtest.h>

#include <string>

#include "analysis/freq_axis.h"

namespace korvane {
namespace {

TEST(FreqAxis, BinPositions)
{
    const struct { int bin, x; } cases[] = {
        {0, -50}, {1, 0}, {2, 35}, {3, 62}, {10, 169}, {96, 427}, {191, 510}, {192, 510},
    };
    // The monotonic loop below reads binX[kBins], so the table needs at least kBins + 1 entries.
    int32_t binX[kBinRow];
    FillBinX(binX);
    for (const auto& c : cases) {
        EXPECT_EQ(BinToX(c.bin), c.x) << "bin " << c.bin;
        EXPECT_EQ(binX[c.bin], c.x) << "bin " << c.bin;
    }
    // Bin 0 is left out of this check. Equal neighbours pass, as bins 191 and 192 both sit at 510.
    for (int b = 1; b < kBins; ++b) EXPECT_LE(binX[b], binX[b + 1]);
}

TEST(FreqAxis, BinFrequencies)
{
    EXPECT_EQ(BinToHz(192, 1), 22050.0f);
    // Bin 1 at scale 3 is 229.6875 / 6 ≈ 38.28 Hz. The exact long double quotient is rounded to
    // float before comparing, and the label strip shows it as "38".
    EXPECT_EQ(BinToHz(1, 3), static_cast<float>(229.6875L / 6));
    // The 1000 Hz boundary falls between bins 26 and 27 at scale 3. The label tests below show the
    // switch there from "995" to "1k".
    EXPECT_LT(BinToHz(26, 3), 1000.0f);
    EXPECT_GT(BinToHz(27, 3), 1000.0f);
    EXPECT_LT(BinToHz(148, 17), 1000.0f);
    // 384 div 31 = 12 slots a block: each spans 32 samples, as at scale 32.
    for (int b : {1, 64, 128, 192}) EXPECT_EQ(BinToHz(b, 31), BinToHz(b, 32)) << b;
}

TEST(FreqAxis, LabelEdgeCases)
{
    // Worked example: bin 1 at scale 1 is about 114.8 Hz, so bin 10 is about 1148 Hz, written
    // "1.1k". Bin 192 at scale 3 is 22050 / 3 = 7350 Hz, written "7.4k".
    const struct { int bin, T; const char* text; } cases[] = {
        {26, 3, "995"}, {27, 3, "1k"}, {148, 17, "974"}, {10, 1, "1.1k"},
        {192, 3, "7.4k"}, {192, 1, "22k"}, {0, 3, "0"}, {1, 3, "38"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(HzLabel(c.bin, c.T, '.').text, c.text) << "bin " << c.bin << " T " << c.T;
    // Only the decimal mark changes with the separator; the "k" suffix stays.
    EXPECT_STREQ(HzLabel(10, 1, ',').text, "1,1k");
}

// The strip's labels: bin, left edge, top, and the text at time scales 1, 3, 32.
struct Row {
    int bin, x, y;
    const char *t1, *t3, *t32;
};
// The bins, x and y are expected to be the same at every tested scale; only the text columns
// differ. The tops alternate between 12 and 0 from one label to the next.
const Row kStrip[] = {
    {0, -33, 12, "0", "0", "0"},            {1, 9, 0, "115", "38", "4"},
    {2, 40, 12, "230", "77", "7"},          {3, 65, 0, "345", "115", "11"},
    {4, 85, 12, "459", "153", "14"},        {5, 103, 0, "574", "191", "18"},
    {6, 119, 12, "689", "230", "22"},       {7, 132, 0, "804", "268", "25"},
    {9, 156, 12, "1k", "345", "32"},        {10, 166, 0, "1.1k", "383", "36"},
    {13, 193, 12, "1.5k", "498", "47"},     {14, 200, 0, "1.6k", "536", "50"},
    {18, 227, 12, "2.1k", "689", "65"},     {19, 233, 0, "2.2k", "727", "68"},
    {24, 258, 12, "2.8k", "919", "86"},     {25, 263, 0, "2.9k", "957", "90"},
    {31, 287, 12, "3.6k", "1.2k", "111"},   {33, 294, 0, "3.8k", "1.3k", "118"},
    {40, 316, 12, "4.6k", "1.5k", "144"},   {43, 324, 0, "4.9k", "1.6k", "154"},
    {52, 347, 12, "6k", "2k", "187"},       {55, 353, 0, "6.3k", "2.1k", "197"},
    {67, 376, 12, "7.7k", "2.6k", "240"},   {70, 382, 0, "8k", "2.7k", "251"},
    {86, 406, 12, "9.9k", "3.3k", "309"},   {90, 411, 0, "10.3k", "3.4k", "323"},
    {110, 435, 12, "12.6k", "4.2k", "395"}, {115, 440, 0, "13.2k", "4.4k", "413"},
    {140, 464, 12, "16.1k", "5.4k", "502"}, {146, 469, 0, "16.8k", "5.6k", "524"},
    {178, 493, 12, "20.4k", "6.8k", "639"}, {185, 498, 0, "21.2k", "7.1k", "664"},
};

// Takes text by value, so the caller's string is left as it was.
std::string WithSeparator(std::string text, char sep)
{
    for (char& ch : text)
        if (ch == '.') ch = sep;
    return text;
}

TEST(FreqAxis, LabelStripLayout)
{
    int32_t binX[kBinRow];
    FillBinX(binX);
    // Scale 17 has no column in kStrip, so there the text is checked only against HzLabel.
    for (int T : {1, 3, 17, 32}) {
        for (char sep : {'.', ','}) {
            SCOPED_TRACE("T " + std::to_string(T) + " separator " + sep);
            FreqAxisLayout layout;
            LayoutFreqLabels(binX, T, sep, layout);
            // ASSERT stops this scale at once on a count mismatch, so the loop never indexes past
            // kStrip.
            ASSERT_EQ(layout.count, static_cast<int>(std::size(kStrip)));
            for (int i = 0; i < layout.count; ++i) {
                const FreqLabel& got = layout.labels[i];
                const Row& want = kStrip[i];
                EXPECT_EQ(got.bin, want.bin);
                EXPECT_EQ(got.x, want.x) << "bin " << want.bin;
                EXPECT_EQ(got.y, want.y) << "bin " << want.bin;
                // The layout's text must be HzLabel's point form with every '.' swapped for the
                // separator.
                EXPECT_EQ(std::string(got.text.text), WithSeparator(std::string(HzLabel(want.bin, T, '.').text), sep));
                const char* text = T == 1 ? want.t1 : T == 3 ? want.t3 : T == 32 ? want.t32 : nullptr;
                if (text) {
                    EXPECT_EQ(std::string(got.text.text), WithSeparator(text, sep)) << "bin " << want.bin;
                }
            }
        }
    }
}

TEST(FreqAxis, LabelsAtScalesThatDoNotDivide384)
{
    // At 17 the merge keeps 22 slots a block: 384 / 22 samples a slot.
    EXPECT_STREQ(HzLabel(140, 17, '.').text, "921");
    EXPECT_STREQ(HzLabel(146, 17, '.').text, "961");
    // At 17, bin 178 passes 1000 Hz, so the label takes the "k" form with the comma.
    EXPECT_STREQ(HzLabel(178, 17, ',').text, "1,2k");
    // A tone of 459 Hz peaks in bin 128 at 31 and is called by its name.
    EXPECT_STREQ(HzLabel(128, 31, '.').text, "459");
}

TEST(FreqAxis, EachBinIsNamedByTheNoteNearestItsCentre)
{
    struct Case {
        int bin, T;
        const char* note;   // the nearest note, A4 = 440 Hz
    };
    for (const Case c : {
             Case{26, 3, "B5"},     // 995 Hz: B5 is 988, C6 1047
             Case{12, 3, "A#4"},    // 459 Hz: A#4 is 466, A4 440
             Case{1, 3, "D#1"},     // 38.3 Hz, D#1 38.9
             Case{150, 3, "F8"},    // 5742 Hz, F8 5588, F#8 5920
             Case{9, 1, "C6"},      // 1034 Hz
             Case{192, 1, "F10"},   // 22050 Hz, F10 22351
             Case{46, 2, "E7"},     // 2641 Hz, E7 2637
             Case{27, 7, "A4"},     // 436 Hz at 384 / 54 samples a slot
             Case{73, 32, "C4"},    // 262 Hz, middle C 261.6
             Case{192, 32, "F5"},   // 689 Hz, F5 698
             Case{1, 32, "A#-3"},   // 3.6 Hz: below the octaves' numbers' zero
         }) {
        SCOPED_TRACE(std::to_string(c.bin) + " at " + std::to_string(c.T));
        EXPECT_STREQ(NoteName(BinToHz(c.bin, c.T)).text, c.note);
    }
    EXPECT_STREQ(NoteName(440).text, "A4");
    EXPECT_STREQ(NoteName(261.63).text, "C4");
    // Zero Hz yields empty text rather than a note.
    EXPECT_STREQ(NoteName(0).text, "") << "no note for no frequency";
}

} // namespace
} // namespace korvane
