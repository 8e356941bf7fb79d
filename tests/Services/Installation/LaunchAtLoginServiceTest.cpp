/*
 * Checks that launch at login follows the autostart file on disk: its status is read from the
 * file, enabling writes an entry for the running copy, disabling removes it, and retargeting
 * rewrites its Exec. Entries are read back through GLib as well as through the service, so a
 * quoting mistake shared by the service's writer and reader would still show. The tests work in
 * the fixture's temporary autostart folder, apart from one path under /proc that cannot be
 * written.
 */
#include <glib.h>

#include "InstallPlacesFixture.h"

#include "Services/DesktopEntry.h"
#include "Services/LaunchAtLoginService.h"

#include <QSignalSpy>

namespace {

using Status = LaunchAtLoginService::Status;

/// The program that the desktop starts for the file's Exec, read as GLib reads desktop entries:
/// the key file's escapes, the "%%" field code, then the quoting of the command line.
QString programStartedBy(const QString &file)
{
    g_autoptr(GKeyFile) keys = g_key_file_new();
    // Failures come back as texts in angle brackets. They cannot equal an absolute path, so the
    // comparison fails and its message names the step that went wrong.
    if (!g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE, nullptr))
        return QStringLiteral("<unreadable>");
    g_autofree gchar *exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    if (!exec)
        return QStringLiteral("<no Exec>");
    QByteArray expanded;
    for (const char *p = exec; *p; ++p) {
        // "%%" becomes one percent sign, and another code such as "%U" is dropped with its letter.
        // A lone percent sign at the very end is kept. A folder named per%cent must thus stand in
        // the file as per%%cent to come out right.
        if (p[0] == '%' && p[1]) {
            if (p[1] == '%')
                expanded += '%';
            ++p;
        } else {
            expanded += *p;
        }
    }
    gint argc = 0;
    // g_auto frees the array when the function returns, also after a failed parse, so it has to
    // start as null.
    g_auto(GStrv) argv = nullptr;
    if (!g_shell_parse_argv(expanded.constData(), &argc, &argv, nullptr) || argc < 1)
        return QStringLiteral("<unparsable>");
    return QString::fromUtf8(argv[0]);
}

// False also stands for an unreadable file or a missing key, so it says something about an entry
// only once the file is known to load.
bool hiddenIn(const QString &file)
{
    g_autoptr(GKeyFile) keys = g_key_file_new();
    return g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE, nullptr)
        && g_key_file_get_boolean(keys, "Desktop Entry", "Hidden", nullptr);
}

} // namespace

class LaunchAtLoginServiceTest : public InstallPlacesFixture {
protected:
    QString autostartFile() const { return LaunchAtLoginService::autostartFile(places().autostartFolder); }
};

TEST_F(LaunchAtLoginServiceTest, MirrorsTheAutostartFile)
{
    const QString executable = makeInstallFolder(QStringLiteral("home/Applications/Dictane")) + QStringLiteral("/bin/dictane");
    const QByteArray entry = DesktopEntry::entryFor(executable);
    struct Case {
        const char *name;
        // The cases run in order on the same disk, and each starts from what the one before left
        // behind. That is why the last two first clear away the file or folder in their way.
        std::function<void()> arrange;
        Status status;
        // An entry that the desktop has switched off still counts as enabled; the status and the
        // helper text tell the difference.
        bool isEnabled;
        const char *helperText;
    };
    const QString folder = places().autostartFolder;
    const Case cases[] = {
        {"no folder", [] {}, Status::notRegistered, false, "Dictane startet nicht automatisch."},
        {"no file", [&] { QDir().mkpath(folder); }, Status::notRegistered, false, "Dictane startet nicht automatisch."},
        {"file for an existing copy", [&] { writeFile(autostartFile(), entry); }, Status::enabled, true,
            "Dictane startet beim Anmelden automatisch."},
        {"switched off by the desktop", [&] { writeFile(autostartFile(), DesktopEntry::entryFor(executable, true)); },
            Status::requiresApproval, true, "Im Autostart der Arbeitsumgebung ausgeschaltet."},
        {"copy gone", [&] { writeFile(autostartFile(), DesktopEntry::entryFor(path(QStringLiteral("gone/bin/dictane")))); },
            Status::notFound, false, "Dictane muss in ~/Applications liegen, damit der Anmeldestart verfügbar ist."},
        {"no Exec", [&] { writeFile(autostartFile(), "[Desktop Entry]\nType=Application\n"); }, Status::notFound, false,
            "Dictane muss in ~/Applications liegen, damit der Anmeldestart verfügbar ist."},
        {"file is a folder", [&] { QFile::remove(autostartFile()); QDir().mkpath(autostartFile()); },
            Status::notAvailable, false, "Auf diesem Rechner nicht verfügbar."},
        {"folder is a file", [&] { QDir(folder).removeRecursively(); writeFile(folder, "x"); }, Status::notAvailable,
            false, "Auf diesem Rechner nicht verfügbar."},
    };
    // One service goes through all the cases, so refresh() has to replace the earlier state
    // completely. It has no running copy, which shows that the state comes from the file alone.
    LaunchAtLoginService service(places());
    for (const Case &c : cases) {
        c.arrange();
        EXPECT_EQ(LaunchAtLoginService::status(folder), c.status) << c.name;
        service.refresh();
        EXPECT_EQ(service.isEnabled(), c.isEnabled) << c.name;
        EXPECT_EQ(service.helperText(), QString::fromUtf8(c.helperText)) << c.name;
        // Finding autostart unavailable is a state and not a failed change, so no error text
        // appears.
        EXPECT_EQ(service.errorText(), QString()) << c.name;
    }
}

