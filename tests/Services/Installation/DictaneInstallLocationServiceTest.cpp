/*
 * Checks the install location service against a temporary file system: which place the running
 * copy lies in, which other copies exist, and how a copy into ~/Applications succeeds or fails.
 * The tests lay out folders with the fixture, hand its places to a service and compare both the
 * answers and the files left on disk. The running copy is just a path in those places, so the test
 * program itself need not be installed. Failures arrive as MoveError with a kind and a German
 * description, and faked file operations make a copy break off partway.
 */
#include "InstallPlacesFixture.h"

#include "Fakes/FailingFileOperations.h"
#include "Services/DictaneInstallLocationService.h"

#include <QSignalSpy>

using Location = DictaneInstallLocationService::InstallLocation;

class DictaneInstallLocationServiceTest : public InstallPlacesFixture {};

TEST_F(DictaneInstallLocationServiceTest, TellsWhereTheRunningCopyLies)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    makeInstallFolder(QStringLiteral("opt/Dictane"));
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    makeInstallFolder(QStringLiteral("home/Applications/Utilities/Dictane"));
    makeInstallFolder(QStringLiteral("disk/apps/Dictane"));
    // QFile::link does not create parent folders, so the Desktop folder has to exist before the
    // link is made in it.
    QDir().mkpath(path(QStringLiteral("home/Desktop")));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("home/Applications/Dictane")), path(QStringLiteral("home/Desktop/Dictane"))));

    struct Case {
        const char *running; // relative to the root; empty: not run from an install folder
        Location expected;
        const char *bundle; // the running copy as reported
    };
    // A copy has to lie directly inside ~/Applications to count as there:
    // home/Applications/Utilities/Dictane is one level too deep and is expected as
    // outsideApplications. A running path that does not exist gives unknown, yet the path itself
    // is still reported.
    const Case cases[] = {
        {"home/Applications/Dictane", Location::applications, "home/Applications/Dictane"},
        {"opt/Dictane", Location::userApplications, "opt/Dictane"},
        {"home/Downloads/Dictane", Location::outsideApplications, "home/Downloads/Dictane"},
        {"home/Applications/Utilities/Dictane", Location::outsideApplications, "home/Applications/Utilities/Dictane"},
        // Reached through a link into ~/Applications: it lies there.
        {"home/Desktop/Dictane", Location::applications, "home/Applications/Dictane"},
        {"", Location::unknown, ""},
        {"home/Gone/Dictane", Location::unknown, "home/Gone/Dictane"},
    };
    for (const Case &c : cases) {
        const DictaneInstallLocationService service(places(QLatin1String(c.running)));
        EXPECT_EQ(service.currentInstallLocation(), c.expected) << c.running;
        // An empty bundle means no path at all. It must not go through path(), which would turn it
        // into the root with a trailing slash.
        EXPECT_EQ(service.runningBundlePath(), *c.bundle ? path(QLatin1String(c.bundle)) : QString()) << c.running;
    }

    // ~/Applications may itself be a link to another disk.
    InstallPlaces linked = places(QStringLiteral("disk/apps/Dictane"));
    // The service gets home/Apps, while the running copy is named by its real path
    // disk/apps/Dictane. The two match once the link is resolved; compared as plain text they
    // would not.
    linked.applicationsFolder = path(QStringLiteral("home/Apps"));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("disk/apps")), linked.applicationsFolder));
    EXPECT_EQ(DictaneInstallLocationService(linked).currentInstallLocation(), Location::applications);
}

