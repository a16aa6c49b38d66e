#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

// The red of the unread marks.
inline constexpr std::uint8_t BADGE_COLOUR[3] = {255, 59, 48};

// Blends an anti-aliased disc of the badge colour into an RGBA buffer (rows top to bottom), in place.
// The buffer must hold 4 × width × height bytes; a shorter one is left untouched.
void paint_badge_dot(std::uint8_t* rgba, std::size_t length, std::uint32_t width, std::uint32_t height,
                     float cx, float cy, float r);

struct DotGeometry {
    float cx, cy, r;
};

// The tray badge: a disc in the top right corner, its radius 0.21 × the icon's smaller side.
DotGeometry tray_badge_geometry(std::uint32_t width, std::uint32_t height);

// The taskbar overlay: a 32 × 32 transparent image with a disc of centre (16, 16) and radius 15.
inline constexpr std::uint32_t OVERLAY_SIZE = 32;
inline constexpr DotGeometry OVERLAY_DOT{16.0f, 16.0f, 15.0f};

// "Velmor" for 0; otherwise "Velmor — непрочитанных чатов: N".
std::string unread_tooltip(std::uint32_t count);

}  // namespace velmor
