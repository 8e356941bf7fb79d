/*
 * Changes settings and the API key the way the settings views do, then compares what the state
 * holds in memory with what has reached the settings file or the secret store. The settings tests
 * open an AppState, write through setSettingsField or through a small view object attached with
 * setAppState, and read the JSON again. The key tests queue the state's background work, so a test
 * can look at the moment between pressing save and the write. Their order is open, type, save,
 * inspect, run the held work and wait for the editor to report back. An editor that outlives such
 * a step has to be detached before its state goes away.
 */
#include "App/AppState/AppStateFixture.h"
#include "Features/Settings/APIKeyEditor.h"
#include "Features/Settings/CustomTerms.h"
#include "Features/Settings/CustomTermsDictionary.h"
#include "Features/Settings/LocalModelChoices.h"

#include <QSignalSpy>

#include <deque>

namespace {

using SettingsStateTest = AppStateTest;

// One call to setSettingsField with its expected trace on disk. The names are plain C strings
// because they serve twice: converted with fromLatin1 for the call, and as they are to index the
// JSON.
struct FieldCase {
    const char *group;
    const char *field;
    // Has the type a view would hand over, which counts as much as the content: localLLMEnabled
    // takes the bool true and refuses the string "yes".
    QVariant value;
    /// The member's expected JSON in "settings.json".
    Json stored;
};

// The rows share one AppState, so each write lands on top of the earlier ones. The checks after
// the loop depend on the first, third and last rows.
TEST_F(SettingsStateTest, AFieldSetFromTheViewsIsSavedAtOnce)
{
    AppState &appState = open();
    const std::vector<FieldCase> cases = {
        { "app", "hotkeyMode", QStringLiteral("toggle"), "toggle" },
        { "app", "localLLMEnabled", true, true },
        { "app", "localLLMModel", QStringLiteral("llama3.2:3b"), "llama3.2:3b" },
        { "textImprovement", "tone", QStringLiteral("formal"), "formal" },
        { "textImprovement", "context", QStringLiteral("E-Mails im Bereich Beratung"),
            "E-Mails im Bereich Beratung" },
        { "textImprovement", "systemPrompt", QString(), "" },
        { "textImprovement", "customTerms", QStringList { QStringLiteral("OKR"), QStringLiteral("P&L") },
            Json::array({ "OKR", "P&L" }) },
        { "dampfAblassen", "systemPrompt", QStringLiteral(" "), " " },
        { "emojiText", "emojiDensity", QStringLiteral("viel"), "viel" },
        { "summarize", "length", QStringLiteral("kurz"), "kurz" },
        { "summarize", "style", QStringLiteral("bullets"), "bullets" },
        { "translate", "targetLanguage", QStringLiteral("italian"), "italian" },
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(std::string(c.group) + "." + c.field);
        EXPECT_TRUE(
            appState.setSettingsField(QString::fromLatin1(c.group), QString::fromLatin1(c.field), c.value));
        // Nothing waits between the call and this read, so a save put off to the event loop would
        // fail here.
        EXPECT_EQ(storedSettings()[c.group][c.field], c.stored);
    }
    EXPECT_EQ(appState.appSettings().hotkeyMode, HotkeyMode::toggle);
    EXPECT_EQ(appState.translateSettings().targetLanguage, TranslateSettings::TargetLanguage::italian);
    EXPECT_EQ(appState.resolvedLocalLLMModel(), QStringLiteral("llama3.2:3b"));
}

TEST_F(SettingsStateTest, AFieldThatDoesNotTakeTheValueChangesNothing)
{
    AppState &appState = open();
    ASSERT_TRUE(appState.setSettingsField(
        QStringLiteral("app"), QStringLiteral("hotkeyMode"), QStringLiteral("toggle")));
    // Raw bytes, not parsed JSON: a rewrite with the same values in another layout would count as
    // a change too.
    const QByteArray before = readSettings();
    // Attached after the accepted call above, so that call's signal is not counted and zero is the
    // right number.
    QSignalSpy appChanged(&appState, &AppState::appSettingsChanged);
    // Covers an unknown group, an unknown field, strings outside an enum's values, an invalid
    // QVariant and two wrong types: a string for a bool and a bare string for a list. The expected
    // JSON stays empty, as this loop does not read it.
    const std::vector<FieldCase> refused = {
        { "nonsense", "hotkeyMode", QStringLiteral("hold"), {} },
        { "app", "nonsense", true, {} },
        { "app", "hotkeyMode", QStringLiteral("drücken"), {} },
        { "app", "hotkeyMode", QVariant(), {} },
        { "app", "localLLMEnabled", QStringLiteral("yes"), {} },
        { "summarize", "length", QStringLiteral("TL;DR"), {} },
        { "textImprovement", "customTerms", QStringLiteral("OKR"), {} },
    };
    for (const FieldCase &c : refused) {
        SCOPED_TRACE(std::string(c.group) + "." + c.field);
        EXPECT_FALSE(
            appState.setSettingsField(QString::fromLatin1(c.group), QString::fromLatin1(c.field), c.value));
    }
    EXPECT_EQ(readSettings(), before);
    EXPECT_EQ(appChanged.count(), 0);
    EXPECT_EQ(appState.appSettings().hotkeyMode, HotkeyMode::toggle);
}

// The model is installed before the state opens, and the test makes no request for the engine
// itself: turning the setting on has to start the loading.
TEST_F(SettingsStateTest, SecureLocalModeSetFromTheTabLoadsTheInstalledEngine)
{
    installModel(small);
    AppState &appState = open();
    ASSERT_TRUE(
        appState.setSettingsField(QStringLiteral("app"), QStringLiteral("secureLocalModeEnabled"), true));
    EXPECT_TRUE(storedSettings()["app"]["secureLocalModeEnabled"].get<bool>());
    EXPECT_TRUE(waitUntil([&] { return engine->preparedModels().contains(small); }));
}

// Each step starts from the list that the step before it left, so the steps cannot be reordered.
TEST_F(SettingsStateTest, TheDictionaryChangesTheOneListAndSavesIt)
{
    // "Slack" is stored twice to show two rules further down: adding terms leaves an old duplicate
    // alone, and removing a term takes all its copies.
    writeSettings(
        R"({"textImprovement":{"systemPrompt":"","customTerms":["Slack","OKR","Slack"],"context":"",)"
        R"("tone":"neutral","customName":""}})");
    AppState &appState = open();
    CustomTermsDictionary dictionary;
    dictionary.setAppState(&appState);
    QSignalSpy termsChanged(&dictionary, &CustomTermsDictionary::termsChanged);
    auto storedTerms = [&] { return storedSettings()["textImprovement"]["customTerms"]; };

    // Nothing new: not even written.
    QFile::remove(settingsPath());
    // Both terms are in the list already, so the call returns false. As the file was deleted just
    // before, even a write with unchanged content would bring it back and be noticed.
    EXPECT_FALSE(dictionary.addTerms(QStringLiteral("Slack; OKR")));
    EXPECT_FALSE(QFile::exists(settingsPath()));
    EXPECT_EQ(termsChanged.count(), 0);

    // Comma and line break separate terms here, the semicolon above. "Slack" is known, so two
    // terms are appended: three entries become five, with one signal for both.
    EXPECT_TRUE(dictionary.addTerms(QStringLiteral("Slack, Postgres\nGitHub")));
    EXPECT_EQ(storedTerms(), Json::array({ "Slack", "OKR", "Slack", "Postgres", "GitHub" }));
    EXPECT_EQ(termsChanged.count(), 1);
    EXPECT_EQ(dictionary.tokenLine(), CustomTerms::tokenLine(dictionary.terms()));

    // Removal goes by value, not by position: both "Slack" entries go in one call and five entries
    // become three.
    dictionary.removeTerm(QStringLiteral("Slack"));
    EXPECT_EQ(storedTerms(), Json::array({ "OKR", "Postgres", "GitHub" }));

    dictionary.removeAll();
    // The member stays as an empty array; a null or missing member would not compare equal to it.
    EXPECT_EQ(storedTerms(), Json::array());
    EXPECT_TRUE(dictionary.terms().isEmpty());

    dictionary.addExamples();
    EXPECT_EQ(dictionary.terms(), CustomTerms::exampleTerms());
    EXPECT_EQ(appState.textImprovementSettings().customTerms, CustomTerms::exampleTerms());
}

// Takes one picker through three states of the store: nothing installed, two models installed, and
// a damaged third file. The index and label checks depend on the row order small, turbo, large.
TEST_F(SettingsStateTest, TheModelPickerFollowsTheStoreAndTheSelection)
{
    // Two spaces instead of an empty string: a name of white space alone has to count as blank.
    writeSettings(R"({"app":{"selectedLocalTranscriptionModelName":"  "}})");
    AppState &appState = open();
    LocalModelChoices choices;
    choices.setAppState(&appState);
    auto labels = [&] {
        QStringList labels;
        for (const QVariant &option : choices.options())
            labels.append(option.toMap().value(QStringLiteral("label")).toString());
        return labels;
    };

    // A blank name stands for the small model.
    EXPECT_EQ(choices.selectedIndex(), 0);
    EXPECT_FALSE(choices.selectedInstalled());
    EXPECT_EQ(choices.statusText(),
        QStringLiteral("Das ausgewählte Modell wird beim Installieren lokal gespeichert."));
    EXPECT_EQ(labels(),
        QStringList({ QStringLiteral("Whisper Small \u00b7 Nicht installiert"),
            QStringLiteral("Whisper Large v3 Turbo \u00b7 Nicht installiert"),
            QStringLiteral("Whisper Large v3 \u00b7 Nicht installiert") }));
    EXPECT_TRUE(choices.modelPageUrl().toString().contains(QStringLiteral("ggml-small")));

    // Two models get installed but one is selected: the status text counts 2 installed models,
    // while the index follows the selection.
    installModel(small);
    installModel(turbo);
    choices.select(turbo);
    EXPECT_EQ(storedSettings()["app"]["selectedLocalTranscriptionModelName"], turbo.toStdString());
    EXPECT_TRUE(engine->downloads == 0) << "choosing starts no download";
    EXPECT_EQ(choices.selectedIndex(), 1);
    EXPECT_TRUE(choices.selectedInstalled());
    EXPECT_EQ(choices.statusText(),
        QStringLiteral("2 lokale(s) Modell(e) für Dictanes Whisper-Engine installiert."));
    EXPECT_EQ(labels().mid(0, 2),
        QStringList({ QStringLiteral("Whisper Small \u00b7 Installiert"),
            QStringLiteral("Whisper Large v3 Turbo \u00b7 Installiert") }));
    EXPECT_FALSE(choices.selectedDamaged());

    // A damaged file is named as such once its check in the background has landed.
    installDamagedModel(large);
    choices.select(large);
    ASSERT_TRUE(waitUntil([&] { return choices.selectedDamaged(); }));
    // A damaged file does not count as installed, so a view that asks for selectedInstalled alone
    // will not offer it as ready.
    EXPECT_FALSE(choices.selectedInstalled());
    EXPECT_EQ(labels().at(2), QStringLiteral("Whisper Large v3 \u00b7 Beschädigt"));
    EXPECT_EQ(choices.statusText(),
        QStringLiteral(
            "Die installierte Datei von Whisper Large v3 ist beschädigt. Bitte neu installieren."));
}

/// A store that takes every write but gives nothing back, as a key store whose collection is not
/// kept on disk does.
class ForgetfulSecretStore final : public SecretStore {
public:
    // Answers "not found" and not an error, so reading back fails without the store reporting any
    // fault.
    SecretLookup lookup(const QString &, const QString &) override { return SecretLookup::notFound(); }
    void store(const QString &, const QString &, const QString &, const QByteArray &) override { ++writes; }
    void remove(const QString &, const QString &) override { }
    UnlockOutcome unlock() override { return UnlockOutcome::unlocked; }
    // Atomic, so that it can be counted on one thread and read on another.
    std::atomic<int> writes = 0;
};

// Fixture that replaces the state's background runner with a queue. Call openHoldingWork before
// using the editor; from then on a save stays pending until runPendingWork or finishSave drains
// the queue.
class APIKeySaveTest : public AppStateTest {
protected:
    /// The application state, with its background work held until the test runs it.
    AppState &openHoldingWork()
    {
        // The runner is swapped in the environment before the state is built, because the start
        // already queues work of its own.
        AppState::Environment held = environment();
        held.runInBackground = [this](std::function<void()> work) { pending.push_back(std::move(work)); };
        m_held = std::make_unique<AppState>(std::move(held));
        runPendingWork(); // the start's own probe and key read
        // An empty queue is not enough, since the result of the key read may reach the state
        // later. Without this wait the editor could be attached while the state is still reading.
        EXPECT_TRUE(waitUntil([&] { return m_held->keyStoreState() != APIKeyStore::State::reading; }));
        editor.setAppState(m_held.get());
        return *m_held;
    }
    void runPendingWork()
    {
        while (!pending.empty()) {
            // Taken off the queue before it runs, because a job may queue further jobs; the loop
            // then runs those as well.
            auto work = std::move(pending.front());
            pending.pop_front();
            work();
        }
    }
    /// Runs the held work and waits until the save has reported back.
    void finishSave()
    {
        runPendingWork();
        EXPECT_TRUE(waitUntil([&] { return !editor.saving(); }));
    }
    int storedItems() const { return secrets->itemCount(); }

