/*
 * Both setters store the value before signalling, so that slots reading it back see the new one.
 */
#include "App/PopoverState.h"

void PopoverState::setPage(PopoverPage page)
{
    if (m_page == page)
        return;
    m_page = page;
    emit pageChanged();
}

void PopoverState::setShown(bool shown)
{
    if (m_isShown == shown)
        return;
    m_isShown = shown;
    emit isShownChanged();
}
