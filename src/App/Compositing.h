#pragma once

/// Whether a compositing manager runs on the display, so that windows can be translucent and
/// fade. False off X11 or when the server does not answer.
bool compositingManagerRunning();
