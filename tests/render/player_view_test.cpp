// The player view: ground scroll, the rival's placement and sound values, the
// own car, the pit building in both modes, the doubled copy on the screen and
// golden hashes of fixed one- and two-player frames, drawn from a race and
// the images its set-up makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "render/image_utils.h"
#include "render/player_view.h"
#include "render/race_scene.h"
#include "render/scenery.h"
#include "shell/base/graphics.h"
#include "shell/base/platform_scripted.h"
#include "shell/base/random.h"
#include "shell/game.h"
#include "shell/race_loop.h"
#include "sim/car.h"
#include "sim/circuits.h"
#include "sim/race.h"
#include "support/test_support.h"

namespace {

Color at(const Image* image, int32_t x, int32_t y) {
    return readPixel(image->pixels, image->bytesPerPixel, image->pitch, x, y);
}

struct Point {
    int32_t x, y;
    bool operator==(const Point&) const = default;
};

// A marker sprite: transparent but for the pixel that lands on the reference
// point, in a colour whose alpha byte nothing else in a view carries.
constexpr Color MARKER = 0x7EABCDEF;
constexpr uint32_t MARKER_ALPHA = 0x7E;

std::vector<Point> pixelsWithAlpha(const Image* image, uint32_t alpha) {
    std::vector<Point> found;
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x)
            if (at(image, x, y) >> 24 == alpha) found.push_back({x, y});
    return found;
}

Image* markerSprite(int32_t w, int32_t h, bool solid) {
    Image* sprite = createImage(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (solid) writePixel(sprite->pixels, 4, sprite->pitch, x, y, MARKER);
    const int32_t hx = static_cast<int32_t>(std::lrint(w / 2.0)) - 1;
    const int32_t hy = static_cast<int32_t>(std::lrint(h / 2.0)) - 1;
    writePixel(sprite->pixels, 4, sprite->pitch, hx, hy, MARKER);
    return sprite;
}

void place(CarState& car, float lapPos, float lateral) {
    car.lapPos = lapPos;
    car.segment = std::floor(lapPos / 100.0f);
    car.segmentPos = lapPos - 100.0f * car.segment;
    car.lateral = lateral;
}

// Race set-up as the program does it, with a fixed sky seed and, when
// asked, a haze that blends nothing (all MASK_COLOR) so sprites keep their
// exact colours. The frame is drawn as the frame loop draws it (the views,
// and the single view's placing of the rival's sound).
class PlayerView : public testing::Test {
protected:
    void SetUp() override {
        scriptedReset();
        savedDir = std::filesystem::current_path();
        std::filesystem::current_path(std::string(RAVOLTA_SOURCE_DIR) + "/assets");
        makeGameImages(run->images);
        setPages(1, 0);
    }

    void TearDown() override {
        endRace();
        releaseGameImages(run->images);
        std::filesystem::current_path(savedDir);
    }

    void startRace(int16_t players, int16_t track, bool haze = true, uint64_t seed = 77) {
        endRace();
        RaceSettings chosen;
        chosen.playerCount = players;
        selectCircuit(chosen, track);
        chosen.lapCount = 3;
        const float noRecords[CIRCUIT_COUNT] = {-1, -1, -1, -1};
        initRace(session.race, chosen, noRecords, RandomState{});
        session.layout = ViewLayout{players == 2, 0};
        RandomState sky;
        seedRandom(sky, seed);
        makeRaceImages(images(), players == 2, track, sky, run->images);
        if (!haze) {
            releaseImage(images().hazeGradient);
            images().hazeGradient = createImage(320, 2 * images().horizonRow);
        }
        session.names.cars[0] = "ANN";
        session.names.cars[1] = "BOB";
        drawLine(nullptr, 0, 0, 639, 399, UNTOUCHED, SHAPE_FILLED_BOX);
    }

    void endRace() { releaseRaceImages(session.images); }

    RaceImages& images() { return session.images; }
    CarState& car1() { return session.race.cars[0]; }
    CarState& car2() { return session.race.cars[1]; }
    int16_t trackLength() const { return session.race.settings.trackLength; }

    // The race's images own what they are given.
    void giveSprite(int car, Image* sprite) {
        releaseImage(images().sprites[car]);
        images().sprites[car] = sprite;
    }
    void givePit(Image* sprite) {
        releaseImage(run->images.pitSprite);
        run->images.pitSprite = sprite;
    }

    void renderOne() { renderRaceFrame(*run, session); }
    void renderTwo() { renderRaceFrame(*run, session); }
    // Car 1's view alone, as either layout draws it.
    void renderCar1(int16_t splitScreen) {
        RaceScene scene{&run->images, &session.images, &session.names};
        renderPlayerView(session.race, 0, splitScreen, images().viewImage1, scene);
    }

    static constexpr Color UNTOUCHED = 0xFF010203;
    std::filesystem::path savedDir;
    std::unique_ptr<RunState> run = std::make_unique<RunState>();
    RaceSession session;
    double& rivalSoundPan = run->sound.rivalSoundPan;
    double& rivalSoundVolume = run->sound.rivalSoundVolume;
};

TEST_F(PlayerView, GroundScrollFromHeadingAndPhase) {
    const struct {
        float heading, roadPhase;
        int32_t scrollX, scrollY;
    } cases[] = {{0.0f, 0.0f, 200, 200},     {-16.0f, 0.0f, 199, 200}, {3200.0f, 0.0f, 200, 200},
                 {2400.0f, -7.6f, 350, 192}, {-3208.0f, 450.5f, 200, 250},
                 {-3224.0f, -0.5f, 198, 200}};
    startRace(1, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.heading << " " << c.roadPhase);
        car1().heading = c.heading;
        car1().roadPhase = c.roadPhase;
        renderOne();
        // Left of the road the scratch layer is the scrolled roadside texture.
        for (int32_t y = 0; y < 200; ++y)
            for (int32_t x = 0; x < 80; ++x)
                ASSERT_EQ(at(run->images.roadLayer, x, y),
                          at(run->images.grassTexture, (x + c.scrollX) % 320, (y + c.scrollY) % 200))
                    << x << "," << y;
    }
}

