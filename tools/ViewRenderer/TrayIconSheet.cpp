/*
 * Draws a contact sheet of the tray icon: one list of status and frame pairs gives the rows, one
 * table of slot, scale and tone gives the columns, and each crossing is rendered afresh and
 * centred in a square cell. A new row or column needs only a new entry, since the sheet's size is
 * computed from both.
 */
#include "TrayIconSheet.h"

#include "App/MenuBarStatusIconRenderer.h"

#include <QPainter>

#include <vector>

namespace {

struct Picture {
    MenuBarStatus status;
    int frame;
};

std::vector<Picture> pictures()
{
    std::vector<Picture> all { { MenuBarStatus::idle(), 0 } };
    for (int frame = 0; frame < 4; ++frame)
        all.push_back({ MenuBarStatus::recording(WorkflowType::transcription), frame });
    for (int frame = 0; frame < 4; ++frame)
        all.push_back({ MenuBarStatus::processing(WorkflowType::textImprover), frame });
    all.push_back({ MenuBarStatus::success(WorkflowType::summarize), 0 });
    all.push_back({ MenuBarStatus::error(std::nullopt), 0 });
    return all;
}

} // namespace

QImage trayIconSheet(bool darkPanel)
{
    using Tone = MenuBarStatusIconRenderer::PanelTone;
    const QColor panel = darkPanel ? QColor(0x24, 0x24, 0x26) : QColor(0xee, 0xee, 0xf0);
    // Follows the colour filled behind the icons, so the known-tone columns are judged on the
    // panel they are meant for.
    const Tone known = darkPanel ? Tone::dark : Tone::light;
    struct Column {
        QSize slot;
        qreal scale;
        Tone tone;
    };
    const Column columns[] = {
        { { 22, 22 }, 1.0, Tone::unknown },
        { { 22, 22 }, 2.0, Tone::unknown },
        { { 22, 30 }, 1.0, Tone::unknown },
        { { 22, 22 }, 1.0, known },
        { { 22, 22 }, 2.0, known },
    };
    // Dividing by the column's scale keeps both densities equally large: a 22-pixel icon grows 4
    // times and a 44-pixel one twice, both to 88.
    const int zoom = 4;
    // Fits the tallest slot, 30 * 4 = 120, plus 8 pixels on each side; a taller slot needs a
    // larger cell.
    const int cell = 30 * zoom + 16;
    const std::vector<Picture> rows = pictures();
    QImage sheet(int(std::size(columns)) * cell, int(rows.size()) * cell, QImage::Format_ARGB32);
    sheet.fill(panel);
    QPainter painter(&sheet);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t column = 0; column < std::size(columns); ++column) {
            const Column &c = columns[column];
            const QImage icon = MenuBarStatusIconRenderer::makeImage(
                rows[row].status, rows[row].frame, c.slot, c.scale, c.tone);
            // Whole pixels, magnified without smoothing: the tray shows each pixel as it is.
            QImage shown
                = icon.scaled(icon.size() * (zoom / c.scale), Qt::IgnoreAspectRatio, Qt::FastTransformation);
            // A ratio inherited from the icon would shrink the drawing, while width() and height()
            // below still count raw pixels, putting it off centre.
            shown.setDevicePixelRatio(1.0);
            painter.drawImage(QPoint(int(column) * cell + (cell - shown.width()) / 2,
                                  int(row) * cell + (cell - shown.height()) / 2),
                shown);
        }
    }
    return sheet;
}
