/*
 * Stores a workflow phase first, then notifies, so listeners read the new one.
 */
#include "Features/Workflows/Model/Workflow.h"

void Workflow::setPhase(const WorkflowPhase &phase)
{
    const bool changed = !(m_phase == phase);
    m_phase = phase;
    if (changed)
        emit phaseChanged();
    if (onPhaseChange)
        onPhaseChange(phase);
}
