#pragma once

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// The project's modules as the build declares them, and the project includes of
// their sources checked against that declaration.
//
// A module is a folder with a CMakeLists.txt that calls orv_module() (or, for the
// two programs, add_executable() with target_link_libraries()); a source file
// belongs to the deepest module folder above it, so OVUI/Sidebar/… is part of
// OVUI and OVEditor/Syntax/… is the module OVSyntax. Only project modules count as
// dependencies: Qt, QCoro and the pkg-config libraries are left out.
//
// A module may include its own headers, those of the modules it names as
// dependencies, and what those export onward through their PUBLIC dependencies:
// exactly what CMake's usage requirements make visible. A PRIVATE dependency of a
// dependency is not visible, and neither is anything above.
//
// Every include is read, in both forms ("…" and <…>): a project path written
// with angle brackets is checked like any other. Only a module that links
// Qt6::Widgets itself may include a widget header: the modules below the UI that
// hold no views use QtCore (and some QtGui) alone.
//
// Inside a module, orv_folder_rule() calls in its CMakeLists.txt put layers among
// its first-level folders: a folder with a rule includes, of the module's other
// folders, only those its rule names ("." for the module's top-level files), so
// views may include models and never the reverse.
class ModuleMap {
public:
    struct Module {
        QString name;
        QString folder;  // relative to the root, "OVEditor/Syntax"
        QStringList publicDeps;
        QStringList privateDeps;
        // What it links from outside the project (Qt6::Widgets, PkgConfig::ICU, …).
        QStringList externalDeps;
        // Folder ("Support", "." for the top-level files) -> the module's other
        // folders it may include. Folders without a rule may include any.
        QMap<QString, QStringList> folderRules;
    };

    struct Violation {
        QString file;     // "OVModels/Session.cpp:12"
        QString include;  // the included path as written
        QString from;     // module of the file
        QString to;       // module of the included header, empty when unknown
        QString reason;

        QString text() const;
    };

    // Reads every CMakeLists.txt below `root` except build output, tests and
    // benchmarks. The widget headers are those of Qt's QtWidgets include folder
    // (`widgetHeaders`, by default the one this test was built against).
    static ModuleMap read(const QString& root, const QString& widgetHeaders = QStringLiteral(ORV_QT_WIDGETS_DIR));
    // Names of the headers that declare widgets ("QWidget", "QLabel").
    const QSet<QString>& widgetHeaders() const { return m_widgetHeaders; }
    void setWidgetHeaders(const QSet<QString>& names) { m_widgetHeaders = names; }

    const QMap<QString, Module>& modules() const { return m_modules; }
    // The module a file (path relative to the root) belongs to, or empty.
    QString moduleOfPath(const QString& relativePath) const;
    // The first-level folder of `module` a file lies in ("." for the module's own
    // top-level files).
    QString folderInModule(const QString& module, const QString& relativePath) const;
    // Modules whose headers `module` may include, itself excluded.
    QStringList visibleFrom(const QString& module) const;
    // Every module reachable from `module` through any dependency.
    QStringList reachableFrom(const QString& module) const;
    // Dependency cycles, each as "A -> B -> A".
    QStringList cycles() const;
    // One line per module, lowest first: "OVSSH: OVModels OVPlatformCore (private: OVStorage)".
    QString graphText() const;

    // Checks the project includes of every source file of every module.
    QList<Violation> checkIncludes() const;
    // Checks one file's text as if it stood at `relativePath`.
    QList<Violation> checkSource(const QString& relativePath, const QString& text) const;

    // Headers of `module` and the project modules they include: the
    // dependencies that must stay PUBLIC.
    QStringList includedByHeaders(const QString& module) const;

    QStringList sourceFiles(const QString& module) const;
    // Files below the root's source folders that belong to no module.
    QStringList filesOutsideModules() const;

private:
    // Why an include within one module breaks its folder rules, or empty.
    QString folderRuleBroken(const QString& module, const QString& file, const QString& include) const;
    // Every module reached from `start` through PUBLIC dependencies, or through all
    // of them; `exclude` left out.
    QStringList closure(const QStringList& start, const QString& exclude, bool throughPrivate) const;

    QString m_root;
    QSet<QString> m_widgetHeaders;
    QMap<QString, Module> m_modules;
    QHash<QString, QString> m_moduleOfFolder;
};
