// The export's progress bar and its closing line.
#include "export/export_progress.h"

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace {

// Draws a text progress bar and a closing line of totals, timed by the steady clock so that
// changes to the system time do not matter. startExportProgress must come first: it resets the
// ExportProgress that the other two rely on for the stream, the start time and whether to redraw.
// showExportProgress decides if a redraw is due, and progressLine builds the text.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

std::string progressLine(double fraction, double speed, int32_t width) {
    if (!(fraction >= 0.0)) fraction = 0.0;  // NaN too
    fraction = std::min(fraction, 1.0);
    width = std::max(width, 1);
    // Whole cells done; the head marks the one under way.
    const auto done = static_cast<int32_t>(std::floor(fraction * width));
    std::string line = "[";
    // At 0.45 of 30 cells, 13 are '=', the next is '>' and 16 are blank. At 1.0 there is no head.
    for (int32_t i = 0; i < width; ++i)
        line += i < done ? '=' : (i == done ? '>' : ' ');
    line += "]";
    char tail[48];
    // Rounded down, so 100% appears only when the work is complete: 0.999 shows 99%.
    const int percent = static_cast<int>(std::floor(fraction * 100.0));
    if (speed > 0.0 && std::isfinite(speed)) std::snprintf(tail, sizeof tail, " %3d%% %5.1fx", percent, speed);
    else std::snprintf(tail, sizeof tail, " %3d%%", percent);
    return line + tail;
}

void startExportProgress(ExportProgress& progress, std::FILE* out) {
    progress = ExportProgress{};
    progress.out = out;
    progress.redraw = out != nullptr && isatty(fileno(out)) != 0;
    progress.start = std::chrono::steady_clock::now();
    progress.lastDrawn = progress.start;
}

void showExportProgress(ExportProgress& progress, double fraction, double raceSeconds) {
    if (progress.out == nullptr || !progress.redraw) return;
    const auto now = std::chrono::steady_clock::now();
    const int32_t percent = static_cast<int32_t>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    // lastPercent starts at -1, which no real percentage equals, so the first call draws at once.
    if (percent == progress.lastPercent && now - progress.lastDrawn < std::chrono::milliseconds(100)) return;
    progress.lastPercent = percent;
    progress.lastDrawn = now;
    const double elapsed = secondsSince(progress.start);
    const double speed = elapsed > 0.0 ? raceSeconds / elapsed : 0.0;
    std::fprintf(progress.out, "\r%s", progressLine(fraction, speed).c_str());
    // Without a newline the text could otherwise sit in the stream's buffer.
    std::fflush(progress.out);
}

void finishExportProgress(ExportProgress& progress, double raceSeconds) {
    if (progress.out == nullptr) return;
    const double elapsed = secondsSince(progress.start);
    // Draws the bar full, since the last redraw may have been skipped, and ends its line.
    if (progress.redraw) std::fprintf(progress.out, "\r%s\n", progressLine(1.0, elapsed > 0 ? raceSeconds / elapsed : 0).c_str());
    // Stays empty when no time has passed, which avoids dividing by zero.
    char speed[32] = "";
    if (elapsed > 0.0) std::snprintf(speed, sizeof speed, " (%.1fx)", raceSeconds / elapsed);
    std::fprintf(progress.out, "exported %.1f s of race in %.1f s%s\n", raceSeconds, elapsed, speed);
    std::fflush(progress.out);
}
