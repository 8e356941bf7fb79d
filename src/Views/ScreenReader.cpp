#include "Views/ScreenReader.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QQuickItem>
#include <QQuickWindow>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

/// A text said once as a notification of a window: an object of the accessibility tree's own,
/// below the window but in no page, so that it is not read with the page and stays readable after
/// the page has gone. `read` learns when a screen reader first reads it to say it: Orca asks for
/// an object's name as an event of it arrives, but for what labels it (its relations) only as it
/// presents it.
class UtteranceInterface : public QAccessibleObject {
public:
    UtteranceInterface(QObject *utterance, const QString &text, QWindow *window, std::function<void()> read)
        : QAccessibleObject(utterance)
        , m_text(text)
        , m_window(window)
        , m_read(std::move(read))
    { }

    QWindow *window() const override { return m_window; }
    QAccessibleInterface *parent() const override
    {
        return m_window ? QAccessible::queryAccessibleInterface(m_window.data()) : nullptr;
    }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Name ? m_text : QString();
    }
    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(
        QAccessible::Relation) const override
    {
        if (m_read)
            std::exchange(m_read, {})();
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override { return {}; }

private:
    QString m_text;
    QPointer<QWindow> m_window;
    mutable std::function<void()> m_read;
};

} // namespace

ScreenReader::ScreenReader(QObject *parent)
    : QObject(parent)
{
    m_readingWait.setSingleShot(true);
    m_readingWait.setInterval(readingWaitMs);
    connect(&m_readingWait, &QTimer::timeout, this, &ScreenReader::stopAwaiting);
}

ScreenReader::~ScreenReader() = default;

void ScreenReader::announce(QQuickItem *item)
{
    if (!item || !QAccessible::isActive())
        return;
    if (std::any_of(m_pending.begin(), m_pending.end(), [&](const Pending &p) { return p.item == item; }))
        return;
    // Made now, while the item is shown, so that its words can still be read should its window
    // close before the flush.
    if (!QAccessible::queryAccessibleInterface(item))
        return;
    if (QQuickWindow *window = item->window(); window && !m_watchedWindows.contains(window)) {
        m_watchedWindows.append(window);
        connect(window, &QWindow::visibleChanged, this, &ScreenReader::windowVisibilityChanged);
    }
    if (m_pending.isEmpty())
        QMetaObject::invokeMethod(this, &ScreenReader::flush, Qt::QueuedConnection);
    m_pending.append({ .item = item, .hadKeyboard = item->hasActiveFocus() });
}

void ScreenReader::say(const QString &text, QQuickItem *context)
{
    if (!context || !context->window() || !context->window()->isVisible() || !QAccessible::isActive())
        return;
    utter(text, context->window());
}

void ScreenReader::flush()
{
    for (const auto &[item, hadKeyboard] : std::exchange(m_pending, {})) {
        // Nothing is said of a closed popover, nor of a text that went or fell silent meanwhile,
        // nor of a text the keyboard went to meanwhile, which the screen reader says as it gets
        // there. A text that had the keyboard as it changed is said: Orca would not say its new
        // name again.
        if (!item || !item->isVisible() || !item->window() || !item->window()->isVisible()
            || (item->hasActiveFocus() && !hadKeyboard))
            continue;
        QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item.data());
        if (!interface || interface->text(QAccessible::Name).isEmpty())
            continue;
        QAccessibleEvent event(item.data(), QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&event);
    }
}

void ScreenReader::windowVisibilityChanged(bool visible)
{
    auto *window = qobject_cast<QWindow *>(sender());
    if (!window)
        return;
    if (visible) {
        stopAwaiting();
        return;
    }
    // The window closes with texts still to be said (the result of a dictation, as the popover
    // closes to paste it): they are said now, before it is gone, in words of their own, as the
    // page that shows them goes with the window.
    QList<Pending> others;
    QObject *last = nullptr;
    for (const Pending &pending : std::exchange(m_pending, {})) {
        QQuickItem *item = pending.item;
        if (!item)
            continue;
        if (item->window() != window) {
            others.append(pending);
            continue;
        }
        if (!item->isVisible())
            continue;
        if (QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item)) {
            if (QObject *said = utter(interface->text(QAccessible::Name), window))
                last = said;
        }
    }
    m_pending = others;
    if (last) {
        m_awaited = last;
        m_readingWait.start();
        emit awaitingReaderChanged();
    }
}

QObject *ScreenReader::utter(const QString &text, QWindow *window)
{
    if (text.isEmpty())
        return nullptr;
    auto utterance = std::make_unique<QObject>();
    QObject *said = utterance.get();
    QAccessibleInterface *interface = new UtteranceInterface(
        said, text, window, [self = QPointer<ScreenReader>(this), said] {
            // Not within the screen reader's question: what waited for it comes after the answer.
            if (self) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, said] {
                        if (self && self->m_awaited == said)
                            self->stopAwaiting();
                    },
                    Qt::QueuedConnection);
            }
        });
    // The cache owns the interface from here and drops it with its object.
    QAccessible::registerAccessibleInterface(interface);
    QAccessibleEvent event(interface, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&event);
    m_utterances.push_back(std::move(utterance));
    while (m_utterances.size() > keptUtterances) {
        if (m_utterances.front().get() == m_awaited)
            stopAwaiting();
        m_utterances.pop_front();
    }
    return said;
}

void ScreenReader::stopAwaiting()
{
    m_readingWait.stop();
    if (!m_awaited)
        return;
    m_awaited = nullptr;
    emit awaitingReaderChanged();
}
