/*
 * Stores the given tab and passes the parent on to QObject.
 */
#include "OVUI/ServerMonitor.h"

ServerMonitor::ServerMonitor(TerminalTab* tab, QObject* parent) : QObject(parent), m_tab(tab) {}
