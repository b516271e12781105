#pragma once

#include <QLabel>
#include <QString>

// A label showing one symbol of the catalogue at a fixed size. Symbol pixmaps are
// drawn in the palette's colours, so the label draws its pixmap again whenever the
// palette changes (the appearance switching between light and dark); a pixmap
// made once would keep a dark mark on a dark background.
class SymbolLabel : public QLabel {
public:
    SymbolLabel(QString symbol, int size, QWidget* parent = nullptr);

    const QString& symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol);

protected:
    void changeEvent(QEvent* event) override;

private:
    void redraw();

    QString m_symbol;
    int m_size;
};
