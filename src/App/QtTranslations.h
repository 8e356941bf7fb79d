#pragma once

class QCoreApplication;

/// Loads Qt's own German texts into `app`, so that what Qt itself shows (the file dialog, the
/// text fields' context menus) speaks German like the rest of the program, whatever the
/// session's language. False when they are not installed (Debian: qt6-translations-l10n).
bool installQtGermanTranslations(QCoreApplication &app);
