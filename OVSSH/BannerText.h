#pragma once

#include <QString>

// Shared helpers of the two banners written into terminals: widths in
// user-perceived characters and SGR painting closed with ESC [0m.
namespace BannerText {

qsizetype length(const QString& text);
// The first `count` user-perceived characters.
QString prefix(const QString& text, qsizetype count);
QString paint(const QString& text, const char* code, bool color);
QString repeat(const QString& unit, qsizetype count);

}  // namespace BannerText
