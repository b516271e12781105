#pragma once

#include "tests/support/EventLoopWait.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QWidget>

#include <functional>

inline bool waitFor(const std::function<bool()>& condition, int timeoutMs = 20000)
{
    return waitUntil(condition, timeoutMs);
}

template <typename T>
QList<T*> visibleWindowsOf()
{
    QList<T*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            found.append(t);
    return found;
}

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QStringList>

// The fixed texts of a window that are still English while the interface is
// Russian: every label, button, group title and list item that holds Latin
// letters and no Cyrillic one, unless it is a name that reads the same in both
// languages (`names`), outside data such as a path, or a label that shows data
// (`dataObjects`, by object name).
inline QStringList untranslatedTexts(QWidget* root, const QStringList& names, const QStringList& dataObjects = {})
{
    const auto isEnglish = [&](QString text) {
        text.replace(QStringLiteral("&&"), QStringLiteral("&"));
        text = text.trimmed();
        if (text.isEmpty() || text.startsWith(u'/') || names.contains(text))
            return false;
        bool latin = false;
        for (QChar c : text) {
            if (c.script() == QChar::Script_Cyrillic)
                return false;
            latin = latin || (c.script() == QChar::Script_Latin && c.isLetter());
        }
        return latin;
    };
    QStringList found;
    const auto check = [&](const QString& text) {
        if (isEnglish(text))
            found.append(text);
    };
    check(root->windowTitle());
    for (QLabel* label : root->findChildren<QLabel*>())
        if (!dataObjects.contains(label->objectName()))
            check(label->text());
    for (QAbstractButton* button : root->findChildren<QAbstractButton*>())
        check(button->text());
    for (QGroupBox* group : root->findChildren<QGroupBox*>())
        check(group->title());
    for (QComboBox* combo : root->findChildren<QComboBox*>())
        for (int i = 0; i < combo->count(); ++i)
            check(combo->itemText(i));
    found.removeDuplicates();
    return found;
}
