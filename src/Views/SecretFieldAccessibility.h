#pragma once

/// Has Qt's accessibility read a password field's text as the field shows it, its mask, and never
/// the secret typed into it: in what the field says of itself and in the events that report its
/// changes. Qt Quick 6.4 hands a password field's real text to every client of the desktop's
/// accessibility bus (its value, its text, and the text each change inserts or removes), so that an
/// API key could be read there while a screen reader runs. Call once, before the first window is
/// shown.
void installSecretFieldAccessibility();
