#pragma once

#include <QByteArray>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QWidget>

#include "OVPlatform/Desktop/DesktopOpener.h"

// A system without xdg-open or any browser the toolkit would fall back to: PATH
// names an empty folder and the browser variables are unset, until the scope
// ends. Nothing is started on the test machine meanwhile, unless a stand-in
// xdg-open is put in that folder.
class WithoutDesktopOpener {
public:
    WithoutDesktopOpener()
        : m_path(qgetenv("PATH")), m_browser(qgetenv("BROWSER")), m_defaultBrowser(qgetenv("DEFAULT_BROWSER"))
    {
        qputenv("PATH", m_empty.path().toLocal8Bit());
        qunsetenv("BROWSER");
        qunsetenv("DEFAULT_BROWSER");
    }
    ~WithoutDesktopOpener()
    {
        qputenv("PATH", m_path);
        restore("BROWSER", m_browser);
        restore("DEFAULT_BROWSER", m_defaultBrowser);
    }
    WithoutDesktopOpener(const WithoutDesktopOpener&) = delete;
    WithoutDesktopOpener& operator=(const WithoutDesktopOpener&) = delete;

    // Puts an xdg-open in the folder that notes its arguments in `record` (one a
    // line) and exits with `status`: 3 is xdg-open's "no program for it".
    void installOpener(int status, const QString& record)
    {
        QFile script(m_empty.filePath(QStringLiteral("xdg-open")));
        if (!script.open(QIODevice::WriteOnly))
            return;
        script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(record) + "'\nexit "
                     + QByteArray::number(status) + "\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The message that says what is missing, shown beside `window`; null when none.
    static QMessageBox* notice(QWidget* window)
    {
        return window->findChild<QMessageBox*>(DesktopOpener::noticeName, Qt::FindDirectChildrenOnly);
    }

private:
    static void restore(const char* name, const QByteArray& value)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    QTemporaryDir m_empty;
    QByteArray m_path;
    QByteArray m_browser;
    QByteArray m_defaultBrowser;
};
