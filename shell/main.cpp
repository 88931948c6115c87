// Entry point of the game: the shared program over the SDL platform.
#include "shell/game.h"

int main() { return runGame(); }
