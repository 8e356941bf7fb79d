#include "App/AppState/AppStateFixture.h"

#include "App/PopoverWindow.h"
#include "App/QmlViews.h"
#include "Features/Import/AudioFileChooser.h"
#include "Platform/X11/Xdotool.h"
#include "Views/WindowFocusHold.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QRasterWindow>

namespace {

void clickAt(const QPoint &point)
{
    xdotool({ QStringLiteral("mousemove"), QString::number(point.x()), QString::number(point.y()),
        QStringLiteral("click"), QStringLiteral("1") });
}

/// Another program's window that takes the focus when clicked.
class OtherWindow : public QRasterWindow { };

} // namespace

/// The popover on the real application state, shown with the focus, beside another window.
class PopoverFocusHoldTest : public AppStateTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("DISPLAY")) << "needs the test session's display";
        prepareQmlEngine(engine);
        popover = std::make_unique<PopoverWindow>(engine, &open());
        other.setGeometry(QRect(50, 300, 300, 200));
        other.show();
        popover->show(QRect(600, 0, 24, 24));
        ASSERT_TRUE(waitUntil([&] { return popover->window()->isActive(); }));
    }
    void TearDown() override
    {
        popover.reset();
        // The test's windows go before the next test takes the focus.
        other.close();
    }

    QQmlEngine engine;
    std::unique_ptr<PopoverWindow> popover;
    OtherWindow other;
};

TEST_F(PopoverFocusHoldTest, StaysOpenWhileTheFileDialogIsShownAndTakesTheFocusBack)
{
    AudioFileChooser chooser;
    chooser.setParentItem(popover->window()->contentItem());
    chooser.setAppState(&state());

    chooser.pickFile();
    ASSERT_TRUE(chooser.isDialogOpen());
    QFileDialog *dialog = chooser.dialog();
    // The dialog has the focus, in front of the popover, which stays.
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible() && QGuiApplication::focusWindow() == dialog->windowHandle(); }));
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(dialog->windowHandle()->transientParent(), popover->window());

    // A second click on "Datei wählen …" does not open a second dialog.
    chooser.pickFile();
    EXPECT_EQ(chooser.dialog(), dialog);

    // Cancelled: nothing imported, and the popover has the focus again, also when the window
    // manager first hands it to the other window.
    dialog->reject();
    EXPECT_FALSE(chooser.isDialogOpen());
    EXPECT_FALSE(FocusHold::isHeld(popover->window()));
    ASSERT_TRUE(waitUntil([&] { return QGuiApplication::focusWindow() == popover->window(); }));
    EXPECT_TRUE(popover->isShown());
    EXPECT_EQ(state().fileImportController()->phase(), FileImportPhase::idle());
}

TEST_F(PopoverFocusHoldTest, AChosenFileIsImported)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Leer.wav"));
    QFile(path).open(QIODevice::WriteOnly);

    AudioFileChooser chooser;
    chooser.setParentItem(popover->window()->contentItem());
    chooser.setAppState(&state());
    chooser.pickFile();
    QFileDialog *dialog = chooser.dialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    dialog->selectFile(path);
    QMetaObject::invokeMethod(dialog, "accept");

    // The empty file reaches the controller, which refuses it by name.
    EXPECT_EQ(state().fileImportController()->selectedFileName(), QStringLiteral("Leer.wav"));
    EXPECT_EQ(state().fileImportController()->phase(),
        FileImportPhase::error(QStringLiteral("Datei konnte nicht gelesen werden.")));
    EXPECT_TRUE(waitUntil([&] { return popover->window()->isActive(); }));
}

TEST_F(PopoverFocusHoldTest, StaysOpenWhileADragHoversTheDropZone)
{
    WindowFocusHold hold(popover->window()->contentItem());
    hold.setActive(true);

    // The file manager the drag comes from takes the focus; the popover stays.
    clickAt(other.geometry().center());
    ASSERT_TRUE(waitUntil([&] { return other.isActive(); }));
    EXPECT_TRUE(popover->isShown());

    // The drop (or the drag leaving) ends the hold, and the popover is in front again.
    hold.setActive(false);
    ASSERT_TRUE(waitUntil([&] { return popover->window()->isActive(); }));
    EXPECT_TRUE(popover->isShown());
}
