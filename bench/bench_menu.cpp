// Cost of one start-menu pass: thumbnails and fields drawn on the canvas,
// the canvas grabbed and shown twice as large on the visible page.
#include <benchmark/benchmark.h>

#include "menu/menu_canvas.h"
#include "menu/text_field.h"
#include "shell/graphics.h"
#include "shell/race_state.h"

static void BM_MenuPass(benchmark::State& state) {
    Image* ownLayer = nullptr;
    if (groundLayer == nullptr) groundLayer = ownLayer = createImage(320, 200);
    setPages(1, 0);
    clearScreen();
    MenuFields fields{createTextField(168, 128, 2), createTextField(168, 144, 15),
                      createTextField(168, 160, 15)};
    int16_t focus = 0;
    for (auto _ : state) {
        drawMenuItems(focus, 1, fields);
        showMenuCanvas();
        focus = focus == 9 ? 0 : static_cast<int16_t>(focus + 1);
        benchmark::ClobberMemory();
    }
    destroyTextField(fields.laps);
    destroyTextField(fields.name1);
    destroyTextField(fields.name2);
    if (ownLayer != nullptr) {
        destroyImage(ownLayer);
        groundLayer = nullptr;
    }
}
BENCHMARK(BM_MenuPass)->Unit(benchmark::kMicrosecond);
