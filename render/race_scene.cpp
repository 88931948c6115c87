// The run's and each race's images, and the cars' tinted sprites with their
// tyre marks.
#include "render/race_scene.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "render/ground.h"
#include "render/image_utils.h"
#include "render/scenery.h"

namespace {

constexpr char ASPHALT_BITMAP[] = "ravolta_tex1.bmp";
constexpr char GRASS_BITMAP[] = "ravolta_tex0.bmp";
constexpr char PIT_BITMAP[] = "ravolta_pit.bmp";
constexpr char CAR_BITMAP[] = "ravolta_car.bmp";
// The tyre boxes, tread rows and number position below are laid out for a 50 x 20 sprite, so a new
// size means moving them too.
constexpr int SPRITE_WIDTH = 50;
constexpr int SPRITE_HEIGHT = 20;
constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;
constexpr Color NUMBER_COLOR = 0xFF0000FF;
constexpr Color TREAD_COLOR = 0xFF808080;

struct Box {
    float x1, y1, x2, y2;
};
// Front tyres small at the top, rear tyres large at the bottom corners, in
// tyreWear order: front left, rear left, front right, rear right.
constexpr Box TYRE_BOXES[4] = {{8, 6, 10, 9}, {1, 10, 6, 18}, {39, 6, 41, 9}, {43, 10, 48, 18}};

// Keeps a shifted channel within its own byte; otherwise it would spill into its neighbours when
// tint packs the colour again.
int clampChannel(int v) { return std::clamp(v, 0, 255); }

// Shifts each channel separately and forces full opacity. With car 1's shifts (50, -50, -50), red
// 230 becomes 280 and is held at 255, and green 30 becomes -20 and is held at 0.
Color tint(Color c, int redShift, int greenShift, int blueShift) {
    const int r = clampChannel(static_cast<int>((c >> 16) & 0xFF) + redShift);
    const int g = clampChannel(static_cast<int>((c >> 8) & 0xFF) + greenShift);
    const int b = clampChannel(static_cast<int>(c & 0xFF) + blueShift);
    return 0xFF000000u | static_cast<Color>(r) << 16 | static_cast<Color>(g) << 8 |
           static_cast<Color>(b);
}

// The sky aside, what every race makes: the strips, the haze, the views, the
// ground table and both cars' sprites (car 1 tinted towards red, car 2
// towards green).
void makeRestOfRaceImages(RaceImages& images, bool splitScreen, const GameImages& game) {
    // Must already be set: every size here follows from it. The view is twice as high, which puts
    // the horizon halfway down.
    const int32_t row = images.horizonRow;
    images.horizonView1 = createImage(370, row);
    images.hazeGradient = makeGradient(static_cast<int16_t>(row), static_cast<int16_t>(2 * row), 255);
    images.viewImage1 = createImage(320, 2 * row);
    if (splitScreen) images.viewImage2 = createImage(320, 100);
    // Needs viewImage1 for its size. Both split views share this table, so viewImage2 must keep
    // the same 320 x 100. The offsets are measured on roadLayer but applied to groundLayer, so
    // those two layers must keep the same layout.
    images.groundMap = buildGroundMap(row, GROUND_ZOOM_GAIN, images.viewImage1, game.roadLayer);
    initCarSprite(images.sprites[0], 1, 50, -50, -50);
    initCarSprite(images.sprites[1], 2, -50, 50, -50);
}

}  // namespace

// Takes the pointer by reference so that the owner's field is cleared and no stale image can be
// drawn or destroyed later.
void releaseImage(Image*& image) {
    destroyImage(image);
    image = nullptr;
}

void makeGameImages(GameImages& images) {
    images.asphaltTexture = makeTiledTexture(ASPHALT_BITMAP);
    images.grassTexture = makeTiledTexture(GRASS_BITMAP);
    images.groundLayer = createImage(320, 200);
    images.roadLayer = createImage(320, 200);
    int32_t pitWidth = 37;
    int32_t pitHeight = 59;
    images.pitSprite = loadBmpImage(PIT_BITMAP, pitWidth, pitHeight);
}

