#include "frame_text.h"

#include <charconv>
#include <cstdio>

#include "analysis/freq_axis.h"

namespace korvane {
namespace {

void AppendNumber(std::string& out, unsigned v)
{
    char num[12];
    const int n = std::snprintf(num, sizeof num, "%u", v);
    out.append(num, static_cast<size_t>(n));
}

void AppendRow(std::string& line, const char* name, const uint16_t* row, bool comma = true)
{
    line += '"';
    line += name;
    line += "\":[";
    for (int b = 1; b <= kBins; ++b) {
        if (b > 1) line += ',';
        AppendNumber(line, row[b]);
    }
    line += ']';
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
    line += "\"frameSum\":" + std::to_string(s.frameSum[c]);
    line += ",\"levelSum\":" + std::to_string(s.levelSum[c]);
    line += ",\"levelDelta\":" + std::to_string(s.levelDelta[c]);
    line += '}';
}

} // namespace

void AppendJsonLine(std::string& line, long frame, int32_t timeScale, bool boost, const AnalysisState& s)
{
    line += "{\"frame\":" + std::to_string(frame);
    line += ",\"timeScale\":" + std::to_string(timeScale);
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
    const int n = std::snprintf(head, sizeof head, "%ld,%.4f", frame, seconds);
    out.append(head, static_cast<size_t>(n));
    for (int b = 1; b <= kBins; ++b) {
        out += ',';
        AppendNumber(out, specMono[b]);
    }
    out += '\n';
}

} // namespace korvane
