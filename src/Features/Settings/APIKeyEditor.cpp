#include "Features/Settings/APIKeyEditor.h"

#include "Platform/Clipboard.h"
#include "Services/TextUtilities.h"

#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace std::chrono_literals;

namespace {

constexpr auto savedConfirmation = 2000ms;

bool hasControlCharacter(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

} // namespace

APIKeyEditor::APIKeyEditor(QObject *parent)
    : QObject(parent)
{
}

bool APIKeyEditor::isPlausibleKey(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("\\Ask-[A-Za-z0-9_-]{20,}\\z"));
    return pattern.match(text).hasMatch();
}

APIKeyEditor::Paste APIKeyEditor::pasteFrom(const std::optional<QString> &clipboardText)
{
    if (!clipboardText)
        return { std::nullopt, QStringLiteral("Zwischenablage enthält keinen Text.") };
    static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{0B}\\x{0C}\\x{85}\\x{2028}\\x{2029}]"));
    const QString firstLine = trimmedWhitespaceAndNewlines(clipboardText->section(lineBreak, 0, 0));
    if (!isPlausibleKey(firstLine))
        return { std::nullopt, QStringLiteral("Zwischenablage enthält keinen plausiblen OpenAI API Key.") };
    return { firstLine, QString() };
}

void APIKeyEditor::setAppState(AppState *appState)
{
    if (m_appState == appState)
        return;
    if (m_appState)
        disconnect(m_appState, nullptr, this, nullptr);
    m_appState = appState;
    if (m_appState)
        connect(m_appState, &AppState::apiKeyChanged, this, &APIKeyEditor::displayModeChanged);
    emit appStateChanged();
    emit displayModeChanged();
}

void APIKeyEditor::setKey(const QString &key)
{
    if (m_key == key)
        return;
    m_key = key;
    emit keyChanged();
}

bool APIKeyEditor::displayMode() const
{
    return m_appState && m_appState->hasAPIKey() && !m_editing;
}

void APIKeyEditor::setEditing(bool editing)
{
    if (m_editing == editing)
        return;
    m_editing = editing;
    emit displayModeChanged();
}

void APIKeyEditor::setSaving(bool saving)
{
    if (m_saving == saving)
        return;
    m_saving = saving;
    emit savingChanged();
}

void APIKeyEditor::setSaved(bool saved)
{
    if (m_saved == saved)
        return;
    m_saved = saved;
    emit savedChanged();
}

void APIKeyEditor::setErrorText(const QString &text)
{
    if (m_errorText == text)
        return;
    m_errorText = text;
    emit errorTextChanged();
}

bool APIKeyEditor::appear()
{
    setKey(QString());
    if (m_appState && m_appState->hasAPIKey())
        return false;
    setEditing(true);
    return true;
}

void APIKeyEditor::edit()
{
    setEditing(true);
}

void APIKeyEditor::pasteFromClipboard()
{
    if (!m_appState)
        return;
    Clipboard &clipboard = m_appState->clipboard();
    const Paste paste = pasteFrom(clipboard.readText());
    if (!paste.key) {
        setErrorText(paste.error);
        return;
    }
    setKey(*paste.key);
    clipboard.clear();
    setErrorText(QString());
}

void APIKeyEditor::save()
{
    if (!m_appState || m_saving)
        return;
    setErrorText(QString());
    const QString key = trimmedWhitespaceAndNewlines(m_key);
    const bool write = m_editing || !m_appState->hasAPIKey();
    if (write && key.isEmpty()) {
        setErrorText(QStringLiteral("Bitte trage deinen OpenAI API Key ein."));
        return;
    }
    // The key store would keep such a key, but every reader refuses it: it would be lost.
    if (write && hasControlCharacter(key)) {
        setErrorText(QStringLiteral(
            "Der Key enthält ein Steuerzeichen (etwa einen Zeilenumbruch) und wurde nicht gespeichert."));
        return;
    }
    setSaving(true);
    QPointer<APIKeyEditor> self(this);
    m_appState->storeAPIKeyInBackground(write ? std::optional(key) : std::nullopt, this,
        [self, write](AppState::APIKeyStoreResult result) {
            if (self)
                self->finishSave(result, write);
        });
}

void APIKeyEditor::finishSave(AppState::APIKeyStoreResult result, bool wrote)
{
    setSaving(false);
    switch (result) {
    case AppState::APIKeyStoreResult::writeFailed:
        setErrorText(QStringLiteral("OpenAI API Key konnte nicht gespeichert werden."));
        return;
    case AppState::APIKeyStoreResult::notReadable:
        // The typed key stays in the field, so that the user can try again without typing it anew.
        setErrorText(QStringLiteral(
            "OpenAI API Key wurde nicht persistent gespeichert. Bitte App neu starten und erneut versuchen."));
        return;
    case AppState::APIKeyStoreResult::stored:
        break;
    }
    if (wrote) {
        setKey(QString());
        setEditing(false);
    }
    setSaved(true);
    QTimer::singleShot(savedConfirmation, this, [this] { setSaved(false); });
}