TEST_F(LaunchAtLoginServiceTest, EnablingWritesAnEntryForTheRunningCopyAndDisablingRemovesIt)
{
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));
    // Switched off by the desktop before: enabling writes a fresh file.
    writeFile(autostartFile(), DesktopEntry::entryFor(path(QStringLiteral("home/Applications/Dictane/bin/dictane")), true));
    LaunchAtLoginService service(places(QStringLiteral("home/Applications/Dictane")));
    QSignalSpy helperChanged(&service, &LaunchAtLoginService::helperTextChanged);

    service.setEnabled(true);
    EXPECT_TRUE(service.isEnabled());
    EXPECT_EQ(service.helperText(), QStringLiteral("Dictane startet beim Anmelden automatisch."));
    // The text goes from the switched-off message straight to the enabled one. A second signal
    // would mean that an intermediate state was announced.
    EXPECT_EQ(helperChanged.count(), 1);
    EXPECT_EQ(programStartedBy(autostartFile()), path(QStringLiteral("home/Applications/Dictane/bin/dictane")));
    // The check before this one has already shown that the file loads, so false really means that
    // the entry is not hidden.
    EXPECT_FALSE(hiddenIn(autostartFile()));
    EXPECT_EQ(entries(QStringLiteral("home/.config/autostart")), QStringList{ DesktopEntry::fileName() })
        << "written through a temporary file that is gone";

    service.setEnabled(false);
    EXPECT_FALSE(service.isEnabled());
    EXPECT_FALSE(QFileInfo::exists(autostartFile()));
    EXPECT_EQ(service.errorText(), QString());
    service.setEnabled(false);
    EXPECT_EQ(service.errorText(), QString()) << "nothing to remove is no failure";
}

TEST_F(LaunchAtLoginServiceTest, AFailedChangeKeepsTheTrueStateAndSaysSo)
{
    const QString activation = QStringLiteral(
        "Anmeldestart konnte nicht aktiviert werden. Lege Dictane in ~/Applications und versuche es erneut.");
    const QString deactivation
        = QStringLiteral("Anmeldestart konnte nicht deaktiviert werden. Bitte versuche es erneut.");
    makeInstallFolder(QStringLiteral("home/Applications/Dictane"));

    // Without a running folder there is no program that an entry could start, so enabling must
    // fail and leave no file behind.
    LaunchAtLoginService fromBuildTree(places());
    fromBuildTree.setEnabled(true);
    EXPECT_FALSE(fromBuildTree.isEnabled());
    EXPECT_EQ(fromBuildTree.errorText(), activation);
    EXPECT_FALSE(QFileInfo::exists(autostartFile()));

    InstallPlaces readOnly = places(QStringLiteral("home/Applications/Dictane"));
    // The folder does not exist and cannot be created under /proc, not even by root. The user sees
    // the same text as for a missing install folder.
    readOnly.autostartFolder = QStringLiteral("/proc/self/autostart");
    LaunchAtLoginService unwritable(readOnly);
    unwritable.setEnabled(true);
    EXPECT_FALSE(unwritable.isEnabled());
    EXPECT_EQ(unwritable.errorText(), activation);

    // A file that cannot be removed (here a folder in its place) stays, and so does the state.
    QDir().mkpath(autostartFile() + QStringLiteral("/inside"));
    LaunchAtLoginService service(places(QStringLiteral("home/Applications/Dictane")));
    QSignalSpy errorChanged(&service, &LaunchAtLoginService::errorTextChanged);
    // The folder in the file's place is not empty, so neither removing a file nor removing an
    // empty folder gets rid of it.
    service.setEnabled(false);
    EXPECT_EQ(service.errorText(), deactivation);
    EXPECT_EQ(service.helperText(), QStringLiteral("Auf diesem Rechner nicht verfügbar."));
    QDir(autostartFile()).removeRecursively();
    service.setEnabled(true);
    EXPECT_EQ(service.errorText(), QString());
    EXPECT_TRUE(service.isEnabled());
    // One change sets the deactivation text and one clears it when enabling succeeds.
    EXPECT_EQ(errorChanged.count(), 2);
}

