#include "SymbolIcons.h"

#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>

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
    {"laptopcomputer", {"computer-laptop-symbolic", "computer-laptop", "computer-symbolic"}},
    {"cloud", {"weather-overcast-symbolic", "weather-overcast"}},
    {"cpu", {"cpu-symbolic", "applications-engineering-symbolic", "computer-symbolic"}},
    {"network", {"network-wired-symbolic", "network-workgroup-symbolic", "network-wired"}},
    {"externaldrive", {"drive-harddisk-usb-symbolic", "drive-removable-media-symbolic", "drive-harddisk"}},
    {"house", {"user-home-symbolic", "go-home-symbolic", "user-home"}},
    {"building.2", {"org.gnome.Settings-symbolic", "network-workgroup-symbolic", "network-workgroup"}},
    {"shield", {"security-high-symbolic", "security-high"}},
    {"globe", {"web-browser-symbolic", "web-browser"}},
    {"flask", {"applications-science-symbolic", "applications-science"}},
    {"hammer", {"applications-engineering-symbolic", "applications-engineering"}},
    {"gamecontroller", {"input-gaming-symbolic", "input-gaming"}},
    {"display", {"video-display-symbolic", "video-display"}},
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
    // Server status bar.
    {"person.crop.circle", {"avatar-default-symbolic", "avatar-default"}},
    {"memorychip", {"media-flash-symbolic", "drive-harddisk-solidstate-symbolic"}},
    {"clock", {"document-open-recent-symbolic", "alarm-symbolic"}},
    {"internaldrive", {"drive-harddisk-symbolic", "drive-harddisk"}},
};

const QHash<QString, const SymbolEntry*>& table() {
    static const QHash<QString, const SymbolEntry*> byName = [] {
        QHash<QString, const SymbolEntry*> h;
        for (const SymbolEntry& e : kSymbols) h.insert(QString::fromLatin1(e.symbol), &e);
        return h;
    }();
    return byName;
}

// Without a desktop session (Xvfb, a bare window manager) Qt knows no theme;
// the application ships with the Adwaita theme as a dependency, so look there.
void ensureThemeSearch() {
    static const bool done = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        if (QIcon::fallbackThemeName().isEmpty()) QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    (void)done;
}

// A neutral drawn stand-in: a rounded square with the symbol's first letter, so
// a missing theme icon still leaves a recognisable mark of the right size.
QIcon drawnFallback(const QString& symbolName) {
    QIcon result;
    const QColor ink = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                           ? QGuiApplication::palette().color(QPalette::WindowText)
                           : QColor(Qt::darkGray);
    const QString letter = symbolName.isEmpty() ? QStringLiteral("?") : symbolName.left(1).toUpper();
    for (int size : {16, 24, 32, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ink);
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
        result.addPixmap(pm);
    }
    return result;
}

}  // namespace

namespace SymbolIcons {

bool isKnown(const QString& symbolName) { return table().contains(symbolName); }

QStringList themeNames(const QString& symbolName) {
    QStringList names;
    if (const SymbolEntry* e = table().value(symbolName, nullptr))
        for (const char* n : e->themeNames) names.append(QString::fromLatin1(n));
    return names;
}

QIcon icon(const QString& symbolName) {
    ensureThemeSearch();
    static QHash<QString, QIcon> cache;
    if (auto it = cache.constFind(symbolName); it != cache.constEnd()) return *it;
    QIcon found;
    for (const QString& name : themeNames(symbolName)) {
        if (QIcon::hasThemeIcon(name)) {
            found = QIcon::fromTheme(name);
            if (!found.isNull() && !found.availableSizes().isEmpty()) break;
            found = QIcon();
        }
    }
    if (found.isNull()) found = drawnFallback(symbolName);
    cache.insert(symbolName, found);
    return found;
}

}  // namespace SymbolIcons
