#pragma once

#include <QObject>

namespace Popover {
Q_NAMESPACE

/// The pages of the popover, in their order.
enum class Page { main, onboarding, settings, workflow, history, fileImport };
Q_ENUM_NS(Page)

} // namespace Popover

using PopoverPage = Popover::Page;
