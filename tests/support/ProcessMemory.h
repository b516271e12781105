#pragma once

#include <QtGlobal>

// Resident memory of this process (VmRSS), or 0 when unknown.
qint64 residentKiB();
double residentMiB();
