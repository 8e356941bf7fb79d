/*
 * Turns raw key events from the grabber into one down and one up per held combination, and into
 * cancels for Escape. One table ties ids, letters and workflows together; `start` grabs its
 * entries and records those that succeeded, and `handleKey` looks up incoming ids among these.
 * `m_activeCombo` is the shared state: a press sets it, and the first release of the letter or a
 * modifier clears it. The global Escape is held only while it is wanted and no dialog holds it
 * back.
 */
#include "Services/HotkeyService.h"

#include "Platform/HotkeyGrabber.h"

#include <algorithm>
#include <array>

namespace {

struct Registration {
    quint32 id;
    Qt::Key key;
    WorkflowType type;
};

constexpr std::array<Registration, 7> registrations { {
    { 1, Qt::Key_T, WorkflowType::transcription },
    { 2, Qt::Key_R, WorkflowType::textImprover },
    { 3, Qt::Key_C, WorkflowType::dampfAblassen },
    { 4, Qt::Key_E, WorkflowType::emojiText },
    { 5, Qt::Key_S, WorkflowType::summarize },
    { 6, Qt::Key_U, WorkflowType::translate },
    { 7, Qt::Key_L, WorkflowType::localTranscription },
} };

constexpr Qt::KeyboardModifiers comboModifiers = Qt::ControlModifier | Qt::AltModifier;

} // namespace

Qt::Key HotkeyService::letterKey(WorkflowType type)
{
    for (const Registration &registration : registrations) {
        if (registration.type == type)
            return registration.key;
    }
    return Qt::Key_unknown;
}

HotkeyService::HotkeyService(HotkeyGrabber &grabber, QObject *parent)
    : QObject(parent)
    , m_grabber(grabber)
{ }

void HotkeyService::start()
{
    if (m_started)
        return;
    // Set first so that a second call cannot connect the signals again, which would deliver each
    // key twice.
    m_started = true;
    connect(&m_grabber, &HotkeyGrabber::pressed, this, [this](quint32 id) { handleKey(id, true); });
    connect(&m_grabber, &HotkeyGrabber::released, this, [this](quint32 id) { handleKey(id, false); });
    connect(&m_grabber, &HotkeyGrabber::modifiersChanged, this, &HotkeyService::handleModifiers);
    // The key event is still being delivered to the program's window; the cancel comes after it.
    connect(
        &m_grabber, &HotkeyGrabber::escapePressedInOwnWindow, this,
        [this] { emitEvent(HotkeyEvent::cancel()); }, Qt::QueuedConnection);
    for (const Registration &registration : registrations) {
        switch (m_grabber.grab(registration.id, registration.key, comboModifiers)) {
        case HotkeyGrabber::GrabResult::grabbed:
            m_idToWorkflow.emplace(registration.id, registration.type);
            break;
        case HotkeyGrabber::GrabResult::taken:
            m_takenTypes.append(registration.type);
            break;
        // Such a combination is neither registered nor listed as taken.
        case HotkeyGrabber::GrabResult::unavailable:
            break;
        }
    }
    // The table has its own order; the list is promised in the order of the workflow types.
    std::ranges::sort(m_takenTypes);
    emit registrationsChanged();
}

QString HotkeyService::combinationText(WorkflowType type)
{
    for (const Registration &registration : registrations) {
        // Qt numbers the letter keys consecutively: `Key_T` is 19 after `Key_A`, which gives "T".
        // A key other than a letter in the table would break this.
        if (registration.type == type)
            return QStringLiteral("Control+Alt+") + QChar(u'A' + (registration.key - Qt::Key_A));
    }
    return {};
}

void HotkeyService::setEscapeHotKeyActive(bool active)
{
    m_escapeWanted = active;
    updateEscapeGrab();
}

void HotkeyService::holdEscapeForDialog()
{
    ++m_escapeDialogHolds;
    updateEscapeGrab();
}

void HotkeyService::releaseEscapeForDialog()
{
    // A surplus release is ignored; a negative count would never equal 0 and would keep Escape
    // from being grabbed.
    if (m_escapeDialogHolds == 0)
        return;
    --m_escapeDialogHolds;
    updateEscapeGrab();
}

void HotkeyService::updateEscapeGrab()
{
    // A grab on the root window takes Escape from every other program's window, the dialog's too.
    const bool grab = m_escapeWanted && m_escapeDialogHolds == 0;
    // Acting only on a change avoids a double grab. A failed grab leaves the flag false, so the
    // next update tries again.
    if (grab && !m_escapeGrabbed) {
        m_escapeGrabbed
            = m_grabber.grab(escapeId, Qt::Key_Escape, Qt::NoModifier) == HotkeyGrabber::GrabResult::grabbed;
    } else if (!grab && m_escapeGrabbed) {
        m_grabber.ungrab(escapeId);
        m_escapeGrabbed = false;
    }
}

bool HotkeyService::isRegistered(WorkflowType type) const
{
    for (const auto &[id, registered] : m_idToWorkflow) {
        if (registered == type)
            return true;
    }
    return false;
}

void HotkeyService::handleKey(quint32 id, bool pressed)
{
    if (id == escapeId) {
        if (pressed)
            emitEvent(HotkeyEvent::cancel());
        return;
    }
    auto it = m_idToWorkflow.find(id);
    if (it == m_idToWorkflow.end())
        return;
    WorkflowType type = it->second;
    if (pressed) {
        // While one combination is held, further presses are dropped, repeats of the same key
        // included. With T held, pressing and releasing R yields nothing, since the release below
        // does not match either.
        if (m_activeCombo)
            return;
        m_activeCombo = type;
        emitEvent(HotkeyEvent::down(type));
    } else {
        if (m_activeCombo != type)
            return;
        // Cleared before the event goes out, so the receiver already sees no combination as held.
        m_activeCombo.reset();
        emitEvent(HotkeyEvent::up(type));
    }
}

void HotkeyService::handleModifiers(Qt::KeyboardModifiers held)
{
    if (!m_activeCombo)
        return;
    // With Control+Alt+T held, letting go of Alt leaves only Control, and the up is sent now. The
    // later release of T finds no active combination and is ignored, so there is no second up.
    if ((held & comboModifiers) == comboModifiers)
        return;
    WorkflowType type = *m_activeCombo;
    m_activeCombo.reset();
    emitEvent(HotkeyEvent::up(type));
}

void HotkeyService::emitEvent(const HotkeyEvent &event)
{
    if (onHotkeyEvent)
        onHotkeyEvent(event);
}
