#include "native/paths.h"

#include "framework/app.h"

namespace velmor {

std::optional<std::filesystem::path> theme_file_path(const App& app) {
    const auto folder = app.app_data_dir();
    if (!folder) return std::nullopt;
    return *folder / "theme";
}

}  // namespace velmor
