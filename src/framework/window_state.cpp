/*
 * Holds window placements in a map keyed by window label and moves them between a JSON file,
 * memory and live windows. The constructor fills the map from the file, restore() applies an entry
 * to a window, remember() replaces an entry with a window's present state, and save() writes the
 * whole map. remember() touches memory only, so its result is lost unless save() follows. Without
 * a file path the map still works, but nothing is read or written.
 */
#include "framework/window_state.h"

#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <QDir>

#include "framework/main_window.h"
#include "framework/trace.h"

namespace velmor {

std::map<QString, WindowState> parse_window_states(const QByteArray& json) {
    std::map<QString, WindowState> states;
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return states;
    const QJsonObject root = document.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (!it->isObject()) continue;
        const QJsonObject o = it->toObject();
        const char* numbers[] = {"width", "height", "x", "y", "prev_x", "prev_y"};
        bool complete = true;
        // One missing or non-numeric value drops the whole entry, while the flags below fall back
        // to defaults instead.
        for (const char* key : numbers) complete = complete && o.value(key).isDouble();
        if (!complete) continue;
        WindowState s;
        // toInt() gives 0 for a number that is not whole: a width of 800.5 loads as 0, and
        // restore() then keeps the window's own size.
        s.width = o.value("width").toInt();
        s.height = o.value("height").toInt();
        s.x = o.value("x").toInt();
        s.y = o.value("y").toInt();
        s.prev_x = o.value("prev_x").toInt();
        s.prev_y = o.value("prev_y").toInt();
        s.maximized = o.value("maximized").toBool(false);
        s.visible = o.value("visible").toBool(false);
        s.decorated = o.value("decorated").toBool(true);
        s.fullscreen = o.value("fullscreen").toBool(false);
        states[it.key()] = s;
    }
    return states;
}

QByteArray serialize_window_states(const std::map<QString, WindowState>& states) {
    QJsonObject root;
    for (const auto& [label, s] : states) {
        root.insert(label, QJsonObject{{"width", s.width}, {"height", s.height}, {"x", s.x}, {"y", s.y},
                                       {"prev_x", s.prev_x}, {"prev_y", s.prev_y}, {"maximized", s.maximized},
                                       {"visible", s.visible}, {"decorated", s.decorated},
                                       {"fullscreen", s.fullscreen}});
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

WindowStateStore::WindowStateStore(std::optional<std::filesystem::path> file) : file_(std::move(file)) {
    if (!file_) return;
    QFile in(QString::fromStdString(file_->string()));
    // A file that cannot be opened leaves the map empty, so restore() changes nothing.
    if (in.open(QIODevice::ReadOnly)) states_ = parse_window_states(in.readAll());
}

void WindowStateStore::restore(MainWindow& window) const {
    const auto it = states_.find(window.label());
    if (it == states_.end()) return;
    const WindowState& s = it->second;
    // The saved rectangle is the client area (what remember() reads from normalGeometry), so it goes
    // back through setGeometry, which places the client area; move() would place the frame there
    // and shift the window by its title bar at every start.
    const QSize size = s.width > 0 && s.height > 0 ? QSize(s.width, s.height) : window.size();
    const QRect saved(QPoint(s.x, s.y), size);
    bool on_a_screen = false;  // only a position that lies on a screen that exists now
    // Partial overlap is enough: x = -700 with width 800 covers -700 to 99 and still meets a
    // screen that starts at 0, if the vertical ranges meet too. Without overlap only the size is
    // applied.
    for (const QScreen* screen : QGuiApplication::screens())
        on_a_screen = on_a_screen || screen->availableGeometry().intersects(saved);
    if (on_a_screen) window.setGeometry(saved);
    else window.resize(size);
    if (!s.decorated) window.setWindowFlag(Qt::FramelessWindowHint, true);
    // Saved flags are added to the current state, so a saved false does not clear a state the
    // window already has.
    Qt::WindowStates states = window.windowState();
    if (s.maximized) states |= Qt::WindowMaximized;
    if (s.fullscreen) states |= Qt::WindowFullScreen;
    window.setWindowState(states);  // a hidden window stays hidden
}

void WindowStateStore::remember(const MainWindow& window) {
    // For a maximized or full-screen window this is the rectangle it returns to, not the one it
    // fills now.
    const QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    WindowState s;
    s.width = normal.width();
    s.height = normal.height();
    s.x = normal.x();
    s.y = normal.y();
    const Qt::WindowStates states = window.user_window_state();
    const bool maximized = states.testFlag(Qt::WindowMaximized);
    const auto previous = states_.find(window.label());
    // While maximized, the previous position comes from the entry being replaced: with a stored x
    // of 100 and a normal x of 140, prev_x becomes 100 and x 140. Otherwise both are 140.
    s.prev_x = previous != states_.end() && maximized ? previous->second.x : s.x;
    s.prev_y = previous != states_.end() && maximized ? previous->second.y : s.y;
    s.maximized = maximized;
    // Written to the file, but restore() does not apply it.
    s.visible = window.isVisible();
    s.decorated = !(window.windowFlags() & Qt::FramelessWindowHint);
    s.fullscreen = states.testFlag(Qt::WindowFullScreen);
    states_[window.label()] = s;
}

void WindowStateStore::save() const {
    if (!file_) return;
    QDir().mkpath(QString::fromStdString(file_->parent_path().string()));
    // QSaveFile writes to a temporary file and replaces the target in commit(), so a failed save
    // keeps the earlier file.
    QSaveFile out(QString::fromStdString(file_->string()));
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(serialize_window_states(states_));
    // commit() also fails after a failed write, so the result of write() needs no check of its
    // own.
    if (out.commit()) trace("window state saved");
}

}  // namespace velmor
