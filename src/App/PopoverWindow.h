#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <memory>

class QQmlEngine;
class QQuickView;
class QQuickWindow;
class QScreen;
class TrayIcon;

/// The popover: a frameless window beside the tray icon that hosts MenuBarView.qml, 340 wide and
/// as tall as its page (up to the room the screen leaves it beside the icon, beyond which the page
/// scrolls). It closes as soon as it loses the focus, like a menu, unless a page holds it open
/// (FocusHold) while its file dialog or a drag takes the focus; it takes the focus back when the
/// hold ends. Escape on the main page closes it as well. Main thread only.
class PopoverWindow : public QObject {
    Q_OBJECT

public:
    static constexpr int contentWidth = 340;
    /// How long a tray that has just taken the icon may take to say where it put it.
    static constexpr int iconPlacementWaitMs = 2000;
    /// How long the icon's place must stand still before it counts as the tray's.
    static constexpr int iconPlacementSettleMs = 400;

    /// Builds the hidden window; `appState` is handed to the view.
    PopoverWindow(QQmlEngine &engine, QObject *appState, QObject *parent = nullptr);
    ~PopoverWindow() override;

    /// Shows the window next to `anchor` (the tray icon's place on screen) and asks for the focus.
    /// When the tray does not tell (an empty rectangle): at the pointer if it is on a panel (a
    /// click on the icon), otherwise in the corner of the screen where the tray lies.
    void show(const QRect &anchor);
    /// Shows the window next to the tray icon. While a tray that has only just taken the icon may
    /// still be placing it, it first waits until the icon's place has stood still for
    /// iconPlacementSettleMs (at most iconPlacementWaitMs): before the tray takes it in, an icon
    /// tells no place or the corner of the screen where it was made.
    void showNextTo(TrayIcon *icon);

public slots:
    /// Closes the window; closed() follows when it was shown. Also Escape on the main page.
    void performClose();

public:
    bool isShown() const;
    /// True once for a moment after the window closed because it lost the focus: the click on
    /// the tray icon that took the focus must not open it again. The answer is used up by asking.
    bool takeFocusLossClose();

    QQuickWindow *window() const;

    /// The window's height for a page that wants `pageHeight`: all of it, up to `availableHeight`.
    static int fittedHeight(qreal pageHeight, int availableHeight);
    /// The part of the free screen `available` that the window may take beside `anchor`: all of it,
    /// unless the panel takes no room off the screen (a tray host without a strut), so that the
    /// icon lies inside it; then the part below the icon when a page of `pageHeight` fits there,
    /// else above it when it fits there, else the taller of the two. Without an anchor: all of it.
    static QRect usableArea(const QRect &anchor, const QRect &available, int pageHeight);
    /// The window's place and size for a page that wants `pageHeight`: as tall as the page, up to
    /// the usable area's height, placed there.
    static QRect frame(const QRect &anchor, const QPoint &pointer, const QRect &screen,
        const QRect &available, qreal pageHeight);
    /// Where the window goes on a screen of `screen` whose free part is `available`: centred under
    /// the anchor (above it when there is no room below); without an anchor with its corner at
    /// the pointer when that lies on a panel, else in the corner at the tray's end of the panel
    /// (top right when no panel takes room); always inside `available`.
    static QPoint placement(const QRect &anchor, const QPoint &pointer, const QRect &screen,
        const QRect &available, const QSize &size);

signals:
    /// The window was closed, by performClose() or because it lost the focus.
    void closed();

private:
    void close(bool byFocusLoss);
    /// Shows the window where show() was asked to.
    void present();
    /// Sizes the window to its page and, when shown, keeps it beside its anchor.
    void fitToPage();
    QScreen *targetScreen() const;

    std::unique_ptr<QQuickView> m_view;
    QRect m_anchor;
    QPoint m_pointer;
    /// Asks the tray for the icon's place while showNextTo() waits for it.
    QTimer m_iconPlacementPoll;
    QPointer<TrayIcon> m_waitingIcon;
    QRect m_iconPlace;
    QElapsedTimer m_iconPlaceSince;
    QElapsedTimer m_iconPlacementWait;
    QElapsedTimer m_focusLossClose;
    /// Since the last focus hold ended.
    QElapsedTimer m_holdEnded;
    /// Runs while show() waits for the focus of the last showing to be given up.
    QTimer m_staleFocusWait;
};