    // Has a form that the paste test accepts as plausible. Its first four characters, "sk-p", are
    // the ones the masked display shows.
    static inline const QString key = QStringLiteral("sk-proj-0123456789abcdefghij");
    APIKeyEditor editor;
    std::deque<std::function<void()>> pending;

    // The editor lets go of the state first, then the state is destroyed while the queue its
    // runner writes to still exists. Left to the members' own order, m_held, declared last, would
    // go first with the editor still pointing at it.
    ~APIKeySaveTest() override
    {
        editor.setAppState(nullptr);
        m_held.reset();
    }

private:
    std::unique_ptr<AppState> m_held;
};

TEST_F(APIKeySaveTest, AFirstKeyIsWrittenOffTheMainThreadAndReadBack)
{
    AppState &appState = openHoldingWork();
    ASSERT_TRUE(editor.appear()) << "without a key the field takes the focus";
    EXPECT_FALSE(editor.displayMode());

    // An empty field is refused inside save, before any work is queued: the error is there at once
    // and the queue stays empty.
    editor.save();
    EXPECT_EQ(editor.errorText(), QStringLiteral("Bitte trage deinen OpenAI API Key ein."));
    EXPECT_TRUE(pending.empty());

    // The spaces and the line break around the key have to be trimmed; the key loaded at the end
    // equals the bare one.
    editor.setKey(QStringLiteral("  ") + key + QStringLiteral("\n"));
    editor.save();
    EXPECT_TRUE(editor.errorText().isEmpty());
    ASSERT_TRUE(editor.saving());
    EXPECT_EQ(storedItems(), 0) << "written on the main thread";
    editor.save(); // pressed again while the first runs
    // While the first save is pending, a second press queues nothing, so the count stays at one.
    EXPECT_EQ(pending.size(), 1u);

    finishSave();
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), key);
    EXPECT_TRUE(editor.saved());
    EXPECT_TRUE(editor.key().isEmpty());
    EXPECT_TRUE(editor.displayMode());
    // Four characters and eight dots for a key of 28 characters: the dots do not give away its
    // length.
    EXPECT_EQ(appState.apiKeyDisplayValue(KeychainKey::openAIAPIKey),
        QStringLiteral("sk-p \u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"));
    EXPECT_TRUE(appState.isWorkflowAvailable(WorkflowType::transcription));
}

