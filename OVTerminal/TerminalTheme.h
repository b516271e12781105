#pragma once

#include <QColor>

#include <array>

class QPalette;

// The two fixed colour sets of the terminal, for dark and light desktops.
struct TerminalTheme {
    enum class Appearance { Light, Dark };

    QColor background;
    QColor foreground;
    QColor caret;
    std::array<QColor, 16> ansi;  // palette entries 0 to 15, 16-bit channels

    static const TerminalTheme& dark();
    static const TerminalTheme& light();
    static const TerminalTheme& current(Appearance appearance);
    // Dark when the palette's window colour is dark, light otherwise.
    static const TerminalTheme& current(const QPalette& palette);
    static Appearance appearanceOf(const QPalette& palette);
};
