#pragma once

#include <QPointer>
#include <QWidget>

class BusySpinner;
class FileBrowserModel;
class QLabel;
class QLineEdit;
class QToolButton;

// The strip under the path bar that searches the folder shown by name: the query
// field (Return searches or steps to the next match, Escape closes), a spinner or
// the match counter, previous, next and close, and a one-line message. Shift+Return
// steps back wherever the focus is in the panel. The field takes the keyboard
// focus each time the strip is shown.
class FileSearchBar : public QWidget {
    Q_OBJECT
public:
    explicit FileSearchBar(FileBrowserModel* browser, QWidget* parent = nullptr);

    QLineEdit* field() const { return m_field; }
    QLabel* counter() const { return m_counter; }
    BusySpinner* spinner() const { return m_spinner; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* closeButton() const { return m_close; }
    QLabel* messageLabel() const { return m_message; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void retranslate();
    void refresh();

    QPointer<FileBrowserModel> m_browser;
    QLineEdit* m_field;
    BusySpinner* m_spinner;
    QLabel* m_counter;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_close;
    QLabel* m_message;
};