// In display mode a save succeeds without a write. Only after edit does it store what the field
// holds.
TEST_F(APIKeySaveTest, AStoredKeyIsOnlyConfirmedUntilTheUserEditsIt)
{
    storeKey(key);
    openHoldingWork();
    EXPECT_FALSE(editor.appear());
    EXPECT_TRUE(editor.displayMode());

    secrets->refuseWith = 5; // any write would fail now
    editor.save();
    finishSave();
    EXPECT_TRUE(editor.errorText().isEmpty());
    EXPECT_TRUE(editor.saved());

    editor.edit();
    EXPECT_FALSE(editor.displayMode());
    editor.setKey(QStringLiteral("kurz"));
    secrets->refuseWith = 0;
    editor.save();
    finishSave();
    EXPECT_EQ(KeychainService::load(KeychainKey::openAIAPIKey), QStringLiteral("kurz"))
        << "no form check on save";
    EXPECT_TRUE(editor.displayMode());
}

// Whatever the fault, the typed key stays, the field stays open and no success is shown. The error
// is one fixed sentence, followed by a reason where the store gives one; a plain refusal gives
// none.
TEST_F(APIKeySaveTest, ARefusedWriteKeepsTheTypedKeyAndSaysWhyWhereTheStoreTellsIt)
{
    const QString notSaved = QStringLiteral("OpenAI API Key konnte nicht gespeichert werden.");
    struct Case {
        const char *what;
        std::function<void(FakeSecretStore &)> refuse;
        QString error;
    };
    const Case cases[] = {
        { "refused by a store that answers", [](FakeSecretStore &store) { store.refuseWith = 5; }, notSaved },
        { "no key store", [](FakeSecretStore &store) { store.unavailable = true; },
            notSaved
                + QStringLiteral(
                    " Kein Schlüsselbund antwortet. Dictane bewahrt den OpenAI API Key im "
                    "Schlüsselbund des Desktops auf (Secret Service: GNOME Keyring, KWallet oder "
                    "KeePassXC). Starte einen davon und prüfe dann erneut.") },
        { "locked", [](FakeSecretStore &store) { store.locked = true; },
            notSaved + QStringLiteral(" Der Schlüsselbund ist gesperrt.") },
    };
    openHoldingWork();
    editor.appear();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one fake store, so the faults of the row before are cleared first.
        // Otherwise "locked" would run with "unavailable" still set.
        secrets->refuseWith = 0;
        secrets->unavailable = secrets->locked = false;
        c.refuse(*secrets);
        editor.setKey(key);
        editor.save();
        finishSave();
        EXPECT_EQ(editor.errorText(), c.error);
        EXPECT_EQ(editor.key(), key);
        EXPECT_FALSE(editor.displayMode());
        EXPECT_FALSE(editor.saved());
    }
}

