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

namespace {

constexpr int MAX_NAME_TRIES = 10000;

void complain(const Recorder& r, const std::string& what) {
    std::fprintf(stderr, "ravolta: %s: %s\n", r.currentPath.c_str(), what.c_str());
}

void closeFile(Recorder& r) {
    if (r.fd >= 0) ::close(r.fd);
    r.fd = -1;
}

// The whole of `bytes`, or a complaint and no more of this race.
void writeAll(Recorder& r, const std::string& bytes) {
    size_t done = 0;
    while (r.fd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(r.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            complain(r, std::string("cannot write (") + std::strerror(errno) +
                            "); the rest of this race is not recorded");
            closeFile(r);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

bool openNewFile(Recorder& r) {
    const std::string time = localTimeStamp("%Y%m%d-%H%M%S");
    for (int tries = 0; tries < MAX_NAME_TRIES; ++tries) {
        ++r.raceNumber;
        const std::string name = "race-" + time + "-" + std::to_string(r.raceNumber) + ".ravrec";
        r.currentPath = (std::filesystem::path(r.folderPath) / name).string();
        r.fd = ::open(r.currentPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (r.fd >= 0) return true;
        if (errno != EEXIST) {
            complain(r, std::string("cannot create (") + std::strerror(errno) + "); this race is not recorded");
            return false;
        }
    }
    complain(r, "no free file name; this race is not recorded");
    return false;
}

}  // namespace

bool startRecordingInto(Recorder& recorder, const std::string& folder, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder, ec)) {
        error = ec ? "cannot make the folder (" + ec.message() + ")" : "not a folder";
        return false;
    }
    recorder.folderPath = folder;
    return true;
}

void stopRecording(Recorder& recorder) {
    recordRaceEnd(recorder);
    recorder.folderPath.clear();
}

void recordRaceStart(Recorder& recorder, const Recording& header) {
    closeFile(recorder);
    recorder.framesWritten = 0;
    if (recorder.folderPath.empty() || !openNewFile(recorder)) return;
    writeAll(recorder, encodeRecordingHeader(header));
}

void recordRaceFrame(Recorder& recorder, const RecordedFrame& frame) {
    if (recorder.fd < 0) return;
    writeAll(recorder, encodeRecordedFrame(frame));
    if (recorder.fd >= 0) ++recorder.framesWritten;
}

void recordRaceEnd(Recorder& recorder, int64_t frames) {
    if (recorder.fd < 0) return;
    if (frames >= 0 && frames < recorder.framesWritten) {
        // Every frame's record is the same size.
        const off_t frameBytes = static_cast<off_t>(RECORDED_FRAME_BYTES);
        const off_t end = lseek(recorder.fd, -(recorder.framesWritten - frames) * frameBytes, SEEK_END);
        if (end >= 0 && ftruncate(recorder.fd, end) == 0)
            recorder.framesWritten = static_cast<uint32_t>(frames);
        else
            lseek(recorder.fd, 0, SEEK_END);
    }
    writeAll(recorder, encodeRecordingEnd(recorder.framesWritten));
    closeFile(recorder);
}
