#pragma once

#include "OVPlatform/Core/OVError.h"

#include <QChar>
#include <QString>
#include <QStringList>

// Why a line could not be split into words.
class ShellWordsError : public OVError {
public:
    enum class Kind { unterminatedQuote, trailingBackslash };

    static ShellWordsError unterminatedQuote(QChar quote);
    static ShellWordsError trailingBackslash();

    Kind kind() const { return m_kind; }
    QChar quote() const { return m_quote; }  // the quote left open
    bool operator==(const ShellWordsError& other) const { return m_kind == other.m_kind && m_quote == other.m_quote; }

private:
    ShellWordsError(Kind kind, QChar quote, SharedWording description);
    Kind m_kind;
    QChar m_quote;
};

// Between one line of text and a list of words, as a POSIX shell reads plain
// words, without any expansion. split(join(words)) == words for every list.
namespace ShellWords {

// The word in a form a POSIX shell reads back as exactly that one word.
QString quote(const QString& word);
// Throws ShellWordsError.
QStringList split(const QString& line);
QString join(const QStringList& words);

}  // namespace ShellWords
