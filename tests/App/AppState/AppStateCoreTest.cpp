/*
 * Checks AppState as a whole through its public interface, with fakes behind it for the workflows,
 * the on-device engine and the Ollama probe. Most tests first lay out the settings file, the
 * stored key or the model folders, because open() builds the state from them and returns once the
 * key store has answered. Changes then go through the state's setters, and their effect is read
 * back from getters, signals, the JSON on disk or the records of the fakes. Engine loads happen on
 * worker threads, so a test waits for an expected load and joins the workers before it claims that
 * none took place. Table tests open a new state for each case or reuse one, and clear whatever the
 * next case must not inherit.
 */
#include "AppStateFixture.h"

#include "Services/HotkeyService.h"

#include <QSignalSpy>

// Start-up: settings read group by group without writing, the one-time model switch, the
// engine prewarm, the first Ollama probe.

TEST_F(AppStateTest, startsFromWhatTheSettingsFileHolds)
{
    Json brokenTextImprovement = TextImprovementSettings {}.toJson();
    // A term is set and a required key removed in the same group. The cases expect an empty term
    // list, so one missing key makes the whole group fall back to its defaults instead of being
    // read in part.
    brokenTextImprovement["customTerms"] = { "Dictane" };
    brokenTextImprovement.erase("context");
    struct Case {
        const char *name;
        std::optional<QByteArray> file;
        QString language;
        bool hasSeenOnboarding;
        QStringList customTerms;
    };
    const Case cases[] = {
        { "no file", std::nullopt, QStringLiteral("de"), false, {} },
        { "empty file", QByteArray(), QStringLiteral("de"), false, {} },
        { "not JSON", QByteArray("{\"app\":"), QStringLiteral("de"), false, {} },
        { "partly valid",
            QByteArray::fromStdString(Json { { "app", { { "hasSeenOnboarding", true } } },
                { "transcription", { { "language", "en" } } }, { "textImprovement", brokenTextImprovement } }
                                          .dump()),
            QStringLiteral("en"), true, {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a case without a file would start from the one the case before it left
        // behind.
        QFile::remove(settingsPath());
        if (c.file)
            writeSettings(*c.file);
        AppState &appState = open();
        EXPECT_EQ(appState.transcriptionSettings().language, c.language);
        EXPECT_EQ(appState.appSettings().hasSeenOnboarding, c.hasSeenOnboarding);
        EXPECT_EQ(appState.textImprovementSettings().customTerms, c.customTerms);
        // In the partly valid case the app group holds only hasSeenOnboarding, yet it is read and
        // this field takes its default. A gap in this group is filled, whereas the gap in
        // textImprovement discards that group.
        EXPECT_TRUE(appState.appSettings().autoUpdateEnabled);
        // Reading writes nothing.
        EXPECT_EQ(QFile::exists(settingsPath()), c.file.has_value());
        if (c.file) {
            // Compared byte for byte: even a broken or incomplete file is left as it was found,
            // not replaced by defaults.
            EXPECT_EQ(readSettings(), *c.file);
        }
        EXPECT_EQ(appState.page(), PopoverPage::main);
        EXPECT_EQ(appState.menuBarStatus(), MenuBarStatus::idle());
        EXPECT_EQ(appState.activeWorkflow(), nullptr);
    }
}

// The switch happens while the state is being opened, so the new selection and its flag can be
// checked in memory and on disk right after open(). It needs an installed small model, a selection
// that matches a large one exactly, and a flag not yet set.
TEST_F(AppStateTest, switchesOnceFromALargeToTheSmallModelBeforeThePrewarm)
{
    struct Case {
        const char *name;
        bool smallInstalled;
        QString selected;
        bool alreadySwitched;
        QString expectedSelection;
        bool expectedFlag;
    };
    // The flag records a switch that was made, not an attempt. With turbo selected and small
    // missing, the selection stays turbo and the flag stays false, so a start after small is
    // installed can still switch. With the flag already set, large stays selected although small
    // is there, which respects a user who went back to it.
    const Case cases[] = {
        { "turbo selected", true, turbo, false, small, true },
        { "large selected", true, large, false, small, true },
        { "small not installed", false, turbo, false, turbo, false },
        { "other capitalisation", true, turbo.toUpper(), false, turbo.toUpper(), false },
        { "switched before", true, large, true, large, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.smallInstalled)
            installModel(small);
        installModel(turbo);
        installModel(large);
        AppSettings stored;
        // The prewarm awaited below runs only in this mode.
        stored.secureLocalModeEnabled = true;
        stored.selectedLocalTranscriptionModelName = c.selected;
        stored.hasAutoSelectedFastLocalModel = c.alreadySwitched;
        writeSettings(QByteArray::fromStdString(Json { { "app", stored.toJson() } }.dump()));

        AppState &appState = open();
        EXPECT_EQ(appState.appSettings().selectedLocalTranscriptionModelName, c.expectedSelection);
        EXPECT_EQ(appState.appSettings().hasAutoSelectedFastLocalModel, c.expectedFlag);
        const Json file = storedSettings();
        EXPECT_EQ(
            QString::fromStdString(file["app"]["selectedLocalTranscriptionModelName"].get<std::string>()),
            c.expectedSelection);
        // The prewarm runs after the switch, with the model now selected (or the first installed).
        const QString expectedPrepare = c.expectedSelection == turbo.toUpper() ? small : c.expectedSelection;
        // The load is recorded by a worker thread, so it may arrive after open() has returned. In
        // the capitalisation case the selection matches no installed model, and small is expected
        // as the first installed one.
        ASSERT_TRUE(waitUntil([&] { return engine->preparedModels().contains(expectedPrepare); }));
        {
            std::lock_guard lock(engine->mutex);
            // The engine fake outlives the case. The first two cases both expect small, so a
            // leftover entry would end the second wait before its own load had happened. The lock
            // is needed because workers append to the same list.
            engine->prepared.clear();
        }
        // The models lie beside the settings file and would otherwise carry over: small, installed
        // for the first two cases, must be gone for the third.
        QDir(QFileInfo(settingsPath()).path() + QStringLiteral("/models")).removeRecursively();
    }
}

TEST_F(AppStateTest, prewarmsOnlyInSecureLocalModeWithAnInstalledModel)
{
    installModel(small);
    AppState &appState = open();
    // Neither the switch for the local language model nor another selected model may load anything
    // while secure local mode is off, even though a model is installed.
    changeAppSettings([](AppSettings &s) { s.localLLMEnabled = true; });
    changeAppSettings([](AppSettings &s) { s.selectedLocalTranscriptionModelName = QStringLiteral("x"); });
    // A load would run on a worker: once they have all ended, none has loaded.
    joinWorkers();
    EXPECT_TRUE(engine->preparedModels().isEmpty());

    // The resolved model: the selection is missing, so the first installed one is loaded.
    changeAppSettings([](AppSettings &s) { s.secureLocalModeEnabled = true; });
    ASSERT_TRUE(waitUntil([&] { return !engine->preparedModels().isEmpty(); }));
    EXPECT_EQ(engine->preparedModels().first(), small);
    EXPECT_TRUE(appState.appSettings().secureLocalModeEnabled);
}

TEST_F(AppStateTest, everyChangeOfAGroupWritesTheWholeFileAndNotifiesOnlyOnChange)
{
    AppState &appState = open();
    QSignalSpy changed(&appState, &AppState::translateSettingsChanged);
    TranslateSettings translate = appState.translateSettings();
    translate.targetLanguage = TranslateSettings::TargetLanguage::french;
    appState.setTranslateSettings(translate);
    EXPECT_EQ(changed.count(), 1);
    Json file = storedSettings();
    // All seven groups are written although only one was changed, so the file is complete after
    // its first write.
    EXPECT_EQ(file.size(), 7u);
    EXPECT_EQ(file["translate"]["targetLanguage"], "french");

    // Deleting the file makes the next write visible. Assigning an equal value emits no signal,
    // yet it still writes the file.
    QFile::remove(settingsPath());
    appState.setTranslateSettings(translate);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(QFile::exists(settingsPath()));

    // A view writes a group as a map of its JSON form; a map that does not read is refused.
    QVariantMap map = appState.property("textImprovementSettings").toMap();
    map[QStringLiteral("customTerms")] = QStringList { QStringLiteral("Dictane"), QStringLiteral("QML") };
    ASSERT_TRUE(appState.setProperty("textImprovementSettings", map));
    EXPECT_EQ(appState.textImprovementSettings().customTerms, (QStringList { "Dictane", "QML" }));
    // One unreadable value refuses the whole map. setProperty() does not tell whether the setter
    // kept the value, so the refusal shows in the group itself: the tone stays neutral and the two
    // terms stored before remain.
    map[QStringLiteral("tone")] = QStringLiteral("rude");
    appState.setProperty("textImprovementSettings", map);
    EXPECT_EQ(appState.textImprovementSettings().tone, TextImprovementSettings::TextTone::neutral);
    EXPECT_EQ(storedSettings()["textImprovement"]["customTerms"].size(), 2u);
}

TEST_F(AppStateTest, ownsItsServicesAndAsksForThePermissionWithoutAPrompt)
{
    keys.available = false;
    AppState &appState = open();
    QSignalSpy messages(
        &appState.accessibilityPermission(), &AccessibilityPermissionService::permissionMessage);
    // The spy is connected after open() and sees only later messages; hasPromptedThisSession()
    // also covers a prompt made while the state was being built.
    EXPECT_FALSE(appState.accessibilityPermissionGranted());
    EXPECT_EQ(messages.count(), 0);
    EXPECT_FALSE(appState.accessibilityPermission().hasPromptedThisSession());
    EXPECT_EQ(appState.updateService()->phase(), UpdateService::Phase::idle);
    EXPECT_FALSE(appState.updateService()->lastCheck());
    EXPECT_EQ(appState.historyService()->count(), 0);
    // Hotkeys are registered by the application once launching has finished.
    EXPECT_TRUE(grabber.grabs.empty());
}

// Names and subtitles.

TEST_F(AppStateTest, namesWorkflowsByTheirTrimmedCustomNameOrTheFixedOne)
{
    AppState &appState = open();
    struct Case {
        WorkflowType type;
        QString customName;
        QString expected;
    };
    // Blanks, tabs, the no-break space and the em space are trimmed at both ends, but line breaks
    // are kept, as "\nKurz\n" shows. A name that is empty after trimming gives way to the fixed
    // one.
    const Case cases[] = {
        { WorkflowType::textImprover, QString(), QStringLiteral("Dictane+") },
        { WorkflowType::textImprover, QStringLiteral(" \t\u00A0 "), QStringLiteral("Dictane+") },
        { WorkflowType::dampfAblassen, QStringLiteral("  Ruhig  "), QStringLiteral("Ruhig") },
        { WorkflowType::emojiText, QStringLiteral("\u2003Emo\t"), QStringLiteral("Emo") },
        { WorkflowType::summarize, QStringLiteral("\nKurz\n"), QStringLiteral("\nKurz\n") },
        { WorkflowType::translate, QString(), QStringLiteral("Dictane Übersetzen") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.toStdString());
        TextImprovementSettings improve;
        DampfAblassenSettings dampf;
        EmojiTextSettings emoji;
        SummarizeSettings summarize;
        TranslateSettings translate;
        // All five groups get the name, which also shows that the two transcription types, checked
        // below, take no custom name from any of them. Each pass replaces all five, so the one
        // state can serve every case.
        improve.customName = dampf.customName = emoji.customName = summarize.customName = translate.customName
            = c.customName;
        appState.setTextImprovementSettings(improve);
        appState.setDampfAblassenSettings(dampf);
        appState.setEmojiTextSettings(emoji);
        appState.setSummarizeSettings(summarize);
        appState.setTranslateSettings(translate);
        EXPECT_EQ(appState.displayName(c.type), c.expected);
        EXPECT_EQ(appState.displayName(WorkflowType::transcription), QStringLiteral("Dictane"));
        EXPECT_EQ(appState.displayName(WorkflowType::localTranscription), QStringLiteral("Dictane Lokal"));
    }
    // The overload for raw names gives an empty string for an unknown one. The last case left the
    // custom names empty, hence the fixed name here.
    EXPECT_EQ(appState.displayName(QStringLiteral("translate")), QStringLiteral("Dictane Übersetzen"));
    EXPECT_EQ(appState.displayName(QStringLiteral("nonsense")), QString());
}

TEST_F(AppStateTest, subtitlesFollowTheModeTheModelAndTheLocalLanguageModel)
{
    AppState &appState = open();
    const QString arrow = QStringLiteral("\u2192");
    using T = WorkflowType;
    EXPECT_EQ(appState.workflowSubtitle(T::transcription), QStringLiteral("Online: Whisper über OpenAI."));
    EXPECT_EQ(appState.workflowSubtitle(T::localTranscription), QStringLiteral("Nur lokal. Kein Server."));
    EXPECT_EQ(appState.workflowSubtitle(T::textImprover), QStringLiteral("Geschrieben sprechen."));
    EXPECT_EQ(appState.workflowSubtitle(T::dampfAblassen), QStringLiteral("Frust rein. Entspannt raus."));
    EXPECT_EQ(appState.workflowSubtitle(T::emojiText), QStringLiteral("Text rein. Emojis dazu."));
    EXPECT_EQ(appState.workflowSubtitle(T::summarize), QStringLiteral("Sprich lang. Bekomm kurz."));
    EXPECT_EQ(appState.workflowSubtitle(T::translate), arrow + QStringLiteral(" Englisch"));

    // No model is installed yet, so the transcription subtitle may name neither the online service
    // nor a local model. The five rewriting workflows ask for Ollama because localLLMEnabled is
    // still off.
    changeAppSettings([](AppSettings &s) { s.secureLocalModeEnabled = true; });
    const QString missing = appState.workflowSubtitle(T::transcription);
    EXPECT_NE(missing, QStringLiteral("Online: Whisper über OpenAI."));
    EXPECT_FALSE(missing.startsWith(QStringLiteral("Lokal: ")));
    EXPECT_EQ(appState.workflowSubtitle(T::localTranscription), QStringLiteral("Nur lokal. Kein Server."));
    for (T type : { T::textImprover, T::dampfAblassen, T::emojiText, T::summarize, T::translate })
        EXPECT_EQ(appState.workflowSubtitle(type), QStringLiteral("Lokales Sprachmodell nötig (Ollama)."));

    installModel(turbo);
    changeAppSettings([&](AppSettings &s) {
        // The leading blank must not keep the subtitle from showing the readable label of the
        // installed model.
        s.selectedLocalTranscriptionModelName = QStringLiteral(" ") + turbo;
        s.localLLMEnabled = true;
    });
    TranslateSettings translate;
    translate.targetLanguage = TranslateSettings::TargetLanguage::spanish;
    appState.setTranslateSettings(translate);
    EXPECT_EQ(appState.workflowSubtitle(T::transcription), QStringLiteral("Lokal: Whisper Large v3 Turbo."));
    // Nothing chosen and no server: the fallback model.
    EXPECT_EQ(appState.workflowSubtitle(T::textImprover), QStringLiteral("Lokal: mistral:7b."));
    EXPECT_EQ(
        appState.workflowSubtitle(T::translate), QStringLiteral("Lokal: mistral:7b ") + arrow + " Spanisch");
}

// The API key.

TEST_F(AppStateTest, masksTheKeyByItsLengthInCharacters)
{
    struct Case {
        std::optional<QString> key;
        QString expected;
    };
    const QString bullets(8, QChar(0x2022));
    // Up to eight characters only bullets appear; from nine on, the first four precede them.
    // "sk-12345" has eight and is hidden entirely, "sk-123456" has nine and shows "sk-1". The
    // thumb with its skin tone counts as one character, so thumb, six letters and key emoji make
    // eight, while thumb and eight letters make nine and show the thumb and "abc". There are eight
    // bullets whatever the length, so the mask does not give it away.
    const Case cases[] = {
        { std::nullopt, QString() },
        { QStringLiteral("sk-12345"), bullets },
        { QStringLiteral("sk-123456"), QStringLiteral("sk-1 ") + bullets },
        // Eight user-perceived characters, but more than eight UTF-16 units.
        { QStringLiteral("\U0001F44D\U0001F3FDabcdef\U0001F511"), bullets },
        { QStringLiteral("\U0001F44D\U0001F3FDabcdefgh"),
            QStringLiteral("\U0001F44D\U0001F3FDabc ") + bullets },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key.value_or(QStringLiteral("none")).toStdString());
        if (c.key)
            storeKey(*c.key);
        else
            KeychainService::remove(KeychainKey::openAIAPIKey);
        // A new state for each case, since the key is read from the store at opening and then kept
        // in memory.
        AppState &appState = open();
        EXPECT_EQ(appState.apiKeyDisplayValue(KeychainKey::openAIAPIKey), c.expected);
        EXPECT_EQ(appState.property("maskedOpenAIAPIKey").toString(), c.expected);
    }
}

TEST_F(AppStateTest, keepsTheKeyInMemorySoThatNoHotkeyWaitsForTheKeyStore)
{
    AppState &appState = open();
    QSignalSpy keyChanged(&appState, &AppState::apiKeyChanged);
    // Taken after open() has waited for the first answer, so the lookup at start-up is not counted
    // against the calls below.
    const int lookupsAtStart = secrets->lookups;

    EXPECT_FALSE(appState.isWorkflowAvailable(WorkflowType::transcription));
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    appState.prepareForPopoverPresentation();
    EXPECT_EQ(secrets->lookups, lookupsAtStart);

    ASSERT_EQ(saveKey(QStringLiteral("sk-proj-abcdef")), AppState::APIKeyStoreResult::stored);
    EXPECT_EQ(keyChanged.count(), 1);
    EXPECT_TRUE(appState.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_EQ(appState.maskedOpenAIAPIKey(), QStringLiteral("sk-p ") + QString(8, QChar(0x2022)));
    // Counted anew because saving may itself consult the store; only the availability checks that
    // follow must do without it.
    const int lookupsAfterSave = secrets->lookups;
    for (int i = 0; i < 5; ++i)
        appState.isWorkflowAvailable(WorkflowType::summarize);
    EXPECT_EQ(secrets->lookups, lookupsAfterSave);

    removeKey();
    EXPECT_EQ(keyChanged.count(), 2);
    EXPECT_FALSE(appState.isWorkflowAvailable(WorkflowType::transcription));
    EXPECT_EQ(appState.maskedOpenAIAPIKey(), QString());

    secrets->refuseWith = -1;
    // A key the store refuses is not kept in memory either, so the state never reports a key that
    // would be gone after a restart.
    EXPECT_EQ(saveKey(QStringLiteral("sk-proj-abcdef")), AppState::APIKeyStoreResult::writeFailed);
    EXPECT_FALSE(appState.hasAPIKey());
}

// The popover page.

TEST_F(AppStateTest, choosesTheOnboardingPageOnceOnAFirstStart)
{
    AppState &appState = open();
    // Another page is set first to show that the onboarding takes precedence over it on a first
    // start.
    appState.setPage(PopoverPage::history);
    appState.prepareForPopoverPresentation();
    EXPECT_EQ(appState.page(), PopoverPage::onboarding);
    // The flag is set and saved when the page is presented, not when the user completes it. The
    // next presentation therefore leaves the onboarding for the main page, and later ones keep a
    // page such as the settings.
    EXPECT_TRUE(appState.appSettings().hasSeenOnboarding);
    EXPECT_EQ(storedSettings()["app"]["hasSeenOnboarding"], true);
    EXPECT_EQ(storedSettings().size(), 7u);

    appState.prepareForPopoverPresentation();
    EXPECT_EQ(appState.page(), PopoverPage::main);
    appState.setPage(PopoverPage::settings);
    appState.prepareForPopoverPresentation();
    EXPECT_EQ(appState.page(), PopoverPage::settings);
}

TEST_F(AppStateTest, skipsTheOnboardingWhenSomethingCanTranscribe)
{
    for (bool withKey : { true, false }) {
        SCOPED_TRACE(withKey ? "key" : "model");
        if (withKey)
            storeKey(QStringLiteral("sk-proj-abcdef"));
        else
            installModel(QStringLiteral("my-own-model"));
        AppState &appState = open();
        appState.setPage(PopoverPage::onboarding);
        appState.prepareForPopoverPresentation();
        EXPECT_EQ(appState.page(), PopoverPage::main);
        // Skipping the onboarding does not count as having seen it, and nothing is written to
        // disk.
        EXPECT_FALSE(appState.appSettings().hasSeenOnboarding);
        EXPECT_FALSE(QFile::exists(settingsPath()));
        // Otherwise the key of the first pass would still be there in the second, which must get
        // by with the model alone.
        KeychainService::remove(KeychainKey::openAIAPIKey);
    }
}

TEST_F(AppStateTest, showsTheWorkflowPageWhileARunShowsSomething)
{
    storeKey(QStringLiteral("sk-proj-abcdef"));
    AppState &appState = open();
    appState.startWorkflow(WorkflowType::transcription, WorkflowLaunchSource::hotkeyBackground);
    EXPECT_EQ(appState.page(), PopoverPage::main);
    // The fake must leave its recording before it delivers: stop() moves it to the processing
    // phase, and finish() then sets the result that the popover has to show.
    active()->stop();
    active()->finish(QStringLiteral("Hallo"));
    appState.prepareForPopoverPresentation();
    EXPECT_EQ(appState.page(), PopoverPage::workflow);

    appState.resetCurrentWorkflow();
    // The page is set by hand to show that, after the reset, presenting the popover leaves a
    // workflow page with nothing to show.
    appState.setPage(PopoverPage::workflow);
    appState.prepareForPopoverPresentation();
    EXPECT_EQ(appState.page(), PopoverPage::main);
}
