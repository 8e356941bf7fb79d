#pragma once

#include "Services/HotkeyEvent.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>

class HotkeyGrabber;

/// The program's global shortcuts: Control+Alt and a letter for each workflow, and Escape while a
/// dictation records or processes. At most one combination counts as held; every accepted press
/// yields exactly one release, whether the letter or Control or Alt goes up first. Main thread
/// only; events are delivered there, one call per event.
class HotkeyService : public QObject {
    Q_OBJECT

public:
    /// Escape's id; the workflows use 1 to 7.
    static constexpr quint32 escapeId = 99;

    explicit HotkeyService(HotkeyGrabber &grabber, QObject *parent = nullptr);

    /// Receives every event; set by the application before start().
    std::function<void(const HotkeyEvent &)> onHotkeyEvent;

    /// Grabs the seven workflow combinations and starts listening. A combination that another
    /// program holds is logged and left out; the others work. Called once.
    void start();
    /// Grabs (true) or gives back (false) the global Escape key. A failed grab is tried again on
    /// the next call with true.
    void setEscapeHotKeyActive(bool active);
    /// A dialog of another program that Dictane opened (the desktop's file chooser) is open, or
    /// has closed: Escape is that dialog's, so the global Escape is given back from the first hold
    /// on and grabbed again after the last release if setEscapeHotKeyActive still asks for it.
    /// Holds are counted.
    void holdEscapeForDialog();
    void releaseEscapeForDialog();

    /// The letter key of the combination of `type` (Control+Alt+T for transcription, ...).
    static Qt::Key letterKey(WorkflowType type);

    /// Whether the combination of `type` was grabbed.
    bool isRegistered(WorkflowType type) const;
    /// The workflows whose combination another program held when start() grabbed them, in the
    /// order of the workflow types.
    QList<WorkflowType> takenTypes() const { return m_takenTypes; }
    /// The combination of a workflow as the user reads it: "Control+Alt+T".
    static QString combinationText(WorkflowType type);
    /// The combination now held.
    std::optional<WorkflowType> activeCombo() const { return m_activeCombo; }

signals:
    /// start() has grabbed what it could; takenTypes() tells what others hold.
    void registrationsChanged();

private:
    void handleKey(quint32 id, bool pressed);
    void handleModifiers(Qt::KeyboardModifiers held);
    void emitEvent(const HotkeyEvent &event);
    /// Grabs Escape or gives it back as the run and the dialog holds ask.
    void updateEscapeGrab();

    HotkeyGrabber &m_grabber;
    std::map<quint32, WorkflowType> m_idToWorkflow;
    std::optional<WorkflowType> m_activeCombo;
    QList<WorkflowType> m_takenTypes;
    bool m_escapeWanted = false;
    int m_escapeDialogHolds = 0;
    bool m_escapeGrabbed = false;
    bool m_started = false;
};
