#include "Views/Symbols.h"

#include "Core/Logging.h"

#include <QFontDatabase>
#include <QHash>

namespace {

struct Entry {
    const char *name;
    char32_t codePoint;
};

// The symbol names of the pages and the Material Icons glyph that stands in for each.
constexpr Entry table[] = {
    { "arrow.down.app", 0xe884 }, // get_app
    { "arrow.down.circle.fill", 0xf000 }, // download_for_offline
    { "arrow.down.doc", 0xe2c4 }, // file_download
    { "checkmark", 0xe5ca }, // check
    { "checkmark.circle.fill", 0xe86c }, // check_circle
    { "chevron.down", 0xe5cf }, // expand_more
    { "chevron.left", 0xe5cb }, // chevron_left
    { "chevron.right", 0xe5cc }, // chevron_right
    { "clock.arrow.circlepath", 0xe889 }, // history
    { "doc.on.doc", 0xe14d }, // content_copy
    { "exclamationmark.triangle.fill", 0xe002 }, // warning
    { "externaldrive.badge.plus", 0xe675 }, // drive_file_move
    { "face.smiling", 0xe7f2 }, // mood
    { "flame.fill", 0xef55 }, // local_fire_department
    { "gear", 0xe8b8 }, // settings
    { "globe", 0xe894 }, // language
    { "hand.raised", 0xe925 }, // pan_tool
    { "hand.raised.fill", 0xe925 }, // pan_tool
    { "info.circle", 0xe88f }, // info_outline
    { "key.fill", 0xe73c }, // key
    { "list.bullet.rectangle", 0xf071 }, // summarize
    { "lock.fill", 0xe897 }, // lock
    { "lock.shield.fill", 0xe8e8 }, // verified_user
    { "magnifyingglass", 0xe8b6 }, // search
    { "mic.fill", 0xe029 }, // mic
    { "network", 0xe2bd }, // cloud
    { "plus.circle.fill", 0xe147 }, // add_circle
    { "square.and.arrow.down", 0xf090 }, // download
    { "text.badge.checkmark", 0xe8ce }, // spellcheck
    { "trash", 0xe872 }, // delete
    { "tray", 0xe156 }, // inbox
    { "waveform.badge.plus", 0xe1b8 }, // graphic_eq
    { "xmark", 0xe5cd }, // close
    { "xmark.circle.fill", 0xe5c9 }, // cancel
};

const QHash<QString, char32_t> &lookup()
{
    static const QHash<QString, char32_t> map = [] {
        QHash<QString, char32_t> built;
        for (const Entry &entry : table)
            built.insert(QString::fromLatin1(entry.name), entry.codePoint);
        return built;
    }();
    return map;
}

QString loadFont()
{
    const int id = QFontDatabase::addApplicationFont(Symbols::fontResource());
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty()) {
        qCWarning(dictaneLog) << "icon font missing from the resources";
        return QStringLiteral("Material Icons");
    }
    return families.first();
}

} // namespace

Symbols::Symbols(QObject *parent)
    : QObject(parent)
{
    fontFamily();
}

QString Symbols::glyph(const QString &name) const
{
    const std::optional<char32_t> point = codePoint(name);
    // No name is no icon (a button without one); a name the table lacks is a mistake.
    if (!point) {
        if (!name.isEmpty())
            qCWarning(dictaneLog) << "no icon for the symbol" << name;
        return {};
    }
    return QString::fromUcs4(&*point, 1);
}

QString Symbols::fontFamily()
{
    static const QString family = loadFont();
    return family;
}

std::optional<char32_t> Symbols::codePoint(const QString &name)
{
    const auto found = lookup().constFind(name);
    if (found == lookup().constEnd())
        return std::nullopt;
    return *found;
}

QStringList Symbols::names()
{
    return lookup().keys();
}

QString Symbols::fontResource()
{
    return QStringLiteral(":/fonts/MaterialIcons-Regular.ttf");
}
