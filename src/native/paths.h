#pragma once
#include <filesystem>
#include <optional>

namespace velmor {

class App;

// The `theme` file in the app data folder, or nothing when the folder cannot be resolved.
std::optional<std::filesystem::path> theme_file_path(const App& app);

}  // namespace velmor
