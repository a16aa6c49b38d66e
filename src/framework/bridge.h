#pragma once
#include <QJsonObject>
#include <QVariant>
#include <QObject>
#include <QString>
#include <vector>

namespace velmor {

class App;
class MainWindow;

// The shell's side of the page-command bridge of one window. The page's scripts call `invoke` over the
// web channel; the shell's own commands go to the command hook, the framework's and facilities'
// commands pass the capability check first.
class Bridge : public QObject {
    Q_OBJECT
public:
    Bridge(App& app, MainWindow& window, QObject* parent);

    // The framework's page scripts for this window, with its bridge key filled in.
    std::vector<QString> page_scripts() const;

    // {ok: true, value} or {ok: false, error}.
    Q_INVOKABLE QJsonObject invoke(const QString& key, const QString& command, const QString& args_json);

signals:
    // An event for the page's scripts (window.__VELMOR_BRIDGE__.listen), such as a click on one of
    // its notifications.
    // (A QVariant: the web channel of this Qt sends a QJsonValue argument as an empty array.)
    void page_event(const QString& name, const QVariant& payload);

private:
    App& app_;
    MainWindow& window_;
    QString key_;
};

}  // namespace velmor
