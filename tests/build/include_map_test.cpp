/*
 * Tests ModuleMap, which reads module declarations from the CMake files under a source root and
 * checks each source file's includes against the dependency graph they declare. Small trees
 * written into temporary folders fix how declarations are parsed and how each kind of violation is
 * reported: upward includes, private dependencies, undeclared modules, folder layers and widget
 * headers. The remaining tests read the real source tree once through project(). They require it
 * to have no cycles and no violations, OVUI's exact folder rules, files of at most 600 lines, and
 * an architecture document that contains graphText().
 */
#include "tests/build/ModuleMap.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Creates the parent folders first because QFile does not create them. A failed ASSERT here only
// returns from this helper, so the calling test goes on without that file.
void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// The function-local static reads the whole tree on the first call only, and every later test in
// this binary shares that map.
const ModuleMap& project()
{
    static const ModuleMap map = ModuleMap::read(QStringLiteral(ORV_SOURCE_DIR));
    return map;
}

}  // namespace

// A small tree: Low <- Mid (Hidden kept private) <- Top, whose subfolder Part is
// part of it while Top/Sub is a module of its own.
TEST(ModuleMap, AllowsOnlyDeclaredAndPublishedModules)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // The expected keys lack Ignored, so a declaration in the root folder itself does not make a
    // module.
    writeFile(root + u"/CMakeLists.txt"_qs, "orv_module(NAME Ignored)\n");
    writeFile(root + u"/Low/CMakeLists.txt"_qs, "orv_module(NAME Low DEPS Qt6::Core)\n");
    // Only Hidden is expected from this file, so the declaration after a '#' is skipped.
    writeFile(root + u"/Hidden/CMakeLists.txt"_qs, "# orv_module(NAME Commented DEPS Top)\norv_module(NAME Hidden)\n");
    // The declaration spans lines and mixes a project module with an external target, yet
    // privateDeps holds only Hidden: names that are not project modules stay out of it.
    writeFile(root + u"/Mid/CMakeLists.txt"_qs,
              "orv_module(NAME Mid\n  DEPS Low\n  PRIVATE_DEPS Hidden PkgConfig::ICU)\n");
    // PUBLIC_DEFS, with its quotes and ${}, must not be read as dependencies.
    writeFile(root + u"/Top/CMakeLists.txt"_qs, "orv_module(NAME Top DEPS Mid PUBLIC_DEFS X=\"${Y}\")\n");
    writeFile(root + u"/Top/Sub/CMakeLists.txt"_qs, "orv_module(NAME TopSub DEPS Top)\n");
    // A plain executable also becomes a module named after its target. Its PRIVATE link to Top
    // becomes a private dependency, and Qt6::Widgets stays out.
    writeFile(root + u"/prog/CMakeLists.txt"_qs,
              "add_executable(prog main.cpp)\ntarget_link_libraries(prog PRIVATE Top Qt6::Widgets)\n");
    // This is the only source file in Top outside Top/Sub, so it is the whole of
    // sourceFiles("Top").
    writeFile(root + u"/Top/Part/Thing.cpp"_qs, "#include \"Mid/M.h\"\n");
    // The expected keys lack NotAModule, so a declaration under tests is not read.
    writeFile(root + u"/tests/CMakeLists.txt"_qs, "orv_module(NAME NotAModule)\n");

    const ModuleMap map = ModuleMap::read(root);
    // The keys come back in QMap order, with uppercase before lowercase, so prog comes last.
    EXPECT_EQ(map.modules().keys(),
              (QStringList{u"Hidden"_qs, u"Low"_qs, u"Mid"_qs, u"Top"_qs, u"TopSub"_qs, u"prog"_qs}));
    EXPECT_EQ(map.modules()[u"Mid"_qs].privateDeps, QStringList{u"Hidden"_qs});
    EXPECT_EQ(map.modules()[u"prog"_qs].privateDeps, QStringList{u"Top"_qs});
    // Top/Part has no CMakeLists.txt, so its file belongs to Top; Top/Sub declares TopSub, and the
    // deeper declaration wins for its files.
    EXPECT_EQ(map.moduleOfPath(u"Top/Part/Thing.cpp"_qs), u"Top");
    EXPECT_EQ(map.moduleOfPath(u"Top/Sub/S.cpp"_qs), u"TopSub");
    EXPECT_EQ(map.sourceFiles(u"Top"_qs), QStringList{u"Top/Part/Thing.cpp"_qs});
    EXPECT_TRUE(map.cycles().isEmpty());
    // Each line reads "name (folder/): public deps", then "private: private deps" when there are
    // any. A module with no dependencies ends at the colon.
    EXPECT_EQ(map.graphText(), u"Hidden (Hidden/):\nLow (Low/):\nMid (Mid/): Low private: Hidden\n"
                               "Top (Top/): Mid\nTopSub (Top/Sub/): Top\nprog (prog/): private: Top\n");

    struct Case {
        const char* file;
        const char* include;
        const char* reason;  // empty when allowed
    };
    // The reason is matched as a substring of the reported one. prog reaches Low through Top and
    // Mid, because its private dependency's public ones are passed on. Hidden stops at Mid,
    // because it is Mid's private dependency. An include whose first part is no project folder is
    // not checked.
    const Case cases[] = {
        {"Top/Part/Thing.cpp", "Top/Other.h", ""},
        {"Top/Part/Thing.cpp", "Mid/M.h", ""},
        {"Top/Part/Thing.cpp", "Low/L.h", ""},  // passed on through Mid's PUBLIC dependency
        {"prog/main.cpp", "Low/L.h", ""},
        {"Top/Part/Thing.cpp", "Hidden/H.h", "only a private dependency"},
        {"Low/L.cpp", "Top/Part/T.h", "upward: Top depends on Low"},
        {"Top/T.cpp", "Top/Sub/S.h", "upward: TopSub depends on Top"},
        {"Hidden/H.cpp", "Low/L.h", "Hidden does not declare Low"},
        {"Top/T.cpp", "T.h", "names its module folder"},
        {"Top/T.cpp", "tests/support/X.h", "never includes test"},
        {"Top/T.cpp", "Nowhere/X.h", ""},  // not a project folder
    };
    for (const Case& c : cases) {
        const QString file = QString::fromUtf8(c.file);
        const auto found = map.checkSource(file, u"// a comment\n#  include \""_qs + QString::fromUtf8(c.include)
                                                     + u"\"\n"_qs);
        // An empty reason string marks an include that must pass.
        if (*c.reason == 0) {
            EXPECT_TRUE(found.isEmpty()) << c.file << " -> " << c.include << ": "
                                         << found.value(0).text().toStdString();
            continue;
        }
        // ASSERT ends the test here, so found[0] is only read when exactly one violation came
        // back.
        ASSERT_EQ(found.size(), 1) << c.file << " -> " << c.include;
        EXPECT_EQ(found[0].file, file + u":2"_qs);
        EXPECT_TRUE(found[0].reason.contains(QString::fromUtf8(c.reason))) << found[0].text().toStdString();
    }

    // Low now depends on TopSub, which closes the loop Low -> TopSub -> Top -> Mid -> Low,
    // reported as one string.
    writeFile(root + u"/Low/CMakeLists.txt"_qs, "orv_module(NAME Low DEPS TopSub)\n");
    EXPECT_EQ(ModuleMap::read(root).cycles(), QStringList{u"Low -> TopSub -> Top -> Mid -> Low"_qs});
}

