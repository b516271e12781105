#pragma once

#include <QLabel>

// The ssh command a session runs, shown as a caption that wraps only between its
// arguments: a line never ends inside an argument such as ControlPath=/…/cm-…-%C
// (the line breaker would break after its slashes and dashes) unless the argument
// alone is wider than a line, nor between an option and its value ("-p 2222",
// "-o Opt=val", "-J host") unless the two together are. Word joiners and no-break
// spaces hold them together on screen; whatever is copied (the keys, the context
// menu, the X selection) is the command as given.
class CommandPreviewLabel : public QLabel {
public:
    explicit CommandPreviewLabel(QWidget* parent = nullptr);

    void setCommand(const QString& command);
    QString command() const { return m_command; }
    // The selected part of the command, as it is copied.
    QString selectedCommand() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Lays the command out again for the label's width and font.
    void rebuild();

    QString m_command;
    // For each character shown, its place in the command; -1 for a word joiner.
    QList<qsizetype> m_shownToCommand;
};
