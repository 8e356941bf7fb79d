/*
 * Exercises the install location and removal sections of the access tab on a temporary directory
 * tree, with a fake viewer in place of a file manager. A test first lays out install folders and
 * data files, then calls openTab(), which points the application state at that tree and puts a
 * fresh tab on it. It then acts on the tab and compares its texts, the files left on disk and the
 * path lists the viewer recorded. The layout comes before openTab() because the tab is shown once
 * inside that call.
 */
#include "App/AppState/AppStateFixture.h"
#include "Fakes/FakeFileViewer.h"
#include "Features/Settings/AccessMaintenance.h"
#include "Services/TextUtilities.h"

#include <QFileInfo>
#include <QSignalSpy>

namespace {

using Location = DictaneInstallLocationService::InstallLocation;

/// The application state on a temporary root that stands for the user's file system: its home
/// with ~/Applications, the autostart and menu folders and the program's data folders, and /opt.
class AccessMaintenanceTest : public AppStateTest {
protected:
    QString path(const QString &relative) const { return m_base + u'/' + relative; }

    // Creates a folder holding just an executable bin/dictane, and returns its absolute path so
    // that tests can compare it with what the tab reports or reveals.
    QString makeInstallFolder(const QString &relative) const
    {
        const QString folder = path(relative);
        write(folder + QStringLiteral("/bin/dictane"), "#!/bin/sh\n");
        // A file made through QFile gets no execute bit, so it is set here. The call replaces the
        // whole permission set, which leaves nothing for group and others.
        QFile::setPermissions(folder + QStringLiteral("/bin/dictane"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return folder;
    }

    // Creates missing parent folders and overwrites an existing file. The return type has to be
    // void because ASSERT_TRUE returns from the function on failure. That ends only this helper,
    // not the test that called it.
    static void write(const QString &file, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly)) << file.toStdString();
        out.write(bytes);
    }

    /// The application state with the running copy at `running` (relative; empty: none) and
    /// the tab's sections on it, shown once.
    AccessMaintenance &openTab(const QString &running = {})
    {
        // An empty running folder is passed on as empty and not through path(), which would turn
        // it into the root itself with a trailing slash.
        installPlaces = InstallPlaces { .runningFolder = running.isEmpty() ? QString() : path(running),
            .applicationsFolder = path(QStringLiteral("home/Applications")),
            .systemFolder = path(QStringLiteral("opt")),
            .autostartFolder = path(QStringLiteral("home/.config/autostart")),
            .menuFolder = path(QStringLiteral("home/.local/share/applications")) };
        // Paths a test has set beforehand are kept. The test with failures relies on this to slip
        // in a different cache folder.
        if (!userDataPaths)
            userDataPaths = dataPaths();
        fileViewer = &viewer;
        open();
        // Replaces the tab of an earlier call, so a reference returned by that call dangles
        // afterwards. Tests that open the tab repeatedly must take the new reference each time.
        m_tab = std::make_unique<AccessMaintenance>();
        m_tab->setAppState(&state());
        m_tab->appear();
        return *m_tab;
    }

    /// The program's data folders in the root's home.
    UserDataPaths dataPaths() const
    {
        // The preferences folder home/.config/Dictane is a sibling of home/.config/autostart.
        // Deleting the data folders therefore does not take the autostart entry along; that needs
        // its own step.
        return UserDataPaths { .appSupportDirectory = path(QStringLiteral("home/.local/share/Dictane")),
            .cachesDirectory = path(QStringLiteral("home/.cache/Dictane")),
            .preferencesDirectory = path(QStringLiteral("home/.config/Dictane")),
            .savedApplicationStateDirectory = path(QStringLiteral("home/.local/state/Dictane")),
            .homeDirectory = path(QStringLiteral("home")) };
    }

    // The file name comes from the service itself, so the tests check the entry it really writes
    // and do not repeat its name.
    QString autostartFile() const
    {
        return LaunchAtLoginService::autostartFile(path(QStringLiteral("home/.config/autostart")));
    }