// Layers among one module's folders: Models includes none of Top's other folders,
// Views only Models and the top-level files; Free has no rule.
TEST(ModuleMap, KeepsTheLayersAModuleDeclaresAmongItsFolders)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    writeFile(root + u"/Low/CMakeLists.txt"_qs, "orv_module(NAME Low)\n");
    // A rule without MAY_INCLUDE gets an empty list, and "." stands for the module's top-level
    // files. The commented Free rule is not read, so Free has no rule.
    writeFile(root + u"/Top/CMakeLists.txt"_qs, "orv_module(NAME Top DEPS Low)\n"
                                                "orv_folder_rule(Models)\n"
                                                "orv_folder_rule(Views MAY_INCLUDE Models .)\n"
                                                "# orv_folder_rule(Free)\n");
    writeFile(root + u"/Top/Sub/CMakeLists.txt"_qs, "orv_module(NAME TopSub DEPS Top)\n");

    const ModuleMap map = ModuleMap::read(root);
    EXPECT_EQ(map.modules()[u"Top"_qs].folderRules,
              (QMap<QString, QStringList>{{u"Models"_qs, {}}, {u"Views"_qs, {u"Models"_qs, u"."_qs}}}));
    // folderInModule gives "." for a file directly in the module folder, and the first folder
    // below the module otherwise: Top/Models/Deep/M.h gives Models.
    EXPECT_EQ(map.folderInModule(u"Top"_qs, u"Top/Root.h"_qs), u".");
    EXPECT_EQ(map.folderInModule(u"Top"_qs, u"Top/Models/Deep/M.h"_qs), u"Models");

    struct Case {
        const char* file;
        const char* include;
        const char* reason;  // empty when allowed
    };
    // A folder without a rule (Free) and the top level, which has no rule here, may include any of
    // Top's folders. Top/Sub is TopSub's, so the module graph applies to it and not the folder
    // rules. Angle-bracketed project paths are checked like quoted ones, and Qt headers pass.
    const Case cases[] = {
        {"Top/Models/M.cpp", "Top/Models/Other.h", ""},
        {"Top/Models/M.cpp", "Low/L.h", ""},  // other modules follow the module graph
        {"Top/Models/M.cpp", "Top/Views/V.h",
         "folder rule: Top/Models may not include Top/Views; of Top's folders it may include none"},
        {"Top/Models/Deep/M.cpp", "Top/Views/V.h", "Top/Models may not include Top/Views"},
        {"Top/Models/M.cpp", "Top/Root.h", "may not include Top's top-level files"},
        {"Top/Views/V.cpp", "Top/Models/M.h", ""},
        {"Top/Views/V.cpp", "Top/Root.h", ""},
        {"Top/Views/V.cpp", "Top/Free/F.h",
         "Top/Views may not include Top/Free; of Top's folders it may include Top/Models, Top's top-level files"},
        {"Top/Free/F.cpp", "Top/Views/V.h", ""},
        {"Top/Root.cpp", "Top/Views/V.h", ""},
        {"Top/Models/M.cpp", "Top/Sub/S.h", "upward: TopSub depends on Top"},
        // Angle brackets name a project header as well as quotes do.
        {"Top/Models/M.cpp", "<Top/Views/V.h>", "Top/Models may not include Top/Views"},
        {"Top/Views/V.cpp", "<Top/Models/M.h>", ""},
        {"Low/L.cpp", "<Top/Views/V.h>", "upward: Top depends on Low"},
        {"Top/Models/M.cpp", "<QString>", ""},
        {"Top/Models/M.cpp", "<QtCore/QObject>", ""},
    };
    for (const Case& c : cases) {
        const QString include = QString::fromUtf8(c.include);
        // Quotes are added only when the case does not already carry angle brackets.
        const QString line = include.startsWith(u'<') ? include : u'"' + include + u'"';
        const auto found = map.checkSource(QString::fromUtf8(c.file), u"#include "_qs + line + u"\n"_qs);
        if (*c.reason == 0) {
            EXPECT_TRUE(found.isEmpty()) << c.file << " -> " << c.include << ": "
                                         << found.value(0).text().toStdString();
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.file << " -> " << c.include;
        EXPECT_TRUE(found[0].reason.contains(QString::fromUtf8(c.reason))) << found[0].text().toStdString();
    }
}

