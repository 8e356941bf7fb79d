#include "Services/AudioRecorder.h"

#include "Core/Errors.h"
#include "Core/FileDescriptor.h"
#include "Core/Logging.h"
#include "Core/PrivateFiles.h"
#include "Core/Task.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr float noRecorderPower = -160.0f;

void removeFile(const QUrl &url)
{
    if (!url.isEmpty())
        QFile::remove(url.toLocalFile()); // a failed deletion is of no consequence here
}

} // namespace

AudioRecorder::AudioRecorder(AudioCaptureFactory captureFactory, QString temporaryFolder, QObject *parent)
    : QObject(parent)
    , m_captureFactory(std::move(captureFactory))
    , m_temporaryFolder(std::move(temporaryFolder))
{ }

AudioRecorder::~AudioRecorder()
{
    // Nobody else knows the file of a recording that is still running.
    if (m_audioRecorder) {
        stopMetering();
        m_audioRecorder->stop();
        m_audioRecorder.reset();
        removeFile(m_currentFileURL);
    }
}

float AudioRecorder::levelForPower(float averagePower)
{
    const float level = std::min((averagePower + 50.0f) / 50.0f, 1.0f);
    return level >= 0.0f ? level : 0.0f; // also turns NaN into silence
}

void AudioRecorder::startRecording()
{
    setErrorMessage({});
    setLastRecordingDuration(0);
    setRecordingURL({});
    m_failure.reset();

    // A start during a running recording ends that capture before its file goes, so that no
    // input stream or timer is left behind writing to a deleted file.
    if (m_audioRecorder) {
        qCInfo(dictaneLog) << "Recording started again while running; the running one is dropped";
        endRunningCapture();
    }
    if (!m_currentFileURL.isEmpty()) {
        removeFile(m_currentFileURL);
        m_currentFileURL.clear();
    }

    const QString notStarted = QStringLiteral("Aufnahme konnte nicht gestartet werden: ");
    // The folder may have gone since the last recording (a clean-up of temporary folders, a user
    // tidying up); it is made again, and one that is not the user's own is never written into.
    QString folderProblem;
    if (!ensureOwnPrivateDirectory(m_temporaryFolder, FolderLink::refused, &folderProblem)) {
        qCWarning(dictaneLog).noquote() << "Recordings folder refused:" << folderProblem;
        setErrorMessage(notStarted + folderProblem + QLatin1Char('.'));
        return;
    }

    const AudioRecordingFormat format;
    m_currentFileURL = makeRecordingURL();
    const quint64 run = ++m_run;

    std::unique_ptr<AudioCapture> capture;
    try {
        capture = m_captureFactory(m_currentFileURL.toLocalFile(), format);
    } catch (const CaptureOutOfSpace &) {
        m_currentFileURL.clear();
        setErrorMessage(notStarted + failureMessage(CaptureFailure::diskFull, 0));
        return;
    } catch (const std::exception &error) {
        m_currentFileURL.clear();
        setErrorMessage(notStarted + errorDescription(error));
        return;
    }

    capture->setFailureHandler([self = QPointer<AudioRecorder>(this), run](CaptureFailure failure) {
        deliverTo(self, [run, failure](AudioRecorder *recorder) { recorder->recordingFailed(run, failure); });
    });
    // Opened after the capture made the file; should it fail, a removed file cannot be put back,
    // and the recording goes on as it would without.
    m_currentFile = std::make_unique<FileDescriptor>(::open(
        QFile::encodeName(m_currentFileURL.toLocalFile()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    m_audioRecorder = std::move(capture);
    m_audioRecorder->record(); // whether the input began is seen from the recording time at the stop

    setIsRecording(true);
    startMetering();
}

void AudioRecorder::stopRecording()
{
    stopMetering();
    const double seconds = m_audioRecorder ? m_audioRecorder->currentTime() : 0.0;
    setLastRecordingDuration(seconds);
    // The capture's word on its file is final: a failure reported during the recording may not
    // have arrived here yet.
    m_failure = m_audioRecorder ? m_audioRecorder->stop() : std::nullopt;
    // A file that holds what was said is put back where it went; an unusable one is dropped anyway.
    const QString lost
        = !m_failure || *m_failure == CaptureFailure::inputLost ? restoreRemovedFile() : QString();
    m_currentFile.reset();
    if (!lost.isEmpty()) {
        m_failure = CaptureFailure::writeFailed;
        setErrorMessage(lost);
    } else if (m_failure) {
        setErrorMessage(failureMessage(*m_failure, seconds));
    }
    setIsRecording(false);
    setRecordingURL(m_currentFileURL);
    m_currentFileURL.clear();
    m_audioRecorder.reset();
    setAudioLevel(0);
}

void AudioRecorder::discardRecording()
{
    if (!m_recordingURL.isEmpty()) {
        removeFile(m_recordingURL);
        setRecordingURL({});
    }
    if (!m_currentFileURL.isEmpty()) {
        removeFile(m_currentFileURL);
        m_currentFileURL.clear();
    }
}

QUrl AudioRecorder::takeRecording()
{
    const QUrl recording = m_recordingURL;
    setRecordingURL({});
    return recording;
}

QString AudioRecorder::failureMessage(CaptureFailure failure, double seconds)
{
    switch (failure) {
    case CaptureFailure::inputLost: {
        const int whole = std::max(0, int(seconds));
        return QStringLiteral("Die Aufnahme endete bei %1:%2, weil der Audioeingang weggefallen ist.")
            .arg(whole / 60)
            .arg(whole % 60, 2, 10, QLatin1Char('0'));
    }
    case CaptureFailure::diskFull:
        return QStringLiteral("Der Speicherplatz für die Aufnahme ist voll.");
    case CaptureFailure::writeFailed:
        break;
    }
    return QStringLiteral("Die Aufnahmedatei konnte nicht geschrieben werden.");
}

QUrl AudioRecorder::makeRecordingURL() const
{
    const QString name = QStringLiteral("dictane-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".m4a");
    return QUrl::fromLocalFile(QDir(m_temporaryFolder).filePath(name));
}

void AudioRecorder::startMetering()
{
    m_levelTimer = std::make_unique<QTimer>();
    m_levelTimer->setInterval(meteringIntervalMs);
    connect(m_levelTimer.get(), &QTimer::timeout, this, &AudioRecorder::updateLevel);
    m_levelTimer->start();
}

void AudioRecorder::stopMetering()
{
    m_levelTimer.reset();
}

void AudioRecorder::updateLevel()
{
    setAudioLevel(levelForPower(m_audioRecorder ? m_audioRecorder->averagePower() : noRecorderPower));
}

void AudioRecorder::endRunningCapture()
{
    stopMetering();
    m_audioRecorder->stop();
    m_audioRecorder.reset();
    m_currentFile.reset();
    setIsRecording(false);
    setAudioLevel(0);
}

void AudioRecorder::recordingFailed(quint64 run, CaptureFailure failure)
{
    // A report of a recording that a newer start has replaced says nothing about this one, and
    // after the stop the capture has said it all.
    if (run != m_run || !m_audioRecorder)
        return;
    setErrorMessage(failureMessage(failure, m_audioRecorder->currentTime()));
    stopMetering();
    setAudioLevel(0);
    emit recordingInterrupted();
}

QString AudioRecorder::restoreRemovedFile()
{
    if (!m_currentFile || !*m_currentFile || m_currentFileURL.isEmpty())
        return {};
    const QByteArray name = QFile::encodeName(m_currentFileURL.toLocalFile());
    struct stat info { };
    if (::lstat(name.constData(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return {};
    const bool folderGone
        = ::lstat(QFile::encodeName(m_temporaryFolder).constData(), &info) != 0 || !S_ISDIR(info.st_mode);
    const QString cause = folderGone
        ? QStringLiteral("Der Ordner „%1“ wurde während der Aufnahme entfernt").arg(m_temporaryFolder)
        : QStringLiteral("Die Aufnahmedatei wurde während der Aufnahme entfernt");
    const auto lost = [&](const QString &why) {
        qCWarning(dictaneLog).noquote() << "Recording lost, its file was removed while recording:" << why;
        return QStringLiteral("%1, und die Aufnahme konnte nicht wiederhergestellt werden: %2.")
            .arg(cause, why);
    };
    // Made again as at a start: private, and never put into a folder that is not the user's own.
    QString folderProblem;
    if (!ensureOwnPrivateDirectory(m_temporaryFolder, FolderLink::refused, &folderProblem))
        return lost(folderProblem);
    // A file whose last name went cannot be given a name again; its content is copied instead.
    FileDescriptor copy(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!copy)
        return lost(systemErrorText(errno));
    int failure = 0;
    char buffer[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t read = ::pread(m_currentFile->get(), buffer, sizeof buffer, offset);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0) {
            failure = read < 0 ? errno : 0;
            break;
        }
        errno = 0;
        if (!writeAll(copy.get(), buffer, static_cast<std::size_t>(read))) {
            failure = errno != 0 ? errno : ENOSPC;
            break;
        }
        offset += read;
    }
    if (failure == 0 && !copy.close())
        failure = errno;
    if (failure != 0) {
        ::unlink(name.constData());
        return lost(systemErrorText(failure));
    }
    qCInfo(dictaneLog)
        << "The recording's file was removed while recording; it is put back from the open file";
    return {};
}

void AudioRecorder::setIsRecording(bool value)
{
    if (m_isRecording == value)
        return;
    m_isRecording = value;
    emit isRecordingChanged();
}

void AudioRecorder::setRecordingURL(const QUrl &value)
{
    if (m_recordingURL == value)
        return;
    m_recordingURL = value;
    emit recordingURLChanged();
}

void AudioRecorder::setErrorMessage(const QString &value)
{
    if (m_errorMessage == value)
        return;
    m_errorMessage = value;
    emit errorMessageChanged();
}

void AudioRecorder::setAudioLevel(float value)
{
    if (m_audioLevel == value)
        return;
    m_audioLevel = value;
    emit audioLevelChanged();
}

void AudioRecorder::setLastRecordingDuration(double value)
{
    if (m_lastRecordingDuration == value)
        return;
    m_lastRecordingDuration = value;
    emit lastRecordingDurationChanged();
}
