#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>

/// The two meters of the program; a namespace of its own, so that QML knows the values by name.
namespace WaveformStyle {
Q_NAMESPACE
QML_ELEMENT
enum class Style {
    /// 40 bars of the popover's recording block, drawn in one colour.
    popover,
    /// 48 bars of the recording overlay, in a gradient from teal to blue.
    overlay,
};
Q_ENUM_NS(Style)
} // namespace WaveformStyle

/// The bars of a live level meter that scrolls from right to left: on every tick the oldest
/// level goes at the left and a new one, made from the microphone level, a little random jitter
/// and a slow sine wobble, comes in at the right. One row per bar, so the bars keep their places
/// and only their heights change. The popover's meter and the overlay's meter differ only in
/// their constants (`style`). The tick timer runs only while `running` is true. Main thread only.
class WaveformModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(WaveformStyle::Style style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(float audioLevel READ audioLevel WRITE setAudioLevel NOTIFY audioLevelChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(int barCount READ barCount NOTIFY styleChanged)
    Q_PROPERTY(qreal barWidth READ barWidth NOTIFY styleChanged)
    Q_PROPERTY(qreal barSpacing READ barSpacing NOTIFY styleChanged)
    Q_PROPERTY(qreal rowHeight READ rowHeight NOTIFY styleChanged)

public:
    using Style = WaveformStyle::Style;

    enum Role { levelRole = Qt::UserRole + 1, heightRole, opacityRole, colorRole };

    /// The constants of one style.
    struct Shape {
        int barCount;
        double restingLevel;
        /// The jitter is drawn uniformly from -jitter to +jitter.
        double jitter;
        /// Radians added to the wobble's angle per tick.
        double phaseStep;
        double wobble;
        /// Points of a bar at level 1; a bar is never lower than minimumBarHeight.
        double rowHeight;
        double minimumBarHeight;
        double barWidth;
        double barSpacing;
        /// A bar's opacity is baseOpacity at level 0, rising linearly to 1 at level 1.
        double baseOpacity;
    };
    static const Shape &shape(Style style);

    /// The overlay's bar colours: the first bar is teal, the last blue, linear in between.
    static QColor overlayTeal();
    static QColor overlayBlue();

    static constexpr int tickIntervalMs = 33;

    /// A uniform draw from the closed range [low, high].
    using RandomSource = std::function<double(double low, double high)>;

    explicit WaveformModel(QObject *parent = nullptr);

    Style style() const { return m_style; }
    /// Sets the constants and returns to the resting row.
    void setStyle(Style style);
    float audioLevel() const { return m_audioLevel; }
    void setAudioLevel(float level);
    bool running() const { return m_timer.isActive(); }
    /// Starts the tick timer (one at most) or stops it; the levels stay as they are.
    void setRunning(bool running);

    int barCount() const { return shape().barCount; }
    qreal barWidth() const { return shape().barWidth; }
    qreal barSpacing() const { return shape().barSpacing; }
    qreal rowHeight() const { return shape().rowHeight; }

    const QList<double> &levels() const { return m_levels; }
    double phase() const { return m_phase; }

    /// One step: drop the oldest level, append a new one from the current audio level.
    void tick();
    /// Back to the resting row and the wobble's start.
    Q_INVOKABLE void reset();

    /// For tests: the draws of the jitter.
    void setRandomSource(RandomSource source);

    /// What a bar at `level` looks like in this style.
    double barHeight(double level) const;
    double barOpacity(double level) const;
    /// The colour of bar `index` in the overlay's gradient.
    static QColor gradientColor(int index, int barCount);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void styleChanged();
    void audioLevelChanged();
    void runningChanged();
    void levelsChanged();

private:
    const Shape &shape() const { return shape(m_style); }
    void emitAllChanged();

    Style m_style = Style::popover;
    QList<double> m_levels;
    float m_audioLevel = 0;
    double m_phase = 0;
    QTimer m_timer;
    RandomSource m_random;
};