// Widgets only where a module links Qt6::Widgets itself: Core and Gui below, View
// above them.
TEST(ModuleMap, KeepsWidgetHeadersOutOfModulesThatDoNotLinkWidgets)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    // Empty files stand in for the Qt widgets include folder that read() is given as its second
    // argument. The expected set leaves qaction.h out, and Gui may include it.
    writeFile(root + u"/qt/QtWidgets/QWidget"_qs, "");
    writeFile(root + u"/qt/QtWidgets/QLabel"_qs, "");
    writeFile(root + u"/qt/QtWidgets/qaction.h"_qs, "");  // QtGui has one of the same name
    writeFile(root + u"/Core/CMakeLists.txt"_qs, "orv_module(NAME Core DEPS Qt6::Core)\n");
    writeFile(root + u"/Gui/CMakeLists.txt"_qs, "orv_module(NAME Gui DEPS Core Qt6::Core Qt6::Gui)\n");
    // View links Qt6::Widgets only privately, and externalDeps still lists it, so private links
    // count for the widget check.
    writeFile(root + u"/View/CMakeLists.txt"_qs, "orv_module(NAME View DEPS Gui PRIVATE_DEPS Qt6::Widgets)\n");

    const ModuleMap map = ModuleMap::read(root, root + u"/qt/QtWidgets"_qs);
    EXPECT_EQ(map.widgetHeaders(), (QSet<QString>{u"QWidget"_qs, u"QLabel"_qs}));
    EXPECT_EQ(map.modules()[u"View"_qs].externalDeps, QStringList{u"Qt6::Widgets"_qs});

    struct Case {
        const char* file;
        const char* line;
        bool allowed;
    };
    // Widget headers are recognised bare or with their QtWidgets/ prefix, in quotes or angle
    // brackets. Gui links Qt6::Gui, not Qt6::Widgets, so QLabel fails there.
    const Case cases[] = {
        {"Core/C.cpp", "#include <QWidget>", false},          {"Core/C.h", "#include <QtWidgets/QLabel>", false},
        {"Core/C.h", "#include \"QtWidgets/QLabel\"", false}, {"Gui/G.cpp", "#include <QLabel>", false},
        {"Gui/G.cpp", "#include <qaction.h>", true},          {"Gui/G.cpp", "#include <QString>", true},
        {"View/V.cpp", "#include <QWidget>", true},           {"View/V.cpp", "#include <QtWidgets/QLabel>", true},
    };
    for (const Case& c : cases) {
        const auto found = map.checkSource(QString::fromUtf8(c.file), QString::fromUtf8(c.line) + u'\n');
        if (c.allowed) {
            EXPECT_TRUE(found.isEmpty()) << c.file << ": " << c.line << ": " << found.value(0).text().toStdString();
            continue;
        }
        ASSERT_EQ(found.size(), 1) << c.file << ": " << c.line;
        EXPECT_TRUE(found[0].reason.startsWith(u"a widget header in "_qs + found[0].from + u", which does not link"_qs))
            << found[0].text().toStdString();
    }
}

