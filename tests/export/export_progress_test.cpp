// The export's progress bar and its closing line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "export/export_progress.h"

namespace {

// The progress line is checked as text for given shares and speeds, and the closing line through a
// temporary file standing in for a log.
TEST(ExportProgress, TheBarShowsTheShareDoneAndTheSpeed) {
    struct Case {
        double fraction, speed;
        int32_t width;
        const char* line;
    };
    // At 0.45 and width 10, four marks are full and the arrow is the fifth. Shares round down, so
    // 0.999 shows 99%; those outside 0 to 1 are clamped, and NaN counts as 0. A speed of 0 or
    // infinity is left out.
    const Case cases[] = {
        {0.0, 0.0, 10, "[>         ]   0%"},
        {0.45, 12.34, 10, "[====>     ]  45%  12.3x"},
        {0.999, 250.0, 10, "[=========>]  99% 250.0x"},
        {1.0, 2.0, 10, "[==========] 100%   2.0x"},
        {1.7, 2.0, 4, "[====] 100%   2.0x"},
        {-0.2, 1.0, 4, "[>   ]   0%   1.0x"},
        {std::nan(""), INFINITY, 4, "[>   ]   0%"},
    };
    for (const Case& c : cases) EXPECT_EQ(progressLine(c.fraction, c.speed, c.width), c.line);
}

// Not a terminal: no bar redrawn over itself in a log, only the closing line.
TEST(ExportProgress, ALogGetsTheClosingLineAlone) {
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    ExportProgress progress;
    startExportProgress(progress, log);
    showExportProgress(progress, 0.5, 1.5);
    finishExportProgress(progress, 3.0);
    std::rewind(log);
    char text[200] = {};
    const size_t got = std::fread(text, 1, sizeof text - 1, log);
    std::fclose(log);
    const std::string written(text, got);
    // Only the beginning is compared, because the time taken differs from run to run.
    EXPECT_EQ(written.rfind("exported 3.0 s of race in ", 0), 0u) << written;
    EXPECT_EQ(written.find('\r'), std::string::npos);
    EXPECT_EQ(written.find('['), std::string::npos);
    EXPECT_EQ(written.back(), '\n');
}

}  // namespace
