#pragma once

#include <QString>
#include <QStringView>

// The one trimming of the project. Text that comes from a user, a server, a program
// or a file is trimmed here, never with QString::trimmed() directly: each variant
// names which blanks it removes, so dropping line breaks is always a choice.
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

// Removes leading and trailing white space of every kind, line breaks included (the
// set of QChar::isSpace): for text where a trailing line break is an accident of how
// it arrived, such as ssh prompts and error output, a pasted address, a typed file
// name, a program's printed number or a line of a configuration file.
QString whiteSpaceAndLineBreaks(const QString& text);

}  // namespace TextTrim
