/*
 * Wraps a QSystemTrayIcon and passes its clicks, menu choices and message clicks on to handlers
 * the shell sets. The constructor connects the signals, and each handler is looked up when its
 * signal arrives, so it may be set later; until then the event is dropped. Image and tooltip
 * changes go both to the icon and to the members the getters read.
 */
#include "framework/tray.h"

#include <QAction>
#include <QCryptographicHash>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <utility>

#include "framework/trace.h"

namespace velmor {

namespace {

QString image_summary(const QImage& image) {
    // One fixed pixel format makes the hash independent of how the source stored its pixels: a
    // 32x32 image hashes 32 * 32 * 4 = 4096 bytes.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    const QByteArray pixels(reinterpret_cast<const char*>(rgba.constBits()), rgba.sizeInBytes());
    return QString("%1x%2 %3").arg(rgba.width()).arg(rgba.height())
        .arg(QString::fromLatin1(QCryptographicHash::hash(pixels, QCryptographicHash::Sha256).toHex().left(16)));
}

}  // namespace

bool system_tray_available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

TrayIcon::TrayIcon(QString id, const QImage& image, QString tooltip, QMenu* menu)
    : id_(std::move(id)), tooltip_(std::move(tooltip)), image_(image), menu_(menu),
      icon_(new QSystemTrayIcon(this)) {
    // The string parameters were moved from, so the body reads the members.
    icon_->setIcon(QIcon(QPixmap::fromImage(image_)));
    icon_->setToolTip(tooltip_);
    // The menu opens on the secondary button; a left click is the shell's to handle.
    icon_->setContextMenu(menu_);
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (!click_handler_) return;
        TrayEvent event;
        switch (reason) {
            case QSystemTrayIcon::Trigger: event.kind = TrayEvent::Kind::Click; break;
            case QSystemTrayIcon::DoubleClick: event.kind = TrayEvent::Kind::DoubleClick; break;
            case QSystemTrayIcon::MiddleClick:
                event.kind = TrayEvent::Kind::Click;
                event.button = TrayEvent::Button::Middle;
                break;
            // Also takes the context-menu request; button and state keep their defaults, Left and
            // Up.
            default: event.kind = TrayEvent::Kind::Other; break;
        }
        click_handler_(event);
    });
    connect(icon_, &QSystemTrayIcon::messageClicked, this, [this] {
        trace("tray " + id_ + " message clicked");
        // Emptied before the call, so the callback runs once and may itself show a new message.
        if (auto clicked = std::exchange(message_click_, {})) clicked();
    });
    // Also fires for submenu actions; the action's object name serves as its id.
    connect(menu_, &QMenu::triggered, this, [this](QAction* action) {
        if (menu_handler_) menu_handler_(action->objectName());
    });
    icon_->show();
    trace("tray " + id_ + " created tooltip " + tooltip_ + " image " + image_summary(image_));
}

TrayIcon::~TrayIcon() = default;

void TrayIcon::set_tooltip(const QString& tooltip) {
    tooltip_ = tooltip;
    icon_->setToolTip(tooltip);
    trace("tray " + id_ + " tooltip " + tooltip);
}

void TrayIcon::set_image(const QImage& image) {
    image_ = image;
    icon_->setIcon(QIcon(QPixmap::fromImage(image)));
    trace("tray " + id_ + " image " + image_summary(image));
}

void TrayIcon::show_message(const QString& title, const QString& body, std::function<void()> on_click) {
    // Replaces the earlier callback even when empty, so a click cannot run an older message's
    // action.
    message_click_ = std::move(on_click);
    icon_->showMessage(title, body);
    trace("tray " + id_ + " message " + title + " | " + body);
}

}  // namespace velmor
