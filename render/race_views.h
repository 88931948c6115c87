// The views of one race frame put on the work page (each car's, or the one
// car's of the single view), and a notice said over them.
#pragma once
#include <string>
#include <vector>

#include "render/race_scene.h"
#include "sim/race.h"

// Step 3 of a race frame: the tyre marks, then each view, onto the work page.
void renderRaceViews(const Race& race, const ViewLayout& layout, RaceScene& scene);

// Lines said over the race's picture (an online race waiting for the other
// player): white on a black band across the middle of the first view, in
// the views' 8 x 8 font, and that view put on the work page again.
void drawRaceNotice(const ViewLayout& layout, RaceImages& images, const std::vector<std::string>& lines);
