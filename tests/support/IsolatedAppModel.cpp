/*
 * Keeps each test's UserDefaults file in m_dir and points SFTPKeptCopies at keptCopiesDirectory()
 * while this object lives, clearing it on destruction.
 */
#include "tests/support/IsolatedAppModel.h"

#include "OVSFTP/SFTPKeptCopies.h"

IsolatedAppModel::IsolatedAppModel()
    : m_defaults(std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json"))))
{
    // What other tests' stopped writes recorded is not this model's to tell of.
    SFTPKeptCopies::setFolder(keptCopiesDirectory());
}

IsolatedAppModel::~IsolatedAppModel()
{
    SFTPKeptCopies::setFolder(QString());
}

AppModel::Services IsolatedAppModel::isolatedServices(AppModel::Services extra) const
{
    AppModel::Services services = std::move(extra);
    services.defaults = m_defaults.get();
    // A secrets backend supplied by the caller wins; only an unset one falls back to m_secrets.
    if (!services.secrets)
        services.secrets = m_secrets;
    services.locateX11Installation = false;
    return services;
}
