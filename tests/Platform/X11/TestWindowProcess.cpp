#include "TestWindowProcess.h"

#include "TestSupport.h"

#include <QMap>
#include <QUrl>

TestWindowProcess::TestWindowProcess(const QString &applicationClass)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    m_process.start(QStringLiteral(X11_TEST_WINDOW), { QStringLiteral("window"), applicationClass });
    waitUntil([this] { return m_windowId != 0 || m_process.state() == QProcess::NotRunning; }, 10000);
}

TestWindowProcess::~TestWindowProcess()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

QString TestWindowProcess::text()
{
    QCoreApplication::processEvents();
    return m_text;
}

void TestWindowProcess::readLines()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.startsWith("ready "))
            m_windowId = line.mid(6).toULongLong();
        else if (line.startsWith("text "))
            m_text = QUrl::fromPercentEncoding(line.mid(5));
    }
}

QMap<QString, QByteArray> TestWindowProcess::readClipboard()
{
    QProcess reader;
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    reader.start(QStringLiteral(X11_TEST_WINDOW), { QStringLiteral("clipboard") });
    // The clipboard's owner is this process: its event loop must answer while the reader asks.
    waitUntil([&] { return reader.state() == QProcess::NotRunning; }, 10000);
    QMap<QString, QByteArray> formats;
    for (const QByteArray &line : reader.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("data "))
            continue;
        const QList<QByteArray> parts = line.mid(5).split(' ');
        formats.insert(QString::fromUtf8(parts.value(0)), QByteArray::fromPercentEncoding(parts.value(1)));
    }
    return formats;
}