// The key and the reason for the failure have to live in the state, not in the editor: the editor
// that started the save is gone before the save runs, and editors attached later show both.
TEST_F(APIKeySaveTest, AKeyWhoseTabClosedUnderTheStorePromptComesBackWithWhyUntilItIsStored)
{
    const QString dismissed = QStringLiteral(
        "OpenAI API Key konnte nicht gespeichert werden. Die Passwortabfrage des Schlüsselbunds wurde "
        "abgebrochen.");
    AppState &appState = openHoldingWork();
    secrets->locked = true;
    secrets->dismissUnlock = true;
    {
        // The scope ends with the save still in the queue, so its outcome can no longer be
        // reported to this editor.
        APIKeyEditor closed;
        closed.setAppState(&appState);
        closed.appear();
        closed.setKey(key);
        closed.save();
        // The key store's prompt takes the focus: the popover closes, and the tab goes with it.
    }
    // Opened again while the prompt is up: the key is back, and why it was not stored once the
    // user dismissed the prompt.
    EXPECT_TRUE(editor.appear());
    EXPECT_EQ(editor.key(), key);
    EXPECT_FALSE(editor.displayMode());
    // No error yet, because the held save has not run; it appears after runPendingWork below.
    EXPECT_TRUE(editor.errorText().isEmpty());
    runPendingWork();
    // Waits on the state, because the save was started by an editor that no longer exists.
    ASSERT_TRUE(waitUntil([&] { return !appState.isStoringAPIKey(); }));
    EXPECT_EQ(editor.errorText(), dismissed);
    {
        // Showing the key and the reason once does not use them up: a further editor gets the same
        // two.
        APIKeyEditor later;
        later.setAppState(&appState);
        EXPECT_TRUE(later.appear());
        EXPECT_EQ(later.key(), key);
        EXPECT_EQ(later.errorText(), dismissed);
        later.setAppState(nullptr);
    }

    // Stored at last: the next tab starts empty.
    secrets->locked = false;
    editor.save();
    finishSave();
    EXPECT_TRUE(editor.displayMode());
    APIKeyEditor after;
    after.setAppState(&appState);
    EXPECT_FALSE(after.appear());
    EXPECT_TRUE(after.key().isEmpty());
    EXPECT_TRUE(after.errorText().isEmpty());
    after.setAppState(nullptr);
}

