#include "Platform/Pulse/PulseAudioCapture.h"

#include "Core/Errors.h"
#include "Core/Logging.h"
#include "Platform/Pulse/AacFileWriter.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

namespace {

constexpr float silencePower = -160.0f;
constexpr pa_usec_t fragmentDuration = 50 * PA_USEC_PER_MSEC;

QString reasonFor(int error)
{
    switch (error) {
    case PA_ERR_NOENTITY:
        return QStringLiteral("Kein Mikrofon gefunden.");
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER:
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_TIMEOUT:
        return QStringLiteral("Der Audio-Server (PulseAudio oder PipeWire) ist nicht erreichbar.");
    case PA_ERR_ACCESS:
        return QStringLiteral("Der Zugriff auf das Mikrofon wurde verweigert.");
    default:
        return QStringLiteral("Der Audioeingang konnte nicht geöffnet werden (%1).")
            .arg(QString::fromUtf8(pa_strerror(error)));
    }
}

bool isGood(pa_context_state_t state)
{
    return PA_CONTEXT_IS_GOOD(state);
}

bool isGood(pa_stream_state_t state)
{
    return PA_STREAM_IS_GOOD(state);
}

// Waits, with the loop locked, until `state()` gives `ready`; false once it cannot get there.
template <typename Read, typename State>
bool waitForState(pa_threaded_mainloop *loop, Read state, State ready)
{
    for (State current = state(); current != ready; current = state()) {
        if (!isGood(current))
            return false;
        pa_threaded_mainloop_wait(loop);
    }
    return true;
}

class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop *loop)
        : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock &) = delete;
    LoopLock &operator=(const LoopLock &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};

} // namespace

// The client library calls back on its own thread with the loop lock held; everything marked
// "loop" below is touched only under that lock.
struct PulseAudioCapture::Impl {
    AudioRecordingFormat format;
    QString deviceName;
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    pa_stream *stream = nullptr; // loop
    std::unique_ptr<AacFileWriter> writer; // loop while recording, the caller's after stop()
    std::vector<float> fragment; // loop
    bool recording = false; // loop
    bool failed = false; // loop: no more samples are taken
    bool inputLost = false; // loop
    bool stopped = false; // the caller's
    std::optional<CaptureFailure> outcome; // the caller's, set by stop()
    FailureHandler failureHandler; // set before record()
    std::atomic<bool> failureReported { false };
    std::atomic<int64_t> framesWritten { 0 };

    std::mutex meterMutex;
    double sumOfSquares = 0; // meterMutex
    int64_t meteredFrames = 0; // meterMutex
    float lastPower = silencePower; // meterMutex

    ~Impl();
    void open(const QString &server);
    void reportFailure(CaptureFailure failure)
    {
        if (!failureReported.exchange(true) && failureHandler)
            failureHandler(failure);
    }
    void failWhileRecording(const char *reason);
    void take(const float *samples, std::size_t count);
    void closeStream();

    static void contextStateChanged(pa_context *context, void *userdata);
    static void streamStateChanged(pa_stream *stream, void *userdata);
    static void streamReadable(pa_stream *stream, size_t bytes, void *userdata);
};

PulseAudioCapture::Impl::~Impl()
{
    if (!loop)
        return;
    {
        LoopLock lock(loop);
        closeStream();
        if (context) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

void PulseAudioCapture::Impl::open(const QString &server)
{
    auto openFailed = [](int error) { return UserFacingError(reasonFor(error)); };
    loop = pa_threaded_mainloop_new();
    if (!loop)
        throw openFailed(PA_ERR_INTERNAL);
    context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Dictane");
    if (!context)
        throw openFailed(PA_ERR_INTERNAL);
    pa_context_set_state_callback(context, &Impl::contextStateChanged, this);
    if (pa_threaded_mainloop_start(loop) < 0)
        throw openFailed(PA_ERR_INTERNAL);

    LoopLock lock(loop);
    const QByteArray serverName = server.toUtf8();
    if (pa_context_connect(
            context, serverName.isEmpty() ? nullptr : serverName.constData(), PA_CONTEXT_NOFLAGS, nullptr)
            < 0
        || !waitForState(
            loop, [this] { return pa_context_get_state(context); }, PA_CONTEXT_READY))
        throw openFailed(pa_context_errno(context));

    const pa_sample_spec sampleFormat { PA_SAMPLE_FLOAT32NE, uint32_t(format.sampleRate),
        uint8_t(format.channelCount) };
    stream = pa_stream_new(context, "Aufnahme", &sampleFormat, nullptr);
    if (!stream)
        throw openFailed(pa_context_errno(context));
    pa_stream_set_state_callback(stream, &Impl::streamStateChanged, this);
    pa_stream_set_read_callback(stream, &Impl::streamReadable, this);
    // Small fragments keep the level meter live and lose little at the end of a short dictation;
    // the server's own default would hand over seconds at once.
    pa_buffer_attr attributes;
    std::memset(&attributes, 0xff, sizeof attributes);
    attributes.fragsize = uint32_t(pa_usec_to_bytes(fragmentDuration, &sampleFormat));
    const QByteArray device = deviceName.toUtf8();
    if (pa_stream_connect_record(stream, device.isEmpty() ? nullptr : device.constData(), &attributes,
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_START_CORKED))
            < 0
        || !waitForState(
            loop, [this] { return pa_stream_get_state(stream); }, PA_STREAM_READY))
        throw openFailed(pa_context_errno(context));
}

void PulseAudioCapture::Impl::closeStream()
{
    if (!stream)
        return;
    pa_stream_set_read_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
}

void PulseAudioCapture::Impl::failWhileRecording(const char *reason)
{
    if (!recording || failed)
        return;
    failed = true;
    inputLost = true;
    qCWarning(dictaneLog) << "Recording failed:" << reason << "-" << pa_strerror(pa_context_errno(context));
    reportFailure(CaptureFailure::inputLost);
}

void PulseAudioCapture::Impl::contextStateChanged(pa_context *context, void *userdata)
{
    auto *self = static_cast<Impl *>(userdata);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)))
        self->failWhileRecording("connection to the sound server lost");
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseAudioCapture::Impl::streamStateChanged(pa_stream *stream, void *userdata)
{
    auto *self = static_cast<Impl *>(userdata);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream)))
        self->failWhileRecording("record stream ended by the sound server");
    pa_threaded_mainloop_signal(self->loop, 0);
}

