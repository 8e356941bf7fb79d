#include "App/QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

bool installQtGermanTranslations(QCoreApplication &app)
{
    auto *translator = new QTranslator(&app);
    // "qt_de" gathers the catalogues of Qt's modules (qtbase_de, qtdeclarative_de, ...).
    if (!translator->load(QStringLiteral("qt_de"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
