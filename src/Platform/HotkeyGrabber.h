#pragma once

#include <QObject>

/// Global keyboard shortcuts that reach the program whichever window has the focus, and the
/// modifier changes a held shortcut needs to see. Signals arrive on the main thread.
class HotkeyGrabber : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    enum class GrabResult {
        grabbed,
        /// Another program holds the combination.
        taken,
        /// No desktop to grab on, or no key for it in the keyboard map.
        unavailable,
    };

    /// Grabs `key` (a letter or Qt::Key_Escape) with exactly `modifiers` (Control, Alt, Shift,
    /// Meta; the lock keys do not matter) under `id`. While the keys of a grabbed combination are
    /// held, a press of a grabbed Escape counts with any modifiers: the user cancels a dictation
    /// without letting go of the combination first.
    virtual GrabResult grab(quint32 id, Qt::Key key, Qt::KeyboardModifiers modifiers) = 0;
    /// Gives the grab of `id` back; an unknown id is ignored.
    virtual void ungrab(quint32 id) = 0;

signals:
    /// A grabbed combination was pressed. A held key repeats no press and no release.
    void pressed(quint32 id);
    /// The key of a grabbed combination was released.
    void released(quint32 id);
    /// Shift, Control, Alt or Super went down or up, in any window; `held` is what is held now.
    void modifiersChanged(Qt::KeyboardModifiers held);
    /// Escape was pressed in one of the program's own windows.
    void escapePressedInOwnWindow();
};
