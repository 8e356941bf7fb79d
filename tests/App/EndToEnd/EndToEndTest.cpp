#include "TestSupport.h"
#include "TestWindowProcess.h"

#include "Fakes/GeneratedModel.h"

#include <algorithm>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString smallModel = QStringLiteral("openai_whisper-small_216MB");

QString run(const QString &program, const QStringList &arguments, int timeoutMs = 20000)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(timeoutMs);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

QString xdotool(const QStringList &arguments)
{
    return run(QStringLiteral("xdotool"), arguments);
}

/// The overlay's window, titled with the card's status row; empty while none is visible.
QString visibleOverlay()
{
    return xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
        QStringLiteral("^(Aufnahme läuft|Wird verarbeitet …) · ") });
}

bool overlayVisible()
{
    return !visibleOverlay().isEmpty();
}

/// The size of an X window as "wxh".
QString windowSize(const QString &id)
{
    const QString shell = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id });
    QMap<QString, QString> values;
    for (const QString &line : shell.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        values.insert(line.left(equals), line.mid(equals + 1));
    }
    return values.value(QStringLiteral("WIDTH")) + QLatin1Char('x') + values.value(QStringLiteral("HEIGHT"));
}

/// The program's visible windows of the class (resource name) "dictane", by size.
QStringList visibleProgramWindowSizes(QStringList *ids = nullptr)
{
    QStringList sizes;
    const QString found = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
        QStringLiteral("--classname"), QStringLiteral("dictane") });
    for (const QString &id : found.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        sizes << windowSize(id);
        if (ids)
            ids->append(id);
    }
    return sizes;
}

