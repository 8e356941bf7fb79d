/*
 * Keeps a fixed number of levels, oldest first, and serves each as a list row whose height,
 * opacity and colour are worked out on request from the current style's constants. A tick shifts
 * the levels by one and reports the rows as changed, without removing or inserting any. Setting
 * the audio level only stores it; the bars take it up on the next tick. A change of style can
 * alter the number of rows and therefore goes through a model reset.
 */
#include "Views/WaveformModel.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace {

const WaveformModel::Shape popoverShape {
    .barCount = 40,
    .restingLevel = 0.03,
    .jitter = 0.06,
    .phaseStep = 0.15,
    .wobble = 0.03,
    .rowHeight = 40,
    .minimumBarHeight = 2,
    .barWidth = 2.5,
    .barSpacing = 2,
    .baseOpacity = 0.25,
};

const WaveformModel::Shape overlayShape {
    .barCount = 48,
    .restingLevel = 0.05,
    .jitter = 0.08,
    .phaseStep = 0.18,
    .wobble = 0.04,
    .rowHeight = 72,
    .minimumBarHeight = 4,
    .barWidth = 4.5,
    .barSpacing = 3.5,
    .baseOpacity = 0.35,
};

double systemRandom(double low, double high)
{
    // generateDouble() is half-open; the end of the range is as good as unreachable either way.
    return low + QRandomGenerator::global()->generateDouble() * (high - low);
}

} // namespace

const WaveformModel::Shape &WaveformModel::shape(Style style)
{
    return style == Style::overlay ? overlayShape : popoverShape;
}

QColor WaveformModel::overlayTeal()
{
    return QColor::fromRgbF(0.086f, 0.718f, 0.682f);
}

QColor WaveformModel::overlayBlue()
{
    return QColor::fromRgbF(0.298f, 0.553f, 0.965f);
}

// The level list is sized through shape(), which reads m_style, so m_style must stay declared
// before m_levels in the class.
WaveformModel::WaveformModel(QObject *parent)
    : QAbstractListModel(parent)
    , m_levels(shape().barCount, shape().restingLevel)
    , m_random(systemRandom)
{
    m_timer.setInterval(tickIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &WaveformModel::tick);
}

void WaveformModel::setStyle(Style style)
{
    if (m_style == style)
        return;
    // The bar count differs between the styles (40 and 48), so the new list has to be put in place
    // between the begin and end of the reset.
    beginResetModel();
    m_style = style;
    m_levels = QList<double>(shape().barCount, shape().restingLevel);
    m_phase = 0;
    endResetModel();
    emit styleChanged();
    emit levelsChanged();
}

void WaveformModel::setAudioLevel(float level)
{
    if (m_audioLevel == level)
        return;
    m_audioLevel = level;
    emit audioLevelChanged();
}

void WaveformModel::setRunning(bool running)
{
    // The timer's own state is the running flag. Without this check, starting it again would
    // restart the current interval.
    if (running == m_timer.isActive())
        return;
    if (running)
        m_timer.start();
    else
        m_timer.stop();
    emit runningChanged();
}

void WaveformModel::tick()
{
    const Shape &s = shape();
    m_phase += s.phaseStep;
    const double level = m_audioLevel;
    m_levels.removeFirst();
    // In the popover style, an audio level of 0.5, a draw of 0.02 and a phase of 0.15 give 0.5 +
    // 0.02 + sin(0.15) * 0.03, about 0.524.
    double value = level + m_random(-s.jitter, s.jitter) + std::sin(m_phase) * s.wobble;
    // Capped at 1 first, then raised to the resting level, so silence with a negative jitter still
    // shows a resting bar.
    value = std::max(std::min(value, 1.0), s.restingLevel);
    m_levels.append(value);
    emitAllChanged();
}

// The timer and the stored audio level are left alone, so a running meter moves on from the
// resting row.
void WaveformModel::reset()
{
    m_levels.fill(shape().restingLevel);
    m_phase = 0;
    emitAllChanged();
}

void WaveformModel::setRandomSource(RandomSource source)
{
    // Calling an empty std::function throws, so an empty source brings back the default one.
    m_random = source ? std::move(source) : RandomSource(systemRandom);
}

double WaveformModel::barHeight(double level) const
{
    // The minimum applies even at rest: the popover's 0.03 * 40 is 1.2, which becomes 2.
    return std::max(level * shape().rowHeight, shape().minimumBarHeight);
}

double WaveformModel::barOpacity(double level) const
{
    const double base = shape().baseOpacity;
    return base + (1.0 - base) * level;
}

QColor WaveformModel::gradientColor(int index, int barCount)
{
    // A single bar takes the first colour, which also avoids dividing by zero. With 48 bars, index
    // 47 gives exactly 1.
    const double t = barCount > 1 ? double(index) / (barCount - 1) : 0.0;
    const QColor from = overlayTeal();
    const QColor to = overlayBlue();
    auto mix = [t](double a, double b) { return float(a + (b - a) * t); };
    return QColor::fromRgbF(mix(from.redF(), to.redF()), mix(from.greenF(), to.greenF()),
        mix(from.blueF(), to.blueF()));
}

int WaveformModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_levels.size());
}

QVariant WaveformModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_levels.size())
        return {};
    const double level = m_levels.at(index.row());
    switch (role) {
    case levelRole:
        return level;
    case heightRole:
        return barHeight(level);
    case opacityRole:
        return barOpacity(level);
    case colorRole:
        return gradientColor(index.row(), int(m_levels.size()));
    default:
        return {};
    }
}

QHash<int, QByteArray> WaveformModel::roleNames() const
{
    return {
        { levelRole, "level" },
        { heightRole, "barHeight" },
        { opacityRole, "barOpacity" },
        { colorRole, "barColor" },
    };
}

void WaveformModel::emitAllChanged()
{
    // The colour role is left out because it depends only on a bar's place and the bar count,
    // which no tick changes.
    emit dataChanged(index(0), index(int(m_levels.size()) - 1), { levelRole, heightRole, opacityRole });
    emit levelsChanged();
}
