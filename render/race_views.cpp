// The views of one race frame, and the notice over the first of them.
#include "render/race_views.h"

#include "render/player_view.h"
#include "render/road_sprites.h"

namespace {

constexpr Color BLACK = 0xFF000000;
constexpr Color WHITE = 0xFFFFFFFF;

}  // namespace

void renderRaceViews(const Race& race, const ViewLayout& layout, RaceScene& scene) {
    RaceImages& images = *scene.images;
    for (int i = 0; i < 2; ++i) drawTyreMarks(images.sprites[i], race.cars[i]);
    if (layout.splitScreen) {
        renderPlayerView(race, 0, 1, images.viewImage1, scene);
        renderPlayerView(race, 1, 1, images.viewImage2, scene);
    } else {
        renderPlayerView(race, layout.viewCar, 0, images.viewImage1, scene);
    }
}

void drawRaceNotice(const ViewLayout& layout, RaceImages& images, const std::vector<std::string>& lines) {
    Image* view = images.viewImage1;
    const ImageInfo info = imageInfo(view);
    if (info.pixels == nullptr || lines.empty()) return;
    const int n = static_cast<int>(lines.size());
    const float top = static_cast<float>(info.height / 2 - 4 * n - 3);
    drawLine(view, 0, top, static_cast<float>(info.width - 1), top + static_cast<float>(8 * n + 5), BLACK,
             SHAPE_FILLED_BOX);
    for (int i = 0; i < n; ++i) {
        const std::string line = lines[static_cast<size_t>(i)].substr(0, static_cast<size_t>(info.width / 8));
        const float x = static_cast<float>((info.width - 8 * static_cast<int>(line.size())) / 2);
        drawText(view, x, top + 3 + static_cast<float>(8 * i), line, WHITE);
    }
    // Where renderPlayerView puts the first view.
    drawDoubledView(315, layout.splitScreen ? 96 : 196, view, nullptr);
}
