#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

/// The user's OpenAI API key as the program holds it: read from the key store at start and again
/// only when the key changes, so that no hotkey and no view waits for the store. Saving takes the
/// key without the blanks, tabs and line breaks a paste brings along, refuses one that still holds
/// a control character, and reads it back. The key is never logged. Main thread only.
class StoredAPIKey : public QObject {
    Q_OBJECT

public:
    /// Runs key-store work off the main thread; it reports back only through the event loop.
    using BackgroundRunner = std::function<void(std::function<void()>)>;

    /// Reads the key store once.
    explicit StoredAPIKey(BackgroundRunner runInBackground, QObject *parent = nullptr);

    bool isStored() const { return m_key.has_value(); }
    /// "", eight bullets, or the first four characters, a blank and eight bullets.
    QString maskedForDisplay() const;

    /// True only when the store now holds exactly the trimmed key; otherwise saveErrorText()
    /// says why, in German, and a refused key leaves the store as it was.
    bool save(const QString &value);
    /// Why the last save failed; empty after a successful one.
    QString saveErrorText() const { return m_saveErrorText; }
    void remove();
    /// Reads the store again, after a change made elsewhere.
    void reload();

    enum class StoreResult {
        stored, ///< written (or kept) and read back
        writeFailed, ///< the key store refused the write
        notReadable, ///< written (or kept), but no key could be read back
    };
    /// Writes `key` to the key store (none: writes nothing and only checks the stored key), then
    /// reads the stored key back. Both run off the main thread, as the key store may wait for the
    /// user to unlock it. The held key follows what was read back; then `done` runs on the main
    /// thread, unless `context` is gone by then.
    void storeInBackground(
        std::optional<QString> key, QObject *context, std::function<void(StoreResult)> done);

signals:
    void changed();
    void saveErrorTextChanged();

private:
    /// Keeps the key read from the store; notifies when it changed.
    void setKey(std::optional<QString> key);
    void setSaveErrorText(const QString &text);

    BackgroundRunner m_runInBackground;
    std::optional<QString> m_key;
    QString m_saveErrorText;
};
