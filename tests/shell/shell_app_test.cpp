// The shell's handlers in a running application (offscreen): the tray menu's start-at-logon toggle
// and quit, and the saved window state. One application per process, shared by these tests.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSystemTrayIcon>
#include <QFile>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSet>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "framework/app.h"
#include "framework/main_window.h"
#include "framework/tray.h"
#include "framework/window_state.h"
#include "lib/context_inputs.h"
#include "lib/setup.h"
#include "lib/tray_events.h"
#include "lib/window_events.h"
#include "native/commands.h"
#include "native/reveal.h"
#include "native/shell_state.h"

using namespace velmor;
namespace fs = std::filesystem;

namespace {

QTemporaryDir* profile = nullptr;

fs::path autostart_entry() { return fs::path(profile->path().toStdString()) / "config/autostart/kg.velmor.desktop.desktop"; }

QAction* autostart_item(App& app) {
    for (QAction* action : app.tray_by_id("main")->menu()->actions())
        if (action->objectName() == "autostart") return action;
    return nullptr;
}

class RunningApp : public testing::Environment {
public:
    void SetUp() override {
        profile = new QTemporaryDir();
        const QByteArray home = profile->path().toUtf8();
        setenv("HOME", home.constData(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").constData(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/config").constData(), 1);
        setenv("XDG_RUNTIME_DIR", home.constData(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
        setenv("VELMOR_TRACE", (home + "/trace").constData(), 1);
        MAIN_SHOWN.store(true);  // as after --hidden: nothing reveals the window by itself

        static int argc = 1;
        static char name[] = "velmor-desktop";
        static char* argv[] = {name, nullptr};
        AppBuilder builder;
        builder.window_state(".window-state.json").notifications().opener().dialogs().autostart("--hidden");
        builder.on_command(dispatch_shell_command).on_window_event(on_main_window_event);
        auto error = builder.build(build_app_context(std::make_unique<AssetTable>(embedded_web_assets()), shell_context_inputs()), argc, argv);
        ASSERT_FALSE(error);
        ASSERT_FALSE(setup_app(App::instance()));
    }
};

}  // namespace

void spin_events(int milliseconds) {
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < milliseconds) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// First of the tests: the window has never been shown, so its page has never painted and has sent
// no app_ready (a hidden page gets no animation frames).
TEST(RevealFallback, ShowsTheWindowAfterFiveSecondsWhenTheReadyMessageNeverComes) {
    App& app = App::instance();
    MainWindow* window = app.window("main");
    ASSERT_FALSE(window->isVisible());
    MAIN_SHOWN.store(false);  // as after a start without --hidden
    spawn_reveal_fallback(app);
    spin_events(4000);
    EXPECT_FALSE(window->isVisible());
    QElapsedTimer waited;
    waited.start();
    while (!window->isVisible() && waited.elapsed() < 3000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(MAIN_SHOWN.load());
    window->hide_window();
    show_main_window_once(app);  // a late app_ready shows nothing again
    EXPECT_FALSE(window->isVisible());
}

TEST(TrayIcon, ALeftClickShowsTheWindowAndOtherClicksDoNot) {
    App& app = App::instance();
    MainWindow* window = app.window("main");
    window->hide_window();
    auto* icon = app.tray_by_id("main")->findChild<QSystemTrayIcon*>();
    ASSERT_TRUE(icon);
    // The right button opens the menu, which is the system's to show; the others do nothing.
    for (const auto reason : {QSystemTrayIcon::Context, QSystemTrayIcon::DoubleClick, QSystemTrayIcon::MiddleClick})
        emit icon->activated(reason);
    EXPECT_FALSE(window->isVisible());
    window->setWindowState(Qt::WindowMinimized);
    emit icon->activated(QSystemTrayIcon::Trigger);  // a left click, once released
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isMinimized());
    window->hide_window();
}

QStringList trace_lines_matching(const QString& pattern) {
    QFile file(profile->path() + "/trace");
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    const QRegularExpression expression(pattern);
    for (const QByteArray& line : file.readAll().split('\n'))
        if (expression.match(QString::fromUtf8(line)).hasMatch()) lines << QString::fromUtf8(line).section(' ', 1);
    return lines;
}

// The engine asks the window's page before a document may open a device; the answer goes by origin.
TEST(MediaPermissions, TheWindowsPageAnswersTheEnginesRequestsByOrigin) {
    WebPage* page = App::instance().window("main")->page();
    emit page->featurePermissionRequested(QUrl("velmor://velmor.localhost"), QWebEnginePage::MediaAudioCapture);
    emit page->featurePermissionRequested(QUrl("http://127.0.0.1:8787"), QWebEnginePage::MediaAudioCapture);
    emit page->featurePermissionRequested(QUrl("http://velmor.localhost"), QWebEnginePage::DesktopVideoCapture);
    emit page->featurePermissionRequested(QUrl("velmor://velmor.localhost"), QWebEnginePage::Geolocation);
    EXPECT_EQ(trace_lines_matching("^\\[\\d+\\] permission "),
              (QStringList{"permission MediaAudioCapture velmor://velmor.localhost granted",
                           "permission MediaAudioCapture http://127.0.0.1:8787 refused",
                           "permission DesktopVideoCapture http://velmor.localhost refused",
                           "permission Geolocation velmor://velmor.localhost refused"}));
}

// Runs a script in the main window's page once its document has loaded.
void run_in_page(const QString& script) {
    WebPage* page = App::instance().window("main")->page();
    bool loaded = false;
    QElapsedTimer waited;
    waited.start();
    while (!loaded && waited.elapsed() < 20000) {
        page->runJavaScript("document.readyState", [&loaded](const QVariant& state) { loaded = state == "complete"; });
        spin_events(100);
    }
    ASSERT_TRUE(loaded);
    page->runJavaScript(script);
}

// The page saves `size` bytes (0, 1, … 250, 0, …) from a blob: address under `name`, as its save links do.
void save_from_page(const QString& name, int size) {
    run_in_page(QString("(() => {"
                        "  const bytes = new Uint8Array(%1).map((_, i) => i % 251);"
                        "  const link = document.createElement('a');"
                        "  link.href = URL.createObjectURL(new Blob([bytes]));"
                        "  link.download = %2;"
                        "  link.click();"
                        "})()")
                    .arg(size)
                    .arg("'" + name + "'"));
}

// Waits for `count` trace lines that match and returns them.
QStringList wait_for_trace(const QString& pattern, int count = 1) {
    QElapsedTimer waited;
    waited.start();
    while (trace_lines_matching(pattern).size() < count && waited.elapsed() < 20000) spin_events(50);
    return trace_lines_matching(pattern);
}

QByteArray expected_bytes(int size) {
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i) bytes[i] = char(i % 251);
    return bytes;
}

QStringList files_in(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System); }