    /// Data as a run leaves it: settings, a model, a cache.
    void leaveLocalData() const
    {
        // Only the support and cache folders are filled. Nothing is written here to the
        // preferences and saved state folders.
        write(path(QStringLiteral("home/.local/share/Dictane/settings.json")), "{}");
        write(path(QStringLiteral("home/.local/share/Dictane/models/ggml/m/ggml-model.bin")), "lmgg");
        write(path(QStringLiteral("home/.cache/Dictane/tmp")), "x");
    }

    // Each reveal is recorded as one list of paths, so tests can check the number of calls as well
    // as their contents.
    FakeFileViewer viewer;

private:
    QTemporaryDir m_root;
    // Resolved through symbolic links, so that expected paths still match if the temporary
    // directory is reached through one. The initialiser reads m_root, which must stay declared
    // before it.
    QString m_base = QDir(m_root.path()).canonicalPath();
    // Declared last and so destroyed first, while the temporary directory still exists.
    std::unique_ptr<AccessMaintenance> m_tab;
};

// One layout of install folders, relative to the root, with the answers the tab must give for it.
struct PlaceCase {
    const char *name;
    const char *running;     ///< the running copy; null: the program runs from a build tree
    const char *otherCopy;   ///< a second install folder; null: none
    // The names need care: in the cases below applications stands for ~/Applications, while
    // userApplications is the answer for a copy in /opt.
    Location location;
    const char *headline;
    const char *detail;
};

// Checks each layout for the location, both texts, the offered actions and the reveals. A second
// copy changes the detail text in ~/Applications but leaves the location as it is.
TEST_F(AccessMaintenanceTest, TheInstallationSectionFollowsWhereTheRunningCopyLies)
{
    const PlaceCase cases[] = {
        { "alone in ~/Applications", "home/Applications/Dictane", nullptr, Location::applications,
            "Dictane liegt am richtigen Ort.", "Für stabile Login-Items und Updates nur diese Kopie weiterverwenden." },
        { "in ~/Applications beside /opt", "home/Applications/Dictane", "opt/Dictane", Location::applications,
            "Dictane liegt am richtigen Ort.",
            "Diese Kopie ist korrekt. Zusätzliche Kopien solltest du später entfernen." },
        { "in /opt beside ~/Applications", "opt/Dictane", "home/Applications/Dictane", Location::userApplications,
            "Dictane liegt noch in /opt.",
            "Für stabile Hotkeys und Login-Items sollte Dictane nur aus ~/Applications laufen." },
        { "in Downloads", "home/Downloads/Dictane", nullptr, Location::outsideApplications,
            "Dictane liegt noch nicht in ~/Applications.",
            "Verschiebe Dictane einmal nach ~/Applications, damit Anmeldestart und Hotkeys sauber bleiben." },
        { "from a build tree", nullptr, nullptr, Location::unknown,
            "Der Installationsort konnte nicht sicher erkannt werden.",
            "Öffne Dictane möglichst direkt aus ~/Applications." },
    };
    for (const PlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        const QString running = c.running ? makeInstallFolder(QString::fromLatin1(c.running)) : QString();
        const QString other = c.otherCopy ? makeInstallFolder(QString::fromLatin1(c.otherCopy)) : QString();
        AccessMaintenance &tab = openTab(c.running ? QString::fromLatin1(c.running) : QString());
        EXPECT_EQ(tab.currentInstallLocation(), c.location);
        EXPECT_EQ(tab.installHeadline(), QString::fromUtf8(c.headline));
        EXPECT_EQ(tab.installDetail(), QString::fromUtf8(c.detail));
        // Without an install folder the path falls back to the executable that is running, here
        // the test program.
        EXPECT_EQ(tab.runningPath(), c.running ? running : QCoreApplication::applicationFilePath());
        EXPECT_EQ(tab.hasOtherCopies(), c.otherCopy != nullptr);
        // The move and the note share one condition: both appear everywhere except in
        // ~/Applications, even where the location is unknown.
        EXPECT_EQ(tab.canMoveToApplications(), c.location != Location::applications);
        EXPECT_EQ(tab.showsLocationNote(), c.location != Location::applications);

        // The viewer belongs to the fixture and openTab() does not empty it, so the reveals of the
        // previous case would otherwise be counted again.
        viewer.reveals.clear();
        tab.revealRunningCopy();
        tab.revealOtherCopies();
        // The running copy and the other copies are revealed in separate calls. With a copy in
        // ~/Applications and one in /opt, two lists of one path each are expected. Without another
        // copy the second action must not reach the viewer at all, so one list remains.
        std::vector<QStringList> expected { { tab.runningPath() } };
        if (c.otherCopy)
            expected.push_back({ other });
        EXPECT_EQ(viewer.reveals, expected);
        // Cases share the root: each leaves it empty for the next.
        QDir(path(QStringLiteral("home"))).removeRecursively();
        // The third case, for example, puts a copy in /opt. If it stayed, the fourth would find it
        // as another copy although it expects none.
        QDir(path(QStringLiteral("opt"))).removeRecursively();
    }
}

// A move that cannot create its target must leave the program running and the location unchanged,
// and report an error that names the folder. The error lasts until the next appear().
TEST_F(AccessMaintenanceTest, AFailedMoveSaysWhyUntilTheTabIsShownAgain)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    // ~/Applications cannot be made where a file of that name lies.
    write(path(QStringLiteral("home/Applications")), "kein Ordner");
    AccessMaintenance &tab = openTab(QStringLiteral("home/Downloads/Dictane"));
    tab.moveToApplications();
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(tab.installActionErrorText().isEmpty());
    EXPECT_TRUE(tab.installActionErrorText().contains(path(QStringLiteral("home/Applications"))))
        << tab.installActionErrorText().toStdString();
    EXPECT_EQ(tab.currentInstallLocation(), Location::outsideApplications);
    tab.appear();
    EXPECT_TRUE(tab.installActionErrorText().isEmpty());
}

