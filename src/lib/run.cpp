#include "lib/run.h"

#include <QDir>
#include <QThread>
#include <exception>
#include <optional>

#include "context/app_context.h"
#include "framework/app.h"
#include "framework/quit_signals.h"
#include "framework/trace.h"
#include "lib/command_line.h"
#include "lib/context_inputs.h"
#include "lib/setup.h"
#include "lib/window_events.h"
#include "native/commands.h"
#include "native/shell_state.h"
#include "platform/platform.h"

namespace velmor {

namespace {

constexpr unsigned CONTEXT_THREAD_STACK = 8 * 1024 * 1024;

// The shell writes nothing to standard error but fatal messages and its "updater: " and
// "autostart: " lines; Qt's own diagnostics go to the trace file when there is one.
void route_qt_messages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtFatalMsg) platform::fail_fast(message.toStdString());
    trace("qt " + message);
}

}  // namespace

void run(int argc, char** argv) {
    qInstallMessageHandler(route_qt_messages);
    switch (scan_for_hidden(platform::command_line_arguments(argc, argv))) {
        case HiddenScan::Hidden: MAIN_SHOWN.store(true); break;
        case HiddenScan::NotHidden: MAIN_SHOWN.store(false); break;
        case HiddenScan::InvalidArgument: platform::fail_fast("a command-line argument is not valid Unicode");
    }

    // Qt's Open dialog starts in the current folder, and later in the last folder the user chose:
    // the user's home, not wherever the program happened to be started from (which it also leaves
    // free to be removed).
    QDir::setCurrent(QDir::homePath());

    AppBuilder builder;
    builder.single_instance(on_second_instance)
        .window_state(".window-state.json")
        .notifications()
        .opener()
        .dialogs()
        .autostart("--hidden")
        .updater();
    builder.on_command(dispatch_shell_command).on_setup(setup_app).on_window_event(on_main_window_event);

    std::optional<AppContext> context;
    QThread* thread = QThread::create([&context] {
        try {
            context.emplace(build_app_context(std::make_unique<AssetTable>(embedded_web_assets()), shell_context_inputs()));
        } catch (const std::exception& error) {
            platform::fail_fast(std::string("application context: ") + error.what());
        }
    });
    thread->setObjectName("app-context");
    thread->setStackSize(CONTEXT_THREAD_STACK);
    thread->start();
    thread->wait();
    delete thread;
    if (!context) platform::fail_fast("unable to create thread with 8MiB stack");

    if (auto error = builder.build(std::move(*context), argc, argv)) platform::fail_fast("запуск Velmor: " + *error);
    quit_on_termination_signals(App::instance());
    App::instance().run();
}

}  // namespace velmor
