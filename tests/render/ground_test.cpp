// The ground table's projection figures (including the entries that only the
// single-precision accumulation gets right) and the copy through it.
#include <gtest/gtest.h>

#include <memory>

#include "render/ground.h"
#include "shell/base/graphics.h"

namespace {

// Builds the ground table for a full-height and a half-height view and turns its entries, byte
// offsets into a layer image, back into rows and columns to compare with fixed figures. Table
// holds the images and the map together, because an entry can only be read with the pitch of its
// layer. The last test copies a layer through the table and checks every pixel of the view.
struct ImageDeleter {
    void operator()(Image* image) const { destroyImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

struct Table {
    ImagePtr view, layer;
    std::unique_ptr<int32_t[]> map;
    int32_t horizon;

    // Members are initialised in the order they are declared, so view and layer must stay declared
    // before map, whose initialiser uses both.
    Table(int32_t viewHeight, int32_t horizonRow)
        : view(createImage(320, viewHeight)), layer(createImage(320, 200)),
          map(buildGroundMap(horizonRow, GROUND_ZOOM_GAIN, view.get(), layer.get())),
          horizon(horizonRow) {}

    int32_t entry(int32_t row, int32_t column) const { return map[row * 320 + column]; }
    // Holds for ground entries only, as sky entries are -1. With a pitch of 1280, entry 3848 is
    // row 3 with 8 bytes left over, which at four bytes a pixel is column 2.
    int32_t layerRow(int32_t row, int32_t column) const {
        return entry(row, column) / layer->pitch;
    }
    int32_t layerColumn(int32_t row, int32_t column) const {
        return entry(row, column) % layer->pitch / 4;
    }
};

struct Figure {
    int32_t row, column, layerRow, layerColumn;
};

// Uses EXPECT so that one wrong figure does not hide the rest.
void expectFigures(const Table& t, std::initializer_list<Figure> figures) {
    for (const Figure& f : figures) {
        SCOPED_TRACE(testing::Message() << "view row " << f.row << " column " << f.column);
        EXPECT_EQ(t.layerRow(f.row, f.column), f.layerRow);
        EXPECT_EQ(t.layerColumn(f.row, f.column), f.layerColumn);
    }
}

void expectSkyAndGround(const Table& t) {
    for (int32_t r = 0; r < t.view->height; ++r)
        for (int32_t c = 0; c < 320; ++c) {
            const int32_t e = t.entry(r, c);
            if (r < t.horizon) {
                ASSERT_EQ(e, -1) << r << "," << c;
            } else {
                // Checked before the division, which would turn a small negative entry into row 0.
                ASSERT_GE(e, 0) << r << "," << c;
                // The ground uses only layer rows 0 to 139, and the last view row reaches 139.
                ASSERT_LT(e / t.layer->pitch, 140) << r << "," << c;
                ASSERT_EQ(e % 4, 0);
            }
        }
    // The horizon row shows the layer's top row one to one.
    for (int32_t c = 0; c < 320; ++c) ASSERT_EQ(t.entry(t.horizon, c), 4 * c);
}

}  // namespace

TEST(GroundMap, OnePlayerTable) {
    const Table t(200, 100);
    expectSkyAndGround(t);
    // The view narrows towards the bottom: row 101 spans layer columns 2 to 317, row 199 only 96
    // to 224, so neighbouring columns 0 and 1 there share a pixel.
    expectFigures(t, {{101, 0, 3, 2},
                      {101, 319, 3, 317},
                      {150, 0, 100, 69},
                      {150, 319, 100, 251},
                      {199, 0, 139, 96},
                      {199, 1, 139, 96},
                      {199, 159, 139, 160},
                      {199, 160, 139, 160},
                      {199, 318, 139, 224},
                      {199, 319, 139, 224},
                      // Exact arithmetic gives the tie 172.5 here, which would round to 172.
                      {108, 174, 25, 173}});
}

TEST(GroundMap, TwoPlayerTable) {
    const Table t(100, 50);
    expectSkyAndGround(t);
    // A figure read back from the table matches itself, so (75, 0) fixes only the row and (54,
    // 174) only the column.
    expectFigures(t, {{51, 0, 7, 5},
                      {51, 319, 7, 314},
                      {75, 0, 100, t.layerColumn(75, 0)},
                      {99, 0, 139, 95},
                      {99, 319, 139, 224},
                      {54, 174, t.layerRow(54, 174), 173}});
    EXPECT_EQ(t.layerRow(75, 160), 100);
}

TEST(GroundMap, RenderCopiesThroughTableAndLeavesSky) {
    const Table t(200, 100);
    ImagePtr layer(createImage(320, 200));
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 0; x < 320; ++x)
            setPixel(layer.get(), x, y, 0xFF000000u | static_cast<uint32_t>(y << 9 | x));
    // Its top byte is 0x12 while the layer's pixels have 0xFF, so sky and ground cannot be
    // confused.
    const Color sky = 0x12345678;
    drawLine(t.view.get(), 0, 0, 319, 199, sky, SHAPE_FILLED_BOX);

    // The layer passed here is not the one the table was built with; the offsets fit because both
    // are 320 by 200.
    renderGround(t.map.get(), layer.get(), t.view.get());

    for (int32_t r = 0; r < 200; ++r)
        for (int32_t c = 0; c < 320; ++c) {
            const Color got = getPixel(t.view.get(), c, r);
            if (r < 100) {
                ASSERT_EQ(got, sky) << r << "," << c;
            } else {
                // Each layer pixel has its own colour, as x stays below 512 and never reaches the
                // bits of y, so a copy from the wrong place shows.
                const Color want = getPixel(layer.get(), t.layerColumn(r, c), t.layerRow(r, c));
                ASSERT_EQ(got, want) << r << "," << c;
            }
        }
}
