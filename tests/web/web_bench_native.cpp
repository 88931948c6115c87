// The page's race-frame benchmark (web/race_bench.h) built for this machine
// over the scripted platform, so that the WebAssembly frame can be set
// beside the native one measured the same way. Run from the folder of the
// bitmaps; prints one JSON object.
#include <chrono>
#include <cstdio>

#include "web/race_bench.h"

namespace {

double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main() {
    std::printf("%s\n", benchRaceFramesJson(nowMs).c_str());
    return 0;
}
