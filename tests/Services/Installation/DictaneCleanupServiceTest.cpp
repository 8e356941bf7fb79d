/*
 * Runs DictaneCleanupService on folders set up by the fixture and compares its CleanupReport with
 * what is left on disk. fillData() creates the user data, the autostart file and the menu entry; a
 * test then passes paths to cleanup(), or calls cleanupUserData(), which also removes the stored
 * key. Reports are compared as ordered lists, so the expected paths must stand in the order in
 * which the service handles them. The test with the real key store needs a session bus and is
 * skipped without one.
 */
#include "InstallPlacesFixture.h"

#include "Fakes/FailingFileOperations.h"
#include "Platform/Secret/LibsecretStore.h"
#include "Services/DesktopEntry.h"
#include "Services/DictaneCleanupService.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"

#include <QSignalSpy>
#include <QUuid>

namespace {

/// The session's real key store under a service name of this test's own, so that no other test
/// (and no real key) shares the item. `keepItems` makes deletions fail silently, as a locked or
/// refusing store would.
class TestServiceStore final : public SecretStore {
public:
    // The service name passed in is ignored here and in the other methods; m_service takes its
    // place, so the program's own entry is never touched.
    SecretLookup lookup(const QString &, const QString &account) override
    {
        return m_store.lookup(m_service, account);
    }
    UnlockOutcome unlock() override { return m_store.unlock(); }
    void store(
        const QString &, const QString &account, const QString &label, const QByteArray &secret) override
    {
        m_store.store(m_service, account, label, secret);
    }
    void remove(const QString &, const QString &account) override
    {
        if (!keepItems)
            m_store.remove(m_service, account);
    }
    // Goes straight to m_store and so bypasses keepItems: the test item is removed even if a
    // failed assertion ended the test while deletions were switched off.
    ~TestServiceStore() override { m_store.remove(m_service, QStringLiteral("openAIAPIKey")); }

    bool keepItems = false;

private:
    LibsecretStore m_store;
    // A new UUID for each object keeps test runs at the same time from sharing an item.
    const QString m_service
        = QStringLiteral("app.dictane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
};

QStringList failedItems(const CleanupReport &report)
{
    QStringList items;
    for (const CleanupItemFailure &failure : report.failures)
        items << failure.url;
    return items;
}

} // namespace

class DictaneCleanupServiceTest : public InstallPlacesFixture {
protected:
    void TearDown() override { KeychainService::setStore(nullptr); }

