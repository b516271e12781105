// Prints the module graph as the build declares it, lowest module first, then any
// include that breaks it. With --headers it also lists, per module, the modules
// its headers include: the dependencies that have to stay PUBLIC.
//   module_graph [--headers] [source root]
#include "tests/build/ModuleMap.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool headers = args.removeAll(u"--headers"_qs) > 0;
    const ModuleMap map = ModuleMap::read(args.value(0, QStringLiteral(ORV_SOURCE_DIR)));

    QTextStream out(stdout);
    out << map.graphText();
    if (headers) {
        out << "\nmodules their headers include:\n";
        for (const QString& name : map.modules().keys())
            out << name << ": " << map.includedByHeaders(name).join(u' ') << '\n';
    }
    int problems = 0;
    for (const QString& cycle : map.cycles()) {
        out << "cycle: " << cycle << '\n';
        ++problems;
    }
    for (const ModuleMap::Violation& v : map.checkIncludes()) {
        out << v.text() << '\n';
        ++problems;
    }
    return problems == 0 ? 0 : 1;
}
