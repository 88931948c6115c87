// Recording the races of a run: each race into a file of its own in the
// folder given on the command line, written frame by frame as it is raced.
// The program's frame loop calls it at the race's start, after each frame and
// at the race's end; it sees only what the loop shows it.
#pragma once
#include <cstdint>
#include <string>

#include "record/recording.h"

struct Recorder {
    std::string folderPath;  // empty: not recording
    int raceNumber = 0;      // races of this run given a file so far
    int fd = -1;
    uint32_t framesWritten = 0;
    std::string currentPath;  // the file of the race being or last recorded
};

// Makes the folder (and its parents) if missing; from then on every race is
// recorded there. On failure `error` says why and nothing is recorded.
bool startRecordingInto(Recorder& recorder, const std::string& folder, std::string& error);
void stopRecording(Recorder& recorder);  // the races after this are not recorded

// `header` holds the race as set up (its frames are not read).
void recordRaceStart(Recorder& recorder, const Recording& header);
void recordRaceFrame(Recorder& recorder, const RecordedFrame& frame);
// With `frames` (below those written), the recording ends after that many:
// an online race's two sides agree on where it ended after one of them has
// written a frame or two more.
void recordRaceEnd(Recorder& recorder, int64_t frames = -1);
