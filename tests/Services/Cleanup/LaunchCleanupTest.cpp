/*
 * Runs the launch cleanup on throwaway folders on the real disk and then checks what is gone, what
 * is left and which permission bits remain. The tests build a tree with touch(), mkpath() and
 * links, call the function under test once per tree, and look at the disk again through exists(),
 * modeOf() or entriesOf(). Things to be removed stand next to near misses that must survive. Links
 * lead into a second temporary folder, so that following one shows up there as a lost file, a new
 * entry or a changed mode.
 */
#include "Services/LaunchCleanup.h"
#include "Core/PrivateFiles.h"
#include "Fakes/GeneratedModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Makes the missing parent folders first, so a test can name a deep path in one call. A file that
// exists is cut down to the single byte "x", as WriteOnly truncates. A failed ASSERT leaves only
// this helper: the failure is recorded, but the calling test goes on.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
}

// A file that cannot be opened reads as empty, so a missing file and an empty one give the same
// answer; a comparison with "x" is false for both.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

unsigned modeOf(const QString &path)
{
    // Zeroed first, so a path that stat() cannot reach gives mode 0, which is none of the modes
    // expected in these tests.
    struct stat info { };
    ::stat(QFile::encodeName(path).constData(), &info);
    // Keeps the nine permission bits and drops the file type: a folder with st_mode 040700 gives
    // 0700. stat() follows links, so for a link this is the mode of its target.
    return info.st_mode & 0777;
}

} // namespace

TEST(LaunchCleanup, removesTheRecordingsOfEarlierRunsAndNothingElse)
{
    QTemporaryDir folder;
    struct Entry {
        const char *name;
        bool removed;
    };
    // Both letter cases of the identifier match, while a word in its place, an added ending, an
    // added beginning or a final line feed do not. The line feed row checks the end of the match:
    // in many regular expression dialects $ also matches just before a final line feed.
    const Entry entries[] = {
        { "dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a", true },
        { "dictane-0f8fad5b-d9cb-469f-a165-70867728950e.m4a", true },
        { "dictane-notes.m4a", false },
        { "dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a.txt", false },
        { "my-dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a", false },
        { "dictane-0F8FAD5B-D9CB-469F-A165-70867728950D.m4a\n", false },
        { "interview.m4a", false },
    };
    for (const Entry &e : entries)
        touch(folder.filePath(QString::fromLatin1(e.name)));
    // A link named like a recording is left alone, and so is what it points to.
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath(QStringLiteral("target.m4a")));
    const QString link = folder.filePath(QStringLiteral("dictane-11111111-2222-3333-4444-555555555555.m4a"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("target.m4a")), link));

    // Two rows are marked as removed, so the count must be 2; the link has a matching name but
    // must not be counted.
    EXPECT_EQ(LaunchCleanup::removeRecordings(folder.path()), 2);
    for (const Entry &e : entries)
        EXPECT_EQ(QFile::exists(folder.filePath(QString::fromLatin1(e.name))), !e.removed) << e.name;
    // QFile::exists() follows links and would answer for the target, so the link itself is asked
    // with isSymLink().
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("target.m4a"))));
}

