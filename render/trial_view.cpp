// The ghost car drawn on a scratch layer and blended over the view, and the
// time trial's notes under the heads-up display.
#include "render/trial_view.h"

#include <algorithm>
#include <cmath>

#include "render/race_scene.h"
#include "render/road_sprites.h"
#include "render/sprite_place.h"

namespace {

constexpr double OWN_CAR_ROW = 189.0;
constexpr double DROP_TO_HORIZON = 160.0;
constexpr float NOTES_TOP = 45.0f;
constexpr float NOTES_LEFT = 5.0f;
constexpr float NOTE_SPACING = 10.0f;
constexpr float GLYPH_WIDTH = 8.0f;

}  // namespace

void drawGhostCar(const RaceSettings& settings, const CarState& car, const TrialView& trial, Image* view) {
    if (trial.ghost == nullptr || trial.ghostSprite == nullptr || trial.ghostLayer == nullptr) return;
    const RivalPlacement p = placeInSingleView(settings, car, *trial.ghost);
    if (!p.visible) return;
    drawTyreMarks(trial.ghostSprite, *trial.ghost);
    const SpritePlace at = spriteAtDepth(p.depth, p.pan, car, OWN_CAR_ROW, DROP_TO_HORIZON);

    // Only the box the sprite can reach is cleared, drawn and blended: a
    // little wider than the scaled sprite either way of its reference point.
    const ImageInfo sprite = imageInfo(trial.ghostSprite);
    const ImageInfo layer = imageInfo(trial.ghostLayer);
    const double reachX = sprite.width * static_cast<double>(at.scale) + 2.0;
    const double reachY = sprite.height * static_cast<double>(at.scale) + 2.0;
    const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(at.x - reachX)));
    const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(at.y - reachY)));
    const int32_t x1 = std::min(layer.width - 1, static_cast<int32_t>(std::ceil(at.x + reachX)));
    const int32_t y1 = std::min(layer.height - 1, static_cast<int32_t>(std::ceil(at.y + reachY)));
    if (x0 > x1 || y0 > y1) return;
    drawLine(trial.ghostLayer, static_cast<float>(x0), static_cast<float>(y0), static_cast<float>(x1),
             static_cast<float>(y1), MASK_COLOR, SHAPE_FILLED_BOX);
    drawScaledSprite(at.x, at.y, at.scale, trial.ghostSprite, trial.ghostLayer);
    // The box as an image of its own over the layer's pixels.
    Image box{x1 - x0 + 1, y1 - y0 + 1, 4, layer.pitch,
              layer.pixels + static_cast<ptrdiff_t>(y0) * layer.pitch + static_cast<ptrdiff_t>(x0) * 4};
    blitImage(view, static_cast<float>(x0), static_cast<float>(y0), &box, BLIT_BLEND, GHOST_ALPHA);
}

void drawTrialNotes(const TrialView& trial, Image* view) {
    for (int i = 0; i < TRIAL_NOTE_LINES; ++i) {
        const TrialNote& note = trial.notes[i];
        const float y = NOTES_TOP + NOTE_SPACING * static_cast<float>(i);
        if (!note.text.empty()) drawText(view, NOTES_LEFT, y, note.text, TRIAL_INK);
        if (!note.difference.empty())
            drawText(view, NOTES_LEFT + GLYPH_WIDTH * static_cast<float>(note.text.size()), y, note.difference,
                     note.differenceColour);
    }
}
