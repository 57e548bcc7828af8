#pragma once
// A frame's analysis as text: a JSON line with every tracker, or a CSV row of
// the mono spectrum the waterfall draws.
#include <cstdint>
#include <string>

#include "analysis/analysis_state.h"

namespace korvane {

// {"frame":n,"timeScale":t,"boost":b,"ch":[{...},{...}],"specMono":[...]} and a newline.
void AppendJsonLine(std::string& out, long frame, int32_t timeScale, bool boost, const AnalysisState& s);

// frame,seconds and each bin's centre frequency in hertz at the time scale.
std::string CsvHeader(int32_t timeScale);

// The frame number, the time in the file at the end of the frame's block, and
// specMono of bins 1 to 192.
void AppendCsvRow(std::string& out, long frame, double seconds, const uint16_t specMono[kBinRow]);

} // namespace korvane
