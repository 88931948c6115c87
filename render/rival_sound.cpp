// The rival's sound placement, handed from the one-player view to the engine
// sound; defined apart so the synthesiser links without the renderer.
#include "render/player_view.h"

double rivalSoundPan = 0.0;
double rivalSoundVolume = 0.0;