const QString& downloads() {
    static const QString folder = profile->path() + "/Downloads";
    return folder;
}

TEST(Downloads, WhatThePageSavesLandsInTheDownloadFolderAndOverwritesNothing) {
    QDir(downloads()).removeRecursively();
    save_from_page("report.txt", 70000);
    save_from_page("report.txt", 300);  // while the first may still be written
    const QStringList saved = wait_for_trace("^\\[\\d+\\] download saved ", 2);
    ASSERT_EQ(saved.size(), 2) << trace_lines_matching("download").join('\n').toStdString();
    EXPECT_EQ(files_in(downloads()), (QStringList{"report (1).txt", "report.txt"}));
    QFile first(downloads() + "/report.txt"), second(downloads() + "/report (1).txt");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    // The two were written in either order.
    QSet<QByteArray> contents{first.readAll(), second.readAll()};
    EXPECT_EQ(contents, (QSet<QByteArray>{expected_bytes(70000), expected_bytes(300)}));
    EXPECT_EQ(trace_lines_matching("^\\[\\d+\\] notification Файл сохранён \\| report.txt — в папке ").size(), 1);
}

TEST(Downloads, WithoutADownloadFolderNothingIsSavedAndTheUserIsTold) {
    QDir(downloads()).removeRecursively();
    { std::ofstream blocker(downloads().toStdString()); }  // a file where the folder should be
    save_from_page("lost.txt", 10);
    EXPECT_EQ(wait_for_trace("^\\[\\d+\\] notification Не удалось сохранить файл \\| lost.txt: ").size(), 1);
    fs::remove(downloads().toStdString());
}