TEST_F(PlayerView, OnePlayerRivalPlacementAndSound) {
    const struct {
        float carLapPos, rivalLapPos, rivalLateral, curve;
        bool visible;
        Point marker;
        double pan, volume;
    } cases[] = {
        {500.0f, 500.0f, 60.0f, 0.0f, true, {220, 189}, 60.0, 1.0},
        {500.0f, 520.0f, 0.0f, 10.0f, true, {167, 109}, 0.0, 0.5},
        {500.0f, 530.0f, 60.0f, 0.0f, false, {}, 0.0, 0.0},
        {500.0f, 545.0f, 60.0f, 0.0f, false, {}, 0.0, 0.0},
        {500.0f, 499.0f, 60.0f, 0.0f, false, {}, 0.0, 0.0},
        // Across the start line: counted from the viewing car to the line and on.
        {1390.0f, 5.0f, 40.0f, 0.0f, true, {181, 120}, 37.0, 0.625},
    };
    startRace(1, 0, false);
    giveSprite(1, markerSprite(50, 20, false));
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.carLapPos << " -> " << c.rivalLapPos);
        place(car1(), c.carLapPos, -120.0f);
        place(car2(), c.rivalLapPos, c.rivalLateral);
        car1().curve = c.curve;
        rivalSoundPan = 12.5;
        rivalSoundVolume = 0.75;
        renderOne();
        const std::vector<Point> found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
        if (c.visible) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], c.marker);
            EXPECT_DOUBLE_EQ(rivalSoundPan, c.pan);
            EXPECT_DOUBLE_EQ(rivalSoundVolume, c.volume);
        } else {
            EXPECT_TRUE(found.empty());
            EXPECT_EQ(rivalSoundPan, 12.5);
            EXPECT_EQ(rivalSoundVolume, 0.0);
        }
    }
}

TEST_F(PlayerView, OnePlayerRivalLevelIsFullSize) {
    startRace(1, 0, false);
    giveSprite(1, markerSprite(50, 20, true));
    place(car1(), 500.0f, -120.0f);
    place(car2(), 500.0f, 60.0f);
    renderOne();
    const std::vector<Point> found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
    ASSERT_EQ(found.size(), 50u * 20u);
    for (const Point& p : found) {
        EXPECT_GE(p.x, 196);
        EXPECT_LE(p.x, 245);
        EXPECT_GE(p.y, 180);
        EXPECT_LE(p.y, 199);
    }
}

