#pragma once

#include <QObject>

#include <functional>

// How a window, panel or dialog keeps the texts it builds with L in the language
// of the moment. A view that reads the language only once, when it is built,
// stays in the old language after a switch; every such text goes through here.
namespace L10nFollow {

// Runs `setTexts` now and again after every change of the language, for as long
// as `owner` lives. Main thread. The texts change before the switch returns, so
// nothing is drawn in the old language after it.
void follow(QObject* owner, std::function<void()> setTexts);

}  // namespace L10nFollow
