// The export's progress on the terminal: a bar redrawn in place, how far
// the export is and how many times faster than the race it runs,
// "[=====>    ]  45%  12.3x", and a closing line with the totals. Pure text
// and a clock; it knows nothing of the encoders.
#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

// One bar: `fraction` of the work done (clamped to 0 .. 1), `speed` the
// seconds of race exported per second of work, `width` the cells between
// the brackets.
std::string progressLine(double fraction, double speed, int32_t width = 30);

struct ExportProgress {
    std::FILE* out = nullptr;  // null: nothing is shown
    bool redraw = false;       // a terminal: the bar is redrawn in place
    std::chrono::steady_clock::time_point start{};
    std::chrono::steady_clock::time_point lastDrawn{};
    int32_t lastPercent = -1;
};

// Starts the clock. The bar is drawn only where `out` is a terminal; a log
// or a pipe gets the closing line alone.
void startExportProgress(ExportProgress& progress, std::FILE* out);
// `fraction` done, `raceSeconds` of race exported so far. Draws at most ten
// times a second, and whenever the percentage changes.
void showExportProgress(ExportProgress& progress, double fraction, double raceSeconds);
// The closing line: "exported 180.0 s of race in 12.3 s (14.6x)".
void finishExportProgress(ExportProgress& progress, double raceSeconds);
