#include "TestSupport.h"

#include <QThread>

QString testDataPath(const QString &relative)
{
    return QStringLiteral(DICTANE_TEST_DATA_DIR "/") + relative;
}

bool waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}
