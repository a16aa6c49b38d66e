#include "framework/quit_signals.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <QString>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "framework/app.h"
#include "framework/trace.h"
#endif

namespace velmor {

#ifdef Q_OS_UNIX
namespace {

// A signal handler may do next to nothing: it writes the signal's number into this pair, whose
// other end the event loop reads.
int signal_pipe[2] = {-1, -1};

void on_signal(int number) {
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(signal_pipe[0], &byte, 1);
}

}  // namespace

void quit_on_termination_signals(App& app) {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signal_pipe) != 0) return;
    auto* notifier = new QSocketNotifier(signal_pipe[1], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [&app] {
        unsigned char number = 0;
        if (::read(signal_pipe[1], &number, 1) != 1) return;
        trace(QString("signal %1").arg(number));
        app.exit(0);
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGTERM, SIGINT}) ::sigaction(number, &action, nullptr);
}
#else
void quit_on_termination_signals(App&) {}
#endif

}  // namespace velmor
