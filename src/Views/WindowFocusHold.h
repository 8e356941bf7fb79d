#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQmlIntegration/qqmlintegration.h>

class QWindow;

/// Keeps a window that closes when it loses the focus (the popover) open while something of its
/// own needs the focus elsewhere for a while: a file dialog it opened, a drag from a file manager
/// over one of its drop zones. Holds are counted per window; when the last one ends, `released`
/// tells the window to take the focus back.
class FocusHold : public QObject {
    Q_OBJECT

public:
    /// The hold counter of `window`, made on first use and owned by the window.
    static FocusHold *of(QWindow *window);
    static bool isHeld(const QWindow *window);

    void acquire();
    void release();
    bool isHeld() const { return m_count > 0; }

signals:
    /// The last hold ended.
    void released();

private:
    explicit FocusHold(QWindow *window);

    int m_count = 0;
};

/// A hold on the window of the item while `active` is true; for QML:
/// `WindowFocusHold { active: dropArea.containsDrag }`.
class WindowFocusHold : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool active READ isActive WRITE setActive NOTIFY activeChanged)

public:
    explicit WindowFocusHold(QQuickItem *parent = nullptr);
    ~WindowFocusHold() override;

    bool isActive() const { return m_active; }
    void setActive(bool active);

signals:
    void activeChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    /// Holds `target` (the item's window) exactly while active.
    void apply(QQuickWindow *target);

    bool m_active = false;
    QPointer<FocusHold> m_held;
};