bool racePicturesLoad() {
    bool all = true;
    for (const char* name : {ASPHALT_BITMAP, GRASS_BITMAP, PIT_BITMAP, CAR_BITMAP}) {
        int32_t width = 0, height = 0;
        Image* loaded = loadBmpImage(name, width, height);
        all = all && loaded != nullptr;
        destroyImage(loaded);
    }
    return all;
}

void releaseGameImages(GameImages& images) {
    for (Image** image : {&images.asphaltTexture, &images.groundLayer, &images.roadLayer,
                          &images.grassTexture, &images.pitSprite})
        releaseImage(*image);
}

// Overwrites most image pointers and the ground table without freeing them, so releaseRaceImages
// comes first when a race has already been set up.
void makeRaceImages(RaceImages& images, bool splitScreen, int16_t trackIndex, const RandomState& skySeed,
                    const GameImages& game) {
    images.horizonRow = splitScreen ? 50 : 100;
    images.horizonImage = makeHorizonFrom(static_cast<int16_t>(images.horizonRow), trackIndex, skySeed);
    makeRestOfRaceImages(images, splitScreen, game);
}

void releaseRaceImages(RaceImages& images) {
    for (Image** image : {&images.horizonImage, &images.horizonView1, &images.hazeGradient,
                          &images.viewImage1, &images.viewImage2, &images.sprites[0], &images.sprites[1]})
        releaseImage(*image);
    // Pairs with the new[] in buildGroundMap; deleting a null table does nothing.
    delete[] images.groundMap;
    images.groundMap = nullptr;
}

void initCarSprite(Image*& sprite, int16_t playerNumber, int16_t redShift, int16_t greenShift,
                   int16_t blueShift) {
    int32_t width = SPRITE_WIDTH, height = SPRITE_HEIGHT;
    Image* loaded = loadBmpImage(CAR_BITMAP, width, height);
    destroyImage(sprite);
    sprite = createImage(SPRITE_WIDTH, SPRITE_HEIGHT);
    if (sprite != nullptr) blitImage(sprite, 0, 0, loaded, BLIT_OPAQUE);
    destroyImage(loaded);
    if (sprite == nullptr) return;
    for (int y = 0; y < SPRITE_HEIGHT; ++y)
        for (int x = 0; x < SPRITE_WIDTH; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            const Color c = getPixel(sprite, fx, fy);
            // Outlines, highlights and the transparent background keep their colour.
            if (c == MASK_COLOR || c == BLACK || c == WHITE) continue;
            setPixel(sprite, fx, fy, tint(c, redShift, greenShift, blueShift));
        }
    drawText(sprite, 22, 7, std::to_string(playerNumber), NUMBER_COLOR);
}

// Paints over the previous frame's marks in the sprite itself, so no clean copy is needed.
void drawTyreMarks(Image* sprite, const CarState& car) {
    // No sprite: never draw onto the work page instead.
    if (sprite == nullptr || car.treadPhase < 0) return;
    for (int i = 0; i < 4; ++i) {
        const Color w = static_cast<Color>(std::clamp(std::lrint(car.tyreWear[i]), 0L, 255L));
        // Red and blue follow the wear while green stays at 1: wear 0 gives 0xFF000100 and 255
        // gives 0xFFFF01FF, never pure black or pure magenta.
        const Color colour = 0xFF000000u | w << 16 | 0x000100u | w;
        const Box& b = TYRE_BOXES[i];
        drawLine(sprite, b.x1, b.y1, b.x2, b.y2, colour, SHAPE_FILLED_BOX);
    }
    const int64_t phase = car.treadPhase;
    // Rows 10 to 18 cover the rear tyre boxes. The two masks alternate by row and are swapped
    // between left and right; a phase one higher moves the pattern by one row, so the tyres seem
    // to roll.
    for (int k = 0; k < 9; ++k) {
        const float y = static_cast<float>(10 + k);
        const bool even = ((phase + k) & 1) == 0;
        drawLine(sprite, 1, y, 6, y, TREAD_COLOR, SHAPE_BOX, even ? TREAD_MASK_A : TREAD_MASK_B);
        drawLine(sprite, 43, y, 48, y, TREAD_COLOR, SHAPE_BOX, even ? TREAD_MASK_B : TREAD_MASK_A);
    }
}
