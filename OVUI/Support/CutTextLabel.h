#pragma once

#include <QLabel>
#include <QString>

class QFont;

// Text wrapped at a width and cut to a number of lines, the last ending in an
// ellipsis when more was left. Line breaks of the text count as lines; a word
// wider than a line breaks anywhere. The lines are joined with '\n'.
namespace LineCut {

QString cut(const QString& text, const QFont& font, int width, int maximumLines);

}  // namespace LineCut

// A label for a message of any length in a place whose room is fixed: the text
// wrapped at the label's width and cut to at most `maximumLines` lines, the whole
// text in its tool tip. The label takes the width its layout gives it and asks
// only for the height of the lines it shows, so a long message never makes its
// window grow. Always plain text.
class CutTextLabel : public QLabel {
public:
    explicit CutTextLabel(int maximumLines, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return m_full; }
    // Asks its layout for the width the whole text takes on one line, and takes
    // less, cut, where there is not that much room: for a short text beside
    // others in a row that gives each what it needs while it can. (By default the
    // label asks for no width of its own.)
    void askForWholeWidth();
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The height it takes when it shows all the lines it may, for a place that
    // keeps that room whatever the text.
    int heightOfAllLines() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void recut();

    QString m_full;
    int m_maximumLines;
    bool m_asksForWholeWidth = false;
};