/// The newest entry of the program's history, or nothing while there is none.
QJsonObject newestHistoryEntry(const QString &dataFolder)
{
    QFile file(dataFolder + QStringLiteral("/history.json"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonArray entries = QJsonDocument::fromJson(file.readAll()).array();
    return entries.isEmpty() ? QJsonObject() : entries.first().toObject();
}

/// A private home for the program: its data, settings and caches stay here; the session's runtime
/// folder (sound server, single-instance lock) is shared.
class ProgramHome {
public:
    ProgramHome()
    {
        for (const char *name : { "data", "config", "cache", "state" })
            QDir(m_root.path()).mkpath(QString::fromLatin1(name));
    }

    QString path(const char *name) const { return m_root.filePath(QString::fromLatin1(name)); }
    QString dataFolder() const { return path("data") + QStringLiteral("/Dictane"); }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), path("data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path("config"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), path("cache"));
        environment.insert(QStringLiteral("XDG_STATE_HOME"), path("state"));
        return environment;
    }

private:
    QTemporaryDir m_root;
};

/// The program itself, started in a home of its own, with `extra` in its environment; ended with
/// the test.
class Program {
public:
    explicit Program(const ProgramHome &home, const QMap<QString, QString> &extra = {})
    {
        QProcessEnvironment environment = home.environment();
        for (auto it = extra.begin(); it != extra.end(); ++it)
            environment.insert(it.key(), it.value());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(DICTANE_EXECUTABLE), {});
    }
    ~Program()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }

    bool started() { return m_process.waitForStarted(); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

/// An object on the accessibility bus (AT-SPI): the application's bus name and its path.
struct AtSpiObject {
    QString service;
    QString path;
};

/// What a screen reader reads of the programs on the session's accessibility bus, as Orca reads it
/// through libatspi: their trees of accessible objects, and the events they send.
class AtSpiReader : public QObject {
    Q_OBJECT

public:
    /// Starts the session's accessibility bus (at-spi2-core) and connects to it.
    AtSpiReader()
    {
        const QDBusMessage reply = askForTheAccessibilityBus();
        const QString address = reply.arguments().value(0).toString();
        if (!address.isEmpty())
            m_bus = std::make_unique<QDBusConnection>(
                QDBusConnection::connectToBus(address, QStringLiteral("dictane-atspi-reader")));
    }
    ~AtSpiReader() override { QDBusConnection::disconnectFromBus(QStringLiteral("dictane-atspi-reader")); }

    bool connected() const { return m_bus && m_bus->isConnected(); }

    /// Asks the programs for their object and window events, as a screen reader does before it
    /// listens, and follows them: the changes of state, and the objects that send events.
    bool listen()
    {
        for (const QString &events : { QStringLiteral("object:"), QStringLiteral("window:") }) {
            const QDBusMessage reply = call(
                { QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/registry") },
                QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("RegisterEvent"),
                { events, QStringList(), QString() });
            if (reply.type() != QDBusMessage::ReplyMessage)
                return false;
        }
        const QString objectEvents = QStringLiteral("org.a11y.atspi.Event.Object");
        return m_bus->connect(QString(), QString(), objectEvents, QStringLiteral("StateChanged"), this,
                   SLOT(stateChanged(QDBusMessage)))
            && m_bus->connect(QString(), QString(), objectEvents, QStringLiteral("PropertyChange"), this,
                SLOT(objectEvent(QDBusMessage)))
            && m_bus->connect(QString(), QString(), objectEvents, QStringLiteral("ChildrenChanged"), this,
                SLOT(objectEvent(QDBusMessage)));
    }

    /// The root of the program whose application is named `name`, once it is on the bus.
    std::optional<AtSpiObject> application(const QString &name)
    {
        for (const AtSpiObject &app : children({ QStringLiteral("org.a11y.atspi.Registry"),
                 QStringLiteral("/org/a11y/atspi/accessible/root") })) {
            if (this->name(app) == name)
                return app;
        }
        return std::nullopt;
    }

    QList<AtSpiObject> children(const AtSpiObject &object)
    {
        QList<AtSpiObject> found;
        const QDBusMessage reply = call(object, accessible, QStringLiteral("GetChildren"));
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return found;
        const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            AtSpiObject child;
            QDBusObjectPath path;
            list.beginStructure();
            list >> child.service >> path;
            list.endStructure();
            child.path = path.path();
            found.append(child);
        }
        list.endArray();
        return found;
    }

    QString name(const AtSpiObject &object) { return property(object, QStringLiteral("Name")); }
    QString description(const AtSpiObject &object) { return property(object, QStringLiteral("Description")); }
    QString role(const AtSpiObject &object)
    {
        return call(object, accessible, QStringLiteral("GetRoleName")).arguments().value(0).toString();
    }
    /// Whether the object has the state of that number (ATSPI_STATE_*).
    bool hasState(const AtSpiObject &object, int state) { return (states(object) >> state) & 1; }
    /// What a screen reader knows of the object's state, as Orca knows it through libatspi: read
    /// when it first asks, then changed only by the changes of state the program sends, one state
    /// at a time.
    bool remembers(const AtSpiObject &object, int state)
    {
        const QString key = object.service + object.path;
        if (!m_remembered.contains(key))
            m_remembered.insert(key, states(object));
        return (m_remembered.value(key) >> state) & 1;
    }
    /// Reads the object's state anew when next asked, as Orca does where it clears its cache.
    void forget(const AtSpiObject &object) { m_remembered.remove(object.service + object.path); }
    /// The objects of the tree below `root`, in its order.
    QList<AtSpiObject> tree(const AtSpiObject &root)
    {
        QList<AtSpiObject> all { root };
        for (const AtSpiObject &child : children(root))
            all += tree(child);
        return all;
    }
    /// Performs the object's first action, a button's "press".
    bool press(const AtSpiObject &object)
    {
        return call(object, QStringLiteral("org.a11y.atspi.Action"), QStringLiteral("DoAction"), { 0 }).type()
            == QDBusMessage::ReplyMessage;
    }

    /// The objects that said they show, in the order they did.
    QList<AtSpiObject> shown;
    /// What the notifications that said they show said, as Orca speaks them: name, then
    /// description.
    QStringList notificationsSaid;
    /// The objects that said they took the focus, in the order they did.
    QList<AtSpiObject> focused;
    /// As Orca does, the state of an object that sends an event is read when it first does.
    bool readingEventSources = false;

    static constexpr int active = 1;
    static constexpr int checked = 4;
    static constexpr int showing = 25;
    static constexpr int visible = 30;

private slots:
    void stateChanged(const QDBusMessage &message)
    {
        const AtSpiObject source { message.service(), message.path() };
        const QString state = message.arguments().value(0).toString();
        const bool on = message.arguments().value(1).toInt() == 1;
        static const QMap<QString, int> bits { { QStringLiteral("active"), active },
            { QStringLiteral("checked"), checked }, { QStringLiteral("focused"), 12 },
            { QStringLiteral("showing"), showing }, { QStringLiteral("visible"), visible } };
        const QString key = source.service + source.path;
        if (m_remembered.contains(key) && bits.contains(state)) {
            const quint64 bit = quint64(1) << bits.value(state);
            m_remembered[key] = on ? m_remembered.value(key) | bit : m_remembered.value(key) & ~bit;
        }
        if (state == QStringLiteral("showing") && on) {
            shown.append(source);
            if (role(source) == QStringLiteral("notification"))
                notificationsSaid.append(name(source) + QStringLiteral(" | ") + description(source));
        }
        if (state == QStringLiteral("focused") && on)
            focused.append(source);
        objectEvent(message);
    }
    void objectEvent(const QDBusMessage &message)
    {
        if (readingEventSources)
            remembers({ message.service(), message.path() }, showing);
    }

private:
    quint64 states(const AtSpiObject &object)
    {
        const QDBusMessage reply = call(object, accessible, QStringLiteral("GetState"));
        if (reply.arguments().isEmpty())
            return 0;
        const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
        return quint64(words.value(0)) | quint64(words.value(1)) << 32;
    }
    QDBusMessage call(const AtSpiObject &object, const QString &interface, const QString &method,
        const QVariantList &arguments = {})
    {
        QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, interface, method);
        message.setArguments(arguments);
        return m_bus->call(message, QDBus::Block, 5000);
    }
    QString property(const AtSpiObject &object, const QString &name)
    {
        const QDBusMessage reply = call(object, QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"), { accessible, name });
        return reply.arguments().value(0).value<QDBusVariant>().variant().toString();
    }

    const QString accessible = QStringLiteral("org.a11y.atspi.Accessible");
    std::unique_ptr<QDBusConnection> m_bus;
    /// By the bus name and path of the object.
    QHash<QString, quint64> m_remembered;
};

/// A tray host on the display, trayer, for as long as it lives.
class Tray {
public:
    Tray()
    {
        m_process.start(QStringLiteral("trayer"),
            { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                QStringLiteral("--height"), QStringLiteral("24") });
    }
    ~Tray()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    bool started() { return m_process.waitForStarted(); }

private:
    QProcess m_process;
};

/// Writes what a hotkey dictation with the local model needs into `home`: a small model with
/// random weights (it hears gibberish, but never nothing in speech) and hold mode, onboarding
/// seen. Returns speech to play into the microphone while the hotkey is held; empty on failure.
QString prepareLocalDictation(const ProgramHome &home)
{
    const QString modelFolder = home.dataFolder() + QStringLiteral("/models/ggml/") + smallModel;
    QFile model(modelFolder + QStringLiteral("/ggml-model.bin"));
    QFile settings(home.dataFolder() + QStringLiteral("/settings.json"));
    if (!QDir().mkpath(modelFolder) || !model.open(QIODevice::WriteOnly)
        || !settings.open(QIODevice::WriteOnly))
        return {};
    model.write(generatedModel());
    settings.write(R"({"app": {"hotkeyMode": "hold", "hasSeenOnboarding": true,
                      "selectedLocalTranscriptionModelName": "openai_whisper-small_216MB"}})");
    const QString speech = home.path("cache") + QStringLiteral("/speech.wav");
    run(QStringLiteral("espeak-ng"),
        { QStringLiteral("-v"), QStringLiteral("de"), QStringLiteral("-w"), speech,
            QStringLiteral("Guten Morgen, dies ist ein Test der Diktierfunktion.") });
    return QFile::exists(speech) ? speech : QString();
}