// Needs no fixture, since both functions work only on the strings passed in. The paths do not have
// to exist.
TEST(AccessMaintenanceTexts, TheRemovalNamesTheFoldersOfTheCopiesAsTheUserReadsThem)
{
    const QString home = QStringLiteral("/home/anna");
    // The home folder counts only as a whole path component: /home/annabel begins with the same
    // letters as /home/anna but stays unshortened. A trailing slash on the home folder is dropped,
    // leaving a plain ~.
    const std::pair<QString, const char *> paths[] = {
        { QStringLiteral("/home/anna/Downloads/Dictane"), "~/Downloads/Dictane" },
        { QStringLiteral("/home/anna/"), "~" },
        { QStringLiteral("/home/annabel/Dictane"), "/home/annabel/Dictane" },
        { QStringLiteral("/opt/Dictane"), "/opt/Dictane" },
    };
    for (const auto &[path, shown] : paths)
        EXPECT_EQ(homeRelativePath(path, home), QString::fromUtf8(shown)) << qPrintable(path);
    // With / as home every absolute path lies below it, so shortening would give ~/opt/Dictane.
    // Such a home is not abbreviated.
    EXPECT_EQ(homeRelativePath(QStringLiteral("/opt/Dictane"), QStringLiteral("/")),
        QStringLiteral("/opt/Dictane"));

    // The wording follows the number of folders: none gives a general phrase, one the singular,
    // and several the plural with commas and "und" before the last.
    const std::pair<QStringList, const char *> done[] = {
        { {}, "Anmeldestart wurde deaktiviert. Jetzt Dictane beenden und den Ordner, in dem es liegt, löschen." },
        { { QStringLiteral("~/Downloads/Dictane") },
            "Anmeldestart wurde deaktiviert. Jetzt Dictane beenden und den Ordner ~/Downloads/Dictane löschen." },
        { { QStringLiteral("~/Downloads/Dictane"), QStringLiteral("~/Applications/Dictane"),
              QStringLiteral("/opt/Dictane") },
            "Anmeldestart wurde deaktiviert. Jetzt Dictane beenden und die Ordner ~/Downloads/Dictane, "
            "~/Applications/Dictane und /opt/Dictane löschen." },
    };
    for (const auto &[folders, expected] : done)
        EXPECT_EQ(AccessMaintenance::cleanupDoneText(false, folders), QString::fromUtf8(expected));
}

