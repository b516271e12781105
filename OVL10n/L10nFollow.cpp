/*
 * Runs the setter now, then on each language change until owner is destroyed.
 */
#include "OVL10n/L10nFollow.h"

#include "OVL10n/L10n.h"

namespace L10nFollow {

void follow(QObject* owner, std::function<void()> setTexts)
{
    setTexts();
    QObject::connect(&L10n::shared(), &L10n::languageChanged, owner, [setTexts = std::move(setTexts)] { setTexts(); });
}

}  // namespace L10nFollow
