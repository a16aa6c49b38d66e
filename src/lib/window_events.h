#pragma once
#include <QString>
#include <QStringList>

#include "framework/app.h"

namespace velmor {

// Closing the main window hides it to the tray, with a one-time hint; where the desktop has no
// tray, closing it quits the program.
void on_main_window_event(App& app, MainWindow& window, WindowEvent& event);

// A second copy of the program was started: bring this copy's window forward.
void on_second_instance(App& app, const QStringList& arguments, const QString& working_folder);

}  // namespace velmor
