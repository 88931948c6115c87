// The start menu between races.
#pragma once

int runMenu();  // 1 to start a race, 0 to end the program
