#include "TestSupport.h"

#include <QMetaObject>
#include <QThread>

#include <memory>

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

bool waitForPostedCalls(int timeoutMs)
{
    // Posted calls run in the order they were posted: this one comes after all that went before.
    const auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return waitUntil([&] { return *reached; }, timeoutMs);
}
