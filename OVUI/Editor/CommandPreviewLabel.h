#pragma once

#include <QLabel>

// The ssh command a session runs, shown as a caption that wraps only between its
// arguments: a line never ends inside an argument such as ControlPath=/…/cm-…-%C
// (the line breaker would break after its slashes and dashes) unless the argument
// alone is wider than a line. The text selected and copied is the command as
// given.
class CommandPreviewLabel : public QLabel {
public:
    explicit CommandPreviewLabel(QWidget* parent = nullptr);

    void setCommand(const QString& command);
    QString command() const { return m_command; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Lays the command out again for the label's width and font.
    void rebuild();

    QString m_command;
};
