#pragma once

#include <QString>
#include <QStringView>

// The one trimming of the project. Never QString::trimmed() where the text comes
// from a user or a server: it also drops line breaks, form feeds and the like,
// which are part of the text there.
namespace TextTrim {

// Removes leading and trailing ASCII spaces and tabs, nothing else: the trimming of
// ssh prompts, configuration values and search words, where other white space
// (line breaks, no-break spaces) is part of the text.
QString spacesAndTabs(const QString& text);

// Removes leading and trailing space separators (Unicode Zs, the no-break space
// among them) and tabs, never line breaks: the trimming that session names, hosts,
// search queries and the server-status fields get.
QString separatorsAndTabs(const QString& text);
// The same on a view, without copying; the result views the same text.
QStringView separatorsAndTabsView(QStringView text);

}  // namespace TextTrim
