#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

/// Whether the user is working the pages by keyboard: from a key press until the next press of
/// the pointer. The focus ring shows on the control that has the focus while this holds, so that
/// it stays after Enter or Space and after the pages move the focus themselves (to the field
/// after "+", to the next chip after "×"), and a click shows none.
class KeyboardNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged)

public:
    explicit KeyboardNavigation(QObject *parent = nullptr);

    bool isActive() const { return m_active; }

signals:
    void activeChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setActive(bool active);

    bool m_active = false;
};
