/*
 * Names only the file in the message, without its folders.
 */
#include "Services/FileReadError.h"

#include <QFileInfo>

FileReadError::FileReadError(const QString &path)
    : UserFacingError(
        QStringLiteral("Die Datei „%1“ konnte nicht gelesen werden.").arg(QFileInfo(path).fileName()))
{ }
