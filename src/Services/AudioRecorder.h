#pragma once

#include "Platform/AudioCapture.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class FileDescriptor;
class QTimer;

/// Records the microphone into a temporary AAC file for one dictation and publishes the live
/// input level. Every workflow owns one.
///
/// The file is held open while it is recorded, so that a recording whose file or folder was removed
/// meanwhile (a clean-up of temporary folders, a user tidying up) is put back at its name at the
/// stop, the folder made again; where that cannot be done, the stop says why.
///
/// Confined to the main thread: every member is called there, and every property notifies only
/// when its value changes. Callers read `errorMessage` right after startRecording(), call
/// stopRecording() only while recording and discardRecording() after a stop. The finished file
/// belongs to whoever processes it: a new start forgets it without deleting it.
class AudioRecorder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(QUrl recordingURL READ recordingURL NOTIFY recordingURLChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(float audioLevel READ audioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(double lastRecordingDuration READ lastRecordingDuration NOTIFY lastRecordingDurationChanged)

public:
    /// Recordings go to "dictane-<UUID>.m4a" files in `temporaryFolder`, a folder of the program's
    /// own: each start makes it again when it is missing, private to the user, and refuses it when
    /// it is a link or someone else's.
    AudioRecorder(AudioCaptureFactory captureFactory, QString temporaryFolder, QObject *parent = nullptr);
    /// A recording still running is stopped and its file deleted; a finished one is left alone.
    ~AudioRecorder() override;

    /// True from a start that opened the input until the stop.
    bool isRecording() const { return m_isRecording; }
    /// The finished recording's file, set by the stop; empty when there is none.
    QUrl recordingURL() const { return m_recordingURL; }
    /// The last failure (start, or what spoiled the recording, see `failure()`); empty when there
    /// is none.
    QString errorMessage() const { return m_errorMessage; }
    /// What spoiled the last recording: a full disk or another write failure (its file is
    /// unusable), or the input going away before the stop (its file holds what came before);
    /// none for a complete one. Cleared by a start.
    std::optional<CaptureFailure> failure() const { return m_failure; }
    /// The live input level, 0 to 1, updated every 0.05 s while recording.
    float audioLevel() const { return m_audioLevel; }
    /// Seconds of the last stopped recording.
    double lastRecordingDuration() const { return m_lastRecordingDuration; }

    /// Starts a new recording into a new temporary file; on failure (the folder, the input, the
    /// file) sets `errorMessage` and stays idle.
    Q_INVOKABLE void startRecording();
    /// Stops the recording, sets `lastRecordingDuration` and `recordingURL`, ends the metering.
    Q_INVOKABLE void stopRecording();
    /// Deletes each file the recorder still names and forgets it. Stops nothing.
    Q_INVOKABLE void discardRecording();
    /// Hands the finished file over: the recorder forgets it without deleting it. Empty without one.
    QUrl takeRecording();

    /// Why a recording is spoiled, in German. `seconds`: how much was recorded.
    static QString failureMessage(CaptureFailure failure, double seconds);

    /// The level for an average power in dB full scale: -50 dB and below give 0, 0 dB and above 1.
    static float levelForPower(float averagePower);

    static constexpr int meteringIntervalMs = 50;

signals:
    void isRecordingChanged();
    void recordingURLChanged();
    void errorMessageChanged();
    void audioLevelChanged();
    void lastRecordingDurationChanged();
    /// The recording ended by itself while it ran: the input went away or the file could not be
    /// written. `errorMessage` says why; the recorder still counts as recording until its stop.
    void recordingInterrupted();

private:
    QUrl makeRecordingURL() const;
    void startMetering();
    void stopMetering();
    void updateLevel();
    void endRunningCapture();
    void recordingFailed(quint64 run, CaptureFailure failure);
    /// Puts the finished file back at its name when it was removed while it was recorded. Empty
    /// when it is there, else why it is lost.
    QString restoreRemovedFile();

    void setIsRecording(bool value);
    void setRecordingURL(const QUrl &value);
    void setErrorMessage(const QString &value);
    void setAudioLevel(float value);
    void setLastRecordingDuration(double value);

    AudioCaptureFactory m_captureFactory;
    QString m_temporaryFolder;

    bool m_isRecording = false;
    QUrl m_recordingURL;
    QString m_errorMessage;
    float m_audioLevel = 0;
    double m_lastRecordingDuration = 0;
    std::optional<CaptureFailure> m_failure;
    std::unique_ptr<AudioCapture> m_audioRecorder;
    std::unique_ptr<QTimer> m_levelTimer;
    QUrl m_currentFileURL;
    // The running recording's file, open for reading: what it holds stays reachable through it
    // when its name goes.
    std::unique_ptr<FileDescriptor> m_currentFile;
    // Counts the starts, so that a late failure report of an earlier recording is told apart.
    quint64 m_run = 0;
};
