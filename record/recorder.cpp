// The recorder: names each race's file so that none is ever overwritten
// (race-YYYYMMDD-HHMMSS-N.ravrec, created exclusively), writes the header at
// set-up and every frame as soon as it has run, so a run that is killed
// leaves a file that plays up to the last frame written, and the end mark at
// teardown. A failing disk costs the recording, never the race.
#include "record/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "config/saved_file.h"
#include "record/recording.h"
#include "shell/race_state.h"
#include "sim/circuits.h"
#include "shell/base/random.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"

#ifndef RAVOLTA_VERSION
#define RAVOLTA_VERSION "0"
#endif

namespace {

constexpr int MAX_NAME_TRIES = 10000;

std::string folderPath;  // empty: not recording
int raceNumber = 0;      // races of this run given a file so far
int fd = -1;
uint32_t framesWritten = 0;
std::string currentPath;

void complain(const std::string& what) {
    std::fprintf(stderr, "ravolta: %s: %s\n", currentPath.c_str(), what.c_str());
}

void closeFile() {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// The whole of `bytes`, or a complaint and no more of this race.
void writeAll(const std::string& bytes) {
    size_t done = 0;
    while (fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complain(std::string("cannot write (") + std::strerror(errno) +
                     "); the rest of this race is not recorded");
            closeFile();
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool openNewFile() {
    const std::string time = localTimeStamp("%Y%m%d-%H%M%S");
    for (int tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        ++raceNumber;
        const std::string name = "race-" + time + "-" + std::to_string(raceNumber) + ".ravrec";
        currentPath = (std::filesystem::path(folderPath) / name).string();
        fd = ::open(currentPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) return true;
        if (errno != EEXIST) {
            complain(std::string("cannot create (") + std::strerror(errno) + "); this race is not recorded");
            return false;
        }
    }
    complain("no free file name; this race is not recorded");
    return false;
}

Recording raceAsSetUp() {
    Recording r;
    r.gameVersion = RAVOLTA_VERSION;
    r.playerCount = raceSettings.playerCount;
    r.lapCount = raceSettings.lapCount;
    r.trackIndex = raceSettings.trackIndex;
    r.names[0] = car1.name;
    r.names[1] = car2.name;
    r.startFrameCounter = frameCounter;
    r.skySeed = stateAfterReseed(1);
    r.raceSeed = stateAfterReseed(0);
    for (int i = 0; i < CIRCUIT_COUNT; ++i) {
        r.bestLapTimes[i] = bestLapTimes[i];
        r.bestLapNames[i] = bestLapNames[i];
    }
    r.heading[0] = car1.heading;
    r.heading[1] = car2.heading;
    r.engineTone[0] = car1.engineTone;
    r.engineTone[1] = car2.engineTone;
    r.soundWritePos = soundWritePos;
    r.enginePhase[0] = enginePhase[0];
    r.enginePhase[1] = enginePhase[1];
    return r;
}

}  // namespace

bool startRecordingInto(const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        error = ec ? "cannot make the folder (" + ec.message() + ")" : "not a folder";
        return false;
    }
    folderPath = folder;
    return true;
}

void stopRecording() {
    recordRaceEnd();
    folderPath.clear();
}

void recordRaceStart() {
    closeFile();
    framesWritten = 0;
    if (folderPath.empty() || !openNewFile()) return;
    writeAll(encodeRecordingHeader(raceAsSetUp()));
}

void recordRaceFrame(int32_t soundFrames, bool pausedBefore) {
    if (fd < 0) return;
    RecordedFrame f;
    f.inputs[0] = drivingInputs[0];
    f.inputs[1] = drivingInputs[1];
    f.raceClock[0] = lastRaceClock[0];
    f.raceClock[1] = lastRaceClock[1];
    f.soundFrames = soundFrames;
    f.pausedBefore = pausedBefore;
    writeAll(encodeRecordedFrame(f));
    if (fd >= 0) ++framesWritten;
}

void recordRaceEnd() {
    if (fd < 0) return;
    writeAll(encodeRecordingEnd(framesWritten));
    closeFile();
}

const std::string& currentRecordingPath() { return currentPath; }