// The write itself succeeds, so only reading the key back can show that it was not kept. The save
// then counts as failed and the field keeps the key.
TEST_F(APIKeySaveTest, AKeyThatCannotBeReadBackStaysInTheField)
{
    auto forgetful = std::make_shared<ForgetfulSecretStore>();
    KeychainService::setStore(forgetful);
    AppState &appState = openHoldingWork();
    editor.appear();
    editor.setKey(key);
    editor.save();
    finishSave();
    // One write: the failed reading back does not lead to a second attempt within the same save.
    EXPECT_EQ(forgetful->writes, 1);
    EXPECT_EQ(editor.errorText(),
        QStringLiteral("OpenAI API Key wurde nicht persistent gespeichert. Bitte App neu starten und erneut "
                       "versuchen."));
    EXPECT_EQ(editor.key(), key) << "the key the user typed is gone";
    EXPECT_FALSE(editor.displayMode());
    EXPECT_FALSE(appState.hasAPIKey());

    // The next press tries again with the same key, and the error line goes.
    KeychainService::setStore(secrets);
    editor.save();
    // Checked before the held work runs: the old error goes with the press, not with the later
    // success.
    EXPECT_TRUE(editor.errorText().isEmpty());
    finishSave();
    EXPECT_TRUE(editor.saved());
    EXPECT_TRUE(appState.hasAPIKey());
}

