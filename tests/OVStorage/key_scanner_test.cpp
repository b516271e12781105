#include "OVStorage/SSHKeyScanner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Makes a key with the real ssh-keygen; `extra` picks type and format.
void keygen(const QString& path, const QStringList& extra, const QString& passphrase, const QString& comment)
{
    QProcess p;
    p.start(QStringLiteral("ssh-keygen"), QStringList{QStringLiteral("-q"), QStringLiteral("-f"), path,
                                                      QStringLiteral("-N"), passphrase, QStringLiteral("-C"), comment}
                                              + extra);
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
}

QStringList fileNames(const QList<SSHKeyInfo>& keys)
{
    QStringList names;
    for (const SSHKeyInfo& k : keys)
        names.append(k.fileName());
    return names;
}

}  // namespace

TEST(SSHKeyScanner, FindsRealKeysOfSeveralTypesAndFormatsAndNothingElse)
{
    QTemporaryDir tmp;
    const QString dir = tmp.path();
    const auto at = [&](const char* name) { return dir + u'/' + QString::fromLatin1(name); };

    keygen(at("id_ed25519"), {QStringLiteral("-t"), QStringLiteral("ed25519")}, QString(), QStringLiteral("key-2024"));
    keygen(at("id_ecdsa"), {QStringLiteral("-t"), QStringLiteral("ecdsa")}, QStringLiteral("secret phrase"),
           QStringLiteral("my work key"));
    keygen(at("legacy_rsa"),
           {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("1024"),
            QStringLiteral("-m"), QStringLiteral("PEM")},
           QString(), QStringLiteral("old"));
    keygen(at("Work_pkcs8"),
           {QStringLiteral("-t"), QStringLiteral("rsa"), QStringLiteral("-b"), QStringLiteral("1024"),
            QStringLiteral("-m"), QStringLiteral("PKCS8")},
           QStringLiteral("pkcs8 phrase"), QStringLiteral("pkcs8"));
    ASSERT_TRUE(readFile(at("legacy_rsa")).startsWith("-----BEGIN RSA PRIVATE KEY-----"));
    ASSERT_TRUE(readFile(at("Work_pkcs8")).startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"));

    // A public key in PEM form is no private key.
    QProcess exporter;
    exporter.start(QStringLiteral("ssh-keygen"), {QStringLiteral("-e"), QStringLiteral("-m"), QStringLiteral("PKCS8"),
                                                  QStringLiteral("-f"), at("legacy_rsa.pub")});
    ASSERT_TRUE(exporter.waitForFinished(60000));
    const QByteArray pemPublic = exporter.readAllStandardOutput();
    ASSERT_TRUE(pemPublic.startsWith("-----BEGIN PUBLIC KEY-----"));
    writeFile(at("exported_public"), pemPublic);

    const QByteArray privateKey = readFile(at("id_ed25519"));
    writeFile(at("leading_blank"), "\n" + privateKey);
    writeFile(at("config"), privateKey);
    writeFile(at("known_hosts"), privateKey);
    writeFile(at(".DS_Store"), privateKey);
    writeFile(at("copy.pub"), privateKey);
    ASSERT_TRUE(QDir(dir).mkdir(QStringLiteral("keys")));
    ASSERT_TRUE(QFile::link(at("id_ed25519"), at("linked")));
    ASSERT_TRUE(QFile::link(at("missing"), at("dangling")));

    const QList<SSHKeyInfo> keys = SSHKeyScanner::scan(dir);
    EXPECT_EQ(fileNames(keys),
              (QStringList{QStringLiteral("Work_pkcs8"), QStringLiteral("id_ecdsa"), QStringLiteral("id_ed25519"),
                           QStringLiteral("legacy_rsa"), QStringLiteral("linked")}));
    ASSERT_EQ(keys.size(), 5);
    EXPECT_EQ(keys[0].type, QStringLiteral("ssh-rsa"));
    EXPECT_EQ(keys[1].comment, QStringLiteral("my work key"));
    EXPECT_TRUE(keys[1].type->startsWith(QStringLiteral("ecdsa-sha2-")));
    EXPECT_EQ(keys[2], (SSHKeyInfo{at("id_ed25519"), QStringLiteral("ssh-ed25519"), QStringLiteral("key-2024")}));
    EXPECT_EQ(keys[3].comment, QStringLiteral("old"));
    // A link is listed under its own path; it has no public key file of its own.
    EXPECT_EQ(keys[4], (SSHKeyInfo{at("linked"), std::nullopt, std::nullopt}));
}

TEST(SSHKeyScanner, ReadsTypeAndCommentFromThePublicKeyFile)
{
    struct Case {
        const char* publicKey;  // nullptr: no public key file
        std::optional<QString> type;
        std::optional<QString> comment;
    };
    const Case cases[] = {
        {"ssh-ed25519 AAAAC3Nza key-2024\n", QStringLiteral("ssh-ed25519"), QStringLiteral("key-2024")},
        {"ssh-rsa AAAAB3Nza\n", QStringLiteral("ssh-rsa"), std::nullopt},
        {"ssh-rsa  AAAAB3Nza   my work  key \n", QStringLiteral("ssh-rsa"), QStringLiteral("my work  key")},
        {"ssh-rsa\tAAAA comment\n", QStringLiteral("ssh-rsa\tAAAA"), std::nullopt},  // only blanks separate
        {"ssh-rsa AAAA \n", QStringLiteral("ssh-rsa"), QStringLiteral("")},
        {"", std::nullopt, std::nullopt},
        {"ssh-rsa AAAA \xff\xfe\n", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        QTemporaryDir tmp;
        const QString key = tmp.filePath(QStringLiteral("id_test"));
        writeFile(key, "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n");
        if (c.publicKey)
            writeFile(key + QStringLiteral(".pub"), c.publicKey);
        const QList<SSHKeyInfo> keys = SSHKeyScanner::scan(tmp.path());
        ASSERT_EQ(keys.size(), 1);
        EXPECT_EQ(keys[0].type, c.type) << (c.publicKey ? c.publicKey : "(none)");
        EXPECT_EQ(keys[0].comment, c.comment) << (c.publicKey ? c.publicKey : "(none)");
    }
}

TEST(SSHKeyScanner, JudgesOnlyTheFirst64BytesAsUTF8)
{
    QTemporaryDir tmp;
    const auto put = [&](const char* name, const QByteArray& bytes) {
        writeFile(tmp.filePath(QString::fromLatin1(name)), bytes);
    };
    const QByteArray begin = "-----BEGIN OPENSSH PRIVATE KEY-----\n";
    put("marker_late", "-----BEGIN " + QByteArray(60, 'x') + " PRIVATE KEY-----\n");
    put("bad_utf8", begin + "\xff\xfe" + QByteArray(40, 'A'));
    // "é" (two bytes) straddles byte 64, so the first 64 bytes are no UTF-8.
    QByteArray cut = begin;
    cut += QByteArray(63 - cut.size(), 'A') + "\xc3\xa9" + "tail";
    ASSERT_EQ(cut.indexOf("\xc3"), 63);
    put("cut_char", cut);
    QByteArray whole = begin;
    whole += QByteArray(62 - whole.size(), 'A') + "\xc3\xa9" + "tail";
    put("whole_char", whole);
    put("empty", "");
    EXPECT_EQ(fileNames(SSHKeyScanner::scan(tmp.path())), QStringList{QStringLiteral("whole_char")});
}

TEST(SSHKeyScanner, SpecialFilesNeverBlockTheScan)
{
    QTemporaryDir tmp;
    const auto path = [&](const char* name) { return tmp.filePath(QString::fromLatin1(name)); };
    writeFile(path("id_real"), "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("id_fifo")).constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("id_real.pub")).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(path("id_fifo"), path("link_to_fifo")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(path("id_socket"));
    ASSERT_LT(size_t(sockPath.size()), sizeof addr.sun_path);
    memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    auto scan = std::async(std::launch::async, [dir = tmp.path()] { return SSHKeyScanner::scan(dir); });
    if (scan.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Keep releasing readers stuck on a FIFO so the test can end, then fail.
        while (scan.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            for (const char* fifo : {"id_fifo", "id_real.pub"}) {
                const int fd = ::open(QFile::encodeName(path(fifo)).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0)
                    ::close(fd);
            }
        }
        ::close(sock);
        FAIL() << "the scan blocked on a special file";
    }
    ::close(sock);
    const QList<SSHKeyInfo> keys = scan.get();
    ASSERT_EQ(keys.size(), 1);
    EXPECT_EQ(keys[0], (SSHKeyInfo{path("id_real"), std::nullopt, std::nullopt}));
}

TEST(SSHKeyScanner, AMissingDirectoryGivesNothing)
{
    QTemporaryDir tmp;
    EXPECT_TRUE(SSHKeyScanner::scan(tmp.filePath(QStringLiteral("no/.ssh"))).isEmpty());
    EXPECT_EQ(SSHKeyScanner::defaultDirectory(), QDir::homePath() + QStringLiteral("/.ssh"));
    EXPECT_TRUE(SSHKeyScanner::ignoredNames().contains(QStringLiteral("authorized_keys2")));
}
