// The program: start-up, the cycle of menu and races, each race's set-up,
// frame loop, pause and teardown, and the release of everything at the end.
#include "shell/game.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "config/player_files.h"
#include "menu/menu.h"
#include "record/recorder.h"
#include "net/online_race.h"
#include "net/session.h"
#include "render/ground.h"
#include "render/image_utils.h"
#include "render/player_view.h"
#include "render/scenery.h"
#include "shell/base/graphics.h"
#include "shell/base/platform.h"
#include "shell/race_state.h"
#include "shell/base/random.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/driving_input.h"
#include "sound/engine_sound.h"

void resetProgramState() {
    frameCounter = 0;
    lastSoundFrames = 0;
    raceStartTime = 0.0;
    audioClock = 0.0;
    horizonRow = 100;
    car1 = CarState{};
    car2 = CarState{};
    resetBestLaps();
    raceSettings = RaceSettings{};
    selectCircuit(0);
    resetRandom();
    rivalSoundPan = 0.0;
    rivalSoundVolume = 0.0;
    soundWritePos = 0;
    enginePhase[0] = enginePhase[1] = 0.0;
    std::memset(engineSoundBuffer, 0, sizeof engineSoundBuffer);
}

int32_t soundFramesFor(double seconds) {
    const double frames = seconds * SOUND_SAMPLE_RATE;
    // A gap of more than about 13.5 hours does not fit the count; hand over
    // as much as fits and let the next frames catch up.
    if (!(frames < static_cast<double>(std::numeric_limits<int32_t>::max())))
        return std::numeric_limits<int32_t>::max();
    if (frames < static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(std::lrint(frames));
}

void releaseImage(Image*& image) {
    destroyImage(image);
    image = nullptr;
}

void setUpRace() {
    startEngineSound();
    horizonRow = raceSettings.playerCount == 1 ? 100 : 50;
    horizonImage = makeHorizon(static_cast<int16_t>(horizonRow));
    horizonView1 = createImage(370, horizonRow);
    hazeGradient = makeGradient(static_cast<int16_t>(horizonRow),
                                static_cast<int16_t>(2 * horizonRow), 255);
    viewImage1 = createImage(320, 2 * horizonRow);
    if (raceSettings.playerCount != 1) viewImage2 = createImage(320, 100);
    groundMap = buildGroundMap(horizonRow, GROUND_ZOOM_GAIN, viewImage1, roadLayer);
    initCar(car1, -50.0f, 1, 50, -50, -50, car2);
    initCar(car2, 50.0f, 2, -50, 50, -50, car1);
    seedRandomFromTimer();
    raceStartTime = timerSeconds();
    audioClock = timerSeconds();
    recordRaceStart();
}

void tearDownRace() {
    recordRaceEnd();
    stopEngineSound();
    for (Image** image : {&horizonImage, &horizonView1, &hazeGradient, &viewImage1, &viewImage2})
        releaseImage(*image);
    delete[] groundMap;
    groundMap = nullptr;
}

void renderViews() {
    if (raceSettings.playerCount != 1) {
        renderPlayerView(car1, 1, viewImage1);
        renderPlayerView(car2, 1, viewImage2);
    } else {
        renderPlayerView(car1, 0, viewImage1);
    }
}

void moveCars() {
    updateCar(car1, 1);
    updateCar(car2, raceSettings.playerCount != 1 ? 1 : 0);
}

void renderMoveAndShow() {
    renderViews();
    drivingInputs[0] = readDrivingKeys(1);
    drivingInputs[1] = readDrivingKeys(2);
    moveCars();
    showWorkPage();
}

bool pauseRace() {
    const double pauseStart = timerSeconds();
    // Let go of P first, so that its auto-repeat does not end the pause.
    while (isKeyHeld(SCAN_P)) {
        if (quitRequested()) return false;
        serviceNet();
        idleWait();
    }
    while (!readTypedKey().empty()) {
    }
    while (readTypedKey().empty()) {
        if (quitRequested()) return false;
        servicePlayerFiles(true);
        serviceNet();
        idleWait();
    }
    raceStartTime += timerSeconds() - pauseStart;
    return true;
}

namespace {

// Returns false when the window was closed during the race.
bool runRace() {
    for (;;) {
        if (quitRequested()) return false;
        serviceNet();  // keeps an online connection alive during a race alone
        if (isKeyHeld(SCAN_ESCAPE)) return true;
        const std::string key = readTypedKey();
        const bool paused = key == "p" || key == "P";
        if (paused && !pauseRace()) return false;

        renderMoveAndShow();

        waitForElapsed(audioClock, FRAME_PERIOD);
        const double now = timerSeconds();
        const int32_t frames = soundFramesFor(now - audioClock);
        audioClock = audioClock + frames / SOUND_SAMPLE_RATE;
        lastSoundFrames = frames;
        synthesizeEngine(frames);
        recordRaceFrame(frames, paused);
        frameCounter += 1;
        raceFrameDone();
        servicePlayerFiles(true);
    }
}

}  // namespace

void makeLongLivedImages() {
    asphaltTexture = makeTiledTexture("ravolta_tex1.bmp");
    grassTexture = makeTiledTexture("ravolta_tex0.bmp");
    groundLayer = createImage(320, 200);
    roadLayer = createImage(320, 200);
    int32_t pitWidth = 37;
    int32_t pitHeight = 59;
    pitSprite = loadBmpImage("ravolta_pit.bmp", pitWidth, pitHeight);
}

void releaseLongLivedImages() {
    for (Image** image : {&asphaltTexture, &groundLayer, &roadLayer, &grassTexture, &pitSprite,
                          &car1.sprite, &car2.sprite})
        releaseImage(*image);
}

bool startUp() {
    const ScreenMode desktop = queryScreenMode();
    // Without a window the game would run blind; the backend has said why.
    if (!openScreen(SCREEN_WIDTH, SCREEN_HEIGHT, desktop.depth, 2, startInFullScreen())) return false;
    noteScreenOpened();
    setPages(0, 1);
    hidePointer();
    makeLongLivedImages();
    return true;
}

int runGame() {
    if (!startUp()) return 1;

    for (;;) {
        raceSettings.lapCount = 0;
        if (runMenu() == 0) break;
        bool goOn;
        if (takeOnlineRace()) {
            goOn = runOnlineRace();
        } else {
            setUpRace();
            goOn = runRace();
            tearDownRace();
        }
        playerFilesAfterRace();
        if (!goOn) break;
    }

    endPlayerFiles();
    releaseLongLivedImages();
    return 0;
}