TEST_F(DictaneInstallLocationServiceTest, ListsTheCopiesInTheUsualPlaces)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    const QString applicationsCopy = makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    const QString systemCopy = makeInstallFolder(QStringLiteral("opt/Dictane"));

    const DictaneInstallLocationService fromDownloads(places(QStringLiteral("home/Downloads/Dictane")));
    // QStringList compares in order, so this also fixes the sequence: the running copy, then
    // ~/Applications, then the system folder.
    EXPECT_EQ(fromDownloads.knownInstallBundleURLs(),
        (QStringList{ path(QStringLiteral("home/Downloads/Dictane")), applicationsCopy, systemCopy }));
    EXPECT_EQ(fromDownloads.otherInstalledBundleURLs(), (QStringList{ applicationsCopy, systemCopy }));

    const DictaneInstallLocationService fromApplications(places(QStringLiteral("home/Applications/Dictane")));
    EXPECT_EQ(fromApplications.otherInstalledBundleURLs(), QStringList{ systemCopy });

    // A link in ~/Applications to the running copy is that copy, not another one.
    QDir(applicationsCopy).removeRecursively();
    // QFile::link does not overwrite an existing name, hence the removal just before. The service
    // was built earlier and is not refreshed, so the expectations below need lists that are read
    // from disk when asked for.
    ASSERT_TRUE(QFile::link(path(QStringLiteral("home/Downloads/Dictane")), applicationsCopy));
    EXPECT_EQ(fromDownloads.knownInstallBundleURLs(),
        (QStringList{ path(QStringLiteral("home/Downloads/Dictane")), systemCopy }));
    EXPECT_EQ(fromDownloads.otherInstalledBundleURLs(), QStringList{ systemCopy });

    // With no running copy to match, the link counts as another copy and is listed under its own
    // path in ~/Applications, not under the Downloads folder it points to.
    EXPECT_EQ(DictaneInstallLocationService(places()).otherInstalledBundleURLs(), (QStringList{ applicationsCopy, systemCopy }));
}

TEST_F(DictaneInstallLocationServiceTest, RefreshNotifiesOnlyWhenSomethingChanged)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    DictaneInstallLocationService service(places(QStringLiteral("home/Downloads/Dictane")));
    QSignalSpy changed(&service, &DictaneInstallLocationService::changed);
    // What the service found at construction is the baseline, so a refresh with nothing new on
    // disk must stay silent.
    service.refresh();
    EXPECT_EQ(changed.count(), 0);
    makeInstallFolder(QStringLiteral("opt/Dictane"));
    service.refresh();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(service.otherInstalledBundleURLs(), QStringList{ path(QStringLiteral("opt/Dictane")) });
}

TEST_F(DictaneInstallLocationServiceTest, CopiesTheRunningFolderIntoApplications)
{
    const QString source = makeInstallFolder(QStringLiteral("home/Downloads/Dictane"), "new");
    // The link text is relative and resolves against the folder the link lies in. A copy that
    // keeps the text therefore points to its own bin/dictane.
    ASSERT_TRUE(QFile::link(QStringLiteral("bin/dictane"), source + QStringLiteral("/dictane-link")));
    const DictaneInstallLocationService service(places(QStringLiteral("home/Downloads/Dictane")));

    // Nothing has made ~/Applications yet, so the service has to create it. The argument says
    // whether an existing copy may be replaced.
    const QString destination = service.moveCurrentAppToApplications(false);

    EXPECT_EQ(destination, path(QStringLiteral("home/Applications/Dictane")));
    EXPECT_EQ(readFile(destination + QStringLiteral("/share/version")), "new");
    EXPECT_TRUE(QFileInfo(destination + QStringLiteral("/bin/dictane")).isExecutable());
    // symLinkTarget gives an absolute path, and an empty one for a plain file. This fails both for
    // a link still tied to the source and for a link that was copied as a file.
    EXPECT_EQ(QFileInfo(destination + QStringLiteral("/dictane-link")).symLinkTarget(),
        destination + QStringLiteral("/bin/dictane"));
    EXPECT_EQ(entries(QStringLiteral("home/Applications")), QStringList{ QStringLiteral("Dictane") });
    EXPECT_EQ(readFile(source + QStringLiteral("/share/version")), "new") << "the running copy stays";

    // Run from the destination, there is nothing to copy.
    const DictaneInstallLocationService fromDestination(places(QStringLiteral("home/Applications/Dictane")));
    // Replacing is not allowed and the destination exists, yet no error is expected: the service
    // has to notice that source and destination are the same before it objects to an existing
    // copy.
    EXPECT_EQ(fromDestination.moveCurrentAppToApplications(false), destination);
}

