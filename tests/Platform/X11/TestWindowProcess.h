#pragma once

#include <QProcess>
#include <QString>

/// The window of another program, started from the test: a text field whose content the test
/// follows, or a one-shot reading of the clipboard.
class TestWindowProcess {
public:
    /// Starts a window whose WM_CLASS class is `applicationClass` and waits until it is shown.
    explicit TestWindowProcess(const QString &applicationClass);
    ~TestWindowProcess();

    bool isReady() const { return m_windowId != 0; }
    qint64 processId() const { return m_process.processId(); }
    quint64 windowId() const { return m_windowId; }
    /// The field's content as last reported; the event loop runs while waiting for reports.
    QString text();

    /// The clipboard's formats and their data as another program reads them.
    static QMap<QString, QByteArray> readClipboard();

private:
    void readLines();

    QProcess m_process;
    quint64 m_windowId = 0;
    QString m_text;
    QByteArray m_buffer;
};
