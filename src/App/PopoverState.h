#pragma once

#include "App/PopoverPage.h"
#include "Services/PasteTarget.h"

#include <QObject>

#include <optional>

/// What the popover shows and where its pastes go: the page, whether it is open, and the program
/// that was in front when it was last prepared. Main thread only; values notify only when they
/// change.
class PopoverState : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    PopoverPage page() const { return m_page; }
    void setPage(PopoverPage page);
    bool isShown() const { return m_isShown; }
    void setShown(bool shown);

    /// The paste target of runs started from the popover and of pastes from its pages.
    const std::optional<PasteTarget> &lastPasteTarget() const { return m_lastPasteTarget; }
    void setLastPasteTarget(std::optional<PasteTarget> target) { m_lastPasteTarget = std::move(target); }

signals:
    void pageChanged();
    void isShownChanged();

private:
    PopoverPage m_page = PopoverPage::main;
    bool m_isShown = false;
    std::optional<PasteTarget> m_lastPasteTarget;
};
