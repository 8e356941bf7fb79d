#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class QQmlEngine;
class QQuickView;
class QQuickWindow;
class QScreen;

/// The popover: a frameless window of 340 x 480 beside the tray icon that hosts MenuBarView.qml
/// and closes as soon as it loses the focus, like a menu, unless a page holds it open (FocusHold)
/// while its file dialog or a drag takes the focus; it takes the focus back when the hold ends.
/// Main thread only.
class PopoverWindow : public QObject {
    Q_OBJECT

public:
    static constexpr QSize contentSize { 340, 480 };

    /// Builds the hidden window; `appState` is handed to the view.
    PopoverWindow(QQmlEngine &engine, QObject *appState, QObject *parent = nullptr);
    ~PopoverWindow() override;

    /// Shows the window next to `anchor` (the tray icon's place on screen) or, when the tray does
    /// not tell (an empty rectangle), at the pointer, and asks for the focus.
    void show(const QRect &anchor);
    /// Closes the window; closed() follows when it was shown.
    void performClose();

    bool isShown() const;
    /// True once for a moment after the window closed because it lost the focus: the click on
    /// the tray icon that took the focus must not open it again. The answer is used up by asking.
    bool takeFocusLossClose();

    QQuickWindow *window() const;

    /// Where the window goes: centred under the anchor (above it when there is no room below), or
    /// with its corner at the pointer; always inside `available`.
    static QPoint placement(
        const QRect &anchor, const QPoint &pointer, const QRect &available, const QSize &size);

signals:
    /// The window was closed, by performClose() or because it lost the focus.
    void closed();

private:
    void close(bool byFocusLoss);

    std::unique_ptr<QQuickView> m_view;
    QElapsedTimer m_focusLossClose;
    /// Since the last focus hold ended.
    QElapsedTimer m_holdEnded;
};
