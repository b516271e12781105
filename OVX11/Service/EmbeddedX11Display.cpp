#include "OVX11/Service/EmbeddedX11Display.h"

QCoro::Task<QString> EmbeddedX11Display::prepareDisplay()
{
    // Keep the service alive across the wait even if the model lets go of it.
    std::shared_ptr<X11Service> service = m_service;
    QCoro::Task<QString> running = service->ensureRunning();
    QString display = co_await running;
    co_return display;
}
