#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QProcess>
#include <QString>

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
    /// Waits up to `timeoutMs` for the prompt's window; false when none came up.
    bool waitForWindow(int timeoutMs = 30000)
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                QStringLiteral("--class"), QStringLiteral("gcr-prompter") });
        if (!search.waitForFinished(timeoutMs)) {
            search.kill();
            search.waitForFinished();
            return false;
        }
        m_window
            = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n')).value(0).trimmed();
        return !m_window.isEmpty() && focus();
    }
    bool answer(const QByteArray &typed)
    {
        return xdotool({ QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                   QString::fromUtf8(typed) })
            && xdotool({ QStringLiteral("key"), QStringLiteral("Return") });
    }
    bool dismiss() { return xdotool({ QStringLiteral("key"), QStringLiteral("Escape") }); }

private:
    /// The prompt takes the keyboard once it is the active window with its password field focused.
    bool focus()
    {
        return xdotool({ QStringLiteral("windowactivate"), QStringLiteral("--sync"), m_window })
            && xdotool({ QStringLiteral("windowfocus"), QStringLiteral("--sync"), m_window });
    }
    static bool xdotool(const QStringList &arguments)
    {
        return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
    }

    QString m_window;
};
