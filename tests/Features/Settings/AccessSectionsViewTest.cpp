/*
 * Lays out install folders under a temporary root, opens the access sections on them, and checks
 * by clicks what the sections read and what they change on disk and in the key store. Each test
 * creates its folders and calls show(), which points the fixture at that root, opens the state and
 * then loads the view; an update server or a stored key is set before that call. From then on
 * controls are looked up by object name, and a name that finds nothing is recorded as a failure.
 */
#include "ViewFixture.h"

#include "Features/Settings/AccessMaintenance.h"
#include "Services/KeychainService.h"
#include "Services/LaunchAtLoginService.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

namespace {

/// The access tab's sections on the real services, with the program's places and data in a
/// temporary root.
class AccessSectionsViewTest : public ::testing::Test {
protected:
    QString path(const QString &relative) const
    {
        // path("opt") gives "<data folder>/root/opt", so "opt" and "home" stand in for the real
        // places and nothing outside the temporary folder is touched.
        return views.dataFolder() + QStringLiteral("/root/") + relative;
    }

    void makeInstallFolder(const QString &relative) const
    {
        // mkpath also creates the missing parents; it has to run first, because QFile creates a
        // file but not the folder around it.
        QDir().mkpath(path(relative) + QStringLiteral("/bin"));
        QFile executable(path(relative) + QStringLiteral("/bin/dictane"));
        ASSERT_TRUE(executable.open(QIODevice::WriteOnly));
        // The file stays empty, as nothing runs it. It only gets the owner's execute bit, like an
        // installed program.
        executable.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    /// Opens the state with the running copy at `running` and shows the sections.
    void show(const QString &running)
    {
        // All places are set before open(). Only the running folder differs between tests; the
        // other four are the same in each.
        views.installPlaces = InstallPlaces { .runningFolder = path(running),
            .applicationsFolder = path(QStringLiteral("home/Applications")),
            .systemFolder = path(QStringLiteral("opt")),
            .autostartFolder = path(QStringLiteral("home/.config/autostart")),
            .menuFolder = path(QStringLiteral("home/.local/share/applications")) };
        // The removal test deletes what lies here, so these paths must point into the temporary
        // root and not at the folders of whoever runs the test.
        views.userDataPaths
            = UserDataPaths { .appSupportDirectory = path(QStringLiteral("home/.local/share/Dictane")),
                  .cachesDirectory = path(QStringLiteral("home/.cache/Dictane")),
                  .preferencesDirectory = path(QStringLiteral("home/.config/Dictane")),
                  .savedApplicationStateDirectory = path(QStringLiteral("home/.local/state/Dictane")),
                  .homeDirectory = path(QStringLiteral("home")) };
        views.open();
        ASSERT_TRUE(views.openView(engine, ViewFixture::accessSections, QSize(340, 940)));
    }

    // Uses EXPECT because a function that returns a value cannot hold a fatal assertion. After the
    // failure is recorded the caller still gets null, which text(), visible() and click() handle
    // themselves.
    QQuickItem *item(const char *name) const
    {
        QQuickItem *found = views.find(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    /// What the text reads: without the invisible joiners that keep its paths whole.
    QString text(const char *name) const
    {
        QQuickItem *found = item(name);
        return found ? found->property("text").toString().remove(QChar(0x2060)) : QString();
    }
    // A missing item counts as hidden but also fails the test, so EXPECT_FALSE(visible(...))
    // demands an item that exists and is not shown.
    bool visible(const char *name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // A click on a hidden or disabled control would have no effect and only show up later as a
    // puzzling mismatch, so both are asserted first.
    void click(const char *name)
    {
        QQuickItem *found = item(name);
        ASSERT_TRUE(found && found->isVisible() && found->isEnabled()) << name;
        views.click(found);
    }

    // Members are destroyed in reverse order: the engine goes first, while the fixture it was
    // handed to still stands.
    ViewFixture views;
    QQmlEngine engine;
};

TEST_F(AccessSectionsViewTest, InstallationAndUpdatesSayWhereTheCopyLiesAndShowTheOtherCopies)
{
    // The copy in opt is the running one, which makes the one in ~/Applications the "other copy"
    // that the warning and its button are about.
    makeInstallFolder(QStringLiteral("opt/Dictane"));
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    show(QStringLiteral("opt/Dictane"));

    EXPECT_EQ(text("installHeadline"), QStringLiteral("Dictane liegt noch in /opt."));
    EXPECT_EQ(text("installDetail"),
        QStringLiteral("Für stabile Hotkeys und Login-Items sollte Dictane nur aus ~/Applications laufen."));
    // The canonical path has symbolic links resolved, so the comparison also holds where the
    // temporary folder is reached through one.
    EXPECT_EQ(text("installPath"), QDir(path(QStringLiteral("opt/Dictane"))).canonicalPath());
    for (const char *shown :
        { "otherCopiesWarning", "moveButton", "revealButton", "revealOthersButton", "locationNote" })
        EXPECT_TRUE(visible(shown)) << shown;
    EXPECT_FALSE(visible("installError"));

    click("revealOthersButton");
    // Asserted before index 0 is read. The single reveal lists only the other copy, not the
    // running one.
    ASSERT_EQ(views.fileViewer.reveals.size(), 1u);
    EXPECT_EQ(views.fileViewer.reveals[0], QStringList { path(QStringLiteral("home/Applications/Dictane")) });

    // A build without update server says so; nothing can be checked, and automatic updates are
    // off and cannot be switched on.
    EXPECT_EQ(text("updateStatus"), QStringLiteral("Updates sind in diesem Build nicht eingerichtet."));
    EXPECT_FALSE(item("checkNowButton")->isEnabled());
    EXPECT_FALSE(item("autoUpdateToggle")->isEnabled());
    EXPECT_FALSE(item("autoUpdateToggle")->property("checked").toBool());
    EXPECT_TRUE(views.state().appSettings().autoUpdateEnabled) << "the setting itself stays";
    EXPECT_TRUE(text("installedVersion").startsWith(QStringLiteral("Installiert: ")));
}

TEST_F(AccessSectionsViewTest, FromTheRightPlaceOnlyTheFileManagerIsOfferedAndTheSwitchesTakeEffect)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    // With a server set, the automatic update switch can be used, unlike in the test above;
    // click() below would fail on a disabled one.
    views.updateServer = UpdateService::Server { QUrl(QStringLiteral("https://updates.example.org/dictane/")),
        QByteArray(32, '\x01') };
    show(QStringLiteral("home/Applications/Dictane"));

    EXPECT_EQ(text("installHeadline"), QStringLiteral("Dictane liegt am richtigen Ort."));
    EXPECT_EQ(text("installDetail"),
        QStringLiteral("Für stabile Login-Items und Updates nur diese Kopie weiterverwenden."));
    for (const char *hidden : { "otherCopiesWarning", "moveButton", "revealOthersButton", "locationNote" })
        EXPECT_FALSE(visible(hidden)) << hidden;
    EXPECT_TRUE(visible("revealButton"));

    EXPECT_EQ(text("launchAtLoginText"), QStringLiteral("Dictane startet nicht automatisch."));
    click("launchAtLoginToggle");
    // The autostart folder was not created by this test. The file is expected right after the
    // click, without waiting.
    EXPECT_TRUE(QFileInfo::exists(
        LaunchAtLoginService::autostartFile(path(QStringLiteral("home/.config/autostart")))));
    EXPECT_TRUE(item("launchAtLoginToggle")->property("checked").toBool());
    EXPECT_EQ(text("launchAtLoginText"), QStringLiteral("Dictane startet beim Anmelden automatisch."));

    // The value is read first and its opposite expected, so the test does not depend on which
    // default the setting has.
    const bool automatic = views.state().appSettings().autoUpdateEnabled;
    click("autoUpdateToggle");
    EXPECT_EQ(views.state().appSettings().autoUpdateEnabled, !automatic);
    EXPECT_EQ(QJsonDocument::fromJson(
                  views.settingsFile())[QStringLiteral("app")][QStringLiteral("autoUpdateEnabled")],
        QJsonValue(!automatic));
}

TEST_F(AccessSectionsViewTest, TheRemovalAsksFirstWaitsForADownloadAndThenReportsAndEmptiesTheKey)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    views.storeKey(QStringLiteral("sk-proj-abcdefghijklmnopqrstuvwxyz"));
    show(QStringLiteral("home/Applications/Dictane"));
    // Gives the cleanup something to delete; without it the check below that the folder is gone
    // could pass with nothing removed.
    QDir().mkpath(path(QStringLiteral("home/.local/share/Dictane/models")));

    EXPECT_FALSE(visible("deleteLocalDataToggle"));
    click("prepareRemovalButton");
    EXPECT_TRUE(visible("deleteLocalDataToggle"));
    EXPECT_TRUE(item("deleteLocalDataToggle")->property("checked").toBool());
    EXPECT_EQ(text("removalNote"),
        QStringLiteral("Danach Dictane beenden und den Ordner ~/Applications/Dictane löschen. Verwaiste "
                       "Autostart-Einträge liegen in ~/.config/autostart."));
    // Cancelling leads back to the first step, so the removal has to be prepared once more for the
    // rest of the test.
    click("cancelRemovalButton");
    EXPECT_TRUE(visible("prepareRemovalButton"));
    EXPECT_FALSE(visible("runCleanupButton"));
    click("prepareRemovalButton");

    // The download stays under way until fail() ends it, so the disabled button can be checked
    // without a race.
    views.state().installSelectedLocalModel();
    ASSERT_TRUE(views.state().localModelDownloadProgress());
    EXPECT_FALSE(item("runCleanupButton")->isEnabled());
    views.download->fail(QStringLiteral("abgebrochen"));
    ASSERT_TRUE(waitUntil([&] { return item("runCleanupButton")->isEnabled(); }));

    click("runCleanupButton");
    EXPECT_EQ(text("cleanupStatus"),
        QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt. Jetzt Dictane beenden und den Ordner "
                       "~/Applications/Dictane löschen."));
    EXPECT_FALSE(visible("cleanupError"));
    EXPECT_TRUE(visible("prepareRemovalButton"));
    // The option to delete local data was left checked, so the whole folder goes, including the
    // models folder inside it.
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane"))));
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    EXPECT_FALSE(views.state().hasAPIKey());
    // The cleanup leaves the program folder itself to the user and shows it in the file manager,
    // as the only reveal of this test.
    EXPECT_EQ(views.fileViewer.reveals,
        (std::vector<QStringList> {
            { QDir(path(QStringLiteral("home/Applications/Dictane"))).canonicalPath() } }));
}

} // namespace
