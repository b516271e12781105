/*
 * Reads the build's module declarations and checks include lines against them. read() walks every
 * CMakeLists.txt below the root, parses orv_module, orv_folder_rule, add_executable and
 * target_link_libraries calls with regular expressions over comment-stripped text, and fills
 * m_modules and the folder-to-module index. Every other method only queries those maps, so read()
 * must come first. closure() is the shared graph walk behind visibleFrom and reachableFrom, and
 * checkSource classifies each include through moduleOfPath, those walks and the folder rules.
 */
#include "tests/build/ModuleMap.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <functional>

namespace {

// Folders below the root that hold no product code.
const QStringList skippedTopFolders{u"build"_qs, u"tests"_qs, u"bench"_qs, u"docs"_qs, u"scripts"_qs, u"cmake"_qs};

// Only the first path segment decides: "tests/app" is skipped through "tests", and any dot-folder
// such as ".git" is skipped too.
bool isSkipped(const QString& relativePath)
{
    const QString top = relativePath.section(u'/', 0, 0);
    return top.startsWith(u'.') || skippedTopFolders.contains(top);
}

// Every #include line, "…" or <…>: the path is captured in group 1 or 2.
const QRegularExpression& includeLine()
{
    // MultilineOption lets ^ match at every line start, and whitespace is allowed around the # so
    // "  #  include" also counts.
    static const QRegularExpression line(uR"re(^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>))re"_qs,
                                         QRegularExpression::MultilineOption);
    return line;
}

QString includedPath(const QRegularExpressionMatch& match)
{
    // Group 1 is set only for the quoted form; otherwise the angle-bracket path is in group 2.
    return match.hasCaptured(1) ? match.captured(1) : match.captured(2);
}

bool isSourceFile(const QString& path)
{
    // Only .cpp and .h count; files with other extensions are never listed or checked.
    return path.endsWith(u".cpp") || path.endsWith(u".h");
}

QString readText(const QString& path)
{
    QFile file(path);
    // An unreadable file reads as empty text, so it contributes no calls and no includes rather
    // than an error.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// CMake text without comments, so a commented-out call is not read.
QString withoutComments(const QString& text)
{
    // Removes everything from any # to the end of its line.
    static const QRegularExpression comment(uR"(#[^\n]*)"_qs);
    return QString(text).remove(comment);
}

QStringList arguments(const QString& inside)
{
    // Splits on runs of whitespace; leading or trailing space yields no empty words.
    return inside.split(QRegularExpression(u"\\s+"_qs), Qt::SkipEmptyParts);
}

// The arguments of every call of `command` in `text`.
QList<QStringList> calls(const QString& text, const QString& command)
{
    QList<QStringList> out;
    // The argument list ends at the first closing parenthesis, and \b keeps the command from
    // matching inside a longer name such as my_add_executable.
    const QRegularExpression call(u"\\b"_qs + QRegularExpression::escape(command) + uR"(\s*\(([^)]*)\))"_qs);
    for (auto it = call.globalMatch(text); it.hasNext();)
        out.append(arguments(it.next().captured(1)));
    return out;
}

}  // namespace

QString ModuleMap::Violation::text() const
{
    return file + u": #include \""_qs + include + u"\": "_qs + reason;
}

ModuleMap ModuleMap::read(const QString& root, const QString& widgetHeaders)
{
    ModuleMap map;
    // An absolute root keeps every later relativeFilePath call producing the same relative form.
    map.m_root = QDir(root).absolutePath();
    if (!widgetHeaders.isEmpty()) {
        // The class headers ("QLabel"); the lower-case file names include some
        // that QtGui and QtCore have too ("qaction.h").
        for (const QString& name : QDir(widgetHeaders).entryList(QDir::Files))
            if (!name.contains(u'.'))
                map.m_widgetHeaders.insert(name);
    }
    const QDir rootDir(map.m_root);
    QDirIterator it(map.m_root, {u"CMakeLists.txt"_qs}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString folder = rootDir.relativeFilePath(QFileInfo(path).path());
        // The root's own CMakeLists.txt and the skipped folders never become modules.
        if (folder == u"." || isSkipped(folder))
            continue;
        const QString text = withoutComments(readText(path));
        Module module;
        module.folder = folder;
        // Several orv_module calls in one file merge into one Module. Each word switches or fills
        // the current keyword, words before any keyword are ignored, and PUBLIC_DEFS values are
        // read and dropped.
        for (const QStringList& args : calls(text, u"orv_module"_qs)) {
            QString keyword;
            for (const QString& arg : args) {
                if (arg == u"NAME" || arg == u"DEPS" || arg == u"PRIVATE_DEPS" || arg == u"PUBLIC_DEFS") {
                    keyword = arg;
                } else if (keyword == u"NAME") {
                    module.name = arg;
                } else if (keyword == u"DEPS") {
                    module.publicDeps.append(arg);
                } else if (keyword == u"PRIVATE_DEPS") {
                    module.privateDeps.append(arg);
                }
            }
        }
        for (QStringList args : calls(text, u"orv_folder_rule"_qs)) {
            if (args.isEmpty())
                continue;
            // The first argument names the folder and the rest, minus MAY_INCLUDE, are what it may
            // include: orv_folder_rule(Views MAY_INCLUDE Models .) gives "Views" -> ["Models",
            // "."]. A later rule for the same folder replaces the earlier one.
            const QString folder = args.takeFirst();
            args.removeAll(u"MAY_INCLUDE"_qs);
            module.folderRules.insert(folder, args);
        }
        if (module.name.isEmpty()) {
            // A program: add_executable() and what it links.
            const QList<QStringList> executables = calls(text, u"add_executable"_qs);
            // A folder with neither orv_module nor add_executable is not recorded, so its files
            // fall to a module above it or to none.
            if (executables.isEmpty() || executables.first().isEmpty())
                continue;
            module.name = executables.first().first();
            for (const QStringList& args : calls(text, u"target_link_libraries"_qs)) {
                // Only link calls for this executable count. PRIVATE turns private mode on, PUBLIC
                // and INTERFACE turn it off, and words before any keyword count as public.
                if (args.value(0) != module.name)
                    continue;
                bool isPrivate = false;
                for (const QString& arg : args.mid(1)) {
                    if (arg == u"PRIVATE" || arg == u"PUBLIC" || arg == u"INTERFACE")
                        isPrivate = arg == u"PRIVATE";
                    else
                        (isPrivate ? module.privateDeps : module.publicDeps).append(arg);
                }
            }
        }
        // The folder index feeds moduleOfPath. If two folders declare the same name, m_modules
        // keeps the one read last.
        map.m_moduleOfFolder.insert(module.folder, module.name);
        map.m_modules.insert(module.name, module);
    }
    // Only project modules count as dependencies.
    for (Module& module : map.m_modules) {
        // This runs after every CMakeLists.txt is read, so the order of reading does not decide
        // which names are project modules.
        const auto foreign = [&](const QString& dep) { return !map.m_modules.contains(dep); };
        for (const QString& dep : module.publicDeps + module.privateDeps)
            if (foreign(dep))
                module.externalDeps.append(dep);
        module.publicDeps.removeIf(foreign);
        module.privateDeps.removeIf(foreign);
    }
    return map;
}

QString ModuleMap::moduleOfPath(const QString& relativePath) const
{
    // Walks up one folder at a time, so "OVEditor/Syntax/Lexer.cpp" finds the module of
    // "OVEditor/Syntax" before trying "OVEditor". A file at the root has path "." and belongs to
    // no module.
    QString folder = QFileInfo(relativePath).path();
    while (!folder.isEmpty() && folder != u".") {
        if (const auto found = m_moduleOfFolder.constFind(folder); found != m_moduleOfFolder.cend())
            return *found;
        const qsizetype slash = folder.lastIndexOf(u'/');
        folder = slash < 0 ? QString() : folder.left(slash);
    }
    return {};
}

QString ModuleMap::folderInModule(const QString& module, const QString& relativePath) const
{
    // Drops the module folder and its slash: for folder "OVUI", "OVUI/Sidebar/Tree.cpp" gives
    // "Sidebar" and "OVUI/Main.cpp" gives ".".
    const QString below = relativePath.mid(m_modules.value(module).folder.size() + 1);
    return below.contains(u'/') ? below.section(u'/', 0, 0) : u"."_qs;
}

QString ModuleMap::folderRuleBroken(const QString& module, const QString& file, const QString& include) const
{
    const Module& self = m_modules[module];
    const QString from = folderInModule(module, file);
    const QString to = folderInModule(module, include);
    const auto rule = self.folderRules.constFind(from);
    // Includes within one folder, from a folder without a rule, or to a folder its rule names,
    // break nothing.
    if (from == to || rule == self.folderRules.cend() || rule->contains(to))
        return {};
    const auto named = [&](const QString& folder) {
        return folder == u"." ? self.folder + u"'s top-level files"_qs : self.folder + u'/' + folder;
    };
    QStringList allowed;
    for (const QString& folder : *rule)
        allowed.append(named(folder));
    return u"folder rule: "_qs + named(from) + u" may not include "_qs + named(to) + u"; of "_qs + self.folder
           + u"'s folders it may include "_qs + (allowed.isEmpty() ? u"none"_qs : allowed.join(u", "_qs))
           + u" (orv_folder_rule in "_qs + self.folder + u"/CMakeLists.txt)"_qs;
}

QStringList ModuleMap::visibleFrom(const QString& module) const
{
    // Direct dependencies, then whatever they pass on through PUBLIC ones.
    const Module& self = m_modules[module];
    // If A depends on B, B publicly on D and privately on C, then A sees B and D but not C.
    return closure(self.publicDeps + self.privateDeps, module, false);
}

QStringList ModuleMap::reachableFrom(const QString& module) const
{
    const Module& self = m_modules[module];
    return closure(self.publicDeps + self.privateDeps, module, true);
}

QStringList ModuleMap::closure(const QStringList& start, const QString& exclude, bool throughPrivate) const
{
    // Seeding `seen` with `start` keeps direct dependencies in the result. An unknown name looks
    // up an empty Module, which adds nothing, so the walk still ends.
    QSet<QString> seen(start.begin(), start.end());
    QStringList queue = start;
    while (!queue.isEmpty()) {
        const Module& next = m_modules[queue.takeFirst()];
        const QStringList onward = throughPrivate ? next.publicDeps + next.privateDeps : next.publicDeps;
        for (const QString& dep : onward) {
            if (!seen.contains(dep)) {
                seen.insert(dep);
                queue.append(dep);
            }
        }
    }
    seen.remove(exclude);
    QStringList out(seen.begin(), seen.end());
    // Sorted output gives stable lists and messages.
    out.sort();
    return out;
}

QStringList ModuleMap::cycles() const
{
    QStringList out;
    // Missing names read as 0, meaning not yet visited.
    QHash<QString, int> state;  // 1 on the path, 2 done
    QStringList path;
    std::function<void(const QString&)> visit = [&](const QString& name) {
        state[name] = 1;
        path.append(name);
        const Module module = m_modules.value(name);
        for (const QString& dep : module.publicDeps + module.privateDeps) {
            // A dependency still on the path closes a cycle: with path [A, B] and dep A this
            // records "A -> B -> A". One cycle can be recorded once per edge that closes it.
            if (state.value(dep) == 1)
                out.append((path.mid(path.indexOf(dep)) << dep).join(u" -> "));
            else if (state.value(dep) == 0)
                visit(dep);
        }
        path.removeLast();
        state[name] = 2;
    };
    // QMap keys come in name order, so the cycle list is the same on every run.
    for (const QString& name : m_modules.keys()) {
        if (state.value(name) == 0)
            visit(name);
    }
    return out;
}

QString ModuleMap::graphText() const
{
    // Lowest first: a module after everything it depends on, ties by name.
    QStringList order;
    QSet<QString> placed;
    // Each pass places one module, the first in name order whose dependencies are all placed,
    // which is what orders ties by name.
    while (order.size() < m_modules.size()) {
        bool progressed = false;
        for (const Module& module : m_modules) {
            if (placed.contains(module.name))
                continue;
            const QStringList deps = module.publicDeps + module.privateDeps;
            if (std::all_of(deps.begin(), deps.end(), [&](const QString& d) { return placed.contains(d); })) {
                order.append(module.name);
                placed.insert(module.name);
                progressed = true;
                break;
            }
        }
        // When no module can be placed, the rest are appended in name order, which also ends the
        // loop.
        if (!progressed)  // a cycle: list the rest as they come
            for (const Module& module : m_modules)
                if (!placed.contains(module.name)) {
                    order.append(module.name);
                    placed.insert(module.name);
                }
    }
    QString text;
    for (const QString& name : order) {
        const Module& module = m_modules[name];
        QStringList publicDeps = module.publicDeps, privateDeps = module.privateDeps;
        publicDeps.sort();
        privateDeps.sort();
        // Each line reads "name (folder/): public deps private: private deps", both lists sorted.
        text += name + u" ("_qs + module.folder + u"/):"_qs;
        if (!publicDeps.isEmpty())
            text += u' ' + publicDeps.join(u' ');
        if (!privateDeps.isEmpty())
            text += u" private: "_qs + privateDeps.join(u' ');
        text += u'\n';
    }
    return text;
}

QStringList ModuleMap::sourceFiles(const QString& module) const
{
    QStringList out;
    const QString folder = m_modules.value(module).folder;
    // An unknown module has an empty folder; returning here avoids walking the whole root.
    if (folder.isEmpty())
        return out;
    const QDir rootDir(m_root);
    QDirIterator it(m_root + u'/' + folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = rootDir.relativeFilePath(it.next());
        // Files inside a nested module folder belong to that module, so OVEditor's list leaves out
        // OVEditor/Syntax files.
        if (isSourceFile(relative) && moduleOfPath(relative) == module)
            out.append(relative);
    }
    out.sort();
    return out;
}

QStringList ModuleMap::filesOutsideModules() const
{
    QStringList out;
    const QDir rootDir(m_root);
    QDirIterator it(m_root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = rootDir.relativeFilePath(it.next());
        // Files directly in the root have no slash and are never reported.
        if (!isSkipped(relative) && relative.contains(u'/') && isSourceFile(relative)
            && moduleOfPath(relative).isEmpty())
            out.append(relative);
    }
    out.sort();
    return out;
}

QList<ModuleMap::Violation> ModuleMap::checkSource(const QString& relativePath, const QString& text) const
{
    QList<Violation> out;
    const QString from = moduleOfPath(relativePath);
    const QStringList visible = visibleFrom(from);
    // Only the file's own module's links count, not Qt6::Widgets reached through a dependency.
    const bool linksWidgets = m_modules.value(from).externalDeps.contains(u"Qt6::Widgets"_qs);
    QSet<QString> topFolders;
    for (const Module& module : m_modules)
        topFolders.insert(module.folder.section(u'/', 0, 0));

    for (auto it = includeLine().globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString include = includedPath(match);
        const bool quoted = match.hasCaptured(1);
        Violation v;
        // The line number is the count of newlines before the match, plus one.
        v.file = relativePath + u':' + QString::number(text.left(match.capturedStart()).count(u'\n') + 1);
        v.include = include;
        v.from = from;
        const QString top = include.section(u'/', 0, 0);
        // A widget header is either under QtWidgets/ or a bare name from the widget header set.
        const bool widgetHeader = top == u"QtWidgets" || (!include.contains(u'/') && m_widgetHeaders.contains(include));
        if (widgetHeader) {
            if (linksWidgets)
                continue;
            v.reason = u"a widget header in "_qs + from
                       + u", which does not link Qt6::Widgets: only the modules that hold views use widgets"_qs;
        } else if (!include.contains(u'/')) {
            // A bare angle-bracket name is a library header, while a bare quoted name is a
            // violation even if the file sits beside it.
            if (!quoted)
                continue;  // a system or library header
            v.reason = u"a project include names its module folder"_qs;
        } else if (top == u"tests" || top == u"bench") {
            v.reason = u"product code never includes test or benchmark code"_qs;
        } else if (!topFolders.contains(top)) {
            continue;  // not ours (a system or generated header)
        } else {
            // The order matters: same module goes to the folder rules, a visible module passes,
            // and only then is the dependency direction diagnosed, upward before private-only.
            v.to = moduleOfPath(include);
            if (v.to.isEmpty())
                v.reason = u"no module holds this folder"_qs;
            else if (v.to == from)
                v.reason = folderRuleBroken(from, relativePath, include);
            else if (visible.contains(v.to))
                continue;
            else if (reachableFrom(v.to).contains(from))
                v.reason = u"upward: "_qs + v.to + u" depends on "_qs + from;
            else if (reachableFrom(from).contains(v.to))
                v.reason = v.to + u" is only a private dependency further down; declare it in "_qs + from;
            else
                v.reason = from + u" does not declare "_qs + v.to + u" as a dependency"_qs;
        }
        // An empty reason here comes only from folderRuleBroken allowing the include.
        if (!v.reason.isEmpty())
            out.append(v);
    }
    return out;
}

QList<ModuleMap::Violation> ModuleMap::checkIncludes() const
{
    QList<Violation> out;
    for (const Module& module : m_modules) {
        for (const QString& file : sourceFiles(module.name))
            out += checkSource(file, readText(m_root + u'/' + file));
    }
    return out;
}

QStringList ModuleMap::includedByHeaders(const QString& module) const
{
    QSet<QString> found;
    for (const QString& file : sourceFiles(module)) {
        if (!file.endsWith(u".h"))
            continue;
        const QString text = readText(m_root + u'/' + file);
        for (auto it = includeLine().globalMatch(text); it.hasNext();) {
            // Both include forms count, and only project modules other than this one are
            // collected.
            const QString to = moduleOfPath(includedPath(it.next()));
            if (!to.isEmpty() && to != module)
                found.insert(to);
        }
    }
    QStringList out(found.begin(), found.end());
    out.sort();
    return out;
}
