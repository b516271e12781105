// `cmake --install` into a fresh prefix lays the application out as a desktop
// application: the program with its askpass helper, a valid desktop entry that
// starts it, and the icon at every size in the icon theme.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

// An exitCode of -1 stands for a process that did not start, did not finish in time or crashed.
// Otherwise it holds the program's own exit code.
struct Finished {
    int exitCode = -1;
    QString output;
};

Finished run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // Allows 30 seconds to start and 120 to finish. On either failure, the output holds QProcess's
    // error string instead of the program's output.
    if (!process.waitForStarted(30000) || !process.waitForFinished(120000))
        return {-1, process.errorString()};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

// Keys of the [Desktop Entry] group.
std::map<QString, QString> desktopEntry(const QString& path)
{
    QFile file(path);
    std::map<QString, QString> keys;
    if (!file.open(QIODevice::ReadOnly))
        return keys;
    // Group headers switch `inEntry`, so only key=value lines under [Desktop Entry] are kept.
    // equals > 0 skips lines with no '=' or a leading one. Localised keys such as Comment[ru] stay
    // keys of their own, and a repeated key keeps its last value.
    bool inEntry = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(u'['))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        const qsizetype equals = line.indexOf(u'=');
        if (inEntry && equals > 0)
            keys[line.left(equals)] = line.mid(equals + 1);
    }
    return keys;
}

// Width and height from a PNG's header; none when it is no PNG.
std::optional<std::pair<int, int>> pngSize(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray head = file.read(24);
    // The standard PNG layout: an 8-byte signature, a 4-byte chunk length and the IHDR type, then
    // width and height as big-endian 32-bit values at offsets 16 and 20.
    if (head.size() < 24 || !head.startsWith("\x89PNG\r\n\x1a\n") || head.mid(12, 4) != "IHDR")
        return std::nullopt;
    // Reads four bytes as a big-endian integer. For example, bytes 00 00 01 00 give 256.
    const auto u32 = [&](int at) {
        return int(uchar(head[at])) << 24 | int(uchar(head[at + 1])) << 16 | int(uchar(head[at + 2])) << 8
               | int(uchar(head[at + 3]));
    };
    return std::pair{u32(16), u32(20)};
}

}  // namespace

TEST(AppInstall, InstallsProgramHelperDesktopEntryAndIcons)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A space in the prefix: the entry must still start the program.
    const QString prefix = dir.filePath(QStringLiteral("my apps"));
    const QStringList arguments{QStringLiteral("--install"), QStringLiteral(ORV_BUILD_DIR), QStringLiteral("--prefix"),
                                prefix};
    // ORV_CMAKE_COMMAND and ORV_BUILD_DIR come from the build, so the test installs exactly the
    // tree it was built from.
    const Finished install = run(QStringLiteral(ORV_CMAKE_COMMAND), arguments);
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();

    for (const char* program : {"bin/orvalis", "bin/orv-askpass"}) {
        const QFileInfo info(prefix + u'/' + QLatin1String(program));
        EXPECT_TRUE(info.isFile() && info.isExecutable()) << program;
    }

    const QString entry = prefix + QStringLiteral("/share/applications/orvalis.desktop");
    ASSERT_TRUE(QFileInfo(entry).isFile());
    const Finished validation = run(QStringLiteral("desktop-file-validate"), {entry});
    EXPECT_EQ(validation.exitCode, 0) << validation.output.toStdString();
    // desktop-file-validate prints nothing for a clean entry, so any output, even a hint, fails
    // the test.
    EXPECT_EQ(validation.output, QString()) << "no errors, warnings or hints";

    const auto keys = desktopEntry(entry);
    const QString program = prefix + QStringLiteral("/bin/orvalis");
    EXPECT_EQ(keys.at(QStringLiteral("Type")), QStringLiteral("Application"));
    // Exec wraps the path in double quotes because of the space in the prefix. TryExec, checked
    // next, takes the bare path.
    EXPECT_EQ(keys.at(QStringLiteral("Exec")), u'"' + program + u'"');
    EXPECT_EQ(keys.at(QStringLiteral("TryExec")), program);
    EXPECT_EQ(keys.at(QStringLiteral("Icon")), QStringLiteral("orvalis"));
    EXPECT_EQ(keys.at(QStringLiteral("Terminal")), QStringLiteral("false"));
    // The menu names saved sessions with the interface's word for them.
    const QString russian = keys.at(QStringLiteral("Comment[ru]"));
    EXPECT_TRUE(russian.contains(QStringLiteral("сессии"))) << russian.toStdString();
    EXPECT_FALSE(russian.contains(QStringLiteral("сеанс"))) << russian.toStdString();

    const QString icons = prefix + QStringLiteral("/share/icons/hicolor/");
    QFile svg(icons + QStringLiteral("scalable/apps/orvalis.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    EXPECT_TRUE(svg.readAll().contains("<svg"));
    // Each hicolor size folder must hold a PNG whose header size matches the folder's name. For
    // example, 48x48/apps/orvalis.png must be 48 by 48.
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QString png = icons + QStringLiteral("%1x%1/apps/orvalis.png").arg(size);
        EXPECT_EQ(pngSize(png), std::pair(size, size)) << png.toStdString();
    }
}