void PulseAudioCapture::Impl::streamReadable(pa_stream *stream, size_t, void *userdata)
{
    auto *self = static_cast<Impl *>(userdata);
    while (pa_stream_readable_size(stream) > 0) {
        const void *data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(stream, &data, &bytes) < 0)
            return self->failWhileRecording("reading from the record stream");
        if (bytes == 0)
            break;
        // A hole in the stream becomes silence, so the file keeps the real timing.
        self->fragment.assign(bytes / sizeof(float), 0.0f);
        if (data)
            std::memcpy(self->fragment.data(), data, self->fragment.size() * sizeof(float));
        pa_stream_drop(stream);
        self->take(self->fragment.data(), self->fragment.size());
    }
}

void PulseAudioCapture::Impl::take(const float *samples, std::size_t count)
{
    if (!recording || failed || !writer)
        return;
    const std::size_t channels = std::size_t(format.channelCount);
    const std::size_t frames = count / channels;
    double squares = 0;
    for (std::size_t i = 0; i < frames; ++i)
        squares += double(samples[i * channels]) * samples[i * channels];
    {
        std::lock_guard guard(meterMutex);
        sumOfSquares += squares;
        meteredFrames += int64_t(frames);
    }
    if (!writer->write(samples, frames * channels)) {
        failed = true;
        reportFailure(writer->ranOutOfSpace() ? CaptureFailure::diskFull : CaptureFailure::writeFailed);
        return;
    }
    framesWritten += int64_t(frames);
}

PulseAudioCapture::PulseAudioCapture(
    const QString &filePath, const AudioRecordingFormat &format, const Source &source)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->format = format;
    m_impl->deviceName = source.device;
    m_impl->open(source.server);
    // The file comes last, so that a missing input leaves no file behind. The stream is still
    // corked: nothing reads the writer before record().
    m_impl->writer = std::make_unique<AacFileWriter>(filePath, format);
}

PulseAudioCapture::~PulseAudioCapture()
{
    stop();
}

AudioCaptureFactory PulseAudioCapture::factory(Source source)
{
    return [source](
               const QString &filePath, const AudioRecordingFormat &format) -> std::unique_ptr<AudioCapture> {
        return std::make_unique<PulseAudioCapture>(filePath, format, source);
    };
}

void PulseAudioCapture::setFailureHandler(FailureHandler handler)
{
    m_impl->failureHandler = std::move(handler);
}

bool PulseAudioCapture::record()
{
    Impl &d = *m_impl;
    if (d.stopped)
        return false;
    LoopLock lock(d.loop);
    if (!d.stream)
        return false;
    d.recording = true;
    pa_operation *uncork = pa_stream_get_state(d.stream) == PA_STREAM_READY
        ? pa_stream_cork(d.stream, 0, nullptr, nullptr)
        : nullptr;
    if (!uncork) {
        // The server dropped the stream after it was opened; this counts as a failed recording.
        d.failWhileRecording("record stream lost before the start");
        return false;
    }
    pa_operation_unref(uncork);
    return true;
}

std::optional<CaptureFailure> PulseAudioCapture::stop()
{
    Impl &d = *m_impl;
    if (d.stopped)
        return d.outcome;
    d.stopped = true;
    bool inputLost = false;
    {
        LoopLock lock(d.loop);
        d.closeStream();
        d.recording = false;
        inputLost = d.inputLost;
    }
    // No callback reaches the writer any more.
    const bool finished = d.writer->finish();
    if (d.framesWritten == 0)
        qCWarning(dictaneLog) << "Recording ended without any audio from the input"
                              << (d.deviceName.isEmpty() ? QStringLiteral("(default)") : d.deviceName);
    // A file that could not be finished is lost whatever the input did; one that was finished
    // holds what came before a lost input.
    if (!finished)
        d.outcome = d.writer->ranOutOfSpace() ? CaptureFailure::diskFull : CaptureFailure::writeFailed;
    else if (inputLost)
        d.outcome = CaptureFailure::inputLost;
    return d.outcome;
}

double PulseAudioCapture::currentTime() const
{
    return double(m_impl->framesWritten.load()) / m_impl->format.sampleRate;
}

float PulseAudioCapture::averagePower()
{
    Impl &d = *m_impl;
    std::lock_guard guard(d.meterMutex);
    if (d.meteredFrames > 0) {
        const double meanSquare = d.sumOfSquares / double(d.meteredFrames);
        d.lastPower
            = meanSquare > 0 ? std::max(silencePower, float(10.0 * std::log10(meanSquare))) : silencePower;
        d.sumOfSquares = 0;
        d.meteredFrames = 0;
    }
    return d.lastPower;
}