    // Filled by position, so the order must follow the fields of UserDataPaths.
    UserDataPaths data() const
    {
        return { path(QStringLiteral("home/.local/share/Dictane")),
            path(QStringLiteral("home/.cache/Dictane")), path(QStringLiteral("home/.config/Dictane")),
            path(QStringLiteral("home/.local/state/Dictane")), path(QStringLiteral("home")) };
    }
    // What a full cleanup is expected to list as removed, in this order. settings.json is an entry
    // of its own, ahead of the folder that contains it.
    QStringList dataPaths() const
    {
        const UserDataPaths d = data();
        return { d.appSupportDirectory + QStringLiteral("/settings.json"), d.appSupportDirectory,
            d.cachesDirectory, d.preferencesDirectory, d.savedApplicationStateDirectory };
    }
    // The nested model file makes sure that folders are removed with everything below them. The
    // autostart file and the menu entry lie outside dataPaths(): they go through unregistering,
    // not through the list of paths.
    void fillData() const
    {
        writeFile(data().appSupportDirectory + QStringLiteral("/settings.json"), "{}");
        writeFile(data().appSupportDirectory + QStringLiteral("/models/ggml/m/ggml-model.bin"), "model");
        writeFile(data().cachesDirectory + QStringLiteral("/c"), "c");
        writeFile(data().preferencesDirectory + QStringLiteral("/p"), "p");
        writeFile(data().savedApplicationStateDirectory + QStringLiteral("/s"), "s");
        writeFile(LaunchAtLoginService::autostartFile(places().autostartFolder), "[Desktop Entry]\n");
        writeFile(places().menuFolder + u'/' + DesktopEntry::fileName(), "[Desktop Entry]\n");
    }
};

TEST_F(DictaneCleanupServiceTest, RemovesWhatItCanListsWhatFailedAndGoesOn)
{
    fillData();
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    const QString applicationsCopy = makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    const QString systemCopy = makeInstallFolder(QStringLiteral("opt/Dictane"));
    // The copy in Downloads is the running one, so it must not appear among the other installed
    // copies at the end.
    DictaneCleanupService service(places(QStringLiteral("home/Downloads/Dictane")), data());
    FailingFileOperations failing;
    failing.failRemovalOf = QStringLiteral(".cache/Dictane");
    service.setFileOperations(failing);
    // Never created. A path that is already gone is reported as removed, not as a failure.
    const QString missing = path(QStringLiteral("home/.local/share/Other/Dictane"));

    // With true, the autostart file and the menu entry are removed as well as the listed paths.
    const CleanupReport report = service.cleanup(dataPaths() << missing, true);

    QStringList removed = dataPaths() << missing;
    removed.removeAll(data().cachesDirectory);
    EXPECT_EQ(report.removedItems, removed);
    ASSERT_EQ(report.failures.size(), 1);
    EXPECT_EQ(report.failures[0].url, data().cachesDirectory);
    EXPECT_EQ(report.failures[0].itemName(), QStringLiteral("Dictane"));
    EXPECT_EQ(report.failures[0].errorDescription,
        describe(std::make_error_code(std::errc::read_only_file_system)));
    // The failed folder keeps its content, while the folders listed after it are still removed.
    EXPECT_TRUE(QFileInfo::exists(data().cachesDirectory + QStringLiteral("/c")));
    EXPECT_FALSE(QFileInfo::exists(data().appSupportDirectory));
    EXPECT_FALSE(QFileInfo::exists(data().savedApplicationStateDirectory));
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLoginService::autostartFile(places().autostartFolder)));
    EXPECT_FALSE(QFileInfo::exists(places().menuFolder + u'/' + DesktopEntry::fileName()));
    EXPECT_EQ(report.otherInstalledBundleURLs, (QStringList { applicationsCopy, systemCopy }));
    EXPECT_TRUE(QFileInfo::exists(applicationsCopy)) << "copies of the program are the user's to delete";
}

TEST_F(DictaneCleanupServiceTest, OnlyUnregisteringTouchesNoData)
{
    fillData();
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    DictaneCleanupService service(places(QStringLiteral("home/Applications/Dictane")), data());

    const CleanupReport report = service.cleanup({}, true);

    EXPECT_TRUE(report.removedItems.isEmpty());
    EXPECT_TRUE(report.failures.isEmpty());
    // The only installed copy is the running one, so there is no other to report.
    EXPECT_TRUE(report.otherInstalledBundleURLs.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(LaunchAtLoginService::autostartFile(places().autostartFolder)));
    EXPECT_TRUE(QFileInfo::exists(data().appSupportDirectory + QStringLiteral("/settings.json")));

    // An autostart file that cannot be removed is listed under the running copy.
    QDir().mkpath(LaunchAtLoginService::autostartFile(places().autostartFolder) + QStringLiteral("/inside"));
    // The autostart path now holds a folder with a folder inside, which cannot be removed as a
    // file. The failure carries the path of the running copy, not that of the autostart file.
    EXPECT_EQ(failedItems(service.cleanup({}, true)),
        QStringList { path(QStringLiteral("home/Applications/Dictane")) });
}

