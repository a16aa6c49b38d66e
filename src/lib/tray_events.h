#pragma once
#include <QString>

#include "framework/tray.h"

class QAction;

namespace velmor {

class App;

// Unminimizes, shows and focuses the main window (if it exists); leaves MAIN_SHOWN alone.
void show_main_window(App& app);

void on_tray_menu_event(App& app, QAction* autostart_item, const QString& id);
void on_tray_icon_click(App& app, const TrayEvent& event);

}  // namespace velmor
