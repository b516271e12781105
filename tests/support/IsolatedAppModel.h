#pragma once

#include "OVPlatform/Core/UserDefaults.h"
#include "OVPlatform/Keychain/MemorySecretBackend.h"
#include "OVUI/Model/AppModel.h"

#include <QTemporaryDir>

#include <memory>

// What a root model needs to run apart from the machine's own: a throwaway folder
// for its support and runtime directories, a defaults file of its own, an
// in-memory keyring, a folder of kept copies, and no search for an X server. The fixtures of the model,
// the main window, the application shell and the end-to-end tests build on it.
class IsolatedAppModel {
public:
    IsolatedAppModel();
    ~IsolatedAppModel();
    IsolatedAppModel(const IsolatedAppModel&) = delete;
    IsolatedAppModel& operator=(const IsolatedAppModel&) = delete;

    // The records of writes over remote files and the copies kept here.
    QString keptCopiesDirectory() const { return m_dir.filePath(QStringLiteral("kept-copies")); }

    QString supportDirectory() const { return m_dir.filePath(QStringLiteral("support")); }
    QString runtimeDirectory() const { return m_dir.filePath(QStringLiteral("run")); }
    AppPaths isolatedPaths() const { return AppPaths{supportDirectory(), runtimeDirectory()}; }
    // `extra` with the defaults, the keyring (unless it names one) and the X11
    // lookup filled in.
    AppModel::Services isolatedServices(AppModel::Services extra = {}) const;

protected:
    QTemporaryDir m_dir;
    std::unique_ptr<UserDefaults> m_defaults;
    std::shared_ptr<MemorySecretBackend> m_secrets = std::make_shared<MemorySecretBackend>();
};