TEST_F(LaunchAtLoginServiceTest, ExecStartsTheRunningCopyWhateverItsPath)
{
    // These names strain the three layers of an Exec value: key file escapes, field codes and
    // command line quoting. A line break must be escaped for the key file, a dollar sign or
    // backtick for the quoting, and per%%cent must keep both percent signs, which takes four in
    // the file.
    const char *folders[] = {
        "with blank", "double\"quote", "single'quote", "dollar$HOME", "back`tick`", "back\\slash", "per%cent",
        "per%%cent", "trailing\\", "ümlaut ß", "semi;colon&amp", "tilde~star*", "line\nbreak", "tab\there",
    };
    for (const char *name : folders) {
        const QString folder = makeInstallFolder(QStringLiteral("home/") + QString::fromUtf8(name) + QStringLiteral("/Dictane"));
        const QString executable = folder + QStringLiteral("/bin/dictane");
        LaunchAtLoginService service(places(QStringLiteral("home/") + QString::fromUtf8(name) + QStringLiteral("/Dictane")));
        // The autostart file is not removed between names, so each pass also replaces the entry of
        // the one before.
        service.setEnabled(true);
        EXPECT_EQ(programStartedBy(autostartFile()), executable) << name;
        // The service has to decode its own Exec to see that the program exists, so this checks
        // its reader while the line above checks the file as GLib reads it.
        EXPECT_EQ(LaunchAtLoginService::status(places().autostartFolder), Status::enabled) << name;
    }
}

TEST_F(LaunchAtLoginServiceTest, RetargetingChangesOnlyTheExecOfTheEntry)
{
    const QString moved = makeInstallFolder(QStringLiteral("home/Applications/Dictane")) + QStringLiteral("/bin/dictane");
    // The comment, the unknown key and the second group with an Exec of its own are there to be
    // preserved. The old program does not exist, so retargeting must not depend on it.
    writeFile(autostartFile(),
        "# kept\n[Desktop Entry]\nType=Application\nExec=\"/old place/Dictane/bin/dictane\"\nHidden=true\n"
        "X-GNOME-Autostart-Delay=5\n\n[Desktop Action other]\nExec=/usr/bin/other\n");

    // An empty optional means that there was no error.
    EXPECT_EQ(LaunchAtLoginService::retarget(places().autostartFolder, moved), std::nullopt);

    // The whole text is compared, so reordered keys or lost blank lines would fail too.
    // Hidden=true has to stay: moving the program must not undo the user's choice to switch
    // autostart off.
    EXPECT_EQ(QString::fromUtf8(readFile(autostartFile())),
        QStringLiteral("# kept\n[Desktop Entry]\nType=Application\nExec=") + DesktopEntry::quoteExecArgument(moved)
            + QStringLiteral("\nHidden=true\nX-GNOME-Autostart-Delay=5\n\n[Desktop Action other]\nExec=/usr/bin/other\n"));
    EXPECT_EQ(programStartedBy(autostartFile()), moved);

    // Without a file there is nothing to point anywhere.
    QFile::remove(autostartFile());
    // A missing file is no error either, and none may be created, since that would turn on launch
    // at login unasked.
    EXPECT_EQ(LaunchAtLoginService::retarget(places().autostartFolder, moved), std::nullopt);
    EXPECT_FALSE(QFileInfo::exists(autostartFile()));
}
