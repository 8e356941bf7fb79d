#pragma once

#include <QObject>
#include <QString>

/// The desktop's notifications: a message that reaches the user without the tray or the popover
/// (GNOME, for one, shows no tray without an extension). Main thread only.
class Notifier : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    struct Notification {
        /// Notifications of one topic replace each other; those of different topics stand side by
        /// side.
        QString topic;
        QString title;
        QString body;
        /// The label of one action button; shown only where the desktop offers actions. Empty:
        /// none.
        QString action;
    };

    /// Shows the notification in place of the earlier one of its topic; returns at once.
    virtual void notify(const Notification &notification) = 0;

signals:
    /// The user chose the action of the notification of `topic` that is shown now.
    void actionInvoked(const QString &topic);
};
