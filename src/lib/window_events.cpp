#include "lib/window_events.h"

#include <QDir>
#include <QFile>
#include <filesystem>

#include "framework/facilities.h"
#include "framework/main_window.h"
#include "framework/tray.h"
#include "lib/tray_events.h"

namespace velmor {

namespace {
const QString TRAY_HINT_TITLE = QStringLiteral("Velmor работает в фоне");
const QString TRAY_HINT_BODY =
    QStringLiteral("Сообщения продолжают приходить. Открыть окно или выйти — значок Velmor в трее.");
}  // namespace

void on_main_window_event(App& app, MainWindow& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::CloseRequested || window.label() != "main") return;
    event.prevent_close();
    if (!system_tray_available()) {
        // Hidden without a tray icon, the window could never be brought back: closing it quits.
        app.exit(0);
        return;
    }
    window.hide_window();
    const auto folder = app.app_data_dir();
    if (!folder) return;
    const auto marker = *folder / "tray-hint";
    std::error_code error;
    if (std::filesystem::exists(marker, error)) return;  // the hint has been shown before
    // The marker is written before the hint: if it cannot be written, the hint comes again next time.
    QDir().mkpath(QString::fromStdString(folder->string()));
    QFile file(QString::fromStdString(marker.string()));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) file.write("1");
    file.close();
    app.notifications().show(TRAY_HINT_TITLE, TRAY_HINT_BODY);
}

void on_second_instance(App& app, const QStringList&, const QString&) { show_main_window(app); }

}  // namespace velmor
