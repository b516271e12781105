/*
 * Shows a catalogue symbol as a pixmap of m_size square, rebuilt when the symbol or the palette
 * changes.
 */
#include "OVUI/Support/SymbolLabel.h"

#include "OVUI/Support/SymbolIcons.h"

#include <QEvent>

SymbolLabel::SymbolLabel(QString symbol, int size, QWidget* parent)
    : QLabel(parent), m_symbol(std::move(symbol)), m_size(size)
{
    setAlignment(Qt::AlignCenter);
    redraw();
}

void SymbolLabel::setSymbol(const QString& symbol)
{
    // An unchanged symbol skips the icon lookup and the pixmap rebuild.
    if (symbol == m_symbol)
        return;
    m_symbol = symbol;
    redraw();
}

void SymbolLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        redraw();
    QLabel::changeEvent(event);
}

void SymbolLabel::redraw()
{
    setPixmap(SymbolIcons::icon(m_symbol).pixmap(m_size, m_size));
}
