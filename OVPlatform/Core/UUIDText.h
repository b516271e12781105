#pragma once

#include <QString>
#include <QUuid>

#include <optional>

// UUIDs are written as upper-case 8-4-4-4-12 text without braces and read in
// either case; anything else (braces, missing dashes, stray characters) is refused.
namespace UUIDText {

QString format(const QUuid& id);
std::optional<QUuid> parse(QStringView text);

}  // namespace UUIDText
