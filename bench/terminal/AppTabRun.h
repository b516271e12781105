#pragma once

#include "bench/terminal/ChildFigures.h"

#include <QString>

class BenchDisplay;

// One run of the whole application as a user has it: the Release `orvalis` started on
// the bench's display (drawing through xcb, as it does on a desktop) with private
// settings, data and runtime folders, a local shell tab opened with its own shortcut
// (Ctrl+Shift+T, typed through XTEST), and the bench's child run by that tab's login
// shell (a private HOME whose profile hands over to it). The figures are those of the
// application's whole process, every thread of it, as for any terminal.
//
// The welcome card is switched off so the tab's shell starts at once and the shortcut
// is typed again only while no shell runs; a second tab would find the child already
// taken and stay an idle shell.
Span appTabRun(const QString& application, BenchDisplay& display, const QString& file, const QString& figures);
