// The Linux side of the platform layer: a notification counts as shown only when a notification
// service answers on the session bus (a private dbus-daemon here), and the argument list marks
// bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QVariantMap>

#include <cstdlib>

#include "platform/platform.h"

namespace {

using namespace velmor;

// org.freedesktop.Notifications as a desktop offers it; it remembers what it was asked to show.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList shown;
    QStringList actions;  // of the last notification
    uint last_id = 0;

public slots:
    uint Notify(const QString& app, uint, const QString&, const QString& title, const QString& body,
                const QStringList& notification_actions, const QVariantMap&, int) {
        shown << app + " | " + title + " | " + body;
        actions = notification_actions;
        return ++last_id;
    }
};

// What the service says when the user clicks a notification or it goes away.
void emit_from_service(QDBusConnection& desktop, const char* signal, const QVariantList& arguments) {
    QDBusMessage message = QDBusMessage::createSignal("/org/freedesktop/Notifications", "org.freedesktop.Notifications", signal);
    message.setArguments(arguments);
    desktop.send(message);
}

void process_events_for(int ms) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Waits on the event loop until the platform either gave up on the notification or had time to.
bool shown_by_the_service(const char* title) {
    bool not_shown = false;
    platform::show_notification("Velmor", title, "Сообщения продолжают приходить.", [&not_shown] { not_shown = true; });
    QElapsedTimer waited;
    waited.start();
    while (!not_shown && waited.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return !not_shown;
}

TEST(Notifications, FallBackWhenNoServiceAnswersOnTheBus) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    EXPECT_FALSE(shown_by_the_service("Velmor работает в фоне"));
}

TEST(Notifications, CountAsShownWhenTheServiceTakesThem) {
    QDBusConnection desktop = QDBusConnection::connectToBus(QString::fromUtf8(std::getenv("DBUS_SESSION_BUS_ADDRESS")),
                                                            "fake-desktop");
    FakeNotificationService service;
    ASSERT_TRUE(desktop.registerObject("/org/freedesktop/Notifications", &service, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(desktop.registerService("org.freedesktop.Notifications"));
    EXPECT_TRUE(shown_by_the_service("Айгүл"));
    EXPECT_EQ(service.shown, QStringList{"Velmor | Айгүл | Сообщения продолжают приходить."});

    // Where the service reads markup, a message's text must not become a link or a tag.
    const std::pair<const char*, const char*> bodies[] = {
        {"<a href=\"file:///etc/passwd\">открой</a>", "&lt;a href=\"file:///etc/passwd\"&gt;открой&lt;/a&gt;"},
        {"Tom & Jerry <3", "Tom &amp; Jerry &lt;3"},
        {"&amp; stays as typed", "&amp;amp; stays as typed"},
        {"<b>unclosed", "&lt;b&gt;unclosed"},
    };
    for (const auto& [body, sent] : bodies) {
        service.shown.clear();
        platform::show_notification("Velmor", "Айгүл", body, [] { ADD_FAILURE() << "not shown"; });
        QElapsedTimer waited;
        waited.start();
        while (service.shown.isEmpty() && waited.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(service.shown, QStringList{"Velmor | Айгүл | " + QString::fromUtf8(sent)});
    }
    // The title is escaped too, and a body of megabytes goes clipped, so that the bus connection
    // (whose messages have a size limit) stays usable for the notifications after it.
    const auto notify = [&](const std::string& title, const std::string& body) {
        service.shown.clear();
        platform::show_notification("Velmor", title, body, [] { ADD_FAILURE() << "not shown"; });
        QElapsedTimer waited;
        waited.start();
        while (service.shown.isEmpty() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    notify("<b>Айгүл</b> & co", "ok");
    EXPECT_EQ(service.shown, QStringList{"Velmor | &lt;b&gt;Айгүл&lt;/b&gt; &amp; co | ok"});
    notify(std::string(1000, 't'), std::string(40 << 20, 'v'));
    ASSERT_EQ(service.shown.size(), 1);
    EXPECT_EQ(service.shown[0], "Velmor | " + QString(253, 't') + QString::fromUtf8("\u2026") + " | " +
                                    QString(4093, 'v') + QString::fromUtf8("\u2026"));
    notify("Айгүл", "after");
    EXPECT_EQ(service.shown, QStringList{"Velmor | Айгүл | after"});

    // A click on the notification itself (its "default" action) reaches the caller once; another
    // action, a click on another notification or one that was closed does not.
    int clicks[3] = {0, 0, 0};
    for (int& count : clicks) {
        service.shown.clear();
        platform::show_notification("Velmor", "Айгүл", "salam", [] { ADD_FAILURE() << "not shown"; }, [&count] { ++count; });
        QElapsedTimer waited;
        waited.start();
        while (service.shown.isEmpty() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(service.actions, (QStringList{"default", ""}));
    const uint third = service.last_id, second = third - 1, first = third - 2;
    process_events_for(200);  // the replies with the ids have arrived
    emit_from_service(desktop, "ActionInvoked", {second, QString("reply")});
    emit_from_service(desktop, "NotificationClosed", {third, 2u});
    emit_from_service(desktop, "ActionInvoked", {third, QString("default")});
    emit_from_service(desktop, "ActionInvoked", {first, QString("default")});
    emit_from_service(desktop, "ActionInvoked", {first, QString("default")});
    process_events_for(500);
    EXPECT_EQ(clicks[0], 1);
    EXPECT_EQ(clicks[1], 0);
    EXPECT_EQ(clicks[2], 0);
    desktop.unregisterService("org.freedesktop.Notifications");
    QDBusConnection::disconnectFromBus("fake-desktop");
}

TEST(CommandLine, ArgumentsThatAreNotUtf8AreMarked) {
    char program[] = "velmor-desktop";
    char valid[] = "чат";
    char invalid[] = "\xFF--hidden";
    char hidden[] = "--hidden";
    char* argv[] = {program, valid, invalid, hidden};
    const auto arguments = platform::command_line_arguments(4, argv);
    EXPECT_EQ(arguments, (std::vector<platform::Argument>{"velmor-desktop", "чат", std::nullopt, "--hidden"}));
}

}  // namespace

// A user who renamed the download folder in the desktop's user directories file gets that folder.
TEST(DownloadsFolder, FollowsTheUserDirectoriesFile) {
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    QFile dirs(config + "/user-dirs.dirs");
    ASSERT_TRUE(QDir().mkpath(config) && dirs.open(QIODevice::WriteOnly));
    dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/Загрузки\"\n");
    dirs.close();
    const auto folder = platform::downloads_folder();
    dirs.remove();
    ASSERT_TRUE(folder);
    EXPECT_EQ(QString::fromStdString(folder->string()), qEnvironmentVariable("HOME") + "/Загрузки");
}

// A private session bus for the notification tests and a private configuration folder for the
// logon entry, both set before anything connects or looks.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    QProcess bus;
    bus.start(VELMOR_TEST_DBUS_DAEMON, {"--session", "--nofork", "--print-address=1", "--nopidfile"});
    if (!bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "dbus-daemon did not start\n");
        return 1;
    }
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    QCoreApplication app(argc, argv);
    const int result = RUN_ALL_TESTS();
    QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
    bus.terminate();
    bus.waitForFinished(5000);
    return result;
}

#include "platform_linux_test.moc"
