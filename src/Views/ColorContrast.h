#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

/// How well a text stands out from what lies behind it, as the web's accessibility guidelines
/// measure it (relative luminance, 1:1 to 21:1), and the colours that the theme derives from the
/// desktop's palette so that its texts stay readable on any light or dark desktop.
class ColorContrast : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Contrast)
    QML_SINGLETON

public:
    explicit ColorContrast(QObject *parent = nullptr)
        : QObject(parent)
    { }

    /// `top` laid over `bottom` by its opacity; the result is opaque when `bottom` is.
    Q_INVOKABLE static QColor over(const QColor &top, const QColor &bottom);
    /// The contrast of `foreground` (laid over `background` when translucent) against the opaque
    /// `background`.
    Q_INVOKABLE static double ratio(const QColor &foreground, const QColor &background);
    /// The least opacity of `text`, no less than `preferred`, at which it reaches `minimum`
    /// against `background`; 1 when even that does not.
    Q_INVOKABLE static double opacityFor(
        const QColor &text, const QColor &background, double preferred, double minimum);
    /// `colour` as it is when it reaches `minimum` against `background`; otherwise mixed with
    /// `towards` (the desktop's text colour) just far enough that it does.
    Q_INVOKABLE static QColor readable(
        const QColor &colour, const QColor &towards, const QColor &background, double minimum);
};