/// Holds Control+Alt+L until the overlay shows: the program grabs its hotkeys a moment after it
/// starts, and a press before that goes to the focused window.
bool holdLocalHotkeyUntilRecording()
{
    return waitUntil(
        [&] {
            xdotool({ QStringLiteral("keydown"), QStringLiteral("ctrl+alt+l") });
            if (waitUntil(overlayVisible, 1500))
                return true;
            xdotool({ QStringLiteral("keyup"), QStringLiteral("l"), QStringLiteral("ctrl"),
                QStringLiteral("alt") });
            return false;
        },
        30000);
}

/// Starts the program a second time in `home`, which opens the popover of the running one.
bool startAgain(const ProgramHome &home)
{
    QProcess second;
    second.setProcessEnvironment(home.environment());
    second.start(QStringLiteral(DICTANE_EXECUTABLE), {});
    return second.waitForFinished(15000) && second.exitCode() == 0;
}

} // namespace

TEST(EndToEnd, HeldHotkeyDictatesWithTheLocalModelIntoTheFocusedWindow)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    ProgramHome home;
    const QString speech = prepareLocalDictation(home);
    ASSERT_FALSE(speech.isEmpty());

    TestWindowProcess target(QStringLiteral("DictaneEndToEndTarget"));
    ASSERT_TRUE(target.isReady());
    xdotool(
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(target.windowId()) });

    // Leftovers of a run that was killed: a recording and a half-done model download.
    const QString recordings = qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/Dictane");
    ASSERT_TRUE(QDir().mkpath(recordings));
    const QString leftRecording
        = recordings + QStringLiteral("/dictane-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a");
    const QString leftDownload
        = home.dataFolder() + QStringLiteral("/models/downloads/6F9619FF-8B86-D011-B42D-00C04FC964FF");
    ASSERT_TRUE(QDir().mkpath(leftDownload));
    for (const QString &path : { leftRecording, leftDownload + QStringLiteral("/ggml-model.bin") }) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over");
    }

    Program program(home);
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(holdLocalHotkeyUntilRecording()) << "no overlay appeared for Control+Alt+L";
    // An earlier attempt's card may still be on its way out when the new one shows: ask until the
    // visible card names this recording.
    QString overlayName;
    EXPECT_TRUE(waitUntil(
        [&] {
            const QString overlay = visibleOverlay().section(QLatin1Char('\n'), 0, 0);
            overlayName
                = overlay.isEmpty() ? QString() : xdotool({ QStringLiteral("getwindowname"), overlay });
            return overlayName == QStringLiteral("Aufnahme läuft · Dictane Lokal · Strg+Alt+L");
        },
        5000))
        << "the overlay is named \"" << overlayName.toStdString() << '"';
    EXPECT_EQ(xdotool({ QStringLiteral("getactivewindow") }).toULongLong(), target.windowId())
        << "the overlay took the focus";

    EXPECT_FALSE(QFile::exists(leftRecording));
    EXPECT_FALSE(QFile::exists(leftDownload));
    // The recording under way is kept in the user's private runtime folder; an earlier attempt's
    // short recording may still be on its way out.
    EXPECT_TRUE(waitUntil([&] {
        return QDir(recordings).entryList({ QStringLiteral("dictane-*.m4a") }, QDir::Files).size() == 1;
    }));

    run(QStringLiteral("paplay"), { speech });
    xdotool({ QStringLiteral("keyup"), QStringLiteral("l"), QStringLiteral("ctrl"), QStringLiteral("alt") });

    // The text the program keeps in its history is the text that arrives at the cursor.
    ASSERT_TRUE(waitUntil([&] { return !newestHistoryEntry(home.dataFolder()).isEmpty(); }, 120000))
        << "nothing reached the history";
    const QJsonObject entry = newestHistoryEntry(home.dataFolder());
    EXPECT_EQ(entry.value(QStringLiteral("workflowType")).toString(), QStringLiteral("localTranscription"));
    const QString text = entry.value(QStringLiteral("text")).toString();
    ASSERT_FALSE(text.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return target.text() == text; }, 20000))
        << "the window holds \"" << target.text().toStdString() << "\", the history \"" << text.toStdString()
        << "\"";
    EXPECT_TRUE(waitUntil([] { return !overlayVisible(); }, 5000)) << "the overlay stayed";
    EXPECT_TRUE(QDir(recordings).entryList({ QStringLiteral("dictane-*.m4a") }, QDir::Files).isEmpty())
        << "the recording outlived its transcription";
}

