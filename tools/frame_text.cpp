/*
 * Writes one analysed frame as text by appending to a caller's string, so one line buffer can be
 * reused from frame to frame. AppendJsonLine builds a JSON object from the header fields, two
 * channel objects and specMono, all through AppendRow and AppendNumber. CsvHeader and AppendCsvRow
 * write matching columns: one frequency heading per bin and one value per bin. Every row writes
 * bins 1 to kBins and skips index 0.
 */
#include "frame_text.h"

#include <charconv>
#include <cstdio>

#include "analysis/freq_axis.h"

namespace korvane {
namespace {

// Numbers go straight into the line: no format string to parse, no temporary string.
template <typename Int>
void AppendNumber(std::string& out, Int v)
{
    // 24 bytes hold any integer of up to 64 bits with its sign.
    char num[24];
    out.append(num, std::to_chars(num, num + sizeof num, v).ptr);
}

void AppendRow(std::string& line, const char* name, const uint16_t* row, bool comma = true)
{
    line += '"';
    line += name;
    line += "\":[";
    // Index 0 is never written, so row must have at least kBins + 1 entries.
    for (int b = 1; b <= kBins; ++b) {
        if (b > 1) line += ',';
        AppendNumber(line, row[b]);
    }
    line += ']';
    // Every row inside a channel is followed by another field. Only specMono, the last field in
    // the line, passes false.
    if (comma) line += ',';
}

void AppendChannel(std::string& line, const AnalysisState& s, int c)
{
    line += '{';
    AppendRow(line, "specNow", s.specNow[c]);
    AppendRow(line, "specDecay", s.specDecay[c]);
    AppendRow(line, "specAverage", s.specAverage[c]);
    AppendRow(line, "specPeak", s.specPeak[c]);
    AppendRow(line, "peakAge", s.peakAge[c]);
    line += "\"frameSum\":";
    AppendNumber(line, s.frameSum[c]);
    line += ",\"levelSum\":";
    AppendNumber(line, s.levelSum[c]);
    line += ",\"levelDelta\":";
    AppendNumber(line, s.levelDelta[c]);
    line += '}';
}

} // namespace

void AppendJsonLine(std::string& line, long frame, int32_t timeScale, bool boost, const AnalysisState& s)
{
    line += "{\"frame\":";
    AppendNumber(line, frame);
    line += ",\"timeScale\":";
    AppendNumber(line, timeScale);
    line += boost ? ",\"boost\":true" : ",\"boost\":false";
    line += ",\"ch\":[";
    AppendChannel(line, s, 0);
    line += ',';
    AppendChannel(line, s, 1);
    line += "],";
    AppendRow(line, "specMono", s.specMono, false);
    line += "}\n";
}

std::string CsvHeader(int32_t timeScale)
{
    std::string out = "frame,seconds";
    char hz[32];
    for (int b = 1; b <= kBins; ++b) {
        // The shortest text that reads back as the same float.
        out += ',';
        out.append(hz, std::to_chars(hz, hz + sizeof hz, BinToHz(b, timeScale)).ptr);
    }
    out += '\n';
    return out;
}

void AppendCsvRow(std::string& out, long frame, double seconds, const uint16_t specMono[kBinRow])
{
    char head[48];
    // %.4f rounds the time to a ten-thousandth of a second: frame 3 at 1.23456 s gives "3,1.2346".
    const int n = std::snprintf(head, sizeof head, "%ld,%.4f", frame, seconds);
    out.append(head, static_cast<size_t>(n));
    for (int b = 1; b <= kBins; ++b) {
        out += ',';
        AppendNumber(out, specMono[b]);
    }
    out += '\n';
}

} // namespace korvane
