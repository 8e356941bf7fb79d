#include "TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

#include <execinfo.h>
#include <unistd.h>

#ifdef DICTANE_TEST_GUI_APP
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// A test that crashes on a machine where no debugger watches (CI) says where: the crashing
// thread's calls, by name (the test binaries export their symbols). Under AddressSanitizer its own
// report says more.
void reportCrash(int signal)
{
    const char *name = ::strsignal(signal);
    const char *suite = "";
    const char *test = "";
    if (const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        suite = info->test_suite_name();
        test = info->name();
    }
    const auto say = [](const char *text) {
        [[maybe_unused]] auto written = ::write(STDERR_FILENO, text, std::strlen(text));
    };
    say("\n*** ");
    say(name ? name : "signal");
    say(" in ");
    say(suite);
    say(".");
    say(test);
    say(":\n");
    void *calls[64];
    ::backtrace_symbols_fd(calls, ::backtrace(calls, 64), STDERR_FILENO);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void reportCrashes()
{
#if !defined(__SANITIZE_ADDRESS__)
    for (int signal : { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT })
        std::signal(signal, reportCrash);
#endif
}

} // namespace

// Models, services and workflows need an event loop for queued deliveries; tests of windows and
// the clipboard get a GUI application.
int main(int argc, char **argv)
{
    reportCrashes();
    enterOwnMountNamespaceWhenAsked(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The build lists the tests without a display, where a GUI application cannot start.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
