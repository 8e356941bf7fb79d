/*
 * Offers text on the clipboard together with hints for clipboard managers, and reads or empties
 * that same clipboard, leaving the mouse selection alone.
 */
#include "Platform/X11/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void QtClipboard::writeConcealedText(const QString &text)
{
    auto *mime = new QMimeData;
    mime->setText(text);
    mime->setData(QStringLiteral("org.nspasteboard.ConcealedType"), QByteArray());
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    // The clipboard takes the data over and drops what it held before.
    QGuiApplication::clipboard()->setMimeData(mime, QClipboard::Clipboard);
}

std::optional<QString> QtClipboard::readText() const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    // Content without text, such as a bare image, gives none, so callers can tell it from a
    // string.
    if (!mime || !mime->hasText())
        return std::nullopt;
    return mime->text();
}

void QtClipboard::clear()
{
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}
