/*
 * Measures how far a text's colour stands out from its background and searches for the least
 * change that makes it readable. Colours are compared by relative luminance, with a translucent
 * foreground first blended onto its background. Both searches walk up in hundredths and stop at
 * the first step that passes, so they share the same ratio and step size.
 */
#include "Views/ColorContrast.h"

#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB encoding, as luminance adds up only in linear light: 0.5 becomes about 0.214.
double channel(double value)
{
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &colour)
{
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

// Mixes the encoded values, not the linear ones; the result is opaque whatever alpha the two
// colours have.
QColor mixed(const QColor &from, const QColor &to, double amount)
{
    const auto mix = [amount](double a, double b) { return a + (b - a) * amount; };
    return QColor::fromRgbF(float(mix(from.redF(), to.redF())), float(mix(from.greenF(), to.greenF())),
        float(mix(from.blueF(), to.blueF())));
}

// Small enough steps that the result lies within a hundredth of the least that passes.
constexpr int steps = 100;

} // namespace

QColor ColorContrast::over(const QColor &top, const QColor &bottom)
{
    const double a = top.alphaF();
    const double b = bottom.alphaF() * (1 - a);
    const double alpha = a + b;
    // Two fully transparent colours would otherwise divide by zero below.
    if (alpha <= 0)
        return QColor::fromRgbF(0, 0, 0, 0);
    const auto blend = [&](double upper, double lower) { return float((upper * a + lower * b) / alpha); };
    return QColor::fromRgbF(blend(top.redF(), bottom.redF()), blend(top.greenF(), bottom.greenF()),
        blend(top.blueF(), bottom.blueF()), float(alpha));
}

double ColorContrast::ratio(const QColor &foreground, const QColor &background)
{
    const double front = luminance(over(foreground, background));
    const double back = luminance(background);
    // The lighter one goes on top, so the ratio is never below 1; black on white gives 1.05 / 0.05
    // = 21.
    return (std::max(front, back) + 0.05) / (std::min(front, back) + 0.05);
}

double ColorContrast::opacityFor(
    const QColor &text, const QColor &background, double preferred, double minimum)
{
    // The tiny subtraction keeps rounding from skipping a step: 0.55 * 100 comes out just above 55
    // and would be rounded up to 56.
    const int first = int(std::ceil(std::clamp(preferred, 0.0, 1.0) * steps - 1e-9));
    for (int step = first; step <= steps; ++step) {
        QColor at = text;
        at.setAlphaF(float(double(step) / steps));
        if (ratio(at, background) >= minimum)
            return double(step) / steps;
    }
    return 1.0;
}

QColor ColorContrast::readable(
    const QColor &colour, const QColor &towards, const QColor &background, double minimum)
{
    for (int step = 0; step <= steps; ++step) {
        const QColor candidate = mixed(colour, towards, double(step) / steps);
        if (ratio(candidate, background) >= minimum)
            return candidate;
    }
    return towards;
}