TEST(LaunchCleanup, removesTheUpdateFoldersOfEarlierRunsAndNothingElse)
{
    QTemporaryDir temporary;
    QTemporaryDir elsewhere;
    // A file inside a folder gives targets for both kinds of link below, one to a folder and one
    // to a file. A removal that went through the folder link would take this file along.
    touch(elsewhere.filePath(QStringLiteral("keep/file")));
    const QString update
        = temporary.filePath(QStringLiteral("dictane-update-6f9619ff-8b86-d011-b42d-00c04fc964ff"));
    // A checked update: the unpacked folder with its links, which are taken away, not followed.
    touch(update + QStringLiteral("/Dictane/bin/dictane"));
    ASSERT_TRUE(
        QFile::link(elsewhere.filePath(QStringLiteral("keep")), update + QStringLiteral("/Dictane/lib")));
    ASSERT_TRUE(
        QFile::link(elsewhere.filePath(QStringLiteral("keep/file")), update + QStringLiteral("/Dictane/f")));
    // An update folder that holds only the archive. Its identifier is in upper case and ends in E
    // instead of F, so it stays a folder of its own even where file names ignore case.
    const QString download
        = temporary.filePath(QStringLiteral("dictane-update-6F9619FF-8B86-D011-B42D-00C04FC964FE"));
    touch(download + QStringLiteral("/update.zip"));
    struct Entry {
        QString name;
        bool removed;
    };
    const QList<Entry> entries = {
        { QFileInfo(update).fileName(), true },
        { QFileInfo(download).fileName(), true },
        { QStringLiteral("dictane-update-notes"), false },
        { QStringLiteral("dictane-update-6f9619ff-8b86-d011-b42d-00c04fc964ff.old"), false },
        { QStringLiteral("my-dictane-update-6f9619ff-8b86-d011-b42d-00c04fc964ff"), false },
        // The whole name must match: none of the program's folders ends in a line feed.
        { QStringLiteral("dictane-update-6f9619ff-8b86-d011-b42d-00c04fc964fd\n"), false },
    };
    // mkpath() also succeeds for a folder that exists: the two filled folders above stay as they
    // are, and the other four are made empty.
    for (const Entry &e : entries)
        ASSERT_TRUE(QDir().mkpath(temporary.filePath(e.name)));
    // A file and a link named like an update folder stay, and so does what the link leads to.
    touch(temporary.filePath(QStringLiteral("dictane-update-11111111-2222-3333-4444-555555555555")));
    const QString link
        = temporary.filePath(QStringLiteral("dictane-update-11111111-2222-3333-4444-666666666666"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath(QStringLiteral("keep")), link));
    // Someone else's folder of that name stays (only root can make one here).
    const QString foreign
        = temporary.filePath(QStringLiteral("dictane-update-11111111-2222-3333-4444-777777777777"));
    // Giving a folder to another user takes root, so this part is left out for everyone else and
    // the rest of the test still counts.
    const bool canMakeForeign = ::geteuid() == 0;
    if (canMakeForeign) {
        touch(foreign + QStringLiteral("/update.zip"));
        // chown() changes the folder alone; the file in it still belongs to root. The folder must
        // stay all the same, so its own owner is what decides.
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    }

    // The two filled folders make 2. The plain file, the link and the foreign folder have matching
    // names, but must not be counted.
    EXPECT_EQ(LaunchCleanup::removeUpdateFolders(temporary.path()), 2);
    for (const Entry &e : entries)
        EXPECT_EQ(QFileInfo::exists(temporary.filePath(e.name)), !e.removed) << e.name.toStdString();
    EXPECT_TRUE(
        QFileInfo(temporary.filePath(QStringLiteral("dictane-update-11111111-2222-3333-4444-555555555555")))
            .isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("keep/file"))));
    if (canMakeForeign) {
        EXPECT_TRUE(QFile::exists(foreign + QStringLiteral("/update.zip")));
    }
}

