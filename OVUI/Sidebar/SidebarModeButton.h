#pragma once

#include <QAbstractButton>
#include <QString>

// One side of the sidebar's Sessions/SFTP switch: a symbol and a label, drawn by
// itself so that the chosen side reads at a glance in any palette (filled with the
// highlight colour, symbol and label in the highlighted text's colour) and the
// symbol keeps its distance from the label whatever the style would do.
class SidebarModeButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int iconSize = 16;
    // Between the symbol and the label.
    static constexpr int iconGap = 6;

    SidebarModeButton(const QString& symbol, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Where the symbol and the label are drawn, centred together in the button.
    QRect iconRect() const;
    QRect textRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int contentWidth() const;
    QFont labelFont() const;

    QString m_symbol;
};