TEST(EndToEnd, ProgramSitsInTheTrayOnceAndAClickOpensThePopover)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    ProgramHome home;
    Tray tray;
    ASSERT_TRUE(tray.started());

    Program program(home);
    ASSERT_TRUE(program.started());

    // The icon: the program's small window in the tray.
    QString icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            QStringList ids;
            const QStringList sizes = visibleProgramWindowSizes(&ids);
            for (qsizetype i = 0; i < sizes.size(); ++i) {
                if (sizes[i].section(QLatin1Char('x'), 0, 0).toInt() <= 64)
                    icon = ids[i];
            }
            return !icon.isEmpty();
        },
        15000))
        << "no tray icon";

    // The first start opened the onboarding by itself; a click on the icon closes it, the next
    // opens it again.
    // The popover is 340 wide; its height follows its page.
    const auto popoverShown = [] {
        const QStringList sizes = visibleProgramWindowSizes();
        return std::count_if(sizes.begin(), sizes.end(), [](const QString &size) {
            return size.startsWith(QStringLiteral("340x"));
        }) == 1;
    };
    ASSERT_TRUE(waitUntil(popoverShown, 10000)) << "the first start opened no popover";
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("5"),
        QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(waitUntil([&] { return !popoverShown(); }, 10000));

    // A second start in the same session opens the running copy's popover and ends.
    ASSERT_TRUE(startAgain(home));
    EXPECT_TRUE(program.isRunning());
    ASSERT_TRUE(waitUntil(popoverShown, 10000)) << "the second start opened no popover";
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("5"),
        QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("1") });
    ASSERT_TRUE(waitUntil([&] { return !popoverShown(); }, 10000));
    // The next click follows at once: one that comes within the double-click time reaches the
    // program as a double click, and opens the popover all the same.
    xdotool({ QStringLiteral("mousemove"), QStringLiteral("--window"), icon, QStringLiteral("5"),
        QStringLiteral("5"), QStringLiteral("click"), QStringLiteral("1") });
    EXPECT_TRUE(waitUntil(popoverShown, 10000))
        << visibleProgramWindowSizes().join(QLatin1Char(' ')).toStdString();
}