TEST(LaunchCleanup, removesAbandonedDownloadsKeepsModelsAndMakesTheFoldersPrivate)
{
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("Dictane"));
    const QString models = data + QStringLiteral("/models");
    touch(models + QStringLiteral("/ggml/openai_whisper-small_216MB/ggml-model.bin"));
    {
        // Replaces the single "x" with a generated model, so that the installed file counts as a
        // model and keeps its place against the old copy set aside below. The inner scope closes
        // the file, which writes its data out before the cleanup reads it.
        QFile installed(models + QStringLiteral("/ggml/openai_whisper-small_216MB/ggml-model.bin"));
        ASSERT_TRUE(installed.open(QIODevice::WriteOnly));
        installed.write(generatedModel());
    }
    touch(models + QStringLiteral("/downloads/6F9619FF-8B86-D011-B42D-00C04FC964FF/ggml-model.bin"));
    // The leading dot hides this file from a listing without QDir::Hidden, so it shows that hidden
    // leftovers go too.
    touch(models + QStringLiteral("/downloads/.half"));
    // Installations that ended between moving the old model aside and the new one into its
    // place: the only copy goes back; one whose place was filled meanwhile goes.
    const QString interrupted = models + QStringLiteral("/downloads/0F8FAD5B-D9CB-469F-A165-70867728950E");
    touch(interrupted + QStringLiteral("/model/ggml-model.bin"));
    // No folder of this name exists under ggml, so this is the only copy, and old.bin must turn up
    // there afterwards.
    touch(interrupted + QStringLiteral("/replaced/openai_whisper-large-v3-v20240930_626MB/old.bin"));
    // The small model is installed already, so this old copy must vanish with the download and not
    // land beside the installed file.
    touch(interrupted + QStringLiteral("/replaced/openai_whisper-small_216MB/old.bin"));
    // A link in the downloads folder goes; the folder it points to stays.
    QTemporaryDir elsewhere;
    touch(elsewhere.filePath(QStringLiteral("keep.bin")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), models + QStringLiteral("/downloads/link")));
    // Both folders start out wider than 0700, whatever the umask made of them, so the private mode
    // found later can only come from the cleanup.
    ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0755), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(models).constData(), 0775), 0);

    LaunchCleanup::tidyDataFolder(data);

    // Without QDir::Hidden a leftover ".half" would go unnoticed, and without QDir::System so
    // would a link whose target is missing.
    EXPECT_TRUE(QDir(models + QStringLiteral("/downloads"))
                    .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QFile::exists(models + QStringLiteral("/ggml/openai_whisper-small_216MB/ggml-model.bin")));
    EXPECT_FALSE(QFile::exists(models + QStringLiteral("/ggml/openai_whisper-small_216MB/old.bin")));
    EXPECT_TRUE(
        QFile::exists(models + QStringLiteral("/ggml/openai_whisper-large-v3-v20240930_626MB/old.bin")));
    EXPECT_TRUE(QFile::exists(elsewhere.filePath(QStringLiteral("keep.bin"))));
    EXPECT_EQ(modeOf(data), 0700u);
    EXPECT_EQ(modeOf(models), 0700u);

    // A data folder without models or downloads is no error.
    QTemporaryDir fresh;
    // Nothing is compared afterwards: the check is that the call gets through when there is no
    // models folder below the path.
    LaunchCleanup::tidyDataFolder(fresh.path());
}

