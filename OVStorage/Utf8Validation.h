#pragma once

#include <QByteArrayView>

// Strict UTF-8 check: no overlong forms, no surrogates, nothing above U+10FFFF
// and no sequence cut off at the end.
bool isValidUtf8(QByteArrayView bytes);
