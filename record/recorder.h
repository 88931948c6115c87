// Recording the races of a run: each race into a file of its own in the
// folder given on the command line, written frame by frame as it is raced.
#pragma once
#include <cstdint>
#include <string>


// Makes the folder (and its parents) if missing; from then on every race is
// recorded there. On failure `error` says why and nothing is recorded.
bool startRecordingInto(const std::string& folder, std::string& error);
void stopRecording();  // the races after this are not recorded

// The shell's calls: after race set-up, after each race frame, at race
// teardown.
void recordRaceStart();
void recordRaceFrame(int32_t soundFrames, bool pausedBefore);
void recordRaceEnd();

// The file of the race being recorded or last recorded ("" if none).
const std::string& currentRecordingPath();
