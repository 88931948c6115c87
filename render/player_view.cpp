// One player's view for one frame: scrolled ground with the bent road,
// projected through the ground table; the scrolled horizon; the rival, the
// own car and the pit building; the haze; the heads-up display; and the
// doubled copy onto the work page. In a one-player race it also places the
// computer car's engine sound.
#include "render/player_view.h"

#include <cmath>

#include "render/ground.h"
#include "render/hud.h"
#include "render/road_sprites.h"
#include "shell/race_state.h"
#include "sim/circuits.h"

namespace {

constexpr double GROUND_SCROLL_PER_HEADING = 0.0625;
constexpr double HORIZON_SCROLL_PER_HEADING = 0.125;
constexpr double BEND_PER_CURVE = 0.017;
constexpr double DEPTH_PER_GAP = 5.0;
constexpr double SIDEWAYS_PER_DEPTH2_CURVE = 0.00014;
constexpr double PIT_SIDEWAYS = 230.0;
constexpr double SPLIT_RIVAL_RANGE = 25.0;
constexpr float SINGLE_RIVAL_RANGE = 30.0f;
constexpr float PIT_RANGE = 30.0f;
constexpr float HORIZON_X = -25.0f;
constexpr int32_t HAZE_ALPHA = 90;
constexpr int32_t GROUND_WRAP = 200;
constexpr int32_t HORIZON_WRAP = 370;

// Far-out values (a very long race) must not overflow on the way to 32 bits.
inline int32_t scrollOffset(double v, int32_t wrap) {
    return static_cast<int32_t>(std::llrint(v) % wrap) + wrap;
}

inline int16_t toInt16(double v) { return static_cast<int16_t>(std::lrint(v)); }

double sidewaysAt(double depth, double scale, double across, const CarState& car) {
    return scale * (across + depth * depth * static_cast<double>(car.curve) *
                                 SIDEWAYS_PER_DEPTH2_CURVE);
}

// A sprite at `depth` ahead, placed about the view's horizon: baseRow is the
// own car's row and drop the height the sprite falls from it at the horizon.
void drawAtDepth(const Image* sprite, double depth, double across, const CarState& car,
                 double baseRow, double drop, Image* view) {
    const double s = 100.0 / (100.0 + depth);
    const double sideways = sidewaysAt(depth, s, across, car);
    drawScaledSprite(toInt16(160.0 + sideways), toInt16(baseRow - (drop - drop * s)),
                     static_cast<float>(s), sprite, view);
}

bool pitAhead(const CarState& car) {
    return car.segment >= raceSettings.segmentCount - 2 &&
           static_cast<float>(raceSettings.trackLength) - car.lapPos < PIT_RANGE;
}

double pitDepth(const CarState& car) {
    return DEPTH_PER_GAP *
           (static_cast<double>(raceSettings.trackLength) - static_cast<double>(car.lapPos));
}

bool rivalAcrossLine(const CarState& car, const CarState& rival) {
    return car.segment >= raceSettings.segmentCount - 1 && rival.segment <= 1;
}

void drawOwnCar(const CarState& car, int16_t row, Image* view) {
    drawScaledSprite(toInt16(static_cast<double>(160.0f + car.lateral)), row, 1.0f, car.sprite,
                     view);
}

void drawSplitSprites(const CarState& car, Image* view) {
    const CarState& rival = *car.rival;
    double gap;
    if (rivalAcrossLine(car, rival))
        gap = raceSettings.trackLength + static_cast<double>(rival.lapPos) -
              static_cast<double>(car.lapPos);
    else if (rival.lapPos < car.lapPos)
        gap = 300.0;
    else
        gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);

    if (gap < SPLIT_RIVAL_RANGE)
        drawAtDepth(rival.sprite, DEPTH_PER_GAP * gap, static_cast<double>(rival.lateral), car,
                    89.0, 80.0, view);
    drawOwnCar(car, 89, view);
    // Shown here too, so both players see where the pit is; the view's own
    // bounds cut the building off at its 100th row.
    if (pitAhead(car)) drawAtDepth(pitSprite, pitDepth(car), PIT_SIDEWAYS, car, 89.0, 80.0, view);
}

void drawSingleSprites(const CarState& car, Image* view) {
    const CarState& rival = *car.rival;
    double gap;
    bool visible;
    if (rivalAcrossLine(car, rival)) {
        gap = raceSettings.trackLength + static_cast<double>(rival.lapPos) -
              static_cast<double>(car.lapPos);
        visible = gap < SINGLE_RIVAL_RANGE;
    } else {
        gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);
        visible = rival.lapPos >= car.lapPos && gap < SINGLE_RIVAL_RANGE;
    }

    rivalSoundVolume = 0.0;
    if (visible) {
        const double pan = (200.0 - gap) * static_cast<double>(rival.lateral) * 0.005;
        const double depth = DEPTH_PER_GAP * gap;
        rivalSoundPan = pan;
        rivalSoundVolume = 1.0 - 0.005 * depth;
        drawAtDepth(rival.sprite, depth, pan, car, 189.0, 160.0, view);
    }
    drawOwnCar(car, 189, view);
    if (pitAhead(car))
        drawAtDepth(pitSprite, pitDepth(car), PIT_SIDEWAYS, car, 189.0, 160.0, view);
}

}  // namespace

void renderPlayerView(const CarState& car, int16_t splitScreen, Image* view) {
    const int32_t groundScrollX =
        scrollOffset(static_cast<double>(car.heading) * GROUND_SCROLL_PER_HEADING, GROUND_WRAP);
    const int32_t groundScrollY = scrollOffset(static_cast<double>(car.roadPhase), GROUND_WRAP);

    copyWrapped(grassTexture, roadLayer, groundScrollX, groundScrollY);
    drawRoad(roadLayer, static_cast<float>(static_cast<double>(car.curve) * BEND_PER_CURVE),
             VERGE_WIDTH, static_cast<int32_t>(std::llrint(car.roadPhase)));
    copyWrapped(asphaltTexture, groundLayer, groundScrollX, groundScrollY);
    blitImage(groundLayer, 0, 0, roadLayer, BLIT_TRANSPARENT);
    renderGround(groundMap, groundLayer, view);

    copyWrapped(horizonImage, horizonView1,
                scrollOffset(static_cast<double>(car.heading) * HORIZON_SCROLL_PER_HEADING,
                             HORIZON_WRAP),
                200);
    blitImage(view, HORIZON_X, 0, horizonView1, BLIT_OPAQUE);

    if (splitScreen != 0)
        drawSplitSprites(car, view);
    else
        drawSingleSprites(car, view);

    blitImage(view, 0, 0, hazeGradient, BLIT_BLEND, HAZE_ALPHA);
    drawHud(car, view);

    // Each view pixel becomes a 2 x 2 block three screen pixels up and left of
    // twice its place: the view's column 0 (and an upper view's row 0) do not
    // show, and the screen's last three columns and rows are never drawn.
    const int16_t y = splitScreen == 0 ? 196 : (car.player == 1 ? 96 : 296);
    drawDoubledView(315, y, view, nullptr);
}
