#pragma once

#include "OVL10n/L10n.h"

#include <QChar>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

// Runs a test in the given language for this process only and puts English back
// afterwards, so tests sharing one process do not see each other's language.
class InLanguage {
public:
    explicit InLanguage(AppLanguage language) { L10n::shared().overrideForThisRun(language); }
    ~InLanguage() { L10n::shared().overrideForThisRun(AppLanguage::english); }
    InLanguage(const InLanguage&) = delete;
    InLanguage& operator=(const InLanguage&) = delete;
};

// The placeholders of a text in a comparable form: how many "%@" and which
// positional ones.
inline QStringList placeholders(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("%(?:[1-9]\\$)?@"));
    QStringList found;
    for (auto it = pattern.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

inline bool hasCyrillic(const QString& text)
{
    for (QChar c : text) {
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    }
    return false;
}
