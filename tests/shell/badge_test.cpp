/*
 * Paints badge dots into small pixel buffers through raw pointers and compares pixels read back at
 * chosen rows and columns. The overlay tests share one helper that paints onto a transparent 32 by
 * 32 image, so an untouched pixel reads as four zeros. The remaining tests check the dot's
 * placement on a tray icon and the tooltip text for unread chats.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "native/badge.h"

using namespace velmor;

namespace {

using Pixel = std::array<int, 4>;

Pixel pixel_at(const std::vector<std::uint8_t>& buffer, std::uint32_t width, std::uint32_t row, std::uint32_t column) {
    // Nothing checks the range here, so row and column must lie inside the buffer. Row 16, column
    // 1 at width 32 starts at byte (16 * 32 + 1) * 4 = 2052.
    const auto* p = &buffer[(row * width + column) * 4];
    return {p[0], p[1], p[2], p[3]};
}

std::vector<std::uint8_t> painted_overlay() {
    std::vector<std::uint8_t> buffer(OVERLAY_SIZE * OVERLAY_SIZE * 4, 0);
    paint_badge_dot(buffer.data(), buffer.size(), OVERLAY_SIZE, OVERLAY_SIZE, OVERLAY_DOT.cx, OVERLAY_DOT.cy, OVERLAY_DOT.r);
    return buffer;
}

}  // namespace

TEST(BadgeDot, OverlayPixelsMatchTheGivenValues) {
    const auto buffer = painted_overlay();
    EXPECT_EQ(pixel_at(buffer, 32, 16, 16), (Pixel{255, 59, 48, 255}));
    // An edge pixel is only partly covered: on transparent black, colour and alpha shrink
    // together, 255 to 253 and 59 to 58.
    EXPECT_EQ(pixel_at(buffer, 32, 16, 1), (Pixel{253, 58, 48, 253}));
    EXPECT_EQ(pixel_at(buffer, 32, 16, 0), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(buffer, 32, 16, 31), (Pixel{0, 0, 0, 0}));
    EXPECT_EQ(pixel_at(buffer, 32, 0, 0), (Pixel{0, 0, 0, 0}));
}

TEST(BadgeDot, DiscSpansColumnsAndRowsOneToThirty) {
    const auto buffer = painted_overlay();
    for (std::uint32_t i = 0; i < 32; ++i) {
        // Only alpha is tested, so a partly covered edge pixel counts as inside.
        const bool inside = i >= 1 && i <= 30;
        EXPECT_EQ(pixel_at(buffer, 32, 16, i)[3] != 0, inside) << "column " << i;
        EXPECT_EQ(pixel_at(buffer, 32, i, 16)[3] != 0, inside) << "row " << i;
    }
}

TEST(BadgeDot, BlendsOverOpaquePixels) {
    std::vector<std::uint8_t> buffer(4 * 4 * 4, 0);
    for (std::size_t i = 0; i < buffer.size(); i += 4) buffer[i + 0] = 0, buffer[i + 1] = 0, buffer[i + 2] = 255, buffer[i + 3] = 255;
    // A radius of 10 around (2, 2) reaches well past the farthest corner, under 3 pixels away, so
    // the old colour must vanish completely.
    paint_badge_dot(buffer.data(), buffer.size(), 4, 4, 2.0f, 2.0f, 10.0f);
    EXPECT_EQ(pixel_at(buffer, 4, 0, 0), (Pixel{255, 59, 48, 255}));
}

TEST(BadgeDot, LeavesZeroSizedAndShortBuffersAlone) {
    // The filler 7 makes a stray write visible.
    std::vector<std::uint8_t> buffer(16, 7);
    paint_badge_dot(buffer.data(), buffer.size(), 0, 4, 1, 1, 1);
    paint_badge_dot(buffer.data(), buffer.size(), 4, 4, 1, 1, 1);  // needs 64 bytes, has 16
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(16, 7));
}

TEST(BadgeDot, TrayGeometryForA32PixelIcon) {
    // The dot keeps half a pixel from the right and top edges: 24.78 + 6.72 = 31.5 and 7.22 - 6.72
    // = 0.5.
    const auto dot = tray_badge_geometry(32, 32);
    EXPECT_NEAR(dot.r, 6.72f, 1e-4);
    EXPECT_NEAR(dot.cx, 24.78f, 1e-4);
    EXPECT_NEAR(dot.cy, 7.22f, 1e-4);
    EXPECT_NEAR(tray_badge_geometry(48, 32).r, 6.72f, 1e-4);  // the smaller side counts
}

TEST(UnreadTooltip, NamesTheCount) {
    EXPECT_EQ(unread_tooltip(0), "Velmor");
    EXPECT_EQ(unread_tooltip(1), "Velmor — непрочитанных чатов: 1");
    // The largest 32-bit unsigned count; passing through a signed int would print -1.
    EXPECT_EQ(unread_tooltip(4294967295u), "Velmor — непрочитанных чатов: 4294967295");
}
