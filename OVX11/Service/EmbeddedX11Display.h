#pragma once

#include "OVSSH/SSHLauncher.h"
#include "OVX11/Service/X11Service.h"

#include <memory>

// Gives the launcher the display of the application's own X server. Keeps no
// state of its own; errors of the service reach the launcher unchanged.
class EmbeddedX11Display : public X11DisplayProviding {
public:
    explicit EmbeddedX11Display(std::shared_ptr<X11Service> service) : m_service(std::move(service)) {}

    const std::shared_ptr<X11Service>& service() const { return m_service; }
    QCoro::Task<QString> prepareDisplay() override;

private:
    std::shared_ptr<X11Service> m_service;
};
