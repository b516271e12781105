// One keychain round in a process of its own: stores, reads, tests and deletes
// the account given as the first argument, printing what each call did. Used
// to see how the store behaves when the session bus leads nowhere.
#include "OVStorage/KeychainStore.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>

namespace {

void report(const char* call, const std::function<QString()>& body)
{
    QString line;
    try {
        line = QStringLiteral("ok ") + body();
    } catch (const KeychainStore::KeychainError& e) {
        line = QStringLiteral("error ") + (e.serviceUnavailable() ? QStringLiteral("unavailable ") : QString())
               + e.description();
    }
    std::printf("%s: %s\n", call, line.toUtf8().constData());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 2;
    const KeychainStore store(QString::fromUtf8(argv[1]));
    const QString account = QString::fromUtf8(argv[2]);
    report("set", [&] {
        store.setPassword(QStringLiteral("probe-secret"), account, QStringLiteral("Orvalis: probe"));
        return QString();
    });
    report("get", [&] { return store.password(account).value_or(QStringLiteral("(none)")); });
    report("has", [&] { return store.hasPassword(account) ? QStringLiteral("yes") : QStringLiteral("no"); });
    report("delete", [&] {
        store.deletePassword(account);
        return QString();
    });
    return 0;
}
