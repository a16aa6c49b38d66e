/*
 * Copies pixels row by row between Qt images and the platform layer's packed RGBA buffer.
 */
#include "framework/images.h"

#include <cstring>

namespace velmor {

QImage to_qimage(const platform::RgbaImage& image) {
    // The buffer must hold 4 * width * height bytes: a 3 by 2 image reads two rows of 12.
    QImage out(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_RGBA8888);
    const std::size_t row = 4ull * image.width;
    for (std::uint32_t y = 0; y < image.height; ++y)
        std::memcpy(out.scanLine(static_cast<int>(y)), image.pixels.data() + y * row, row);
    return out;
}

platform::RgbaImage to_rgba(const QImage& image) {
    // Converting first guarantees the four bytes per pixel that the row copies below rely on.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    platform::RgbaImage out{static_cast<std::uint32_t>(rgba.width()), static_cast<std::uint32_t>(rgba.height()), {}};
    const std::size_t row = 4ull * out.width;
    out.pixels.resize(row * out.height);
    for (std::uint32_t y = 0; y < out.height; ++y)
        std::memcpy(out.pixels.data() + y * row, rgba.constScanLine(static_cast<int>(y)), row);
    return out;
}

}  // namespace velmor
