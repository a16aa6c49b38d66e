#include "lib/tray_events.h"

#include <QAction>
#include <cstdio>

#include "framework/app.h"
#include "framework/facilities.h"
#include "framework/main_window.h"

namespace velmor {

void show_main_window(App& app) {
    MainWindow* window = app.window("main");
    if (window) window->bring_to_front();
}

namespace {

void toggle_autostart(App& app, QAction* autostart_item) {
    Autostart& autostart = app.autostart();
    const auto state = autostart.is_enabled();
    const auto result = state.ok && state.enabled ? autostart.disable() : autostart.enable();
    if (!result.ok) std::fprintf(stderr, "autostart: %s\n", result.error.c_str());
    const auto now = autostart.is_enabled();
    // Whatever the click did to the mark, it ends equal to the entry's real state.
    if (autostart_item) autostart_item->setChecked(now.ok && now.enabled);
}

}  // namespace

void on_tray_menu_event(App& app, QAction* autostart_item, const QString& id) {
    if (id == "open") show_main_window(app);
    else if (id == "quit") app.exit(0);
    else if (id == "autostart") toggle_autostart(app, autostart_item);
}

void on_tray_icon_click(App& app, const TrayEvent& event) {
    if (event.kind == TrayEvent::Kind::Click && event.button == TrayEvent::Button::Left &&
        event.state == TrayEvent::ButtonState::Up)
        show_main_window(app);
}

}  // namespace velmor
