/*
 * Trims both ends by narrowing a view with the blank test each variant passes. The view is then
 * returned as it is, or as a string that is the caller's own when nothing was cut and a copy of
 * the kept slice otherwise.
 */
#include "OVPlatform/Core/TextTrim.h"

namespace TextTrim {

namespace {

template <typename Blank>
QStringView trimmed(QStringView text, Blank blank)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    // Stops at begin, so text made only of blanks gives an empty slice.
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}
bool isSeparatorOrTab(QChar c)
{
    // Unlike isSpaceOrTab, this also drops the no-break space and other Zs characters, but not
    // line breaks, which are not Separator_Space.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// Hands back the text itself (shared, not copied) when nothing was trimmed.
QString sameOrCopy(const QString& text, QStringView kept)
{
    return kept.size() == text.size() ? text : kept.toString();
}

}  // namespace

QString spacesAndTabs(const QString& text)
{
    return sameOrCopy(text, trimmed(text, isSpaceOrTab));
}

QString separatorsAndTabs(const QString& text)
{
    return sameOrCopy(text, trimmed(text, isSeparatorOrTab));
}

QStringView separatorsAndTabsView(QStringView text)
{
    return trimmed(text, isSeparatorOrTab);
}

QString whiteSpaceAndLineBreaks(const QString& text)
{
    return sameOrCopy(text, trimmed(text, [](QChar c) { return c.isSpace(); }));
}

}  // namespace TextTrim
