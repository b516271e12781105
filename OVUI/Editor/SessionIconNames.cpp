/*
 * Maps a session's icon symbol to a translated title by exact, case-sensitive comparison against a
 * fixed list of symbols. The first match wins, and anything unmatched falls back to "Other".
 */
#include "OVUI/Editor/SessionIconNames.h"

#include "OVL10n/L10n.h"

QString SessionIconNames::title(const QString& symbol)
{
    // Written out so every text stays a literal the translation check can find.
    if (symbol == u"terminal")
        return L("Terminal");
    if (symbol == u"server.rack")
        return L("Server");
    if (symbol == u"desktopcomputer")
        return L("Desktop");
    if (symbol == u"laptopcomputer")
        return L("Laptop");
    if (symbol == u"cloud")
        return L("Cloud");
    if (symbol == u"cpu")
        return L("Processor");
    if (symbol == u"network")
        return L("Network");
    if (symbol == u"externaldrive")
        return L("External Drive");
    if (symbol == u"house")
        return L("Home");
    if (symbol == u"building.2")
        return L("Office");
    if (symbol == u"shield")
        return L("Shield");
    if (symbol == u"globe")
        return L("Globe");
    if (symbol == u"flask")
        return L("Lab");
    if (symbol == u"hammer")
        return L("Tools");
    if (symbol == u"gamecontroller")
        return L("Games");
    if (symbol == u"display")
        return L("Display");
    // Reached for any unlisted symbol, including one that differs only in case, such as
    // "Terminal".
    return L("Other");
}
