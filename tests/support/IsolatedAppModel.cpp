#include "tests/support/IsolatedAppModel.h"

IsolatedAppModel::IsolatedAppModel()
    : m_defaults(std::make_unique<UserDefaults>(m_dir.filePath(QStringLiteral("defaults.json"))))
{
}

AppModel::Services IsolatedAppModel::isolatedServices(AppModel::Services extra) const
{
    AppModel::Services services = std::move(extra);
    services.defaults = m_defaults.get();
    if (!services.secrets)
        services.secrets = m_secrets;
    services.locateX11Installation = false;
    return services;
}