TEST_F(DictaneInstallLocationServiceTest, ReplacesAnExistingCopyOnlyWhenAskedAndOnlyWhole)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"), "new");
    const QString existing = makeInstallFolder(QStringLiteral("home/Applications/Dictane"), "old");
    DictaneInstallLocationService service(places(QStringLiteral("home/Downloads/Dictane")));

    try {
        // A call that throws nothing would skip the catch block and pass unnoticed, hence the
        // explicit failure after it.
        service.moveCurrentAppToApplications(false);
        ADD_FAILURE() << "an existing copy was replaced without asking";
    } catch (const MoveError &error) {
        EXPECT_EQ(error.kind(), MoveError::Kind::destinationExists);
        EXPECT_EQ(error.description(), QStringLiteral("Am Zielort liegt bereits eine Dictane-Installation."));
    }
    EXPECT_EQ(readFile(existing + QStringLiteral("/share/version")), "old");

    // A copy that fails halfway (a full disk) leaves the existing copy whole and nothing beside it.
    FailingFileOperations failing;
    // An install folder from the fixture holds two files, so a failure at the second copy comes
    // when part of the new version may already be written.
    failing.failCopyAt = 2;
    service.setFileOperations(failing);
    try {
        service.moveCurrentAppToApplications(true);
        ADD_FAILURE() << "a failed copy was reported as done";
    } catch (const MoveError &error) {
        EXPECT_EQ(error.kind(), MoveError::Kind::copyFailed);
        EXPECT_EQ(error.description(), QStringLiteral("Dictane konnte nicht nach ~/Applications kopiert werden."));
    }
    // The count is read from the local object, so it has to be shared with what the service was
    // given. Two copies show that the failure was reached and that nothing was tried after it.
    EXPECT_EQ(failing.copies(), 2);
    EXPECT_EQ(readFile(existing + QStringLiteral("/share/version")), "old");
    EXPECT_TRUE(QFileInfo(existing + QStringLiteral("/bin/dictane")).isExecutable());
    // The listing includes hidden names, so a partial or set-aside folder left in ~/Applications
    // would show up here.
    EXPECT_EQ(entries(QStringLiteral("home/Applications")), QStringList{ QStringLiteral("Dictane") });

    // The same service goes on with the real file operations, which shows that the failed attempt
    // left no state that blocks a later one.
    service.setFileOperations(FileOperations::system());
    EXPECT_EQ(service.moveCurrentAppToApplications(true), existing);
    EXPECT_EQ(readFile(existing + QStringLiteral("/share/version")), "new");
    EXPECT_EQ(entries(QStringLiteral("home/Applications")), QStringList{ QStringLiteral("Dictane") });
}

TEST_F(DictaneInstallLocationServiceTest, ReportsWhyNothingWasCopied)
{
    makeInstallFolder(QStringLiteral("home/Downloads/Dictane"));
    struct Case {
        const char *name;
        InstallPlaces places;
        MoveError::Kind expected;
        const char *description;
    };
    InstallPlaces readOnly = places(QStringLiteral("home/Downloads/Dictane"));
    // This folder exists but nothing can be created in it, not even by root, whereas removing
    // write permission from a temporary folder would not stop root.
    readOnly.applicationsFolder = QStringLiteral("/proc/self");
    const Case cases[] = {
        {"not run from an install folder", places(), MoveError::Kind::sourceBundleMissing,
            "Die aktuelle App-Installation wurde nicht gefunden."},
        {"running copy gone", places(QStringLiteral("home/Gone/Dictane")), MoveError::Kind::sourceBundleMissing,
            "Die aktuelle App-Installation wurde nicht gefunden."},
        {"read-only target", readOnly, MoveError::Kind::destinationNotWritable,
            "Der Zielordner ~/Applications ist auf diesem Rechner nicht beschreibbar."},
    };
    for (const Case &c : cases) {
        try {
            // Replacing is allowed here, so an existing destination cannot be the reason for the
            // error.
            DictaneInstallLocationService(c.places).moveCurrentAppToApplications(true);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const MoveError &error) {
            EXPECT_EQ(error.kind(), c.expected) << c.name;
            EXPECT_EQ(error.description(), QString::fromUtf8(c.description)) << c.name;
        }
    }
}
