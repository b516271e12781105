#pragma once

#include "tests/support/TestHarness.h"

#include <QString>

// A file the user may write but not replace, the two ways one is met: its folder
// takes no new files (here made immutable, which holds for root too), or the file
// is mounted on itself (a bind mount, as containers and some dotfile managers
// do). Undone when the object goes. Needs root; without it isInEffect() is false
// and whyNot() says why.
class UnreplaceableFile {
public:
    enum class Way { folderTakesNoNewFiles, mountedOnItself };

    UnreplaceableFile(const QString& path, Way way);
    ~UnreplaceableFile();
    UnreplaceableFile(const UnreplaceableFile&) = delete;
    UnreplaceableFile& operator=(const UnreplaceableFile&) = delete;

    bool isInEffect() const { return m_inEffect; }
    const QString& whyNot() const { return m_whyNot; }
    static const char* name(Way way);

private:
    QString m_path;
    Way m_way;
    bool m_inEffect = false;
    QString m_whyNot;
};

// In a test body: the file made unreplaceable, or a skip when that is impossible
// outside the harness (inside it, a failure).
#define ORV_REQUIRE_UNREPLACEABLE(file)                                                                                \
    ORV_REQUIRE_AS_ROOT((file).isInEffect(), "make a file unreplaceable", (file).whyNot())
