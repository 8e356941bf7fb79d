#pragma once

#include "Core/Errors.h"
#include "Services/ServiceCalls.h"

#include <QFile>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

/// Service calls that answer what the test sets and record what they were asked. Any call can be
/// held at a gate until the test opens it; a held call ends with `Cancelled` when its token stops,
/// as an aborted upload does.
/// The state is shared with the calls, so a worker that outlives the test touches nothing freed.
class FakeServiceCalls {
public:
    enum class Call { transcription, completion };
    struct Transcription {
        QString path;
        QStringList customTerms;
        std::optional<QString> language;
        /// Set for the on-device service.
        std::optional<QString> localModel;
        bool fileExisted = false;
    };
    struct Completion {
        QString text;
        QString systemPrompt;
        /// Set for OpenAI; the Ollama model name otherwise.
        std::optional<RewriteModel> openAIModel;
        QString ollamaModel;
        double temperature = 0;
    };

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable_any changed;
        std::function<QString()> transcript = [] { return QStringLiteral("Das ist ein Test."); };
        std::function<QString()> answer = [] { return QStringLiteral("Umgeschriebener Text."); };
        std::function<void()> entered;
        bool held[2] = { false, false };
        int waiting[2] = { 0, 0 };
        int finished[2] = { 0, 0 };
        std::vector<Transcription> transcriptions;
        std::vector<Completion> completions;

        void record(Transcription call)
        {
            std::lock_guard lock(mutex);
            transcriptions.push_back(std::move(call));
        }
        void record(Completion call)
        {
            std::lock_guard lock(mutex);
            completions.push_back(std::move(call));
        }

        template <typename Fn> auto locked(Fn fn)
        {
            std::lock_guard lock(mutex);
            return fn();
        }

        QString pass(Call call, std::stop_token stop, std::function<QString()> State::*source)
        {
            const int i = static_cast<int>(call);
            if (const std::function<void()> hook = locked([&] { return entered; }))
                hook();
            std::function<QString()> answerNow;
            {
                std::unique_lock lock(mutex);
                ++waiting[i];
                const bool opened = changed.wait(lock, stop, [&] { return !held[i]; });
                --waiting[i];
                if (!opened) {
                    ++finished[i];
                    throw Cancelled();
                }
                answerNow = this->*source;
            }
            try {
                QString text = answerNow();
                std::lock_guard lock(mutex);
                ++finished[i];
                return text;
            } catch (...) {
                std::lock_guard lock(mutex);
                ++finished[i];
                throw;
            }
        }
    };

    template <typename Fn> auto locked(Fn fn) const
    {
        std::lock_guard lock(m_state->mutex);
        return fn(*m_state);
    }

public:
public:
    FakeServiceCalls()
        : m_state(std::make_shared<State>())
    { }

    /// What the transcription and the rewrite give; either may throw.
    void setTranscript(std::function<QString()> answer)
    {
        locked([&](State &s) { s.transcript = std::move(answer); });
    }
    void setTranscript(const QString &text)
    {
        setTranscript([text] { return text; });
    }
    void setAnswer(std::function<QString()> answer)
    {
        locked([&](State &s) { s.answer = std::move(answer); });
    }
    void setAnswer(const QString &text)
    {
        setAnswer([text] { return text; });
    }

    /// Runs on the caller's thread as each call begins, before any gate: a test marks the workers
    /// there, cancelled ones included.
    void setOnEntry(std::function<void()> hook)
    {
        locked([&](State &s) { s.entered = std::move(hook); });
    }

    /// Holds every later call of that kind until open().
    void hold(Call call)
    {
        locked([&](State &s) { s.held[static_cast<int>(call)] = true; });
    }
    void open(Call call)
    {
        locked([&](State &s) { s.held[static_cast<int>(call)] = false; });
        m_state->changed.notify_all();
    }
    /// Whether a call of that kind is waiting at its gate now.
    bool isWaiting(Call call) const
    {
        return locked([&](State &s) { return s.waiting[static_cast<int>(call)] > 0; });
    }
    /// How many calls of that kind have returned or thrown.
    int finished(Call call) const
    {
        return locked([&](State &s) { return s.finished[static_cast<int>(call)]; });
    }

    /// Whether no copy of calls() is left: the owners it was handed to are gone, and so are the
    /// workers that made the calls.
    bool released() const { return m_state.use_count() == 1; }

    std::vector<Transcription> transcriptions() const
    {
        return locked([](State &s) { return s.transcriptions; });
    }
    std::vector<Completion> completions() const
    {
        return locked([](State &s) { return s.completions; });
    }

    ServiceCalls calls() const
    {
        const auto state = m_state;
        const auto transcribeRemote = [state](const QString &path, const QStringList &terms,
                                          const std::optional<QString> &language, std::stop_token stop) {
            state->record(Transcription { path, terms, language, std::nullopt, QFile::exists(path) });
            return state->pass(Call::transcription, stop, &State::transcript);
        };
        return ServiceCalls {
            .transcribe = transcribeRemote,
            .transcribeFile = transcribeRemote,
            .transcribeLocally =
                [state](const QString &path, const QString &language, const QString &model,
                    std::stop_token stop) {
                    state->record(Transcription { path, {}, language, model, QFile::exists(path) });
                    return state->pass(Call::transcription, stop, &State::transcript);
                },
            .completeOpenAI =
                [state](const QString &text, const QString &prompt, RewriteModel model, double temperature,
                    std::stop_token stop) {
                    state->record(Completion { text, prompt, model, {}, temperature });
                    return state->pass(Call::completion, stop, &State::answer);
                },
            .completeOllama =
                [state](const QString &text, const QString &prompt, const QString &model, double temperature,
                    std::stop_token stop) {
                    state->record(Completion { text, prompt, std::nullopt, model, temperature });
                    return state->pass(Call::completion, stop, &State::answer);
                },
        };
    }

private:
    std::shared_ptr<State> m_state;
};