TEST_F(DictaneCleanupServiceTest, NeverRemovesWhatIsNotItsOwn)
{
    writeFile(path(QStringLiteral("precious/file")), "keep");
    writeFile(path(QStringLiteral("home/.cache/file")), "keep");
    writeFile(path(QStringLiteral("Dictane/home/file")), "keep");
    QDir().mkpath(path(QStringLiteral("home/.local/share")));
    QDir().mkpath(path(QStringLiteral("links")));
    // Data folders that are links to elsewhere: the links go, what they point to stays.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("precious")), data().appSupportDirectory));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("Dictane/home")), path(QStringLiteral("links/Dictane"))));
    UserDataPaths odd = data();
    // Puts the home folder inside a folder named Dictane. That parent has the right name, but
    // removing it would take the home folder along.
    odd.homeDirectory = path(QStringLiteral("Dictane/home"));
    DictaneCleanupService service(places(), odd);

    // Refused in turn: a folder with another name, the parent of the home folder, the home folder
    // itself, that parent again by way of "..", and a relative path. Two of them end in "Dictane",
    // so the name alone is not enough.
    const QStringList refused { path(QStringLiteral("home/.cache")), path(QStringLiteral("Dictane")),
        path(QStringLiteral("Dictane/home")), path(QStringLiteral("Dictane/home/..")),
        QStringLiteral("Dictane") };
    const CleanupReport report = service.cleanup(
        QStringList { data().appSupportDirectory, path(QStringLiteral("links/Dictane")) } + refused, false);

    EXPECT_EQ(report.removedItems,
        (QStringList { data().appSupportDirectory, path(QStringLiteral("links/Dictane")) }));
    EXPECT_EQ(failedItems(report), refused);
    for (const CleanupItemFailure &failure : report.failures)
        EXPECT_EQ(
            failure.errorDescription, QStringLiteral("Nicht entfernt: Dieser Pfad gehört nicht zu Dictane."));
    // isSymLink() looks at the link itself, whereas exists() would follow it to its target, so
    // this shows that the link is gone.
    EXPECT_FALSE(QFileInfo(data().appSupportDirectory).isSymLink());
    EXPECT_FALSE(QFileInfo(path(QStringLiteral("links/Dictane"))).isSymLink());
    EXPECT_EQ(readFile(path(QStringLiteral("precious/file"))), "keep");
    EXPECT_EQ(readFile(path(QStringLiteral("home/.cache/file"))), "keep");
    EXPECT_EQ(readFile(path(QStringLiteral("Dictane/home/file"))), "keep");
}

TEST_F(DictaneCleanupServiceTest, RemovesTheKeyFromTheSessionKeyStoreAndChecksThatItIsGone)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "no session bus";
    auto store = std::make_shared<TestServiceStore>();
    // Installed before the key is saved, so that both saving and cleanup use the test's own item.
    KeychainService::setStore(store);
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-cleanup"));
    fillData();
    DictaneCleanupService service(places(), data());
    QSignalSpy removed(&service, &DictaneCleanupService::localDataRemoved);

    const CleanupReport first = service.cleanupUserData();
    EXPECT_TRUE(first.failures.isEmpty());
    EXPECT_EQ(first.removedItems, dataPaths());
    EXPECT_FALSE(KeychainService::isStored(KeychainKey::openAIAPIKey));
    EXPECT_EQ(removed.count(), 1);

    // Again: everything is already gone, which counts as removed.
    const CleanupReport second = service.cleanupUserData();
    EXPECT_TRUE(second.failures.isEmpty());
    EXPECT_EQ(second.removedItems, dataPaths());

    // A store that keeps the item: the failure is listed, first, and the rest still goes.
    KeychainService::save(KeychainKey::openAIAPIKey, QStringLiteral("sk-test-cleanup"));
    // From here on remove() returns normally but deletes nothing, so the failure can be found only
    // by looking the key up again afterwards.
    store->keepItems = true;
    // The earlier cleanups emptied the folders; they are filled again so that there is something
    // to remove despite the key's failure.
    fillData();
    const CleanupReport kept = service.cleanupUserData();
    ASSERT_EQ(kept.failures.size(), 1);
    EXPECT_EQ(kept.failures[0].itemName(), QStringLiteral("openAIAPIKey"));
    EXPECT_EQ(kept.failures[0].errorDescription,
        QStringLiteral("Der API-Schlüssel ist noch im Schlüsselbund gespeichert."));
    EXPECT_EQ(kept.removedItems, dataPaths());
    store->keepItems = false;
}