TEST_F(PlayerView, TwoPlayerRivalRangeAndScale) {
    startRace(2, 1, false);
    giveSprite(1, markerSprite(50, 20, true));
    place(car1(), 500.0f, -120.0f);
    place(car2(), 524.9f, 0.0f);
    renderCar1(1);
    std::vector<Point> found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
    ASSERT_FALSE(found.empty());
    int32_t left = 320, right = -1, top = 100, bottom = -1;
    for (const Point& p : found) {
        left = std::min(left, p.x), right = std::max(right, p.x);
        top = std::min(top, p.y), bottom = std::max(bottom, p.y);
    }
    // Scale 100 / 224.5 = 0.445: about 22 x 9 pixels about (160, 45).
    EXPECT_NEAR(right - left + 1, 22, 1);
    EXPECT_NEAR(bottom - top + 1, 9, 1);
    EXPECT_LE(left, 160);
    EXPECT_GE(right, 160);
    EXPECT_LE(top, 45);
    EXPECT_GE(bottom, 45);

    giveSprite(1, markerSprite(50, 20, false));
    renderCar1(1);
    found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (Point{160, 45}));

    // The sound values belong to the single view only: a rival the single
    // view would show and place, drawn with both views, places nothing.
    rivalSoundPan = 3.0;
    rivalSoundVolume = 0.5;
    place(car2(), 525.0f, 0.0f);
    ASSERT_TRUE(placeRivalInSingleView(session.race, 0).visible);
    renderTwo();
    EXPECT_TRUE(pixelsWithAlpha(images().viewImage1, MARKER_ALPHA).empty());
    EXPECT_EQ(rivalSoundPan, 3.0);
    EXPECT_EQ(rivalSoundVolume, 0.5);

    // Across the line, and a rival behind is never shown.
    place(car1(), trackLength() - 10.0f, -120.0f);
    place(car2(), 5.0f, 0.0f);
    renderCar1(1);
    EXPECT_EQ(pixelsWithAlpha(images().viewImage1, MARKER_ALPHA).size(), 1u);
    place(car2(), trackLength() - 11.0f, 0.0f);
    renderCar1(1);
    EXPECT_TRUE(pixelsWithAlpha(images().viewImage1, MARKER_ALPHA).empty());
}

TEST_F(PlayerView, OwnCarReferencePoints) {
    for (const int16_t players : {int16_t{1}, int16_t{2}}) {
        SCOPED_TRACE(players);
        startRace(players, 0, false);
        giveSprite(0, markerSprite(50, 20, false));
        place(car1(), 200.0f, 0.0f);
        place(car2(), 100.0f, 0.0f);
        renderCar1(static_cast<int16_t>(players - 1));
        std::vector<Point> found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], (Point{160, players == 1 ? 189 : 89}));

        giveSprite(0, markerSprite(50, 20, true));
        car1().lateral = 0.4f;  // 160.4 rounds to 160
        renderCar1(static_cast<int16_t>(players - 1));
        found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
        ASSERT_EQ(found.size(), 1000u);
        const int32_t top = players == 1 ? 180 : 80;
        for (const Point& p : found) {
            ASSERT_GE(p.x, 136);
            ASSERT_LE(p.x, 185);
            ASSERT_GE(p.y, top);
            ASSERT_LE(p.y, top + 19);
        }
        endRace();
    }
}

TEST_F(PlayerView, PitBuildingBeforeTheLineInBothModes) {
    for (const int16_t players : {int16_t{1}, int16_t{2}}) {
        SCOPED_TRACE(players);
        startRace(players, 0, false);
        givePit(markerSprite(37, 59, false));
        place(car1(), trackLength() - 20.0f, -120.0f);
        place(car2(), 100.0f, 0.0f);
        renderCar1(static_cast<int16_t>(players - 1));
        std::vector<Point> found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
        ASSERT_EQ(found.size(), 1u);
        // depth 100, scale 0.5: x = 160 + 0.5 x 230.
        EXPECT_EQ(found[0], (Point{275, players == 1 ? 109 : 49}));

        place(car1(), trackLength() - 30.0f, -120.0f);
        renderCar1(static_cast<int16_t>(players - 1));
        EXPECT_TRUE(pixelsWithAlpha(images().viewImage1, MARKER_ALPHA).empty());

        // Right before the line a building wide enough to reach into the view
        // at x = 384 also reaches past the bottom of the view and is cut off.
        givePit(markerSprite(400, 59, true));
        place(car1(), trackLength() - 0.5f, -120.0f);
        renderCar1(static_cast<int16_t>(players - 1));
        found = pixelsWithAlpha(images().viewImage1, MARKER_ALPHA);
        ASSERT_FALSE(found.empty());
        int32_t bottom = 0;
        for (const Point& p : found) bottom = std::max(bottom, p.y);
        EXPECT_EQ(bottom, players == 1 ? 199 : 99);

        endRace();
    }
}

