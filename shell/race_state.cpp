// Definitions of the shell's long-lived state (see race_state.h).
#include "shell/race_state.h"

// Gives the shell's shared globals their single definition and starting values; the image pointers
// and the ground map stay null until assigned.
Image* asphaltTexture = nullptr;
Image* grassTexture = nullptr;
Image* groundLayer = nullptr;
Image* roadLayer = nullptr;
Image* pitSprite = nullptr;
Image* horizonImage = nullptr;
Image* horizonView1 = nullptr;
Image* hazeGradient = nullptr;
Image* viewImage1 = nullptr;
Image* viewImage2 = nullptr;
int32_t* groundMap = nullptr;
int32_t horizonRow = 100;

CarState car1;
CarState car2;

int32_t frameCounter = 0;
double raceStartTime = 0.0;
double audioClock = 0.0;
// Zero before any frame; one FRAME_PERIOD is 0.04 * 44100 = 1764 sound frames.
int32_t lastSoundFrames = 0;
