/*
 * Checks a chosen file on the main thread, then has a worker transcribe it and, if the mode asks
 * for it, rewrite the transcript. What one import needs is frozen in a `Run`, so the worker never
 * reads the controller. Its results return through `Run::deliver`, which compares the run's
 * generation with the controller's on the main thread and so silences a superseded run. `start`
 * and `reset` therefore raise the counter before they set a phase. `publish` ends a run with its
 * text, or with an error when that is empty; failures end it in the catch block of `runImport`.
 */
#include "Services/FileImportController.h"

#include "Core/Errors.h"
#include "Services/LLMService.h"
#include "Services/RewriteSteps.h"
#include "Services/TranscriptionQualityService.h"
#include "Services/TranscriptionService.h"

#include <QFileInfo>
#include <QLocale>
#include <QPointer>

#include <array>
#include <cmath>

namespace {

const QString emptyTranscriptMessage = QStringLiteral("In der Datei wurde keine Sprache erkannt.");

/// The size of a readable regular file; 0 for anything else, which the import refuses.
qint64 readableFileSize(const QUrl &url)
{
    if (!url.isLocalFile())
        return 0;
    const QFileInfo info(url.toLocalFile());
    if (!info.isFile() || !info.isReadable())
        return 0;
    // An empty file also gives 0, so `start` refuses it with the same message as a missing one.
    return info.size();
}

// No step means that the transcript itself is the result. The custom terms go into the summary and
// translation steps only; the improvement step is built from its settings alone.
std::optional<RewriteStep> rewriteFor(FileImportMode mode, const QStringList &customTerms,
    const TextImprovementSettings &textImprovementSettings, const SummarizeSettings &summarizeSettings,
    const TranslateSettings &translateSettings)
{
    switch (mode) {
    case FileImportMode::transcribeOnly:
        return std::nullopt;
    case FileImportMode::improve:
        return textImprovementStep(textImprovementSettings);
    case FileImportMode::summarize:
        return summaryStep(summarizeSettings, customTerms);
    case FileImportMode::translate:
        return translationStep(translateSettings, customTerms);
    }
    return std::nullopt;
}

} // namespace

// The inputs of one import, fixed when it starts: later changes to the mode do not reach it. It is
// shared as const, so the worker can read it without a lock.
struct FileImportController::Run {
    QPointer<FileImportController> controller;
    quint64 generation = 0;
    QString filePath;
    FileImportMode mode = FileImportMode::transcribeOnly;
    QStringList customTerms;
    std::optional<QString> language;
    std::optional<RewriteStep> rewrite;
    ServiceCalls services;

    /// Hands `fn(controller)` to the main thread, where it runs only while this run is the latest.
    template <typename Fn> void deliver(Fn fn) const
    {
        // The generation is copied into the closure, since the call may run after this `Run` is
        // gone.
        deliverTo(
            controller, [generation = generation, fn = std::move(fn)](FileImportController *target) mutable {
                // The counter is raised on this same thread, so the test cannot race with it. If
                // run 3 has a result queued when `reset` raises the counter to 4, the result is
                // dropped here.
                if (target->m_generation == generation)
                    fn(target);
            });
    }

    void publish(const QString &text, const QString &messageWhenEmpty) const
    {
        deliver([text, messageWhenEmpty, mode = mode](FileImportController *target) {
            if (text.isEmpty()) {
                target->setPhase(FileImportPhase::error(messageWhenEmpty));
                return;
            }
            // `phaseChanged` runs the connected slots, and one of them may delete the controller.
            const QPointer<FileImportController> guard(target);
            target->setPhase(FileImportPhase::done(text));
            if (!guard)
                return;
            // The copy keeps the callback alive even if it replaces `onOutput` or deletes the
            // controller while it runs.
            const OutputCallback output = target->onOutput;
            if (output)
                output(text, mode);
        });
    }
};

