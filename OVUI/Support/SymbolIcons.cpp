#include "OVUI/Support/SymbolIcons.h"

#include "OVUI/Support/IconThemeCache.h"
#include "OVUI/Support/MaskTint.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

#include <map>
#include <memory>

namespace {

struct SymbolEntry {
    const char* symbol;
    // Preferred theme names first; the symbolic variants match the monochrome
    // look the views are drawn for.
    std::initializer_list<const char*> themeNames;
};

// One table for every symbol the interface names.
const SymbolEntry kSymbols[] = {
    // Session icons offered in the session editor, in the editor's order.
    {"terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
    {"server.rack", {"network-server-symbolic", "network-server"}},
    {"desktopcomputer", {"computer-symbolic", "computer"}},
    {"laptopcomputer", {"computer-laptop-symbolic", "input-touchpad-symbolic", "computer-laptop"}},
    {"cloud", {"weather-overcast-symbolic", "weather-overcast"}},
    {"cpu", {"cpu-symbolic", "applications-system-symbolic", "preferences-system-details-symbolic"}},
    {"network", {"network-wired-symbolic", "network-workgroup-symbolic", "network-wired"}},
    {"externaldrive", {"drive-harddisk-usb-symbolic", "drive-removable-media-symbolic", "drive-harddisk"}},
    {"house", {"user-home-symbolic", "go-home-symbolic", "user-home"}},
    {"building.2", {"org.gnome.Settings-symbolic", "network-workgroup-symbolic", "network-workgroup"}},
    {"shield", {"security-high-symbolic", "security-high"}},
    {"globe", {"web-browser-symbolic", "web-browser"}},
    {"flask", {"applications-science-symbolic", "applications-science"}},
    {"hammer", {"applications-engineering-symbolic", "applications-engineering"}},
    {"gamecontroller", {"input-gaming-symbolic", "input-gaming"}},
    {"display", {"video-single-display-symbolic", "preferences-desktop-display-symbolic", "video-display"}},
    // Tabs, terminal area and sidebar.
    {"apple.terminal", {"utilities-terminal-symbolic", "utilities-terminal"}},
    {"bolt.horizontal.circle", {"media-playback-stop-symbolic", "process-stop-symbolic"}},
    {"exclamationmark.triangle.fill", {"dialog-warning-symbolic", "dialog-warning"}},
    {"exclamationmark.triangle", {"dialog-warning-symbolic", "dialog-warning"}},
    {"xmark", {"window-close-symbolic", "window-close"}},
    {"xmark.circle.fill", {"edit-clear-symbolic", "window-close-symbolic"}},
    {"plus", {"list-add-symbolic", "list-add"}},
    {"folder", {"folder-symbolic", "folder"}},
    {"folder.badge.plus", {"folder-new-symbolic", "folder-new"}},
    {"chevron.left", {"go-previous-symbolic", "pan-start-symbolic"}},
    {"chevron.right", {"go-next-symbolic", "pan-end-symbolic"}},
    {"chevron.up", {"pan-up-symbolic", "go-up-symbolic"}},
    {"chevron.down", {"pan-down-symbolic", "go-down-symbolic"}},
    {"star.fill", {"starred-symbolic", "starred"}},
    {"gearshape", {"emblem-system-symbolic", "preferences-system-symbolic", "preferences-system"}},
    {"key.fill", {"dialog-password-symbolic", "dialog-password"}},
    {"checkmark.circle.fill", {"emblem-ok-symbolic", "emblem-default-symbolic"}},
    {"ellipsis.circle", {"view-more-horizontal-symbolic", "view-more-symbolic"}},
    {"arrow.clockwise", {"view-refresh-symbolic", "view-refresh"}},
    {"arrow.turn.left.up", {"go-up-symbolic", "go-up"}},
    {"arrow.up", {"go-up-symbolic", "go-up"}},
    {"arrow.down", {"go-down-symbolic", "go-down"}},
    {"arrow.up.circle", {"network-transmit-symbolic", "go-up-symbolic"}},
    {"arrow.down.circle", {"network-receive-symbolic", "go-down-symbolic"}},
    // File browser.
    {"magnifyingglass", {"edit-find-symbolic", "system-search-symbolic", "edit-find"}},
    {"doc", {"text-x-generic-symbolic", "text-x-generic"}},
    // Server status bar.
    {"person.crop.circle", {"avatar-default-symbolic", "avatar-default"}},
    {"memorychip", {"media-flash-symbolic", "drive-harddisk-solidstate-symbolic"}},
    {"clock", {"document-open-recent-symbolic", "alarm-symbolic"}},
    {"internaldrive", {"drive-harddisk-symbolic", "drive-harddisk"}},
};

const QHash<QString, const SymbolEntry*>& table()
{
    static const QHash<QString, const SymbolEntry*> byName = [] {
        QHash<QString, const SymbolEntry*> h;
        for (const SymbolEntry& e : kSymbols)
            h.insert(QString::fromLatin1(e.symbol), &e);
        return h;
    }();
    return byName;
}

// Without a desktop session (Xvfb, a bare window manager) Qt knows no theme;
// the application ships with the Adwaita theme as a dependency, so look there.
void ensureThemeSearch()
{
    static const bool done = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        if (QIcon::fallbackThemeName().isEmpty())
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

// Without the format fixed, a reader asks every image format plugin whether it reads
// the file, which loads them all into the process.
QSize pngSize(const QString& path)  // from the header alone
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.size();
}

QImage readPng(const QString& path)
{
    QImageReader reader(path, "png");
    reader.setAutoDetectImageFormat(false);
    return reader.read();
}

// One size of a symbol: a file of the theme, read when that size is first drawn (a
// window shows a few symbols at one or two sizes, and decoding every size of every
// symbol up front would keep far more pixels than are ever drawn), or a drawn image.
struct SymbolMask {
    QSize size;
    QString path;
    QImage image;

    const QImage& load()
    {
        if (image.isNull() && !path.isEmpty()) {
            image = readPng(path);
            if (image.isNull())
                path.clear();  // unreadable: not tried again
        }
        return image;
    }
};

// The symbolic icons of the theme come as ".symbolic.png" masks, which the icon
// loader does not find under their "-symbolic" names (and the SVG versions need
// a plugin that may be missing). Drawn in the palette's text colour at paint
// time, so they stay readable when the appearance switches between light and dark.
class SymbolicMaskEngine : public QIconEngine {
public:
    SymbolicMaskEngine(QString name, QList<SymbolMask> masks) : m_name(std::move(name)), m_masks(std::move(masks)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        if (m_masks.isEmpty() || size.isEmpty())
            return QPixmap();
        // The smallest mask at least as large as asked, else the largest.
        SymbolMask* best = &m_masks.last();
        for (SymbolMask& mask : m_masks)
            if (mask.size.width() >= size.width() && mask.size.height() >= size.height()) {
                best = &mask;
                break;
            }
        const QImage& mask = best->load();
        if (mask.isNull())
            return QPixmap();
        const QImage image = mask.size() == size ? mask
                                                 : mask.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QPalette palette = QGuiApplication::palette();
        QColor ink = palette.color(QPalette::Active, QPalette::WindowText);
        if (mode == QIcon::Disabled)
            ink = palette.color(QPalette::Disabled, QPalette::WindowText);
        else if (mode == QIcon::Selected)
            ink = palette.color(QPalette::Active, QPalette::HighlightedText);
        return QPixmap::fromImage(MaskTint::tinted(image, ink));
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (const SymbolMask& mask : m_masks)
            sizes.append(mask.size);
        return sizes;
    }
    QString iconName() override { return m_name; }
    QString key() const override { return QStringLiteral("orv-symbolic-mask"); }
    QIconEngine* clone() const override { return new SymbolicMaskEngine(m_name, m_masks); }

private:
    QString m_name;
    QList<SymbolMask> m_masks;  // ascending by size
};

// The theme's own index of its files, opened once per theme folder; null where
// the theme has none that can be trusted.
const IconThemeCache* themeCache(const QString& themeDirectory)
{
    static std::map<QString, std::unique_ptr<IconThemeCache>> caches;
    auto it = caches.find(themeDirectory);
    if (it == caches.end())
        it = caches.emplace(themeDirectory, IconThemeCache::open(themeDirectory)).first;
    return it->second.get();
}

// The size a folder such as "16x16/places" is for; invalid for other names
// ("scalable/places"), whose files say their size in their header.
QSize folderSize(const QString& directory)
{
    const QString sizePart = directory.section(QLatin1Char('/'), 0, 0);
    const qsizetype cross = sizePart.indexOf(QLatin1Char('x'));
    bool widthOk = false, heightOk = false;
    const int width = sizePart.left(cross).toInt(&widthOk);
    const int height = sizePart.mid(cross + 1).toInt(&heightOk);
    if (cross <= 0 || !widthOk || !heightOk || width <= 0 || width != height)
        return QSize();
    return QSize(width, height);
}

void addMask(QMap<int, SymbolMask>& bySize, const QString& path, QSize size)
{
    // The pixels wait until the size is drawn.
    if (!size.isValid())
        size = pngSize(path);
    if (size.isValid() && !bySize.contains(size.width()))
        bySize.insert(size.width(), SymbolMask{size, path, QImage()});
}

// Every size and context folder of the theme probed for the file: for a theme
// without an index of its own.
void scanThemeFolders(const QDir& themeDir, const QString& file, QMap<int, SymbolMask>& bySize)
{
    for (const QString& sizeDir : themeDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir dir(themeDir.filePath(sizeDir));
        for (const QString& context : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString path = dir.filePath(context + QLatin1Char('/') + file);
            if (QFile::exists(path))
                addMask(bySize, path, QSize());
        }
    }
}

// "<theme>/<N>x<N>/<context>/<name>.symbolic.png" of the current and the
// fallback theme, smallest first; a null icon when there is none.
QIcon symbolicMaskIcon(const QString& themeName)
{
    if (!themeName.endsWith(QLatin1String("-symbolic"))
        || !qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return QIcon();
    const QString stem = themeName + QStringLiteral(".symbolic");
    const QString file = stem + QStringLiteral(".png");
    QStringList themes{QIcon::themeName(), QIcon::fallbackThemeName()};
    themes.removeAll(QString());
    themes.removeDuplicates();
    for (const QString& theme : themes) {
        QMap<int, SymbolMask> bySize;
        for (const QString& base : QIcon::themeSearchPaths()) {
            const QString themePath = base + QLatin1Char('/') + theme;
            if (const IconThemeCache* cache = themeCache(themePath)) {
                for (const QString& directory : cache->directoriesOf(stem, IconThemeCache::png))
                    addMask(bySize, themePath + QLatin1Char('/') + directory + QLatin1Char('/') + file,
                            folderSize(directory));
                continue;
            }
            const QDir themeDir(themePath);
            if (themeDir.exists())
                scanThemeFolders(themeDir, file, bySize);
        }
        if (!bySize.isEmpty())
            return QIcon(new SymbolicMaskEngine(themeName, bySize.values()));
    }
    return QIcon();
}

// A neutral drawn stand-in: a rounded square with the symbol's first letter, so
// a missing theme icon still leaves a recognisable mark of the right size. Drawn
// as a mask, so it takes the palette's text colour like the theme's symbols.
QIcon drawnFallback(const QString& symbolName)
{
    const QString letter = symbolName.isEmpty() ? QStringLiteral("?") : symbolName.left(1).toUpper();
    QList<SymbolMask> masks;
    for (int size : {16, 24, 32, 48}) {
        QImage mask(size, size, QImage::Format_ARGB32_Premultiplied);
        mask.fill(Qt::transparent);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(Qt::black);
        pen.setWidthF(qMax(1.0, size / 12.0));
        p.setPen(pen);
        const qreal inset = pen.widthF();
        p.drawRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), size / 5.0, size / 5.0);
        QFont f = p.font();
        f.setPixelSize(qMax(6, size * 5 / 8));
        f.setBold(true);
        p.setFont(f);
        p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, letter);
        p.end();
        masks.append(SymbolMask{mask.size(), QString(), mask});
    }
    return QIcon(new SymbolicMaskEngine(QString(), masks));
}

}  // namespace

namespace SymbolIcons {

bool isKnown(const QString& symbolName)
{
    return table().contains(symbolName);
}

QStringList themeNames(const QString& symbolName)
{
    QStringList names;
    if (const SymbolEntry* e = table().value(symbolName, nullptr))
        for (const char* n : e->themeNames)
            names.append(QString::fromLatin1(n));
    return names;
}

QIcon icon(const QString& symbolName)
{
    ensureThemeSearch();
    static QHash<QString, QIcon> cache;
    if (auto it = cache.constFind(symbolName); it != cache.constEnd())
        return *it;
    QIcon found;
    for (const QString& name : themeNames(symbolName)) {
        found = symbolicMaskIcon(name);
        if (!found.isNull())
            break;
        if (QIcon::hasThemeIcon(name)) {
            found = QIcon::fromTheme(name);
            if (!found.isNull() && !found.availableSizes().isEmpty())
                break;
            found = QIcon();
        }
    }
    if (found.isNull())
        found = drawnFallback(symbolName);
    cache.insert(symbolName, found);
    return found;
}

}  // namespace SymbolIcons
