#pragma once

#include <QString>
#include <QUrl>

class QQmlEngine;

/// Readies an engine for the program's views: the module's types, the Fusion style, the import
/// path, and Qt.quit ending the program.
void prepareQmlEngine(QQmlEngine &engine);

/// The resource address of a view of the program's QML module, e.g. "MenuBarView.qml".
QUrl qmlViewUrl(const QString &fileName);