TEST(EndToEnd, AScreenReaderReadsThePopoverOverTheAccessibilityBus)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    AtSpiReader reader;
    ASSERT_TRUE(reader.connected()) << "no accessibility bus (at-spi2-core)";
    // Listening before the program starts, so that it sends its events from the first.
    ASSERT_TRUE(reader.listen());
    ProgramHome home;
    // As with a screen reader running: the program's bridge takes the bus.
    Program program(home, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    ASSERT_TRUE(program.started());

    // The first start opens the onboarding by itself.
    std::optional<AtSpiObject> app;
    const auto find = [&](const QString &role, const QString &name) -> std::optional<AtSpiObject> {
        for (const AtSpiObject &object : reader.tree(*app)) {
            if (reader.role(object) == role && reader.name(object) == name)
                return object;
        }
        return std::nullopt;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            app = reader.application(QStringLiteral("Dictane"));
            return app && find(QStringLiteral("label"), QStringLiteral("Willkommen bei Dictane"));
        },
        20000))
        << "the onboarding's welcome is not read";
    const std::optional<AtSpiObject> later = find(QStringLiteral("push button"), QStringLiteral("Später"));
    ASSERT_TRUE(later);

    // "Später", pressed as a screen reader presses it: the main page, which says by itself that
    // nothing is set up yet, and whose every object shows.
    ASSERT_TRUE(reader.press(*later));
    std::optional<AtSpiObject> status;
    ASSERT_TRUE(waitUntil(
        [&] {
            return (status = find(QStringLiteral("notification"), QStringLiteral("Einrichtung nötig")))
                .has_value();
        },
        20000));
    EXPECT_TRUE(waitUntil(
        [&] {
            return std::any_of(reader.shown.begin(), reader.shown.end(),
                [&](const AtSpiObject &object) { return object.path == status->path; });
        },
        20000))
        << "the status was not said";
    // The onboarding fades out and goes; then everything read is shown.
    ASSERT_TRUE(
        waitUntil([&] { return !find(QStringLiteral("push button"), QStringLiteral("Später")); }, 20000));
    for (const AtSpiObject &object : reader.tree(*app)) {
        if (object.path == app->path)
            continue;
        EXPECT_TRUE(reader.hasState(object, AtSpiReader::showing))
            << "read but not shown: " << qPrintable(reader.role(object)) << " \""
            << qPrintable(reader.name(object)) << "\"";
    }
    EXPECT_TRUE(find(QStringLiteral("push button"), QStringLiteral("Verlauf")));
}