// Opening the removal options and closing them again only changes what is shown. The autostart
// entry and the data stay, and nothing is reported or revealed.
TEST_F(AccessMaintenanceTest, PreparingAndCancellingTheRemovalDoesNothing)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    leaveLocalData();
    AccessMaintenance &tab = openTab(QStringLiteral("home/Applications/Dictane"));
    tab.launchAtLoginService()->setEnabled(true);
    // Makes sure the entry exists beforehand, otherwise its presence after cancelling would prove
    // nothing about the removal.
    ASSERT_TRUE(QFileInfo::exists(autostartFile()));
    EXPECT_TRUE(tab.deleteLocalDataOnCleanup());
    tab.setShowCleanupOptions(true);
    tab.setShowCleanupOptions(false);
    EXPECT_TRUE(QFileInfo::exists(autostartFile()));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane/settings.json"))));
    EXPECT_TRUE(tab.cleanupStatusText().isEmpty());
    EXPECT_TRUE(viewer.reveals.empty());
}

// With local data deselected, the settings and the stored key survive and localDataRemoved is not
// emitted. Only the autostart entry is deleted by the program; the install folder is left to the
// user.
TEST_F(AccessMaintenanceTest, ARemovalWithoutLocalDataOnlyEndsTheAutostartAndShowsTheCopyToDelete)
{
    const QString running = makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    leaveLocalData();
    storeKey(QStringLiteral("sk-proj-abcdef"));
    AccessMaintenance &tab = openTab(QStringLiteral("home/Applications/Dictane"));
    tab.launchAtLoginService()->setEnabled(true);
    ASSERT_TRUE(tab.launchAtLoginService()->isEnabled());
    QSignalSpy removed(&tab, &AccessMaintenance::localDataRemoved);

    tab.setShowCleanupOptions(true);
    tab.setDeleteLocalDataOnCleanup(false);
    tab.runCleanup();

    EXPECT_FALSE(QFileInfo::exists(autostartFile()));
    EXPECT_FALSE(tab.launchAtLoginService()->isEnabled());
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane/settings.json"))));
    EXPECT_TRUE(state().hasAPIKey());
    EXPECT_EQ(removed.count(), 0);
    EXPECT_EQ(tab.cleanupStatusText(),
        QStringLiteral(
            "Anmeldestart wurde deaktiviert. Jetzt Dictane beenden und den Ordner ~/Applications/Dictane löschen."));
    EXPECT_TRUE(tab.cleanupErrorText().isEmpty());
    EXPECT_FALSE(tab.showCleanupOptions());
    // The running copy is the only one here, so it is the folder revealed for deletion.
    EXPECT_EQ(viewer.reveals, (std::vector<QStringList> { { running } }));

    // Saving the key clears the report.
    tab.clearCleanupTexts();
    EXPECT_TRUE(tab.cleanupStatusText().isEmpty());
}

