#pragma once

#include "Features/Workflows/Model/Workflow.h"
#include "Features/Workflows/WorkflowFactory.h"

#include <memory>
#include <optional>

/// Builds the workflow object of one start and starts its recording. The application state
/// owns the object; the launcher only makes it.
class WorkflowLauncher {
public:
    virtual ~WorkflowLauncher() = default;

    /// An idle workflow of `type` with a recorder of its own and no callbacks.
    virtual std::unique_ptr<Workflow> make(WorkflowType type, const WorkflowSetup &setup) = 0;
    /// Starts the recorder of a workflow made by make(); returns the recorder's message when it
    /// could not start.
    virtual std::optional<QString> startRecording(Workflow &workflow) = 0;
    /// Lets a workflow made by make() process a recording made earlier instead of recording; the
    /// file stays the caller's.
    virtual void processRecording(Workflow &workflow, const KeptRecording &recording) = 0;
};
