#include "Views/SecretFieldAccessibility.h"

#include <QAccessible>
#include <QQuickItem>

// Where Qt hands its accessibility events to the desktop's bus, for the events passed on here.
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

// Qt Quick's own accessible item, whose text is the one thing changed here: everything else a
// screen reader hears of the field (role, name, state, caret, focus) stays Qt's.
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace {

// QQuickTextInput::EchoMode: Normal shows the text, NoEcho nothing, the other modes (password,
// password while editing) a mask in its place.
constexpr int kNormalEcho = 0;
constexpr int kNoEcho = 1;

// Asked each time: a field may change its echo mode while it lives.
bool hidesText(const QObject *object)
{
    return object && object->inherits("QQuickTextInput")
        && object->property("echoMode").toInt() != kNormalEcho;
}

class SecretFieldAccessible final : public QAccessibleQuickItem {
public:
    using QAccessibleQuickItem::QAccessibleQuickItem;

    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value && hidesText())
            return shownText();
        return QAccessibleQuickItem::text(kind);
    }

    QString text(int startOffset, int endOffset) const override
    {
        if (!hidesText())
            return QAccessibleQuickItem::text(startOffset, endOffset);
        return shownText().mid(startOffset, endOffset - startOffset);
    }

    // A mask has no words, lines or sentences to read, and Qt's search for them over a text without
    // a word in it never ends. As Qt's own password line edit: nothing at, before or after an offset.
    QString textAtOffset(
        int offset, QAccessible::TextBoundaryType boundary, int *startOffset, int *endOffset) const override
    {
        if (!hidesText())
            return QAccessibleQuickItem::textAtOffset(offset, boundary, startOffset, endOffset);
        return nothingAt(startOffset, endOffset);
    }
    QString textBeforeOffset(
        int offset, QAccessible::TextBoundaryType boundary, int *startOffset, int *endOffset) const override
    {
        if (!hidesText())
            return QAccessibleQuickItem::textBeforeOffset(offset, boundary, startOffset, endOffset);
        return nothingAt(startOffset, endOffset);
    }
    QString textAfterOffset(
        int offset, QAccessible::TextBoundaryType boundary, int *startOffset, int *endOffset) const override
    {
        if (!hidesText())
            return QAccessibleQuickItem::textAfterOffset(offset, boundary, startOffset, endOffset);
        return nothingAt(startOffset, endOffset);
    }

private:
    bool hidesText() const { return ::hidesText(object()); }
    QString shownText() const { return object()->property("displayText").toString(); }
    static QString nothingAt(int *startOffset, int *endOffset)
    {
        *startOffset = *endOffset = -1;
        return {};
    }
};

QAccessibleInterface *secretFieldFactory(const QString &, QObject *object)
{
    if (!object || !object->inherits("QQuickTextInput"))
        return nullptr;
    auto *item = static_cast<QQuickItem *>(object);
    // As Qt Quick's own factory: an item nothing made accessible stays out of the tree.
    if (!QQuickItemPrivate::get(item)->isAccessible)
        return nullptr;
    return new SecretFieldAccessible(item);
}

QAccessible::UpdateHandler s_nextUpdateHandler = nullptr;

void passOn(QAccessibleEvent *event)
{
    if (s_nextUpdateHandler) {
        s_nextUpdateHandler(event);
        return;
    }
    if (const QPlatformIntegration *platform = QGuiApplicationPrivate::platformIntegration()) {
        if (QPlatformAccessibility *bridge = platform->accessibility())
            bridge->notifyAccessibilityUpdate(event);
    }
}

// The text as the field shows it: a mask character for each of its characters, or nothing.
QString masked(const QObject *field, const QString &text)
{
    if (field->property("echoMode").toInt() == kNoEcho)
        return {};
    const QString mask = field->property("passwordCharacter").toString();
    return QString(text.size(), mask.isEmpty() ? QLatin1Char('*') : mask.front());
}

// Qt Quick reports a change of a field's text with the text removed and inserted, and Qt's bridge
// sends that text to every client of the accessibility bus, even for a password field. A field that
// hides its text reports the change as it shows it, with its mask: a screen reader still hears that
// and how much changed, never what.
void maskHiddenTextChanges(QAccessibleEvent *event)
{
    QObject *field = event->object();
    if (!hidesText(field)) {
        passOn(event);
        return;
    }
    switch (event->type()) {
    case QAccessible::TextInserted: {
        const auto *change = static_cast<QAccessibleTextInsertEvent *>(event);
        QAccessibleTextInsertEvent shown(
            field, change->changePosition(), masked(field, change->textInserted()));
        shown.setCursorPosition(change->cursorPosition());
        passOn(&shown);
        break;
    }
    case QAccessible::TextRemoved: {
        const auto *change = static_cast<QAccessibleTextRemoveEvent *>(event);
        QAccessibleTextRemoveEvent shown(
            field, change->changePosition(), masked(field, change->textRemoved()));
        shown.setCursorPosition(change->cursorPosition());
        passOn(&shown);
        break;
    }
    case QAccessible::TextUpdated: {
        const auto *change = static_cast<QAccessibleTextUpdateEvent *>(event);
        QAccessibleTextUpdateEvent shown(field, change->changePosition(),
            masked(field, change->textRemoved()), masked(field, change->textInserted()));
        shown.setCursorPosition(change->cursorPosition());
        passOn(&shown);
        break;
    }
    default:
        passOn(event);
    }
}

} // namespace

void installSecretFieldAccessibility()
{
    static const bool installed = [] {
        // Asked before Qt Quick's factory, which was installed earlier.
        QAccessible::installFactory(secretFieldFactory);
        // Every event passes here on its way to the bridge; a handler installed before (none in
        // the program) still gets them after.
        s_nextUpdateHandler = QAccessible::installUpdateHandler(maskHiddenTextChanges);
        return true;
    }();
    Q_UNUSED(installed);
}