// The full removal deletes key, support and cache folders and emits localDataRemoved once. The
// install folders are not deleted, only named in the note and the final text.
TEST_F(AccessMaintenanceTest, ARemovalWithLocalDataTakesTheKeyAndTheFoldersAndShowsTheOtherCopies)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    const QString other = makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    leaveLocalData();
    storeKey(QStringLiteral("sk-proj-abcdef"));
    AccessMaintenance &tab = openTab(QStringLiteral("home/Downloads/Dictane"));
    ASSERT_TRUE(state().hasAPIKey());
    QSignalSpy removed(&tab, &AccessMaintenance::localDataRemoved);

    tab.setShowCleanupOptions(true);
    // The copy that runs is named first, wherever it lies, then the others.
    EXPECT_EQ(tab.removalNote(),
        QStringLiteral("Danach Dictane beenden und die Ordner ~/Downloads/Dictane und ~/Applications/Dictane "
                       "löschen. Verwaiste Autostart-Einträge liegen in ~/.config/autostart."));
    tab.runCleanup();

    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane"))));
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/.cache/Dictane"))));
    EXPECT_FALSE(KeychainService::load(KeychainKey::openAIAPIKey));
    // The state read the key store again: no dictation goes out with the removed key.
    EXPECT_FALSE(state().hasAPIKey());
    EXPECT_EQ(state().maskedOpenAIAPIKey(), QString());
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(tab.cleanupStatusText(),
        QStringLiteral("Anmeldestart und lokale Daten wurden bereinigt. Jetzt Dictane beenden und die Ordner "
                       "~/Downloads/Dictane und ~/Applications/Dictane löschen."));
    EXPECT_FALSE(tab.showCleanupOptions());
    // Both copies are named in the text, but only the other one is revealed, unlike the case where
    // the running copy is alone.
    EXPECT_EQ(viewer.reveals, (std::vector<QStringList> { { other } }));
}

// A failed item does not stop the removal or undo it: the support folder is gone afterwards while
// the refused folder keeps its contents.
TEST_F(AccessMaintenanceTest, ARemovalWithFailuresNamesEachItemAndRevealsNothing)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    leaveLocalData();
    // A cache folder that is not the program's own is refused, the others still go.
    userDataPaths = dataPaths();
    // This is the parent of the program's cache folder, which in a real home also holds the caches
    // of other programs. Deleting it would take those along.
    userDataPaths->cachesDirectory = path(QStringLiteral("home/.cache"));
    AccessMaintenance &again = openTab(QStringLiteral("home/Applications/Dictane"));
    again.setShowCleanupOptions(true);
    again.runCleanup();

    // After the heading comes one line per failed item: the last component of its path, a colon
    // and the reason.
    EXPECT_EQ(again.cleanupErrorText(),
        QStringLiteral("Nicht alles konnte bereinigt werden:\n.cache: Nicht entfernt: Dieser Pfad gehört nicht zu "
                       "Dictane."));
    EXPECT_TRUE(again.cleanupStatusText().isEmpty());
    // The options stay open after a failure, whereas a successful removal closes them.
    EXPECT_TRUE(again.showCleanupOptions());
    EXPECT_TRUE(viewer.reveals.empty());
    EXPECT_FALSE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane"))));
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("home/.cache/Dictane/tmp"))));
}

// Deleting local data is blocked while a model download is in progress, and allowed again once the
// download has ended, even if it failed.
TEST_F(AccessMaintenanceTest, TheRemovalOfLocalDataWaitsForAModelDownload)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    leaveLocalData();
    AccessMaintenance &tab = openTab(QStringLiteral("home/Applications/Dictane"));
    QSignalSpy changed(&tab, &AccessMaintenance::changed);
    EXPECT_TRUE(tab.canRunCleanup());

    state().installSelectedLocalModel();
    ASSERT_TRUE(state().localModelDownloadProgress());
    // The tab has to announce the start of the download through changed(), or a view would go on
    // offering the removal.
    EXPECT_GT(changed.count(), 0);
    EXPECT_FALSE(tab.canRunCleanup());
    // Called although canRunCleanup() is false: the method must refuse by itself and not rely on a
    // disabled button.
    tab.runCleanup();
    EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("home/.local/share/Dictane/settings.json"))));
    EXPECT_TRUE(tab.cleanupStatusText().isEmpty());
    // Without the local data the download's folder stays, so only the autostart goes.
    tab.setDeleteLocalDataOnCleanup(false);
    EXPECT_TRUE(tab.canRunCleanup());

    engine->failWith(QStringLiteral("abgebrochen"));
    // The failure reaches the state later, so the test waits until the progress is gone before it
    // selects the local data again.
    ASSERT_TRUE(waitUntil([&] { return !state().localModelDownloadProgress(); }));
    tab.setDeleteLocalDataOnCleanup(true);
    EXPECT_TRUE(tab.canRunCleanup());
}

} // namespace
