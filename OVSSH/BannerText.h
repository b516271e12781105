#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// Shared helpers of the two banners written into terminals: widths in
// user-perceived characters and SGR painting closed with ESC [0m.
namespace BannerText {

qsizetype length(const QString& text);
// The first `count` user-perceived characters.
QString prefix(const QString& text, qsizetype count);
QString paint(const QString& text, const char* code, bool color);
QString repeat(const QString& unit, qsizetype count);

// A banner line as it reads (for widths) and as it is written (with its colours).
struct Line {
    QString plain;
    QString painted;
};

// The rounded box both banners draw: `lines` padded to `width` characters between
// two bars, each row indented by one space. A line wider than the box is cut to
// fit with "…" (and loses its colours). With a title, the title sits in the top
// border, painted with `titleCode`.
QStringList frame(const QList<Line>& lines, qsizetype width, bool color, const QString& title = {},
                  const char* titleCode = "1");

}  // namespace BannerText