// The real tree must read as a proper module map and break none of its own rules.
TEST(ModuleMap, EveryProjectIncludeFollowsTheDeclaredGraph)
{
    const ModuleMap& map = project();
    // The map must have read the project itself, or the checks below prove nothing.
    ASSERT_TRUE(map.modules().contains(u"OVUI"_qs));
    ASSERT_TRUE(map.modules().contains(u"orvalis"_qs));
    ASSERT_GT(map.sourceFiles(u"OVUI"_qs).size(), 20);
    EXPECT_EQ(map.moduleOfPath(u"OVUI/Sidebar/X.cpp"_qs), u"OVUI");
    EXPECT_EQ(map.moduleOfPath(u"OVEditor/Syntax/X.cpp"_qs), u"OVSyntax");
    // reachableFrom follows dependencies transitively, not only the ones declared directly.
    EXPECT_TRUE(map.reachableFrom(u"orvalis"_qs).contains(u"OVPlatformCore"_qs));

    EXPECT_TRUE(map.cycles().isEmpty()) << map.cycles().join(u'\n').toStdString();
    // Each violation is a separate failure, so all of them are printed in one run.
    for (const ModuleMap::Violation& v : map.checkIncludes())
        ADD_FAILURE() << v.text().toStdString();
    // Every source file must belong to some module.
    EXPECT_TRUE(map.filesOutsideModules().isEmpty()) << map.filesOutsideModules().join(u' ').toStdString();

    // Low modules stay below the UI.
    const auto upward = map.checkSource(u"OVModels/Session.cpp"_qs, u"#include \"OVUI/AppModel.h\"\n"_qs);
    ASSERT_EQ(upward.size(), 1);
    EXPECT_EQ(upward[0].reason, u"upward: OVUI depends on OVModels");

    // The widget headers are known, and only the modules that hold views link them.
    EXPECT_TRUE(map.widgetHeaders().contains(u"QWidget"_qs));
    QStringList widgetModules;
    // modules() iterates in key order, so the list compares in sorted order.
    for (const ModuleMap::Module& module : map.modules())
        if (module.externalDeps.contains(u"Qt6::Widgets"_qs))
            widgetModules.append(module.name);
    EXPECT_EQ(widgetModules, (QStringList{u"OVEditor"_qs, u"OVPlatformDesktop"_qs, u"OVTerminal"_qs,
                                          u"OVTerminalDisplay"_qs, u"OVUI"_qs, u"OVX11Host"_qs, u"orvalis"_qs}));
    const auto widgets = map.checkSource(u"OVSSH/SSHLauncher.cpp"_qs, u"#include <QWidget>\n"_qs);
    ASSERT_EQ(widgets.size(), 1);
    EXPECT_TRUE(widgets[0].reason.startsWith(u"a widget header in OVSSH"_qs)) << widgets[0].text().toStdString();

    // Every folder of OVUI, and its top level, has its layer: views include models,
    // never the reverse; a rule deleted or loosened shows here.
    const QMap<QString, QStringList> uiRules{
        {u"Support"_qs, {}},
        {u"Model"_qs, {u"Support"_qs}},
        {u"Paste"_qs, {u"Support"_qs}},
        {u"Monitor"_qs, {u"Model"_qs, u"Support"_qs}},
        {u"RemoteEditor"_qs, {u"Model"_qs, u"Support"_qs}},
        {u"Editor"_qs, {u"Model"_qs, u"Support"_qs}},
        {u"Files"_qs, {u"Model"_qs, u"RemoteEditor"_qs, u"Support"_qs}},
        {u"Sidebar"_qs, {u"Files"_qs, u"Model"_qs, u"Support"_qs}},
        {u"Tabs"_qs, {u"Model"_qs, u"Monitor"_qs, u"Support"_qs}},
        {u"."_qs, {u"Editor"_qs, u"Model"_qs, u"Paste"_qs, u"RemoteEditor"_qs, u"Support"_qs, u"Tabs"_qs}},
    };
    // The rules are compared as text, so a mismatch prints both sets readably.
    const auto rulesText = [](const QMap<QString, QStringList>& rules) {
        QString text;
        for (auto it = rules.cbegin(); it != rules.cend(); ++it)
            text += it.key() + u": "_qs + it.value().join(u' ') + u'\n';
        return text.toStdString();
    };
    EXPECT_EQ(rulesText(map.modules()[u"OVUI"_qs].folderRules), rulesText(uiRules));
    // Each folder on disk under OVUI must have a rule, so a new folder added without one fails
    // here.
    for (const QString& folder :
         QDir(QStringLiteral(ORV_SOURCE_DIR "/OVUI")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        EXPECT_TRUE(map.modules()[u"OVUI"_qs].folderRules.contains(folder)) << "OVUI/" << folder.toStdString();
    const auto modelToView = map.checkSource(u"OVUI/Model/AppModel.cpp"_qs,
                                             u"#include <OVUI/Files/FileBrowserPanel.h>\n"_qs);
    ASSERT_EQ(modelToView.size(), 1);
    EXPECT_TRUE(modelToView[0].reason.startsWith(u"folder rule: OVUI/Model may not include OVUI/Files"_qs))
        << modelToView[0].text().toStdString();

    // Inside OVUI the shared support folder stays below every other folder.
    ASSERT_TRUE(map.modules()[u"OVUI"_qs].folderRules.contains(u"Support"_qs));
    // The include from the same folder passes, so exactly two violations come back, in line order.
    const auto support = map.checkSource(u"OVUI/Support/SymbolLabel.cpp"_qs,
                                         u"#include \"OVUI/Support/PlainText.h\"\n#include \"OVUI/AppModel.h\"\n"
                                         "#include \"OVUI/Sidebar/SidebarView.h\"\n"_qs);
    ASSERT_EQ(support.size(), 2);
    EXPECT_TRUE(support[0].reason.startsWith(u"folder rule: OVUI/Support may not include OVUI's top-level files"))
        << support[0].text().toStdString();
    EXPECT_TRUE(support[1].reason.startsWith(u"folder rule: OVUI/Support may not include OVUI/Sidebar"))
        << support[1].text().toStdString();
}

// Small files named after what they hold: a product file that grows past 600 lines
// is split by what it holds.
TEST(ModuleMap, NoProductSourceFileIsAbove600Lines)
{
    // Only files that belong to a module are checked, and lines are counted by '\n', so a last
    // line without one is not counted.
    const ModuleMap& map = project();
    int files = 0;
    for (const QString& module : map.modules().keys()) {
        for (const QString& file : map.sourceFiles(module)) {
            QFile source(QStringLiteral(ORV_SOURCE_DIR "/") + file);
            ASSERT_TRUE(source.open(QIODevice::ReadOnly)) << file.toStdString();
            ++files;
            EXPECT_LE(source.readAll().count('\n'), 600) << file.toStdString();
        }
    }
    // Guards against passing with an empty map.
    EXPECT_GT(files, 200);
}

// The graph in docs/architecture.md is the one the build declares.
TEST(ModuleMap, ArchitectureDocumentShowsTheDeclaredGraph)
{
    // The document must contain graphText() word for word, as one block.
    QFile doc(QStringLiteral(ORV_SOURCE_DIR "/docs/architecture.md"));
    ASSERT_TRUE(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    EXPECT_TRUE(text.contains(project().graphText()))
        << "update the graph in docs/architecture.md to build/*/bin/module_graph's output:\n"
        << project().graphText().toStdString();
}
