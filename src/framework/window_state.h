#pragma once
#include <QByteArray>
#include <QString>
#include <filesystem>
#include <map>
#include <optional>

namespace velmor {

class MainWindow;

// The saved placement of one window: x, y, width and height are its client area (without the frame
// that the window manager or Windows draws around it).
struct WindowState {
    int width = 0, height = 0, x = 0, y = 0, prev_x = 0, prev_y = 0;
    bool maximized = false, visible = false, decorated = true, fullscreen = false;
    friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The window-state file: one JSON object keyed by window label. Unreadable entries are skipped.
std::map<QString, WindowState> parse_window_states(const QByteArray& json);
QByteArray serialize_window_states(const std::map<QString, WindowState>& states);

// Saves and restores size, position, maximized, decorations and fullscreen per window label;
// never visibility.
class WindowStateStore {
public:
    explicit WindowStateStore(std::optional<std::filesystem::path> file);

    // Applies the saved state to a window that is still hidden; a maximized state takes effect when
    // the window is shown.
    void restore(MainWindow& window) const;
    void remember(const MainWindow& window);
    void save() const;

private:
    std::optional<std::filesystem::path> file_;
    std::map<QString, WindowState> states_;
};

}  // namespace velmor
