#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQmlIntegration/qqmlintegration.h>

#include <deque>
#include <memory>

class QQuickItem;
class QWindow;

/// What the pages tell a screen reader beyond what Qt Quick tells it by itself: that a status, a
/// step or an outcome (an item of the role Notification, see PageText) has changed while it is
/// shown, so that it is said again, as a sighted user sees it change; and the outcome of an action
/// that the page shows without words (a row that goes, a check mark).
///
/// Qt 6.4 has no announcement of its own (that comes with 6.8), its bridge to the desktop's
/// accessibility bus drops Alert events, and Orca speaks a changed name only of the focused
/// control, and that only once (the bridge sends the control, not its new name, which Orca takes
/// for the name it has). What Orca does speak, wherever the focus is, is a notification that
/// shows: so a changed notification is shown again (ObjectShow, "showing" on the bus).
///
/// Orca reads what it speaks from the program a moment after the event, says nothing of an object
/// that has gone by then, and drops the notifications it has not read yet when more than 50
/// events wait (a page being built sends that many). So what is said as the popover closes (a
/// dictation's result, as it closes to paste it) and an outcome are said by notifications of
/// their own, which outlive the page that asked for them, and the pages wait to be built in a
/// closed window until the screen reader has read what it said as it closed (see PageSlot).
class ScreenReader : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    /// A window closed while its last words wait to be read: at most `readingWait`, and only
    /// while it stays closed.
    Q_PROPERTY(bool awaitingReader READ isAwaitingReader NOTIFY awaitingReaderChanged)

public:
    explicit ScreenReader(QObject *parent = nullptr);
    ~ScreenReader() override;

    /// Has `item` said again, once the changes of this turn of the event loop are done (however
    /// often it was asked for in between), while it and its window are still shown; at once when
    /// the window closes before then. Not when the keyboard went to it meanwhile: a screen reader
    /// says the control the keyboard reaches by itself.
    Q_INVOKABLE void announce(QQuickItem *item);
    /// Has `text` said at once, as a notification, while the window of `context` shows.
    Q_INVOKABLE void say(const QString &text, QQuickItem *context);

    bool isAwaitingReader() const { return m_awaited != nullptr; }

    /// How many notifications of its own it keeps for a screen reader that reads them late.
    static constexpr std::size_t keptUtterances = 8;
    /// How long at most the last words of a closed window are waited for to be read.
    static constexpr int readingWaitMs = 3000;

signals:
    void awaitingReaderChanged();

private:
    struct Pending {
        QPointer<QQuickItem> item;
        bool hadKeyboard = false;
    };

    void flush();
    void windowVisibilityChanged(bool visible);
    /// The notification's object; it tells when a screen reader asked for its words.
    QObject *utter(const QString &text, QWindow *window);
    void stopAwaiting();

    QList<Pending> m_pending;
    QList<QPointer<QWindow>> m_watchedWindows;
    /// The objects of the notifications said last, newest last.
    std::deque<std::unique_ptr<QObject>> m_utterances;
    /// The last words of a closed window, until a screen reader has read them.
    QPointer<QObject> m_awaited;
    QTimer m_readingWait;
};
