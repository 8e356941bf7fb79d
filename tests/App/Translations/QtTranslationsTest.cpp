/*
 * Checks that installQtGermanTranslations() makes Qt's own file dialog texts come out in German.
 */
#include "App/QtTranslations.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(QtTranslations, QtsOwnDialogsSpeakGerman)
{
    // The English source text must come back first, or the German below could stem from a
    // translator installed earlier.
    ASSERT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Look in:"));
    ASSERT_TRUE(installQtGermanTranslations(*QCoreApplication::instance()))
        << "Debian's qt6-translations-l10n is missing";
    // What the import's file dialog shows where no desktop portal runs.
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("Suchen in:"));
    EXPECT_EQ(QCoreApplication::translate("QFileDialog", "File &name:"), QStringLiteral("Datei&name:"));
}
