#pragma once

#include "App/AppState.h"
#include "Fakes/FakeAppEnvironment.h"
#include "Features/Workflows/WorkflowErrorKind.h"
#include "Services/AccessibilityPermissionService.h"
#include "TestSupport.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

/// A workflow whose recorder and processing the test drives: stop() ends a recording into the
/// processing phase (or, when it was not recording, hands on `transcriptInRewrite` and returns to
/// idle), finish() delivers a result.
class FakeWorkflow final : public Workflow {
public:
    FakeWorkflow(WorkflowType type, WorkflowSetup setup)
        : setup(std::move(setup))
        , m_type(type)
    { }

    WorkflowType type() const override { return m_type; }
    bool isRecording() const override { return recording; }
    float audioLevel() const override { return 0; }
    void stop() override
    {
        ++stops;
        if (recording) {
            recording = false;
            setPhase(WorkflowPhase::running(QStringLiteral("Wird transkribiert ...")));
            return;
        }
        if (const auto transcript = std::exchange(transcriptInRewrite, std::nullopt);
            transcript && onUnrewrittenTranscript)
            onUnrewrittenTranscript(*transcript);
        setPhase(WorkflowPhase::idle());
    }
    void reset() override
    {
        ++resets;
        recording = false;
        setPhase(WorkflowPhase::idle());
    }

    void finish(const QString &text)
    {
        setPhase(WorkflowPhase::done(text));
        if (onOutput)
            onOutput(text);
    }
    void fail(const QString &message, const QString &kind = {})
    {
        setPhase(WorkflowPhase::error(message, kind));
    }
    /// Fails as a service call's error ends a run: with its description, its name for the log and
    /// the error itself.
    void failWith(const std::exception_ptr &error)
    {
        setPhase(WorkflowPhase::error(errorDescription(error), workflowErrorKind(error), error));
    }
    /// Fails as a transcription that may succeed another time, or once another key is stored
    /// (`needsNewKey`): the recording is handed on first.
    void failKeepingRecording(const QString &message, const QString &recording, bool needsNewKey = false)
    {
        if (onRecordingKept)
            onRecordingKept(
                { .path = recording, .duration = 2.5, .reason = message, .needsNewKey = needsNewKey });
        fail(message,
            needsNewKey ? QStringLiteral("transcription.apiError") : QStringLiteral("http.timedOut"));
    }
    /// Fails in the rewrite: the plain transcript is handed on first.
    void failRewrite(const QString &message, const QString &transcript)
    {
        if (onUnrewrittenTranscript)
            onUnrewrittenTranscript(transcript);
        fail(message, QStringLiteral("llm.apiError"));
    }

    WorkflowSetup setup;
    bool recording = false;
    /// The transcript of the rewrite under way, which a stop hands on.
    std::optional<QString> transcriptInRewrite;
    /// The earlier recording this run was given instead of recording.
    std::optional<KeptRecording> processed;
    int stops = 0;
    int resets = 0;

private:
    WorkflowType m_type;
};

/// Makes FakeWorkflows and remembers them; `recorderError` makes the next recorders fail.
class FakeWorkflowLauncher final : public WorkflowLauncher {
public:
    std::unique_ptr<Workflow> make(WorkflowType type, const WorkflowSetup &setup) override
    {
        auto workflow = std::make_unique<FakeWorkflow>(type, setup);
        made.push_back(workflow.get());
        return workflow;
    }
    std::optional<QString> startRecording(Workflow &workflow) override
    {
        if (recorderError)
            return recorderError;
        static_cast<FakeWorkflow &>(workflow).recording = true;
        return std::nullopt;
    }
    void processRecording(Workflow &workflow, const KeptRecording &recording) override
    {
        static_cast<FakeWorkflow &>(workflow).processed = recording;
        workflow.setPhase(WorkflowPhase::running(QStringLiteral("Wird transkribiert ...")));
    }

    std::vector<QPointer<FakeWorkflow>> made;
    std::optional<QString> recorderError;
};

/// The on-device engine's blocking calls, shared with the worker threads that make them. A
/// download reports what the test feeds it and ends when the test says so.
struct FakeEngine {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList prepared;
    std::vector<double> pendingReports;
    bool downloadFinishes = false;
    std::optional<QString> downloadFailure;
    QString installedFolder;
    int downloads = 0;
    /// The progress handler of the last download, kept to report after its end.
    std::function<void(double)> handler;

    QStringList preparedModels()
    {
        std::lock_guard lock(mutex);
        return prepared;
    }
    void report(double fraction)
    {
        std::lock_guard lock(mutex);
        pendingReports.push_back(fraction);
        changed.notify_all();
    }
    void finish(const QString &folder)
    {
        std::lock_guard lock(mutex);
        installedFolder = folder;
        downloadFinishes = true;
        changed.notify_all();
    }
    void failWith(const QString &description)
    {
        std::lock_guard lock(mutex);
        downloadFailure = description;
        downloadFinishes = true;
        changed.notify_all();
    }

    static AppState::LocalEngine bind(const std::shared_ptr<FakeEngine> &engine)
    {
        return {
            [engine](const QString &model) {
                std::lock_guard lock(engine->mutex);
                engine->prepared.append(model);
            },
            [engine](const QString &, const std::function<void(double)> &progress) {
                std::unique_lock lock(engine->mutex);
                ++engine->downloads;
                engine->handler = progress;
                for (;;) {
                    for (double fraction : std::exchange(engine->pendingReports, {})) {
                        lock.unlock();
                        progress(fraction);
                        lock.lock();
                    }
                    if (engine->downloadFinishes && engine->pendingReports.empty())
                        break;
                    engine->changed.wait(lock);
                }
                engine->downloadFinishes = false;
                if (auto failure = std::exchange(engine->downloadFailure, std::nullopt))
                    throw UserFacingError(*failure);
                return engine->installedFolder;
            },
        };
    }
};

