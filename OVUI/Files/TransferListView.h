#pragma once

#include "OVFiles/TransferQueue.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMessageBox;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

// One transfer of the list: direction icon coloured by state, the name cut in
// its middle, a cancel or remove button, a progress bar while it is active and a
// status line wrapped to show its whole text, also as a tool tip (the failure
// message in red).
class TransferRow : public QWidget {
    Q_OBJECT
public:
    TransferRow(TransferQueue::Item item, TransferQueue* queue, QWidget* parent = nullptr);

    const TransferQueue::Item& item() const { return m_item; }
    // The status line as shown.
    static QString detail(const TransferItem& item);

    QLabel* nameLabel() const { return m_name; }
    QLabel* detailLabel() const { return m_detail; }
    QProgressBar* progressBar() const { return m_bar; }
    QToolButton* button() const { return m_button; }
    // Shown while the transfer keeps a copy of a file it is about to write over
    // (asks whether to write at once, without the copy), or waits to be told
    // whether to write over one of which no copy can be kept (asks that again).
    QToolButton* skipCopyButton() const { return m_skipCopy; }

signals:
    // The status line's text changed: the row may need another height.
    void heightMayChange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();
    void elideName();
    void askWriteWithoutCopy();
    // Asked as soon as the transfer waits for the answer.
    void askReplaceWithoutCopy();

    TransferQueue::Item m_item;
    QPointer<TransferQueue> m_queue;
    QLabel* m_icon;
    QLabel* m_name;
    QToolButton* m_button;
    QToolButton* m_skipCopy;
    QProgressBar* m_bar;
    QLabel* m_detail;
    QPointer<QMessageBox> m_question;
};

// The transfers of one file browser under its tree: a header with "Transfers"
// and "Clear" (while any transfer has ended), and one row per transfer, oldest on
// top, in a list that grows with its rows up to 160 pixels and then scrolls as far
// as its rows go.
class TransferListView : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumListHeight = 160;

    explicit TransferListView(TransferQueue* queue, QWidget* parent = nullptr);

    QList<TransferRow*> rows() const;
    QToolButton* clearButton() const { return m_clear; }
    QScrollArea* scrollArea() const { return m_scroll; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuild();
    void refreshHeader();
    void retranslate();
    void fitHeight();

    QPointer<TransferQueue> m_queue;
    QLabel* m_title;
    QToolButton* m_clear;
    QScrollArea* m_scroll;
    QWidget* m_content;
    QVBoxLayout* m_rows;
};
