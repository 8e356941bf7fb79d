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
