#include "Fakes/GeneratedModel.h"
#include "ModelStoreFixture.h"

#include "Platform/Media/AudioFileDecoder.h"

#include <QCoreApplication>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace {

const QString small = LocalTranscriptionService::smallModelName();

/// Enough of the random model's gibberish to compare runs; the program's own limit would decode
/// hundreds of tokens per attempt.
constexpr int decodedTokens = 16;

} // namespace

class LocalTranscriptionTest : public ModelStoreTest {
protected:
    LocalTranscriptionTest() { m_service.limitDecodedTokensForTesting(decodedTokens); }

    /// A short spoken German sentence, encoded to AAC like a dictation, and a WAV file that holds
    /// no sample at all; the build makes them.
    static QString speech() { return QStringLiteral(LOCAL_TRANSCRIPTION_CLIPS "/speech.m4a"); }
    static QString silence() { return QStringLiteral(LOCAL_TRANSCRIPTION_CLIPS "/empty.wav"); }

    LocalTranscriptionService m_service;
};

TEST_F(LocalTranscriptionTest, transcribesARecordingWithTheLoadedModel)
{
    install(small, generatedModel());
    const QByteArray recording = readFile(speech());

    // With random weights the words are gibberish (but never nothing); what counts is that the
    // whole road runs, with a language given and with the language left to the engine.
    for (const QString &language : { QStringLiteral(" de\n"), QStringLiteral(" ") }) {
        SCOPED_TRACE(language.toStdString());
        const QString text = m_service.transcribe(speech(), language, small);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_EQ(text, text.trimmed());
    }
    EXPECT_EQ(readFile(speech()), recording);
}

TEST_F(LocalTranscriptionTest, repeatedAndOverlappingRunsGiveTheSameText)
{
    // The service keeps the buffers of a finished run for the next one; a run must neither see
    // what the last one left nor share them with a run at the same time.
    install(small, generatedModel());
    const QString first = m_service.transcribe(speech(), QStringLiteral("de"), small);
    EXPECT_EQ(m_service.transcribe(speech(), QStringLiteral("de"), small), first);

    constexpr int runs = 3;
    QString texts[runs];
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < runs; ++i) {
            threads.emplace_back([&, i] {
                try {
                    texts[i] = m_service.transcribe(speech(), QStringLiteral("de"), small);
                } catch (const std::exception &error) {
                    texts[i] = QString::fromUtf8(error.what());
                }
            });
        }
    }
    for (const QString &text : texts)
        EXPECT_EQ(text, first);
    EXPECT_EQ(m_service.transcribe(speech(), QStringLiteral("de"), small), first);
}

TEST_F(LocalTranscriptionTest, recordingWithoutSoundGivesNoText)
{
    install(small, generatedModel());
    try {
        m_service.transcribe(silence(), QStringLiteral("de"), small);
        ADD_FAILURE() << "a text came back";
    } catch (const LocalTranscriptionError &error) {
        EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::noText);
        EXPECT_EQ(error.description(), QStringLiteral("Das lokale Modell hat keinen Text erkannt."));
    }
}

TEST_F(LocalTranscriptionTest, failuresComeThroughUnchanged)
{
    // No model: missing, before the recording is even read.
    EXPECT_THROW(
        m_service.transcribe(QStringLiteral("/nonexistent.m4a"), QString(), small), LocalTranscriptionError);

    // The decoder's refusal, said in its own words.
    install(small, generatedModel());
    try {
        m_service.transcribe(QStringLiteral("/nonexistent.m4a"), QString(), small);
        ADD_FAILURE() << "transcribed";
    } catch (const LocalTranscriptionError &error) {
        EXPECT_EQ(error.kind(), LocalTranscriptionError::Kind::recordingUnreadable);
        EXPECT_EQ(error.description(),
            QStringLiteral("Die Audiodatei kann nicht gelesen werden (nicht zu öffnen): /nonexistent.m4a"));
    }

    std::stop_source stop;
    stop.request_stop();
    try {
        m_service.transcribe(speech(), QStringLiteral("de"), small, stop.get_token());
        ADD_FAILURE() << "not cancelled";
    } catch (const std::exception &error) {
        EXPECT_TRUE(isCancellation(error)) << error.what();
    }
}

TEST_F(LocalTranscriptionTest, theNextDictationHearsTheModelFileThatIsThereNow)
{
    using Kind = LocalTranscriptionError::Kind;
    const QString file = folderOf(small) + QStringLiteral("/ggml-model.bin");
    // What each model hears, through a service that has loaded nothing before.
    const auto heardWith = [&](const QByteArray &model) {
        install(small, model);
        LocalTranscriptionService fresh;
        fresh.limitDecodedTokensForTesting(decodedTokens);
        return fresh.transcribe(speech(), QStringLiteral("de"), small);
    };
    const QString first = heardWith(generatedModel());
    const QString other = heardWith(otherGeneratedModel());
    ASSERT_NE(first, other) << "the two models cannot be told apart by what they hear";

    // Written beside the model and moved over it, as a careful copy does: another file.
    const auto moveOver = [&](const QByteArray &bytes) {
        writeModel(folderOf(small) + QStringLiteral(".new"), bytes);
        std::filesystem::rename(
            (folderOf(small) + QStringLiteral(".new/ggml-model.bin")).toStdString(), file.toStdString());
        QDir(folderOf(small) + QStringLiteral(".new")).removeRecursively();
    };
    struct Case {
        const char *how;
        std::function<void()> replace;
        std::optional<Kind> refused; ///< none: it hears the other model
    };
    const Case cases[] = {
        { "another model moved over the file", [&] { moveOver(otherGeneratedModel()); }, std::nullopt },
        { "the model's folder swapped for one with another model",
            [&] {
                writeModel(folderOf(small) + QStringLiteral(".new"), otherGeneratedModel());
                ASSERT_TRUE(QDir().rename(folderOf(small), folderOf(small) + QStringLiteral(".old")));
                ASSERT_TRUE(QDir().rename(folderOf(small) + QStringLiteral(".new"), folderOf(small)));
                QDir(folderOf(small) + QStringLiteral(".old")).removeRecursively();
            },
            std::nullopt },
        // The same file and length; only its time tells, as a copy that keeps the original's
        // time leaves it.
        { "another model copied into the file, with a time of its own",
            [&] {
                install(small, otherGeneratedModel());
                std::filesystem::last_write_time(file.toStdString(),
                    std::filesystem::last_write_time(file.toStdString()) - std::chrono::hours(1));
            },
            std::nullopt },
        { "a damaged model moved over the file",
            [&] { moveOver(otherGeneratedModel().first(otherGeneratedModel().size() / 2)); },
            Kind::modelDamaged },
        { "the file deleted", [&] { ASSERT_TRUE(QFile::remove(file)); }, Kind::modelMissing },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        install(small, generatedModel());
        ASSERT_EQ(m_service.transcribe(speech(), QStringLiteral("de"), small), first);
        c.replace();
        for (int dictation = 0; dictation < 2; ++dictation) {
            if (!c.refused) {
                EXPECT_EQ(m_service.transcribe(speech(), QStringLiteral("de"), small), other);
                continue;
            }
            try {
                m_service.transcribe(speech(), QStringLiteral("de"), small);
                ADD_FAILURE() << "heard with the model that was there before";
            } catch (const LocalTranscriptionError &error) {
                EXPECT_EQ(error.kind(), *c.refused);
            }
        }
        // The first model put back is heard again.
        moveOver(generatedModel());
        EXPECT_EQ(m_service.transcribe(speech(), QStringLiteral("de"), small), first);
    }
}
