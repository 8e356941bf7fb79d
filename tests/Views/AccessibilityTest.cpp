#include "PageFixtures.h"
#include "ViewFixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

/// What a screen reader hears of a control: its role, name, description and state.
struct Announced {
    QString path;
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QString description;
    QAccessible::State state;
    bool enabled = true;
    QVariant checked;
    QVariant available;
};

/// Every control of the window that the keyboard reaches, as Qt's accessibility interface gives
/// it to a screen reader.
std::vector<Announced> announcedControls(QQuickWindow &window)
{
    std::vector<Announced> controls;
    for (QQuickItem *item : ViewFixture::shownItems(window.contentItem())) {
        if (!item->activeFocusOnTab() || ViewFixture::effectiveOpacity(item) == 0)
            continue;
        Announced control { .path = ViewFixture::itemPath(item) + QStringLiteral(" (") + QString::fromLatin1(item->metaObject()->className()) + QLatin1Char(')'),
            .enabled = item->isEnabled(),
            .checked = item->property("checkable").toBool() ? item->property("checked") : QVariant(),
            .available = item->property("unavailableReason").isValid() ? item->property("available") : QVariant() };
        if (QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(item)) {
            control.role = interface->role();
            control.name = interface->text(QAccessible::Name);
            control.description = interface->text(QAccessible::Description);
            control.state = interface->state();
        }
        controls.push_back(control);
    }
    return controls;
}

} // namespace

TEST(Accessibility, EveryControlIsAnnouncedWithItsRoleNameAndState)
{
    // As when a screen reader runs (where the platform has a bridge to turn on).
    QAccessible::setActive(true);
    const QStringList pages = { QStringLiteral("main"), QStringLiteral("settings"), QStringLiteral("access"),
        QStringLiteral("history"), QStringLiteral("file-import"), QStringLiteral("workflow") };
    for (const PageFixture &fixture : pageFixtures()) {
        if (!std::any_of(pages.begin(), pages.end(), [&](const QString &p) { return fixture.name.startsWith(p); }))
            continue;
        SCOPED_TRACE(qPrintable(fixture.name));
        QStringList messages;
        int controls = 0;
        renderPage(fixture, false, messages, [&](QQuickWindow &window, const QImage &) {
            for (const Announced &control : announcedControls(window)) {
                ++controls;
                SCOPED_TRACE(qPrintable(control.path));
                EXPECT_NE(control.role, QAccessible::NoRole);
                EXPECT_NE(control.role, QAccessible::Client);
                EXPECT_FALSE(control.name.trimmed().isEmpty()) << "a control without a name: " << qPrintable(control.description);
                // Qt Quick 6.4 leaves the disabled state out: the description says it.
                if (!control.enabled) {
                    EXPECT_TRUE(control.state.disabled || control.description.startsWith(QStringLiteral("Nicht verfügbar")))
                        << qPrintable(control.description);
                }
                if (control.checked.isValid()) {
                    EXPECT_TRUE(control.state.checkable);
                    EXPECT_EQ(bool(control.state.checked), control.checked.toBool());
                }
                // A row that cannot start says why.
                if (control.available.isValid() && !control.available.toBool()) {
                    EXPECT_FALSE(control.description.isEmpty()) << "an unavailable row without its reason";
                }
            }
        });
        EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
        EXPECT_GT(controls, 0);
    }
    QAccessible::setActive(false);
}