// Trimming covers the ends only. A line break, tab or bell character inside the key is an error,
// found before any work is queued.
TEST_F(APIKeySaveTest, AKeyWithAControlCharacterInsideIsNotWritten)
{
    openHoldingWork();
    editor.appear();
    for (const QString &typed :
        { QStringLiteral("sk-abc\ndef"), QStringLiteral("sk-abc\tdef"), QStringLiteral("sk-abc\u0007def") }) {
        editor.setKey(typed);
        editor.save();
        EXPECT_FALSE(editor.errorText().isEmpty());
        EXPECT_FALSE(editor.saving());
    }
    EXPECT_TRUE(pending.empty());
    EXPECT_EQ(storedItems(), 0);
}

TEST_F(APIKeySaveTest, APastedKeyLeavesTheClipboard)
{
    openHoldingWork();
    editor.appear();

    editor.pasteFromClipboard();
    EXPECT_EQ(editor.errorText(), QStringLiteral("Zwischenablage enthält keinen Text."));

    clipboard.text = QStringLiteral("Hallo Welt");
    // Something is typed first, to show that a refused paste leaves both the field and the
    // clipboard as they were.
    editor.setKey(QStringLiteral("getippt"));
    editor.pasteFromClipboard();
    EXPECT_EQ(editor.errorText(), QStringLiteral("Zwischenablage enthält keinen plausiblen OpenAI API Key."));
    EXPECT_EQ(editor.key(), QStringLiteral("getippt"));
    EXPECT_EQ(clipboard.text, QStringLiteral("Hallo Welt"));

    // The key is picked out of the text around it: the note on the second line does not reach the
    // field, yet it is cleared from the clipboard together with the key.
    clipboard.text = key + QStringLiteral("\n# notiert am Montag");
    editor.pasteFromClipboard();
    EXPECT_EQ(editor.key(), key);
    EXPECT_TRUE(editor.errorText().isEmpty());
    EXPECT_FALSE(clipboard.text);
    EXPECT_EQ(clipboard.clears, 1);
    EXPECT_EQ(storedItems(), 0) << "stored only by the save";
}

} // namespace
