/*
 * Runs whole imports over HTTP on the live service calls, with a local server that answers both
 * requests and records them. SetUp installs a fake key store, starts the server and hands its
 * address to the controller; TearDown takes the store out again, because KeychainService keeps it
 * for the whole test program. A test stores a key if it needs one, calls importFile() and then
 * checks the phase and the recorded requests.
 */
#include "Fakes/FakeSecretStore.h"
#include "Fakes/LoopbackServer.h"
#include "Fakes/RecordedRequests.h"
#include "Platform/Curl/CurlHttpTransport.h"
#include "Services/FileImportController.h"
#include "Services/KeychainService.h"
#include "Services/LiveServiceCalls.h"
#include "TestSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// The import on the program's real OpenAI clients, against a loopback server.
class FileImportLoopbackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        KeychainService::setStore(keys);
        // The transcript comes back as plain text, the chat answer below as JSON with the text in
        // choices[0].message.content.
        server.server().Post(
            "/v1/audio/transcriptions", [&](const httplib::Request &request, httplib::Response &response) {
                requests.add(request);
                response.set_content("Guten Morgen zusammen.", "text/plain");
            });
        server.server().Post(
            "/v1/chat/completions", [&](const httplib::Request &request, httplib::Response &response) {
                requests.add(request);
                response.set_content(
                    R"({"choices":[{"message":{"content":"Good morning, everyone."}}]})", "application/json");
            });
        // Both routes are registered by now, so no request can meet a server without them.
        server.start();
        importer = std::make_unique<FileImportController>(
            liveServiceCalls(std::make_shared<CurlHttpTransport>(), server.baseUrl(), server.baseUrl()));
    }
    void TearDown() override { KeychainService::setStore(nullptr); }

    // SetUp stores no key, so a test that should get through to the server has to call this before
    // importFile().
    void storeKey()
    {
        keys->store(
            KeychainService::service(), KeychainService::account(KeychainKey::openAIAPIKey), {}, "sk-test");
    }

    void importFile(FileImportMode mode)
    {
        QFile file(folder.filePath(QStringLiteral("Besprechung.m4a")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not really audio");
        // Closing writes out the buffered bytes. Without it the file could still be empty on disk
        // when the controller checks it, and would be refused.
        file.close();
        importer->setMode(mode);
        importer->start(QUrl::fromLocalFile(file.fileName()), { QStringLiteral("Dictane") },
            QStringLiteral("de"), {}, {}, {});
        ASSERT_TRUE(waitUntil([&] {
            const auto kind = importer->phase().kind();
            return kind == FileImportPhase::Kind::done || kind == FileImportPhase::Kind::error;
        }));
    }

    std::shared_ptr<FakeSecretStore> keys = std::make_shared<FakeSecretStore>();
    QTemporaryDir folder;
    LoopbackServer server;
    std::unique_ptr<FileImportController> importer;
    RecordedRequests requests;
};

TEST_F(FileImportLoopbackTest, withoutAKeyTheImportFailsWithTheClientsMessage)
{
    importFile(FileImportMode::transcribeOnly);
    EXPECT_EQ(importer->phase(),
        FileImportPhase::error(
            QStringLiteral("OpenAI API Key fehlt. Bitte in den Einstellungen hinterlegen.")));
    // The missing key is noticed before anything is sent.
    EXPECT_TRUE(requests.all().empty());
}

TEST_F(FileImportLoopbackTest, aTranslationLetsTheTranscriberDetectTheLanguage)
{
    storeKey();
    std::vector<std::pair<QString, FileImportMode>> outputs;
    importer->onOutput = [&](const QString &text, FileImportMode mode) { outputs.push_back({ text, mode }); };
    importFile(FileImportMode::translate);

    EXPECT_EQ(importer->phase(), FileImportPhase::done(QStringLiteral("Good morning, everyone.")))
        << importer->phase().text().toStdString();
    EXPECT_EQ(outputs.size(), 1u);
    const auto sent = requests.all();
    // Stops the test here if a request is missing, as the lines below index both: first the
    // transcription, then the chat request.
    ASSERT_EQ(sent.size(), 2u);
    // importFile() passes "de", yet a translation must not send it on.
    EXPECT_FALSE(sent[0].has_file("language"));
    EXPECT_EQ(sent[0].get_file_value("file").filename, "Besprechung.m4a");
    EXPECT_EQ(sent[0].get_file_value("prompt").content, "Eigennamen und Begriffe: Dictane");
    EXPECT_EQ(nlohmann::json::parse(sent[1].body)["model"], "gpt-4o-mini");
    EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("Besprechung.m4a"))));
}

} // namespace
