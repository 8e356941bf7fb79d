#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QThread>

/// The default collection of the test session's GNOME Keyring, locked and unlocked over the
/// Secret Service's own calls.
class SessionKeyring {
public:
    /// The password scripts/test-session.sh gives the keyring.
    static inline const QByteArray password = "dictane-test";

    explicit SessionKeyring(QDBusConnection bus = QDBusConnection::sessionBus())
        : m_bus(std::move(bus))
        , m_collection(QDBusInterface(service, root, QStringLiteral("org.freedesktop.Secret.Service"), m_bus)
                           .call(QStringLiteral("ReadAlias"), QStringLiteral("default"))
                           .arguments()
                           .value(0)
                           .value<QDBusObjectPath>())
    { }

    /// The default collection's object path.
    QDBusObjectPath collection() const { return m_collection; }

    bool lock()
    {
        QDBusInterface secrets(service, root, QStringLiteral("org.freedesktop.Secret.Service"), m_bus);
        const QDBusMessage reply = secrets.call(
            QStringLiteral("Lock"), QVariant::fromValue(QList<QDBusObjectPath> { m_collection }));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    /// The keyring's own way in with the password, without its prompt.
    bool unlockWithPassword(const QByteArray &secretPassword = password)
    {
        QDBusInterface secrets(service, root, QStringLiteral("org.freedesktop.Secret.Service"), m_bus);
        const QDBusMessage opened = secrets.call(QStringLiteral("OpenSession"), QStringLiteral("plain"),
            QVariant::fromValue(QDBusVariant(QString())));
        if (opened.type() != QDBusMessage::ReplyMessage)
            return false;
        const QDBusObjectPath session = opened.arguments().value(1).value<QDBusObjectPath>();
        QDBusArgument secret;
        secret.beginStructure();
        secret << session << QByteArray() << secretPassword << QStringLiteral("text/plain");
        secret.endStructure();
        QDBusInterface internal(service, root,
            QStringLiteral("org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface"), m_bus);
        const QDBusMessage reply = internal.call(QStringLiteral("UnlockWithMasterPassword"),
            QVariant::fromValue(m_collection), QVariant::fromValue(secret));
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    /// The Secret Service's Unlock call, as any client makes it: the keyring answers with a prompt,
    /// which the client then asks it to show. False when no prompt could be shown.
    bool requestUnlock()
    {
        QDBusInterface secrets(service, root, QStringLiteral("org.freedesktop.Secret.Service"), m_bus);
        const QDBusMessage reply = secrets.call(
            QStringLiteral("Unlock"), QVariant::fromValue(QList<QDBusObjectPath> { m_collection }));
        if (reply.type() != QDBusMessage::ReplyMessage)
            return false;
        const QString prompt = reply.arguments().value(1).value<QDBusObjectPath>().path();
        if (prompt.isEmpty() || prompt == QLatin1String("/"))
            return false;
        QDBusInterface promptObject(service, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"), m_bus);
        return promptObject.call(QStringLiteral("Prompt"), QString()).type() == QDBusMessage::ReplyMessage;
    }

private:
    static inline const QString service = QStringLiteral("org.freedesktop.secrets");
    static inline const QString root = QStringLiteral("/org/freedesktop/secrets");
    QDBusConnection m_bus;
    QDBusObjectPath m_collection;
};

/// The keyring's password prompt on the test session's display, answered as a user would: with
/// the password and Return, or dismissed with Escape.
class KeyringPrompt {
public:
    /// Waits up to `timeoutMs` for the prompt's window and focuses it; false when none came up.
    /// While the prompter starts, windows come and go: xdotool's search dies on one that vanishes
    /// under it, and the window manager may not have taken on the prompt yet when it is first
    /// seen. Both are tried again until the time is up.
    bool waitForWindow(int timeoutMs = 30000)
    {
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired()) {
            QByteArray found;
            if (xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                            QStringLiteral("--class"), QStringLiteral("gcr-prompter") },
                    deadline, &found)) {
                m_window = QString::fromUtf8(found).split(QLatin1Char('\n')).value(0).trimmed();
                if (!m_window.isEmpty() && focus(deadline))
                    return true;
            }
            QThread::msleep(100);
        }
        return false;
    }
    bool answer(const QByteArray &typed)
    {
        const QDeadlineTimer deadline(30000);
        return xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                           QString::fromUtf8(typed) },
                   deadline)
            && xdotool({ QStringLiteral("key"), QStringLiteral("Return") }, deadline);
    }
    bool dismiss()
    {
        return xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }, QDeadlineTimer(30000));
    }

private:
    /// The prompt takes the keyboard once it is the active window with its password field focused.
    bool focus(const QDeadlineTimer &deadline)
    {
        return xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window }, deadline)
            && xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window }, deadline);
    }
    /// Runs xdotool until it ends or the deadline passes; true when it ended well.
    static bool xdotool(
        const QStringList &arguments, const QDeadlineTimer &deadline, QByteArray *output = nullptr)
    {
        QProcess process;
        process.start(QStringLiteral("xdotool"), arguments);
        if (!process.waitForFinished(int(qMax<qint64>(deadline.remainingTime(), 0)))) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (output)
            *output = process.readAllStandardOutput();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    QString m_window;
};
