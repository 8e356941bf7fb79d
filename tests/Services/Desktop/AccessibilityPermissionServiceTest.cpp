/*
 * Checks when the service tells the user that keys cannot be sent. The fake injector's available
 * flag decides the answer, and every permissionMessage signal lands in a list that the tests
 * compare or count.
 */
#include "Services/AccessibilityPermissionService.h"
#include "Fakes/FakeKeyInjector.h"

#include <gtest/gtest.h>

namespace {

// keys stands before service, which is built from it, because members are initialised in the order
// of their declaration.
struct Fixture {
    FakeKeyInjector keys;
    AccessibilityPermissionService service { keys };
    QStringList messages;

    Fixture()
    {
        QObject::connect(&service, &AccessibilityPermissionService::permissionMessage,
            [this](const QString &title, const QString &message) {
                EXPECT_FALSE(title.isEmpty());
                messages.push_back(message);
            });
    }
};

TEST(AccessibilityPermissionServiceTest, ATrustedSessionNeverShowsTheMessage)
{
    Fixture f;
    EXPECT_TRUE(f.service.isTrusted(true));
    EXPECT_TRUE(f.service.requestPermission());
    // The flag records that a prompting check took place, not that a message appeared: it is set
    // here although the list stays empty.
    EXPECT_TRUE(f.service.hasPromptedThisSession());
    EXPECT_TRUE(f.messages.isEmpty());
}

TEST(AccessibilityPermissionServiceTest, AutomaticChecksShowTheMessageOncePerRun)
{
    Fixture f;
    f.keys.available = false;
    EXPECT_FALSE(f.service.isTrusted(false));
    EXPECT_FALSE(f.service.hasPromptedThisSession()) << "a check without prompt counts as a prompt";
    EXPECT_FALSE(f.service.isTrusted(true));
    EXPECT_FALSE(f.service.isTrusted(true));
    EXPECT_EQ(f.messages, QStringList { f.keys.reason });
}

TEST(AccessibilityPermissionServiceTest, ExplicitRequestsShowTheMessageEveryTime)
{
    Fixture f;
    f.keys.available = false;
    EXPECT_FALSE(f.service.isTrusted(true));
    EXPECT_FALSE(f.service.requestPermission());
    EXPECT_FALSE(f.service.requestPermission());
    // One message from the automatic check and two from the requests make 3.
    EXPECT_EQ(f.messages.size(), 3);
    EXPECT_FALSE(f.service.isTrusted(true)) << "a request resets the once-per-run rule";
    EXPECT_EQ(f.messages.size(), 3);

    f.keys.available = true;
    EXPECT_TRUE(f.service.isTrusted());
}

} // namespace
