#include "framework/trace.h"

#include <QFile>
#include <QDateTime>
#include <QMutex>
#include <cstdlib>

namespace velmor {

void trace(const QString& line) {
    static const QString path = QString::fromLocal8Bit(std::getenv("VELMOR_TRACE") ? std::getenv("VELMOR_TRACE") : "");
    if (path.isEmpty()) return;
    static QMutex mutex;
    QMutexLocker lock(&mutex);
    QFile file(path);
    if (!file.open(QIODevice::Append | QIODevice::WriteOnly)) return;
    // Milliseconds since the epoch, so that a test can relate the lines to its own clock.
    QString single = QString("[%1] ").arg(QDateTime::currentMSecsSinceEpoch()) + line;
    single.replace('\n', ' ');
    file.write(single.toUtf8() + "\n");
}

}  // namespace velmor
