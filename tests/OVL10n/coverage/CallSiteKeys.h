#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

// The English texts that the sources hand to the translating calls as string
// literals: the key of L (and of LLater and sftpText, which pass it to L), and the
// singular and plural of LN. Calls whose text is built at run time cannot be
// read and are left out; a literal that the scanner cannot decode is reported
// instead of being silently skipped.
struct CallSiteKeys {
    struct Plural {
        QString one;
        QString other;
        QString where;
    };

    // Key -> first file and line it appears at ("OVUI/MenuCommands.cpp:42").
    QHash<QString, QString> keys;
    QList<Plural> plurals;
    // Places where a call starts with a literal the scanner could not read.
    QStringList unreadable;
    // Shown texts that bypass L: every tr() call, and a string literal with a
    // letter handed straight to something that shows it (a label, an action, a
    // window title, a message box…). "OVUI/MainWindow.cpp:42: setText(\"Ready\")".
    QStringList untranslated;
    int filesScanned = 0;

    // Scans one source text; `name` labels the places found in it.
    void scan(const QString& source, const QString& name);
    // Scans every .cpp and .h under the repository root except the build
    // output, tests and benchmarks.
    static CallSiteKeys scanTree(const QString& root);
};
