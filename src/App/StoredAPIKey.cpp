#include "App/StoredAPIKey.h"

#include "Core/Task.h"
#include "Services/KeychainService.h"
#include "Services/TranscriptionQualityService.h"

#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// What a pasted key carries along: blanks, tabs and the line break, in either form.
QString trimmedKeyEnds(const QString &key)
{
    auto pastedAlong = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n');
    };
    qsizetype begin = 0;
    qsizetype end = key.size();
    while (begin < end && pastedAlong(key.at(begin)))
        ++begin;
    while (end > begin && pastedAlong(key.at(end - 1)))
        --end;
    return key.mid(begin, end - begin);
}

} // namespace

StoredAPIKey::StoredAPIKey(BackgroundRunner runInBackground, QObject *parent)
    : QObject(parent)
    , m_runInBackground(std::move(runInBackground))
    , m_key(KeychainService::load(KeychainKey::openAIAPIKey))
{ }

QString StoredAPIKey::maskedForDisplay() const
{
    if (!m_key || m_key->isEmpty())
        return {};
    const QString bullets(8, QChar(0x2022));
    if (TranscriptionQualityService::characterCount(*m_key) < 9)
        return bullets;
    // The first four user-perceived characters, never cut inside one.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, *m_key);
    for (int i = 0; i < 4; ++i)
        finder.toNextBoundary();
    return m_key->left(finder.position()) + QLatin1Char(' ') + bullets;
}

bool StoredAPIKey::save(const QString &value)
{
    // A key pasted with a line break around it is the key; one with a control character inside
    // would be refused by every reader of the store, so it is not stored at all.
    const QString key = trimmedKeyEnds(value);
    std::optional<QString> error;
    if (key.isEmpty()) {
        error = QStringLiteral("Bitte trage deinen OpenAI API Key ein.");
    } else if (std::any_of(
                   key.begin(), key.end(), [](QChar c) { return c.category() == QChar::Other_Control; })) {
        error = QStringLiteral("Der OpenAI API Key enthält ein Steuerzeichen (etwa einen Zeilenumbruch) und "
                               "wurde nicht gespeichert.");
    } else {
        try {
            KeychainService::save(KeychainKey::openAIAPIKey, key);
        } catch (const std::exception &) {
            error = QStringLiteral("OpenAI API Key konnte nicht gespeichert werden.");
        }
        reload();
        if (!error && m_key != key)
            error = QStringLiteral(
                "OpenAI API Key wurde nicht persistent gespeichert. Bitte App neu starten und "
                "erneut versuchen.");
    }
    setSaveErrorText(error.value_or(QString()));
    return !error;
}

void StoredAPIKey::remove()
{
    KeychainService::remove(KeychainKey::openAIAPIKey);
    reload();
}

void StoredAPIKey::reload()
{
    setKey(KeychainService::load(KeychainKey::openAIAPIKey));
}

void StoredAPIKey::storeInBackground(
    std::optional<QString> key, QObject *context, std::function<void(StoreResult)> done)
{
    QPointer<StoredAPIKey> self(this);
    QPointer<QObject> receiver(context);
    m_runInBackground([self, receiver, key = std::move(key), done = std::move(done)] {
        if (key) {
            try {
                KeychainService::save(KeychainKey::openAIAPIKey, *key);
            } catch (const std::exception &) {
                deliverTo(self, [receiver, done](StoredAPIKey *) {
                    if (receiver)
                        done(StoreResult::writeFailed);
                });
                return;
            }
        }
        std::optional<QString> stored = KeychainService::load(KeychainKey::openAIAPIKey);
        deliverTo(self, [receiver, done, stored](StoredAPIKey *held) {
            held->setKey(stored);
            if (receiver)
                done(stored ? StoreResult::stored : StoreResult::notReadable);
        });
    });
}

void StoredAPIKey::setKey(std::optional<QString> key)
{
    if (key == m_key)
        return;
    m_key = std::move(key);
    emit changed();
}

void StoredAPIKey::setSaveErrorText(const QString &text)
{
    if (m_saveErrorText == text)
        return;
    m_saveErrorText = text;
    emit saveErrorTextChanged();
}