TEST(EndToEnd, AScreenReaderThatReadTheFirstStartsPopoverBeforeItShowedReadsAllOfItOnceItShows)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    // The first start builds the onboarding at once and shows it once the tray has placed the
    // icon; a screen reader that runs already reads the state of each text as the text is made.
    Tray tray;
    ASSERT_TRUE(tray.started());
    AtSpiReader reader;
    ASSERT_TRUE(reader.connected()) << "no accessibility bus (at-spi2-core)";
    reader.readingEventSources = true;
    ASSERT_TRUE(reader.listen());
    ProgramHome home;
    Program program(home, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    ASSERT_TRUE(program.started());

    std::optional<AtSpiObject> app;
    const auto showsItsOnboarding = [&] {
        app = reader.application(QStringLiteral("Dictane"));
        if (!app)
            return false;
        for (const AtSpiObject &object : reader.tree(*app)) {
            if (reader.name(object) == QStringLiteral("Willkommen bei Dictane"))
                return reader.hasState(object, AtSpiReader::showing);
        }
        return false;
    };
    ASSERT_TRUE(waitUntil(showsItsOnboarding, 20000)) << "the onboarding did not show";

    // What it knows of every object that shows: showing and visible, as Orca reads only such.
    QStringList unknown;
    EXPECT_TRUE(waitUntil(
        [&] {
            unknown.clear();
            for (const AtSpiObject &object : reader.tree(*app)) {
                if (object.path != app->path && reader.hasState(object, AtSpiReader::showing)
                    && !(reader.remembers(object, AtSpiReader::showing)
                        && reader.remembers(object, AtSpiReader::visible)))
                    unknown << reader.role(object) + QStringLiteral(" \"") + reader.name(object)
                            + QLatin1Char('"');
            }
            return unknown.isEmpty();
        },
        10000))
        << "known as not shown: " << qPrintable(unknown.join(QStringLiteral(", ")));
}

TEST(EndToEnd, AScreenReaderFollowsThePopoverThatClosedAndOpensAgain)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    AtSpiReader reader;
    ASSERT_TRUE(reader.connected()) << "no accessibility bus (at-spi2-core)";
    reader.readingEventSources = true;
    ASSERT_TRUE(reader.listen());
    ProgramHome home;
    QFile settings(home.dataFolder() + QStringLiteral("/settings.json"));
    ASSERT_TRUE(QDir().mkpath(home.dataFolder()) && settings.open(QIODevice::WriteOnly));
    settings.write(R"({"app": {"hasSeenOnboarding": true}})");
    settings.close();
    TestWindowProcess other(QStringLiteral("DictaneEndToEndOther"));
    ASSERT_TRUE(other.isReady());
    Program program(home, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    ASSERT_TRUE(program.started());

    std::optional<AtSpiObject> app;
    std::optional<AtSpiObject> window;
    const auto find = [&](const QString &role, const QString &name) -> std::optional<AtSpiObject> {
        for (const AtSpiObject &object : reader.tree(*app)) {
            if (reader.role(object) == role && reader.name(object) == name)
                return object;
        }
        return std::nullopt;
    };
    const auto opened = [&] {
        app = reader.application(QStringLiteral("Dictane"));
        window = app ? find(QStringLiteral("frame"), QStringLiteral("Dictane")) : std::nullopt;
        return window && reader.hasState(*window, AtSpiReader::active);
    };
    // Once it runs, a second start opens its popover.
    ASSERT_TRUE(waitUntil([&] { return reader.application(QStringLiteral("Dictane")).has_value(); }, 20000));
    ASSERT_TRUE(startAgain(home));
    ASSERT_TRUE(waitUntil(opened, 10000)) << "the popover did not open";
    const std::optional<AtSpiObject> settingsButton
        = find(QStringLiteral("push button"), QStringLiteral("Einstellungen"));
    ASSERT_TRUE(settingsButton && reader.press(*settingsButton));
    ASSERT_TRUE(
        waitUntil([&] { return find(QStringLiteral("push button"), QStringLiteral("Zurück")).has_value(); }));

    // Another window takes the focus: the popover closes and returns to its main page meanwhile.
    xdotool({ QStringLiteral("windowactivate"), QString::number(other.windowId()) });
    ASSERT_TRUE(waitUntil([&] { return !reader.hasState(*window, AtSpiReader::showing); }, 10000));
    const qsizetype focusedBefore = reader.focused.size();
    ASSERT_TRUE(waitUntil(
        [&] { return find(QStringLiteral("push button"), QStringLiteral("Verlauf")).has_value(); }));
    ASSERT_TRUE(waitForPostedCalls());
    // Nothing in it takes the focus that a screen reader follows: the user works elsewhere.
    for (qsizetype i = focusedBefore; i < reader.focused.size(); ++i)
        EXPECT_NE(reader.focused[i].service, app->service)
            << "focus moved within the closed popover: " << qPrintable(reader.role(reader.focused[i]));
    // Read anew while it is closed, as Orca reads its windows at times, it does not show.
    reader.forget(*window);
    EXPECT_FALSE(reader.remembers(*window, AtSpiReader::showing));

    // Opened again, it is to the screen reader the active window that shows, whose focus it
    // follows, and the keyboard's focus in it is heard.
    ASSERT_TRUE(startAgain(home));
    EXPECT_TRUE(waitUntil([&] {
        return reader.remembers(*window, AtSpiReader::active)
            && reader.remembers(*window, AtSpiReader::showing);
    })) << "the reopened popover is not the window that the screen reader follows";
    const qsizetype focusedWhenOpen = reader.focused.size();
    xdotool({ QStringLiteral("key"), QStringLiteral("Tab") });
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(reader.focused.begin() + focusedWhenOpen, reader.focused.end(),
            [&](const AtSpiObject &object) { return object.service == app->service; });
    })) << "the focus in the reopened popover is not heard";
}

