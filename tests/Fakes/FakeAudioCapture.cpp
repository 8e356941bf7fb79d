#include "Fakes/FakeAudioCapture.h"

#include "Core/Errors.h"

#include <QFile>

namespace {

class FakeAudioCapture final : public AudioCapture {
public:
    explicit FakeAudioCapture(std::shared_ptr<FakeAudioCaptureState> state)
        : m_state(std::move(state))
    { }
    ~FakeAudioCapture() override { stop(); }

    void setFailureHandler(FailureHandler handler) override { m_state->failureHandler = std::move(handler); }
    bool record() override
    {
        m_state->recording = !m_state->stopped;
        return m_state->recording;
    }
    std::optional<CaptureFailure> stop() override
    {
        if (!m_state->stopped) {
            m_state->stopped = true;
            m_state->recording = false;
            m_state->time = 0;
        }
        return m_state->stopOutcome;
    }
    double currentTime() const override { return m_state->time; }
    float averagePower() override
    {
        ++m_state->powerReads;
        return m_state->power;
    }

private:
    std::shared_ptr<FakeAudioCaptureState> m_state;
};

} // namespace

AudioCaptureFactory FakeAudioCaptureFactory::factory()
{
    return [this](const QString &filePath, const AudioRecordingFormat &) -> std::unique_ptr<AudioCapture> {
        if (!failure.isEmpty())
            throw UserFacingError(failure);
        QFile file(filePath);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write("m4a") != 3)
            throw UserFacingError(QStringLiteral("Die Aufnahmedatei konnte nicht angelegt werden."));
        auto state = std::make_shared<FakeAudioCaptureState>();
        state->filePath = filePath;
        captures.push_back(state);
        return std::make_unique<FakeAudioCapture>(state);
    };
}
