// One player's view for one frame: scrolled ground with the bent road,
// projected through the ground table; the scrolled horizon; the rival, the
// own car and the pit building; the haze; the heads-up display; and the
// doubled copy onto the work page.
#include "render/player_view.h"

#include <cmath>

#include "render/ground.h"
#include "render/hud.h"
#include "render/road_sprites.h"
#include "render/sprite_place.h"
#include "render/trial_view.h"
#include "sim/circuits.h"

namespace {

constexpr double GROUND_SCROLL_PER_HEADING = 0.0625;
constexpr double HORIZON_SCROLL_PER_HEADING = 0.125;
constexpr double BEND_PER_CURVE = 0.017;
constexpr double DEPTH_PER_GAP = 5.0;
constexpr double PIT_SIDEWAYS = 230.0;
constexpr double SPLIT_RIVAL_RANGE = 25.0;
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

void drawAtDepth(const Image* sprite, double depth, double across, const CarState& car,
                 double baseRow, double drop, Image* view) {
    const SpritePlace at = spriteAtDepth(depth, across, car, baseRow, drop);
    drawScaledSprite(at.x, at.y, at.scale, sprite, view);
}

bool pitAhead(const RaceSettings& settings, const CarState& car) {
    return car.segment >= settings.segmentCount - 2 &&
           static_cast<float>(settings.trackLength) - car.lapPos < PIT_RANGE;
}

double pitDepth(const RaceSettings& settings, const CarState& car) {
    return DEPTH_PER_GAP *
           (static_cast<double>(settings.trackLength) - static_cast<double>(car.lapPos));
}

bool rivalAcrossLine(const RaceSettings& settings, const CarState& car, const CarState& rival) {
    return car.segment >= settings.segmentCount - 1 && rival.segment <= 1;
}

void drawOwnCar(const CarState& car, const Image* sprite, int16_t row, Image* view) {
    drawScaledSprite(toInt16(static_cast<double>(160.0f + car.lateral)), row, 1.0f, sprite, view);
}

void drawSplitSprites(const Race& race, int carIndex, Image* view, const RaceScene& scene) {
    const RaceSettings& settings = race.settings;
    const CarState& car = race.cars[carIndex];
    const CarState& rival = race.cars[1 - carIndex];
    const Image* const* sprites = scene.images->sprites;
    double gap;
    if (rivalAcrossLine(settings, car, rival))
        gap = settings.trackLength + static_cast<double>(rival.lapPos) -
              static_cast<double>(car.lapPos);
    else if (rival.lapPos < car.lapPos)
        gap = 300.0;
    else
        gap = static_cast<double>(rival.lapPos) - static_cast<double>(car.lapPos);

    if (gap < SPLIT_RIVAL_RANGE && settings.soloRace == 0)
        drawAtDepth(sprites[1 - carIndex], DEPTH_PER_GAP * gap, static_cast<double>(rival.lateral), car,
                    89.0, 80.0, view);
    drawOwnCar(car, sprites[carIndex], 89, view);
    // Shown here too, so both players see where the pit is; the view's own
    // bounds cut the building off at its 100th row.
    if (pitAhead(settings, car))
        drawAtDepth(scene.game->pitSprite, pitDepth(settings, car), PIT_SIDEWAYS, car, 89.0, 80.0, view);
}

void drawSingleSprites(const Race& race, int carIndex, Image* view, const RaceScene& scene) {
    const RaceSettings& settings = race.settings;
    const CarState& car = race.cars[carIndex];
    const Image* const* sprites = scene.images->sprites;
    const RivalPlacement rival = placeRivalInSingleView(race, carIndex);
    if (rival.visible)
        drawAtDepth(sprites[1 - carIndex], rival.depth, rival.pan, car, 189.0, 160.0, view);
    if (scene.trial != nullptr) drawGhostCar(settings, car, *scene.trial, view);
    drawOwnCar(car, sprites[carIndex], 189, view);
    if (pitAhead(settings, car))
        drawAtDepth(scene.game->pitSprite, pitDepth(settings, car), PIT_SIDEWAYS, car, 189.0, 160.0, view);
}

}  // namespace

void renderPlayerView(const Race& race, int carIndex, int16_t splitScreen, Image* view, RaceScene& scene) {
    const CarState& car = race.cars[carIndex];
    const GameImages& game = *scene.game;
    RaceImages& images = *scene.images;
    const int32_t groundScrollX =
        scrollOffset(static_cast<double>(car.heading) * GROUND_SCROLL_PER_HEADING, GROUND_WRAP);
    const int32_t groundScrollY = scrollOffset(static_cast<double>(car.roadPhase), GROUND_WRAP);

    copyWrapped(game.grassTexture, game.roadLayer, groundScrollX, groundScrollY);
    drawRoad(game.roadLayer, static_cast<float>(static_cast<double>(car.curve) * BEND_PER_CURVE),
             VERGE_WIDTH, static_cast<int32_t>(std::llrint(car.roadPhase)));
    copyWrapped(game.asphaltTexture, game.groundLayer, groundScrollX, groundScrollY);
    blitImage(game.groundLayer, 0, 0, game.roadLayer, BLIT_TRANSPARENT);
    renderGround(images.groundMap, game.groundLayer, view);

    copyWrapped(images.horizonImage, images.horizonView1,
                scrollOffset(static_cast<double>(car.heading) * HORIZON_SCROLL_PER_HEADING,
                             HORIZON_WRAP),
                200);
    blitImage(view, HORIZON_X, 0, images.horizonView1, BLIT_OPAQUE);

    if (splitScreen != 0)
        drawSplitSprites(race, carIndex, view, scene);
    else
        drawSingleSprites(race, carIndex, view, scene);

    blitImage(view, 0, 0, images.hazeGradient, BLIT_BLEND, HAZE_ALPHA);
    drawHud(race, carIndex, view, *scene.names);
    if (scene.trial != nullptr) drawTrialNotes(*scene.trial, view);

    // Each view pixel becomes a 2 x 2 block three screen pixels up and left of
    // twice its place: the view's column 0 (and an upper view's row 0) do not
    // show, and the screen's last three columns and rows are never drawn.
    const int16_t y = splitScreen == 0 ? 196 : (car.player == 1 ? 96 : 296);
    drawDoubledView(315, y, view, nullptr);
}
