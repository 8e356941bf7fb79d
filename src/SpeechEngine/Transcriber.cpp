#include "SpeechEngine/SpeechEngine.h"
#include "SpeechEngine/TranscriberState.h"

namespace speechengine {

Transcriber::Transcriber(std::shared_ptr<const Model> model)
    : m_model(std::move(model))
    , m_state(std::make_unique<TranscriberState>(*m_model))
{ }

Transcriber::~Transcriber() = default;

std::vector<WindowResult> Transcriber::transcribe(
    std::span<const float> samples, const TranscribeParams &params)
{
    return m_state->run(samples, params);
}

void Transcriber::releaseBuffers()
{
    m_state->releaseBuffers();
}

bool Transcriber::holdsBuffers() const
{
    return m_state->holdsBuffers();
}

Transcriber::Timings Transcriber::lastTimings() const
{
    return m_state->timings;
}

} // namespace speechengine
