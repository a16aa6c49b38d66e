#pragma once
// Between Qt's images and the platform layer's RGBA pixels.
#include <QImage>

#include "platform/platform.h"

namespace velmor {

QImage to_qimage(const platform::RgbaImage& image);
platform::RgbaImage to_rgba(const QImage& image);

}  // namespace velmor
