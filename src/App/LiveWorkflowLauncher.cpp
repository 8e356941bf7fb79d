#include "App/LiveWorkflowLauncher.h"

#include "Services/AudioRecorder.h"

LiveWorkflowLauncher::LiveWorkflowLauncher(
    AudioCaptureFactory captureFactory, ServiceCalls services, QString temporaryFolder)
    : m_captureFactory(std::move(captureFactory))
    , m_services(std::move(services))
    , m_temporaryFolder(std::move(temporaryFolder))
{ }

std::unique_ptr<Workflow> LiveWorkflowLauncher::make(WorkflowType type, const WorkflowSetup &setup)
{
    return makeWorkflow(
        type, setup, std::make_unique<AudioRecorder>(m_captureFactory, m_temporaryFolder), m_services);
}

std::optional<QString> LiveWorkflowLauncher::startRecording(Workflow &workflow)
{
    // Only workflows of make() come here.
    AudioRecorder &recorder = static_cast<DictationWorkflow &>(workflow).recorder();
    recorder.startRecording();
    if (recorder.errorMessage().isEmpty())
        return std::nullopt;
    return recorder.errorMessage();
}

void LiveWorkflowLauncher::processRecording(Workflow &workflow, const KeptRecording &recording)
{
    static_cast<DictationWorkflow &>(workflow).processRecording(recording);
}
