#pragma once

#include "App/MenuBarStatusIconRenderer.h"

/// How light the panel of the display's tray is, as far as the tray tells: a tray that names the
/// colour its icons should take (_NET_SYSTEM_TRAY_COLORS) wants light icons on a dark panel and
/// dark ones on a light panel. Unknown without such a tray, off X11, or with no tray at all.
MenuBarStatusIconRenderer::PanelTone trayPanelTone();