FileImportController::FileImportController(ServiceCalls services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{ }

QString FileImportController::unreadableFileMessage()
{
    return QStringLiteral("Datei konnte nicht gelesen werden.");
}

QString FileImportController::supportedFormatsText()
{
    QStringList formats;
    for (const QString &extension : TranscriptionService::supportedFileExtensions())
        formats << QLatin1Char('.') + extension;
    return formats.join(QStringLiteral(", "));
}

void FileImportController::setPhase(const FileImportPhase &phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void FileImportController::setMode(FileImportMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    emit modeChanged();
}

void FileImportController::setModeRawValue(const QString &raw)
{
    if (const auto mode = fileImportModeFromRaw(raw))
        setMode(*mode);
}

void FileImportController::setSelectedFile(std::optional<QString> name, std::optional<QString> sizeText)
{
    if (m_selectedFileName != name) {
        m_selectedFileName = std::move(name);
        emit selectedFileNameChanged();
    }
    if (m_selectedFileSizeText != sizeText) {
        m_selectedFileSizeText = std::move(sizeText);
        emit selectedFileSizeTextChanged();
    }
}

void FileImportController::start(const QUrl &url, const QStringList &customTerms,
    const QString &transcriptionLanguage, const TextImprovementSettings &textImprovementSettings,
    const SummarizeSettings &summarizeSettings, const TranslateSettings &translateSettings)
{
    // Superseding comes before the checks, so even a refused file ends the import before it, and
    // no late result can replace the error.
    m_currentTask.cancel();
    const quint64 generation = ++m_generation;

    const qint64 size = readableFileSize(url);
    // Set before the checks, so that a refused file is shown too and the size message below can
    // quote the text. An unreadable file shows as "0 Byte".
    setSelectedFile(url.fileName(), fileSizeText(size));

    if (size <= 0) {
        setPhase(FileImportPhase::error(unreadableFileMessage()));
        return;
    }
    if (size > maximumFileSize) {
        setPhase(FileImportPhase::error(
            QStringLiteral("Datei zu groß. Maximum ist 25 MB (Whisper-API-Limit). Aktuell: %1.")
                .arg(m_selectedFileSizeText.value_or(QStringLiteral("?")))));
        return;
    }
    // Only the last suffix counts, in lower case: "memo.final.MP3" gives "mp3".
    const QString extension = QFileInfo(url.fileName()).suffix().toLower();
    if (!TranscriptionService::supportedFileExtensions().contains(extension)) {
        setPhase(FileImportPhase::error(QStringLiteral("Format .%1 wird nicht unterstützt. Erlaubt: %2.")
                                            .arg(extension, supportedFormatsText())));
        return;
    }

    // Read before `setPhase`, whose signal may lead a slot to change the mode.
    const FileImportMode mode = m_mode;
    setPhase(FileImportPhase::loading(QStringLiteral("Datei wird transkribiert ...")));

    auto run = std::make_shared<const Run>(Run {
        .controller = this,
        .generation = generation,
        .filePath = url.toLocalFile(),
        .mode = mode,
        .customTerms = customTerms,
        // Without a hint the transcriber detects the spoken language, which a translation needs.
        .language = mode == FileImportMode::translate ? std::nullopt : std::optional(transcriptionLanguage),
        .rewrite
        = rewriteFor(mode, customTerms, textImprovementSettings, summarizeSettings, translateSettings),
        .services = m_services,
    });
    // The closure owns a share of the run and does not capture the controller, which may be gone
    // before the worker ends.
    m_currentTask = BackgroundTask::start([run](std::stop_token stop) { runImport(run, stop); });
}

void FileImportController::reset()
{
    // Cancelling alone is not enough: a result may already be on its way to the main thread, and
    // only the raised counter stops it.
    m_currentTask.cancel();
    ++m_generation;
    setPhase(FileImportPhase::idle());
    setSelectedFile(std::nullopt, std::nullopt);
}

void FileImportController::runImport(const std::shared_ptr<const Run> &run, std::stop_token stop)
{
    try {
        const QString transcript = TranscriptionQualityService::cleanedTranscript(
            run->services.transcribeFile(run->filePath, run->customTerms, run->language, stop));
        // An empty transcript ends the run in every mode, so no rewrite is requested for a file
        // without speech.
        if (!run->rewrite || transcript.isEmpty()) {
            run->publish(transcript, emptyTranscriptMessage);
            return;
        }
        // A stop may arrive between the two requests; the second is then not sent.
        if (stop.stop_requested())
            return;

        const RewriteStep &rewrite = *run->rewrite;
        run->deliver([stepText = rewrite.stepText](FileImportController *target) {
            target->setPhase(FileImportPhase::loading(stepText));
        });
        const QString answer = TranscriptionQualityService::cleanedTranscript(run->services.completeOpenAI(
            transcript, rewrite.systemPrompt, RewriteModel::standard, rewrite.temperature, stop));
        run->publish(answer, emptyRewriteMessage());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // A cancelled run is no failure and leaves the phase to whoever cancelled it.
        if (isCancellation(error))
            return;
        run->deliver([description = errorDescription(error)](FileImportController *target) {
            target->setPhase(FileImportPhase::error(description));
        });
    }
}

QString FileImportController::fileSizeText(qint64 bytes)
{
    const QLocale german(QLocale::German, QLocale::Germany);
    if (bytes < 1000)
        return QStringLiteral("%1 Byte").arg(german.toString(bytes));

    // Decimal units, with more fraction digits for the larger ones; trailing zeros are dropped.
    struct Unit {
        const char *name;
        double size;
        int decimals;
    };
    static constexpr std::array<Unit, 4> units { { { "KB", 1e3, 0 }, { "MB", 1e6, 1 }, { "GB", 1e9, 2 },
        { "TB", 1e12, 2 } } };
    for (size_t i = 0; i < units.size(); ++i) {
        const Unit &unit = units[i];
        const double scale = std::pow(10.0, unit.decimals);
        // Rounding comes before the choice of unit: 999,500 bytes round to 1000 KB, which is not
        // below 1000, so the loop moves on and gives "1 MB".
        const double value = std::round(static_cast<double>(bytes) / unit.size * scale) / scale;
        if (value < 1000 || i + 1 == units.size()) {
            QString number = german.toString(value, 'f', unit.decimals);
            // Without decimals the zeros belong to the number: 20,000 bytes must stay "20 KB".
            if (unit.decimals > 0) {
                while (number.endsWith(QLatin1Char('0')))
                    number.chop(1);
                if (number.endsWith(german.decimalPoint()))
                    number.chop(german.decimalPoint().size());
            }
            return QStringLiteral("%1 %2").arg(number, QLatin1String(unit.name));
        }
    }
    return {};
}
