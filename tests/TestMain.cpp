#include "TestSupport.h"

#include <gtest/gtest.h>

#ifdef DICTANE_TEST_GUI_APP
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

// Models, services and workflows need an event loop for queued deliveries; tests of windows and
// the clipboard get a GUI application.
int main(int argc, char **argv)
{
    enterOwnMountNamespaceWhenAsked(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The build lists the tests without a display, where a GUI application cannot start.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
