/*
 * Builds sorted "NAME=value" lists for children of the terminal. It starts from a base
 * environment, removes some prefixes, forces the terminal variables, supplies a default LANG and
 * applies the extra variables last. It also picks a usable login shell.
 */
#include "OVSSH/TerminalEnvironment.h"

#include <QFileInfo>
#include <QProcessEnvironment>

#include <pwd.h>
#include <unistd.h>

namespace TerminalEnvironment {

QStringList make(const QStringList& base, const QMap<QString, QString>& extra)
{
    QMap<QString, QString> vars;
    for (const QString& entry : base) {
        const qsizetype eq = entry.indexOf(QLatin1Char('='));
        // An entry with no '=' or with an empty name (such as "=x") is skipped.
        if (eq <= 0)
            continue;
        const QString name = entry.left(eq);
        // TERM_PROGRAM also matches the TERM_ prefix, but it is set again below.
        if (name.startsWith(QLatin1String("DYLD_")) || name.startsWith(QLatin1String("TERM_"))
            || name.startsWith(QLatin1String("__XPC_")))
            continue;
        // When a name appears more than once in base, the last entry wins.
        vars.insert(name, entry.mid(eq + 1));
    }
    vars.insert(QStringLiteral("TERM"), term);
    vars.insert(QStringLiteral("COLORTERM"), QStringLiteral("truecolor"));
    vars.insert(QStringLiteral("TERM_PROGRAM"), QStringLiteral("Orvalis"));
    // LANG is defaulted only when base lacks it. extra comes after, so it can override even TERM.
    if (!vars.contains(QStringLiteral("LANG")))
        vars.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        vars.insert(it.key(), it.value());

    QStringList out;
    out.reserve(vars.size());
    for (auto it = vars.begin(); it != vars.end(); ++it)
        out << it.key() + QLatin1Char('=') + it.value();
    // QMap orders by UTF-16 code units; sort the whole entries so "A=..." and
    // "A_B=..." come out in plain text order.
    out.sort();
    return out;
}

QStringList make(const QMap<QString, QString>& extra)
{
    return make(QProcessEnvironment::systemEnvironment().toStringList(), extra);
}

QString userShell()
{
    // The account's shell is used only when it is non-empty and executable.
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_shell && *entry->pw_shell) {
        const QString shell = QString::fromLocal8Bit(entry->pw_shell);
        if (QFileInfo(shell).isExecutable())
            return shell;
    }
    if (QFileInfo(QStringLiteral("/bin/bash")).isExecutable())
        return QStringLiteral("/bin/bash");
    return QStringLiteral("/bin/sh");
}

}  // namespace TerminalEnvironment
