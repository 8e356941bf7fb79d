#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

/// Where the pages' wrapping texts may break their lines.
class TextWrap : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit TextWrap(QObject *parent = nullptr)
        : QObject(parent)
    { }

    /// `text` with every path ("~/Applications/Dictane", "/opt/dictane") and web address
    /// ("https://example.org/a") in it held together by invisible word joiners, so that a line
    /// breaks before one, not inside it (one longer than the line still breaks where it must). For
    /// texts that are read, not copied.
    Q_INVOKABLE static QString keepPathsWhole(const QString &text);
};
