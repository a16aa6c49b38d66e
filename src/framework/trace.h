#pragma once
#include <QString>

namespace velmor {

// What the shell did, one line at a time, for the end-to-end tests: written only when the
// environment names a trace file in VELMOR_TRACE, otherwise nothing.
void trace(const QString& line);

}  // namespace velmor
