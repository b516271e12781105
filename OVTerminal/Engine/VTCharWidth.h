#pragma once

// How many cells a character takes: 0 for marks that combine with the character
// before them, 2 for East Asian wide and full-width characters (emoji among them),
// 1 otherwise. For printable characters only: controls never reach a cell.
int vtCharWidth(char32_t c);