/// The answers of the Ollama probe, shared with its worker threads.
struct FakeOllama {
    std::mutex mutex;
    QStringList models;
    std::atomic<int> probes = 0;

    void answer(QStringList list)
    {
        std::lock_guard lock(mutex);
        models = std::move(list);
    }
    static std::function<QStringList()> bind(const std::shared_ptr<FakeOllama> &ollama)
    {
        return [ollama] {
            std::lock_guard lock(ollama->mutex);
            ++ollama->probes;
            return ollama->models;
        };
    }
};

/// The fake environment of FakeAppEnvironment with fakes of the workflows, the engine and the
/// Ollama probe. The AppState is made by open(), after the test has laid out its files.
class AppStateTest : public ::testing::Test, public FakeAppEnvironment {
protected:
    ~AppStateTest() override
    {
        m_state.reset();
        // A download still held must end before its worker is joined.
        engine->failWith(QStringLiteral("Test beendet"));
        joinWorkers();
    }

    /// The environment of fakes the application state is built on.
    AppState::Environment environment()
    {
        AppState::Environment environment = FakeAppEnvironment::environment();
        environment.workflows = workflowLauncher ? workflowLauncher : launcher;
        environment.localEngine = engineOverride.prepare ? engineOverride : FakeEngine::bind(engine);
        environment.ollamaModels = ollamaOverride ? ollamaOverride : FakeOllama::bind(ollama);
        environment.quit = [this] {
            ++quits;
            if (onQuit)
                onQuit();
        };
        environment.fileViewer = fileViewer;
        return environment;
    }

    /// Opens the state and waits for the key store's first answer, as most tests start from it.
    AppState &open()
    {
        openWithoutWaiting();
        EXPECT_TRUE(waitForKeyStore());
        return *m_state;
    }
    AppState &openWithoutWaiting()
    {
        m_state = std::make_unique<AppState>(environment());
        return *m_state;
    }
    /// Saves the typed key as the settings do and waits for the outcome.
    AppState::APIKeyStoreResult saveKey(const QString &typed)
    {
        std::optional<AppState::APIKeyStoreResult> result;
        m_state->storeAPIKey(
            typed, m_state.get(), [&](AppState::APIKeyStoreResult outcome) { result = outcome; });
        EXPECT_TRUE(waitUntil([&] { return result.has_value(); }));
        return result.value_or(AppState::APIKeyStoreResult::writeFailed);
    }
    /// Removes the stored key through the state and waits until it has read the store
    /// again and let go of the key.
    void removeKey()
    {
        ASSERT_TRUE(m_state->hasAPIKey()) << "no key to remove";
        QSignalSpy changed(m_state.get(), &AppState::apiKeyChanged);
        m_state->removeAPIKey();
        ASSERT_TRUE(waitUntil([&] { return changed.count() > 0; })) << "the key was not let go";
        EXPECT_FALSE(m_state->hasAPIKey());
    }
    /// Processes events until the key store's answer has arrived.
    bool waitForKeyStore()
    {
        return waitUntil([this] { return m_state->keyStoreState() != APIKeyStore::State::reading; });
    }
    AppState &state() { return *m_state; }

    void writeSettings(const QByteArray &bytes)
    {
        QFile file(settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    Json storedSettings() const { return Json::parse(readSettings().toStdString(), nullptr, false); }

    void installModel(const QString &name) { ASSERT_TRUE(FakeAppEnvironment::installModel(name)); }

    /// The settings as a view changes one field: the whole group assigned.
    template <typename Change> void changeAppSettings(Change change)
    {
        AppSettings settings = state().appSettings();
        change(settings);
        state().setAppSettings(settings);
    }

    FakeWorkflow *workflow(size_t index) const { return launcher->made.at(index).data(); }
    FakeWorkflow *active() const { return static_cast<FakeWorkflow *>(m_state->activeWorkflow()); }

    void advance(double seconds)
    {
        scheduler.advance(std::chrono::milliseconds(std::llround(seconds * 1000)));
    }

    static const QString small;
    static const QString turbo;
    static const QString large;

    std::shared_ptr<FakeWorkflowLauncher> launcher = std::make_shared<FakeWorkflowLauncher>();
    /// Replace the fakes when set before open().
    AppState::LocalEngine engineOverride;
    std::function<QStringList()> ollamaOverride;
    std::shared_ptr<WorkflowLauncher> workflowLauncher;
    /// What "Beenden" does in place of ending the test's process.
    std::function<void()> onQuit;
    int quits = 0;
    FileViewer *fileViewer = nullptr;
    std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
    std::shared_ptr<FakeOllama> ollama = std::make_shared<FakeOllama>();

private:
    std::unique_ptr<AppState> m_state;
};

inline const QString AppStateTest::small = QStringLiteral("openai_whisper-small_216MB");
inline const QString AppStateTest::turbo = QStringLiteral("openai_whisper-large-v3-v20240930_turbo_632MB");
inline const QString AppStateTest::large = QStringLiteral("openai_whisper-large-v3-v20240930_626MB");