// Offscreen there is no tray: a window hidden on close could never be brought back.
TEST(WindowEvents, WithoutATrayClosingTheWindowQuitsInsteadOfHiding) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    MainWindow* window = App::instance().window("main");
    window->show_window();
    const auto exits = trace_lines_matching("^\\[\\d+\\] exit 0$").size();
    EXPECT_FALSE(window->close());  // the close itself is refused; the program quits instead
    EXPECT_EQ(trace_lines_matching("^\\[\\d+\\] exit 0$").size(), exits + 1);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(fs::exists(profile->path().toStdString() + "/data/kg.velmor.desktop/tray-hint"));
    window->hide_window();
}

TEST(TrayMenu, StartAtLogonToggleFollowsTheLogonEntry) {
    App& app = App::instance();
    QAction* item = autostart_item(app);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->isChecked());

    on_tray_menu_event(app, item, "autostart");
    ASSERT_TRUE(fs::exists(autostart_entry()));
    EXPECT_TRUE(item->isChecked());
    QFile entry(QString::fromStdString(autostart_entry().string()));
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QRegularExpression("\nExec=\"[^\"]+\" --hidden\n"))) << text.toStdString();

    on_tray_menu_event(app, item, "autostart");
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_FALSE(item->isChecked());
}

TEST(TrayMenu, AFailedToggleReportsAndShowsTheRealState) {
    App& app = App::instance();
    QAction* item = autostart_item(app);
    const fs::path folder = autostart_entry().parent_path();
    fs::remove_all(folder);
    fs::create_directories(folder.parent_path());
    { std::ofstream blocker(folder); }  // a file where the folder should be: the entry cannot be written
    item->setChecked(true);  // as the menu itself flips it on a click

    testing::internal::CaptureStderr();
    on_tray_menu_event(app, item, "autostart");
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.rfind("autostart: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
    EXPECT_FALSE(item->isChecked());
    fs::remove(folder);
}

TEST(TrayMenu, UnknownIdsDoNothing) {
    App& app = App::instance();
    MainWindow* window = app.window("main");
    ASSERT_TRUE(window);
    const bool visible = window->isVisible();
    on_tray_menu_event(app, autostart_item(app), "Open");
    on_tray_menu_event(app, autostart_item(app), "");
    EXPECT_EQ(window->isVisible(), visible);
}

TEST(TrayMenu, OpenShowsTheWindowAndQuitSavesItsPlacement) {
    App& app = App::instance();
    MainWindow* window = app.window("main");
    on_tray_menu_event(app, autostart_item(app), "open");
    EXPECT_TRUE(window->isVisible());
    window->resize(1000, 700);

    on_tray_menu_event(app, autostart_item(app), "quit");
    QFile file(profile->path() + "/data/kg.velmor.desktop/.window-state.json");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto states = parse_window_states(file.readAll());
    ASSERT_TRUE(states.contains("main"));
    EXPECT_EQ(states.at("main").width, 1000);
    EXPECT_EQ(states.at("main").height, 700);
    EXPECT_TRUE(states.at("main").visible);  // recorded, never restored
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    testing::AddGlobalTestEnvironment(new RunningApp);
    const int result = RUN_ALL_TESTS();
    std::fflush(nullptr);
    std::_Exit(result);  // the web engine is not taken down between tests of one process
}
