#include "native/badge.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {

std::uint8_t blend(std::uint8_t old_value, float target, float coverage) {
    const float mixed = static_cast<float>(old_value) * (1.0f - coverage) + target * coverage;
    // std::round rounds halves away from zero.
    return static_cast<std::uint8_t>(std::clamp(std::round(mixed), 0.0f, 255.0f));
}

}  // namespace

void paint_badge_dot(std::uint8_t* rgba, std::size_t length, std::uint32_t width, std::uint32_t height,
                     float cx, float cy, float r) {
    if (width == 0 || height == 0) return;
    if (length < static_cast<std::size_t>(width) * height * 4) return;
    for (std::uint32_t i = 0; i < height; ++i) {
        for (std::uint32_t j = 0; j < width; ++j) {
            const float dx = static_cast<float>(j) + 0.5f - cx;
            const float dy = static_cast<float>(i) + 0.5f - cy;
            const float d = std::sqrt(dx * dx + dy * dy);
            const float a = std::clamp(r + 0.5f - d, 0.0f, 1.0f);
            if (a == 0.0f) continue;
            std::uint8_t* pixel = rgba + (static_cast<std::size_t>(i) * width + j) * 4;
            for (int channel = 0; channel < 3; ++channel)
                pixel[channel] = blend(pixel[channel], static_cast<float>(BADGE_COLOUR[channel]), a);
            pixel[3] = blend(pixel[3], 255.0f, a);
        }
    }
}

DotGeometry tray_badge_geometry(std::uint32_t width, std::uint32_t height) {
    const float r = 0.21f * static_cast<float>(std::min(width, height));
    return {static_cast<float>(width) - r - 0.5f, r + 0.5f, r};
}

std::string unread_tooltip(std::uint32_t count) {
    if (count == 0) return "Velmor";
    return "Velmor — непрочитанных чатов: " + std::to_string(count);
}

}  // namespace velmor
