#pragma once

#include "tests/support/TestHarness.h"

#include <QString>
#include <QTemporaryDir>

// A small tmpfs mounted on a folder of its own for the life of the object, to see
// what a full disk does to a write. Needs the right to mount (the tests run as
// root); without it isMounted() is false and whyNot() says why.
class SmallTmpfs {
public:
    explicit SmallTmpfs(qint64 bytes = 1024 * 1024);
    ~SmallTmpfs();
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool isMounted() const { return m_mounted; }
    const QString& whyNot() const { return m_whyNot; }
    QString path() const { return m_dir.path(); }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Writes a filler file until the file system has not one byte left; false
    // when it could not be filled.
    bool fill();
    // Removes the filler again.
    void release();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_whyNot;
};

// In a test body: the file system, or a skip when mounting is impossible outside
// the harness (inside it, a failure).
#define ORV_REQUIRE_TMPFS(fs) ORV_REQUIRE_AS_ROOT((fs).isMounted(), "mount a tmpfs for a full disk", (fs).whyNot())
