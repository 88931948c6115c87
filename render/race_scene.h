// What the picture of a race is made of besides the race itself: the images
// that live for the run, those made for each race (views, sky, haze, ground
// table, the cars' sprites), how the views are laid out, and what a view is
// drawn from (RaceScene). The program owns one of each; the views of a frame
// are drawn from a const race (render/race_views.h).
#pragma once
#include <cstdint>

#include "shell/base/graphics.h"
#include "shell/base/random.h"
#include "sim/circuits.h"
#include "sim/race.h"

// Made at start-up, released at the end of the run.
struct GameImages {
    Image* asphaltTexture = nullptr;  // road-surface texture
    Image* grassTexture = nullptr;    // roadside texture
    Image* groundLayer = nullptr;     // scratch of the views (and of the menu's canvas)
    Image* roadLayer = nullptr;       // scratch of the views
    Image* pitSprite = nullptr;
};

// Made at race set-up, released at race teardown.
struct RaceImages {
    int32_t horizonRow = 100;  // 100 with one view, 50 with two
    Image* horizonImage = nullptr;
    Image* horizonView1 = nullptr;
    Image* hazeGradient = nullptr;
    Image* viewImage1 = nullptr;
    Image* viewImage2 = nullptr;  // split screen only
    int32_t* groundMap = nullptr;
    Image* sprites[2] = {nullptr, nullptr};  // car 1's and car 2's, tinted and numbered
};

void makeGameImages(GameImages& images);
// Whether every picture a race is drawn with (the two ground tiles, the pit
// building, the car) loads; each that does not is said as loading says it.
bool racePicturesLoad();
void releaseGameImages(GameImages& images);

// The sky is drawn from `skySeed` (the state a reseeding from the timer
// gave); split screen gives two 100-row views.
void makeRaceImages(RaceImages& images, bool splitScreen, int16_t trackIndex, const RandomState& skySeed,
                    const GameImages& game);
void releaseRaceImages(RaceImages& images);

// Release an image and forget it.
void releaseImage(Image*& image);

// A car's sprite: "ravolta_car.bmp" copied onto a fresh 50 x 20 image,
// tinted (black, white and the mask colour kept) and numbered.
void initCarSprite(Image*& sprite, int16_t playerNumber, int16_t redShift, int16_t greenShift,
                   int16_t blueShift);
// The tyre patches and rolling treads as the car's last update left them;
// nothing before its first update.
void drawTyreMarks(Image* sprite, const CarState& car);

// How the race is shown: both cars split screen, or one car's view alone
// (player 1's in a one-player race, this machine's car online).
struct ViewLayout {
    bool splitScreen = false;
    int viewCar = 0;  // the car of the single view
};

struct TrialView;
struct RaceScene {
    const GameImages* game = nullptr;
    RaceImages* images = nullptr;
    const RaceNames* names = nullptr;
    const TrialView* trial = nullptr;  // a time trial's ghost and lap notes, in the single view
};
