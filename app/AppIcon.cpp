#include "app/AppIcon.h"

#include "OVUI/Support/IconThemeCache.h"

#include <QApplication>
#include <QHash>
#include <QIconEngine>
#include <QImageReader>
#include <QMutex>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QStyleOption>
#include <QTimer>

#include <algorithm>

namespace AppIcon {

namespace {

QString renderingPath(int size)
{
    return QStringLiteral(":/icons/%1x%1/orvalis.png").arg(size);
}

QList<int> renderingSizes()
{
    QList<int> sizes;
    for (const QString& size : QStringLiteral(ORV_ICON_SIZES).split(u','))
        sizes.append(size.toInt());
    return sizes;
}

// Renderings read from the program, kept until the event loop next runs: the pool
// decodes them ahead of the first window (decodeAhead), hence the lock, which then
// hands them all to the desktop before it maps. Kept premultiplied, the form a
// pixmap holds, so handing one over is a copy rather than a conversion.
struct RecentRenderings {
    QMutex lock;
    QHash<int, QImage> images;
};

RecentRenderings& recentRenderings()
{
    static RecentRenderings recent;
    return recent;
}

QImage decodedRendering(int size)
{
    RecentRenderings& recent = recentRenderings();
    {
        QMutexLocker locked(&recent.lock);
        if (const auto it = recent.images.constFind(size); it != recent.images.constEnd())
            return *it;
    }
    // The format fixed: otherwise the reader loads every image format plugin to ask it.
    QImageReader reader(renderingPath(size), "png");
    reader.setAutoDetectImageFormat(false);
    QImage image = reader.read();
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    QCoreApplication* application = QCoreApplication::instance();
    if (image.isNull() || !application)
        return image;
    QMutexLocker locked(&recent.lock);
    if (recent.images.isEmpty())
        QMetaObject::invokeMethod(
            application,
            [] {
                RecentRenderings& recent = recentRenderings();
                QMutexLocker locked(&recent.lock);
                recent.images.clear();
            },
            Qt::QueuedConnection);
    recent.images.insert(size, image);
    return image;
}

// The renderings built into the program, each read when a size is asked for. A
// window hands the desktop every size once when it maps, and keeping all of them
// decoded would hold about 360 KB of pixels for the rest of the run.
class BundledIconEngine : public QIconEngine {
public:
    explicit BundledIconEngine(QList<int> sizes) : m_sizes(std::move(sizes))
    {
        std::sort(m_sizes.begin(), m_sizes.end());
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatio() : 1.0;
        QPixmap pixmap = this->pixmap(rect.size() * ratio, mode, state);
        pixmap.setDevicePixelRatio(ratio);
        painter->drawPixmap(rect, pixmap);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        if (m_sizes.isEmpty() || size.isEmpty())
            return QPixmap();
        QImage image = decodedRendering(bestFor(size));
        if (image.isNull())
            return QPixmap();
        if (image.width() > size.width() || image.height() > size.height())
            image = image.scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QPixmap pixmap = QPixmap::fromImage(std::move(image));
        if (mode != QIcon::Normal && qobject_cast<QApplication*>(QCoreApplication::instance())) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(mode, pixmap, &option);
        }
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override
    {
        if (m_sizes.isEmpty() || size.isEmpty())
            return QSize();
        const int side = std::min({bestFor(size), size.width(), size.height()});
        return QSize(side, side);
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        QList<QSize> sizes;
        for (int size : m_sizes)
            sizes.append(QSize(size, size));
        return sizes;
    }

    QString key() const override { return QStringLiteral("orv-bundled-icon"); }
    QIconEngine* clone() const override { return new BundledIconEngine(m_sizes); }

private:
    // The smallest rendering that covers `size`, else the largest.
    int bestFor(const QSize& size) const
    {
        for (int rendering : m_sizes)
            if (rendering >= size.width() && rendering >= size.height())
                return rendering;
        return m_sizes.last();
    }

    QList<int> m_sizes;  // ascending
};

}  // namespace

QIcon bundled()
{
    return QIcon(new BundledIconEngine(renderingSizes()));
}

void decodeAhead()
{
    for (const int size : renderingSizes())
        decodedRendering(size);
}

QIcon themed()
{
    const QString name = QStringLiteral("orvalis");
    if (IconThemeCache::presenceInThemes(name) == IconThemeCache::Presence::absent)
        return QIcon();
    const QIcon icon = QIcon::fromTheme(name);
    return icon.availableSizes().isEmpty() ? QIcon() : icon;
}

}  // namespace AppIcon