TEST(LaunchCleanup, aLinkedModelsOrDownloadsFolderIsNotEntered)
{
    struct Case {
        const char *name;
        const char *link; ///< below the data folder, leading to the other folder
        const char *files; ///< in the other folder, where the link's downloads would lie
    };
    // The files must lie where the cleanup would find them if it followed the link. With models
    // linked, models/downloads leads to the folder downloads inside the other one; with
    // models/downloads linked, it leads straight to the other folder, so nothing is put in front.
    const Case cases[] = {
        { "downloads folder", "models/downloads", "" },
        { "models folder", "models", "downloads/" },
    };
    for (const Case &c : cases) {
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QString data = root.filePath(QStringLiteral("Dictane"));
        // Inside the other folder (filePath() of an empty name would leave out the slash).
        const QString kept = elsewhere.path() + QLatin1Char('/') + QString::fromLatin1(c.files);
        touch(kept + QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF/ggml-model.bin"));
        touch(kept + QStringLiteral("holiday.jpg"));
        const QString link = data + QLatin1Char('/') + QString::fromLatin1(c.link);
        // Makes the folder above the link and leaves the link's own name free: data/models for the
        // first case, data itself for the second.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_TRUE(QFile::link(elsewhere.path(), link));
        // Real folders are set to 0700, so a change of mode made through the link would show as a
        // difference from this 0755.
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);

        LaunchCleanup::tidyDataFolder(data);

        EXPECT_TRUE(QFile::exists(kept + QStringLiteral("holiday.jpg"))) << c.name;
        EXPECT_TRUE(
            QFile::exists(kept + QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF/ggml-model.bin")))
            << c.name;
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << c.name;
        EXPECT_EQ(modeOf(elsewhere.path()), 0755u) << c.name;
    }
}

namespace {

// Relative to the data folder. Below it, replaced/ is followed by the name of the model, which
// tells where the copy belongs under models/ggml.
const QString interruptedDownload = QStringLiteral("models/downloads/0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString smallModel = QStringLiteral("openai_whisper-small_216MB");

/// A data folder whose last installation ended with the old model moved aside: its only copy.
void makeInterruptedInstallation(const QString &data)
{
    // The file holds "x", which later tells this old copy apart from a generated model. The call
    // also creates models and models/downloads, but not models/ggml.
    touch(data + QLatin1Char('/') + interruptedDownload + QStringLiteral("/replaced/") + smallModel
        + QStringLiteral("/ggml-model.bin"));
}

// A folder that does not exist gives an empty list too, so an empty result alone does not prove
// that the folder is there.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

} // namespace

// The hook runs between the check of a folder and its use, so the swap happens at the same point
// in every run and not by chance of timing.
TEST(LaunchCleanup, aFolderSwappedForALinkAfterItsCheckIsNotFollowed)
{
    // Each of these folders is changed in its own way: models gets a new mode, downloads is
    // emptied, and ggml receives the model that is put back.
    const char *const swapped[] = { "models", "models/downloads", "models/ggml" };
    for (const char *folder : swapped) {
        SCOPED_TRACE(folder);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QString data = root.filePath(QStringLiteral("Dictane"));
        ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/models/ggml")));
        makeInterruptedInstallation(data);
        // With 0775 there is a mode left to tighten, so a cleanup that followed the swapped link
        // would turn the other folder's 0755 into 0700.
        ASSERT_EQ(::chmod(QFile::encodeName(data + QStringLiteral("/models")).constData(), 0775), 0);
        touch(elsewhere.filePath(QStringLiteral("holiday.jpg")));
        ASSERT_EQ(::chmod(QFile::encodeName(elsewhere.path()).constData(), 0755), 0);

        // Between the check and the act, the folder is moved away and a link takes its name.
        const QString path = data + QLatin1Char('/') + QString::fromLatin1(folder);
        LaunchCleanup::setCheckedHookForTesting([&](const QString &checkedPath) {
            // Checks of other folders pass unchanged. Once the path is a link the swap is done,
            // and a second check of it must not move the link away as well.
            if (checkedPath != path || QFileInfo(path).isSymLink())
                return;
            ASSERT_TRUE(QDir().rename(path, path + QStringLiteral(".moved")));
            ASSERT_TRUE(QFile::link(elsewhere.path(), path));
        });
        LaunchCleanup::tidyDataFolder(data);
        // The hook holds references to path and elsewhere, which end with this pass of the loop,
        // so it is taken out before they do.
        LaunchCleanup::setCheckedHookForTesting({});

        // An extra entry would be a model moved through the link; a missing one would be a file
        // deleted through it.
        EXPECT_EQ(entriesOf(elsewhere.path()), QStringList { QStringLiteral("holiday.jpg") });
        EXPECT_EQ(modeOf(elsewhere.path()), 0755u);
        // Shows that the swap took place. Without it the path would still be a real folder, and
        // the two checks above would hold for no reason.
        EXPECT_TRUE(QFileInfo(path).isSymLink());
    }
}

TEST(LaunchCleanup, aModelMovedAsideIsPutBackOrLeftButNeverDeleted)
{
    enum class Ggml { folder, missing, link };
    /// What stands in the model's place in the models' folder.
    enum class InPlace { nothing, brokenLink, file, model };
    // What becomes of the copy under replaced/: it returns to its place, stays where it is, or is
    // removed because a model already stands there.
    enum class SetAside { putBack, waits, gone };
    struct Case {
        const char *name;
        Ggml ggml;
        InPlace inPlace;
        SetAside outcome;
    };
    const Case cases[] = {
        { "the models' folder is there", Ggml::folder, InPlace::nothing, SetAside::putBack },
        { "the models' folder is gone", Ggml::missing, InPlace::nothing, SetAside::putBack },
        // Nothing is moved through a link; the model waits where it is.
        { "the models' folder is a link", Ggml::link, InPlace::nothing, SetAside::waits },
        // Only a model counts as the one in place; whatever else is there is moved aside, kept.
        { "a broken link in the model's place", Ggml::folder, InPlace::brokenLink, SetAside::putBack },
        { "a file in the model's place", Ggml::folder, InPlace::file, SetAside::putBack },
        { "a model in its place", Ggml::folder, InPlace::model, SetAside::gone },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        QTemporaryDir elsewhere;
        const QString data = root.filePath(QStringLiteral("Dictane"));
        const QString ggml = data + QStringLiteral("/models/ggml");
        const QString place = ggml + QLatin1Char('/') + smallModel;
        makeInterruptedInstallation(data);
        // The interrupted installation has already made the models folder without ggml, so
        // Ggml::missing needs no step of its own.
        if (c.ggml == Ggml::folder) {
            ASSERT_TRUE(QDir().mkpath(ggml));
        }
        if (c.ggml == Ggml::link) {
            ASSERT_TRUE(QFile::link(elsewhere.path(), ggml));
        }
        // The folder "unmounted" is not created, so a link to this path is broken from the start.
        const QString missingTarget = elsewhere.filePath(QStringLiteral("unmounted/") + smallModel);
        switch (c.inPlace) {
        case InPlace::nothing:
            break;
        case InPlace::brokenLink:
            ASSERT_TRUE(QFile::link(missingTarget, place));
            break;
        case InPlace::file:
            touch(place);
            break;
        case InPlace::model: {
            ASSERT_TRUE(QDir().mkpath(place));
            QFile model(place + QStringLiteral("/ggml-model.bin"));
            ASSERT_TRUE(model.open(QIODevice::WriteOnly));
            model.write(generatedModel());
            break;
        }
        }

        LaunchCleanup::tidyDataFolder(data);

        const QString waiting = data + QLatin1Char('/') + interruptedDownload + QStringLiteral("/replaced/")
            + smallModel + QStringLiteral("/ggml-model.bin");
        // The content tells which copy stands in the place: "x" is the old one put back, the
        // generated bytes are the newer model, and an empty result means there is no readable
        // model file.
        const QByteArray inPlace = readAll(place + QStringLiteral("/ggml-model.bin"));
        EXPECT_EQ(inPlace == "x", c.outcome == SetAside::putBack);
        EXPECT_EQ(QFile::exists(waiting), c.outcome == SetAside::waits);
        if (c.outcome == SetAside::gone) {
            EXPECT_EQ(inPlace, generatedModel());
        }
        // A waiting model keeps its download folder alive; in the other outcomes nothing may be
        // left in downloads.
        if (c.outcome != SetAside::waits) {
            EXPECT_TRUE(entriesOf(data + QStringLiteral("/models/downloads")).isEmpty());
        }
        // Holds for every row: nothing was moved through the linked ggml folder, and nothing was
        // created at the broken link's target.
        EXPECT_TRUE(entriesOf(elsewhere.path()).isEmpty());

        // What stood in the model's place is kept beside the models' folder, as it was.
        const QStringList displaced = QDir(data + QStringLiteral("/models"))
                                          .entryList({ smallModel + QStringLiteral(".displaced-*") },
                                              QDir::AllEntries | QDir::System | QDir::Hidden);
        // Only in these two rows does something that is no model stand in the way, so they leave
        // one displaced entry and the others none.
        const bool moved = c.inPlace == InPlace::brokenLink || c.inPlace == InPlace::file;
        EXPECT_EQ(displaced.size(), moved ? 1 : 0);
        // A failed EXPECT does not end the test, so the size is asked again before first(), which
        // needs a list that is not empty.
        if (moved && displaced.size() == 1) {
            const QFileInfo kept(data + QStringLiteral("/models/") + displaced.first());
            EXPECT_EQ(kept.isSymLink(), c.inPlace == InPlace::brokenLink);
            if (c.inPlace == InPlace::brokenLink) {
                EXPECT_EQ(kept.symLinkTarget(), missingTarget);
            } else {
                EXPECT_EQ(readAll(kept.filePath()), "x");
            }
        }
    }
}

// The helper creates a missing folder, narrows an existing one to 0700, and refuses a link or a
// plain file by returning false.
TEST(PrivateFolders, aRecordingsFolderMustBeARealFolderOfThisUser)
{
    QTemporaryDir root;
    const QString made = root.filePath(QStringLiteral("Dictane"));
    EXPECT_TRUE(ensureOwnPrivateDirectory(made));
    EXPECT_EQ(modeOf(made), 0700u);

    const QString wide = root.filePath(QStringLiteral("wide"));
    ASSERT_TRUE(QDir().mkpath(wide));
    ASSERT_EQ(::chmod(QFile::encodeName(wide).constData(), 0777), 0);
    EXPECT_TRUE(ensureOwnPrivateDirectory(wide));
    EXPECT_EQ(modeOf(wide), 0700u);

    const QString link = root.filePath(QStringLiteral("link"));
    // The link leads to a folder that has just passed, so the refusal can only come from its being
    // a link.
    ASSERT_TRUE(QFile::link(made, link));
    EXPECT_FALSE(ensureOwnPrivateDirectory(link));
    const QString file = root.filePath(QStringLiteral("file"));
    touch(file);
    EXPECT_FALSE(ensureOwnPrivateDirectory(file));
}
