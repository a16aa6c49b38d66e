#pragma once
// Between Windows icons and RGBA pixels; used by the Windows side of the platform layer and its tests.
#include <windows.h>

#include <optional>

#include "platform/platform.h"

namespace velmor::platform::windows {

// The resource id of the executable's icon group (the id Windows itself gives IDI_APPLICATION).
inline constexpr WORD APP_ICON_RESOURCE = 32512;

// An icon with the image's colours and alpha; null on failure. The caller destroys it.
HICON icon_from_rgba(const RgbaImage& image);

// The icon's colour bitmap as RGBA. A colour bitmap without any alpha takes it from the mask
// (opaque where the mask is clear). Nothing for a monochrome icon or a failed read.
std::optional<RgbaImage> rgba_from_icon(HICON icon);

}  // namespace velmor::platform::windows