TEST(EndToEnd, AScreenReaderHearsAHotkeyDictationBeginAndEndWhileTheFocusStaysInTheUsersWindow)
{
    ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session";
    ProgramHome home;
    const QString speech = prepareLocalDictation(home);
    ASSERT_FALSE(speech.isEmpty());
    AtSpiReader reader;
    ASSERT_TRUE(reader.connected()) << "no accessibility bus (at-spi2-core)";
    ASSERT_TRUE(reader.listen());
    TestWindowProcess target(QStringLiteral("DictaneEndToEndTarget"));
    ASSERT_TRUE(target.isReady());
    xdotool(
        { QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(target.windowId()) });
    Program program(home, { { QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1") } });
    ASSERT_TRUE(program.started());

    // The card is a notification, which Orca speaks as it shows, wherever the focus is.
    ASSERT_TRUE(holdLocalHotkeyUntilRecording()) << "no overlay appeared for Control+Alt+L";
    const QString recording
        = QStringLiteral("Aufnahme läuft, Dictane Lokal | Loslassen = Fertig · Esc = Abbrechen");
    EXPECT_TRUE(waitUntil([&] { return reader.notificationsSaid.contains(recording); }))
        << qPrintable(reader.notificationsSaid.join(QLatin1Char('\n')));
    run(QStringLiteral("paplay"), { speech });
    xdotool({ QStringLiteral("keyup"), QStringLiteral("l"), QStringLiteral("ctrl"), QStringLiteral("alt") });

    // Then its step, and where the text went.
    const QString pasted = QStringLiteral("Eingefügt, Dictane Lokal | ");
    ASSERT_TRUE(waitUntil([&] { return reader.notificationsSaid.contains(pasted); }, 120000))
        << qPrintable(reader.notificationsSaid.join(QLatin1Char('\n')));
    const qsizetype end = reader.notificationsSaid.lastIndexOf(pasted);
    const qsizetype processing = reader.notificationsSaid.lastIndexOf(
        QStringLiteral(
            "Wird verarbeitet …, Dictane Lokal | Der Text wird gleich eingefügt · Esc = Abbrechen"),
        end);
    EXPECT_GT(processing, reader.notificationsSaid.lastIndexOf(recording, end));
    // "Eingefügt" is said once the keys that paste are sent; the window takes them a moment later.
    EXPECT_TRUE(waitUntil([&] { return !target.text().isEmpty(); }, 20000)) << "nothing was pasted";
    EXPECT_EQ(xdotool({ QStringLiteral("getactivewindow") }).toULongLong(), target.windowId())
        << "the card took the focus";
}

#include "EndToEndTest.moc"
