#include "App/TrayPanelTone.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace {

struct FreeDeleter {
    void operator()(void *reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name)
{
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection,
        xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.constData()), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

} // namespace

MenuBarStatusIconRenderer::PanelTone trayPanelTone()
{
    using Tone = MenuBarStatusIconRenderer::PanelTone;
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return Tone::unknown;
    // The tray manager owns the selection _NET_SYSTEM_TRAY_S<screen>; Qt drives the first screen.
    const xcb_atom_t selection = atom(connection, "_NET_SYSTEM_TRAY_S0");
    const xcb_atom_t colors = atom(connection, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colors == XCB_ATOM_NONE)
        return Tone::unknown;
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE)
        return Tone::unknown;
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(connection,
        xcb_get_property(connection, 0, owner->owner, colors, XCB_ATOM_CARDINAL, 0, 12), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12)
        return Tone::unknown;
    // The first three values are the normal foreground's red, green and blue, 0 to 65535.
    const auto *rgb = static_cast<const uint32_t *>(xcb_get_property_value(property.get()));
    const QColor foreground = QColor::fromRgba64(
        static_cast<quint16>(rgb[0]), static_cast<quint16>(rgb[1]), static_cast<quint16>(rgb[2]));
    return foreground.lightnessF() >= 0.5 ? Tone::dark : Tone::light;
}
