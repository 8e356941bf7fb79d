#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <span>

class QQuickWindow;
class ViewFixture;

/// One picture of the popover: a fixture state and the page it shows. Adding a page to the
/// review is one entry in the table of PageFixtures.cpp.
struct PageFixture {
    /// The file stem: "main-ready" gives main-ready-light.png and main-ready-dark.png.
    QString name;
    /// Before the state opens: keys, models, "settings.json".
    std::function<void(ViewFixture &)> before;
    /// After it opened: the page, a download, a workflow.
    std::function<void(ViewFixture &)> after;
    /// Set on the root of the popover, or of `rootView`, before it loads.
    QVariantMap rootProperties;
    /// Another root than the popover, drawn at its own size on the state: "RecordingOverlayView.qml".
    QString rootView;
    /// A part of a page drawn in place of the popover, as QML source, and its size.
    QByteArray view;
    QSize viewSize;
    /// Once the popover or view shows: what the user does on it (a search typed, ...).
    std::function<void(ViewFixture &)> shown = {};
    /// The popover drawn on a desktop of the page's own colour (white, or black when dark),
    /// desktopMargin points around it.
    bool onDesktop = false;
};

/// The desktop around a popover drawn onDesktop, in points.
constexpr int desktopMargin = 24;

/// Every fixture of the table, in its order.
std::span<const PageFixture> pageFixtures();

/// The popover of `fixture` drawn light or dark at the popover's size. The view's warnings and
/// errors are appended to `messages`, and so is each step of the fixture that did not happen (an
/// item it looked for that never showed, a menu that did not open), naming what it waited for.
QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages);
/// As renderPage; `inspect` is given the window once the page stands still, with its picture, to
/// look at what it draws before it goes.
QImage renderPage(const PageFixture &fixture, bool dark, QStringList &messages,
    const std::function<void(QQuickWindow &, const QImage &)> &inspect);

/// Makes the views draw without a display and without a GPU, `scale` pixels to a point; call
/// before the application object is made.
void prepareOffscreenRendering(qreal scale = 1.0);
