#pragma once

#include <QImage>

/// Every picture of the tray icon (idle, the four frames of recording and of processing, success,
/// error) on a light or a dark panel, magnified to whole pixels so that their sharpness shows:
/// a 22-pixel tray, the same at twice the pixels, and a 22 x 30 slot; each once with the panel's
/// tone unknown and once known.
QImage trayIconSheet(bool darkPanel);
