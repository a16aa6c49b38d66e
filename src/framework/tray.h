#pragma once
#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QMenu;
class QAction;
class QSystemTrayIcon;

namespace velmor {

// A tray event as the shell's handler sees it.
struct TrayEvent {
    enum class Kind { Click, DoubleClick, Other };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Other;
    Button button = Button::Left;
    ButtonState state = ButtonState::Up;
};

// Whether the desktop shows tray icons now (a notification area, or a status notifier service).
bool system_tray_available();

// A tray icon with its menu, known to the framework by its id. The tooltip and image it shows are
// kept here too, so that they can be read back where the desktop has no tray.
class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(QString id, const QImage& image, QString tooltip, QMenu* menu);
    ~TrayIcon() override;

    const QString& id() const { return id_; }
    void set_tooltip(const QString& tooltip);
    void set_image(const QImage& image);
    const QString& tooltip() const { return tooltip_; }
    const QImage& image() const { return image_; }
    QMenu* menu() const { return menu_; }

    void on_click(std::function<void(const TrayEvent&)> handler) { click_handler_ = std::move(handler); }
    void on_menu(std::function<void(const QString& id)> handler) { menu_handler_ = std::move(handler); }

    // Shows a message by the tray where the system has no notification service; `on_click` runs
    // when the user clicks it (the last message shown is the one a click means).
    void show_message(const QString& title, const QString& body, std::function<void()> on_click = {});

private:
    QString id_;
    QString tooltip_;
    QImage image_;
    QMenu* menu_;
    QSystemTrayIcon* icon_;  // a child of this object
    std::function<void(const TrayEvent&)> click_handler_;
    std::function<void(const QString&)> menu_handler_;
    std::function<void()> message_click_;
};

}  // namespace velmor
