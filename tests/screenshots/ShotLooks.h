#pragma once

#include "OVL10n/AppLanguage.h"
#include "OVUI/Support/AppearanceMode.h"

#include <QList>
#include <QString>

// The four looks of the pictures that are taken in both languages: light and dark,
// English and Russian, in the order the other pictures use.
struct Look {
    AppLanguage language;
    AppearanceMode mode;
    QString prefix;  // "light-en-", "dark-ru-", ...
};

QList<Look> looks();
