#include "app/AppIcon.h"

#include <QString>
#include <QStringList>

namespace AppIcon {

QIcon bundled()
{
    QIcon icon;
    const QStringList sizes = QStringLiteral(ORV_ICON_SIZES).split(u',');
    for (const QString& size : sizes)
        icon.addFile(QStringLiteral(":/icons/%1x%1/orvalis.png").arg(size));
    return icon;
}

QIcon load()
{
    return QIcon::fromTheme(QStringLiteral("orvalis"), bundled());
}

}  // namespace AppIcon