TEST_F(PlayerView, OnePlayerViewFillsTheScreenButTheLastThreeColumnsAndRows) {
    startRace(1, 2);
    place(car1(), 333.0f, -20.0f);
    place(car2(), 345.0f, 30.0f);
    car1().curve = 40.0f;
    renderOne();
    const Image* page = screenPage(1);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            const Color want =
                (x >= 637 || y >= 397) ? UNTOUCHED : at(images().viewImage1, (x + 3) / 2, (y + 3) / 2);
            ASSERT_EQ(at(page, x, y), want) << x << "," << y;
        }
}

TEST_F(PlayerView, TwoPlayerViewsMeetBetweenRows196And197) {
    startRace(2, 3);
    place(car1(), 333.0f, -20.0f);
    place(car2(), 345.0f, 30.0f);
    renderTwo();
    const Image* page = screenPage(1);
    for (int32_t y = 0; y < 400; ++y)
        for (int32_t x = 0; x < 640; ++x) {
            Color want = UNTOUCHED;
            if (x < 637 && y <= 196) want = at(images().viewImage1, (x + 3) / 2, (y + 3) / 2);
            if (x < 637 && y >= 197 && y < 397) want = at(images().viewImage2, (x + 3) / 2, (y - 197) / 2);
            ASSERT_EQ(at(page, x, y), want) << x << "," << y;
        }
}

// Mid-race frames with everything in them: a bending road, the rival ahead,
// laps, times, a best lap and part of a tank. The hashes were taken once the
// pictures (RAVOLTA_VIEW_PNG_DIR) had been checked by eye; they also depend
// on the committed bitmaps, the font, the car set-up and the track map.
class GoldenView : public PlayerView {
protected:
    void midRace(int16_t players) {
        startRace(players, 1, true, 20240611);
        session.race.bestLapTimes[1] = 61.5f;
        session.names.bestLapNames[1] = "ZED";
        session.race.frameCounter = 5;
        place(car1(), 430.0f, -30.0f);
        place(car2(), 445.0f, 45.0f);
        for (CarState* car : {&car1(), &car2()}) {
            car->curve = 60.0f;
            car->heading = 123.4f;
            car->roadPhase = -1234.6f;
            car->speed = 7.3f;
            car->lapsDone = 1.0f;
            car->raceTime = 83.2f;
            car->fuel = 3300.0f;
        }
        car2().heading = 151.0f;
        car2().roadPhase = -1270.2f;
        car2().fuel = 2100.0f;
    }

    // Writes the screen as a PNG when RAVOLTA_VIEW_PNG_DIR names a folder.
    static void maybeWritePng(const char* name) {
        const char* dir = std::getenv("RAVOLTA_VIEW_PNG_DIR");
        if (dir != nullptr) writePng(std::string(dir) + "/" + name, screenPage(1));
    }
};

TEST_F(GoldenView, OnePlayerFrame) {
    midRace(1);
    renderOne();
    maybeWritePng("view1.png");
    EXPECT_EQ(imageHash(images().viewImage1), 2900300155001494903u);
    EXPECT_EQ(imageHash(screenPage(1)), 9472530288496924372u);
}

TEST_F(GoldenView, TwoPlayerFrame) {
    midRace(2);
    renderTwo();
    maybeWritePng("view2.png");
    EXPECT_EQ(imageHash(images().viewImage1), 4111625803397288881u);
    EXPECT_EQ(imageHash(images().viewImage2), 5397427544270433088u);
    EXPECT_EQ(imageHash(screenPage(1)), 6541852551642906255u);
}

}  // namespace
