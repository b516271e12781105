#pragma once

#include "OVTerminal/Text/PastePolicy.h"

#include <QDialog>
#include <QPointer>
#include <QTextCharFormat>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTabBar;

// The sheet that holds a paste for review before it reaches a terminal: the text
// that would be pasted, editable, with the fixed and the original version to
// choose from when typography was corrected. It ends with the text on screen
// (edits included, every character as shown) or with nothing.
class PasteReviewController : public QDialog {
    Q_OBJECT
public:
    struct Outcome {
        std::optional<QString> text;  // none: cancelled
        bool stopAsking = false;
        bool operator==(const Outcome&) const = default;
    };
    using Completion = std::function<void(Outcome)>;

    // Opens the sheet on the window (application-modal without one). The
    // completion runs exactly once, when the sheet is confirmed or cancelled, even
    // if the window has gone away by then. The sheet deletes itself when closed.
    ~PasteReviewController() override;

    static PasteReviewController* present(const PasteReview& review, QWidget* window, Completion completion);

    // Reached by the paste button and Ctrl+Enter (with or without Shift).
    void paste();
    // Reached by Cancel, Escape and closing the sheet.
    void cancel();

    QPlainTextEdit* textView() const { return m_textView; }
    QTabBar* versionControl() const { return m_versionControl; }  // only with a fixed version
    QCheckBox* stopAskingBox() const { return m_stopAskingBox; }  // only without one
    QLabel* countLabel() const { return m_countLabel; }
    QLabel* titleLabel() const { return m_title; }
    QPushButton* pasteButton() const { return m_pasteButton; }

    // The text that would be pasted now.
    QString currentText() const;

    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    PasteReviewController(PasteReview review, Completion completion, QWidget* parent);

    void buildContent();
    // Takes the size the texts need, within the screen's free area.
    void fitToContent();
    void configureTextView();
    void showVersion(bool fixed);
    void versionChanged();
    void updateCount();
    QTextCharFormat plainFormat() const;
    void plainInserted(int position, int removed, int added);
    void finish(Outcome outcome);

    PasteReview m_review;
    Completion m_completion;
    bool m_finished = false;
    bool m_formatting = false;  // our own loading and formatting, not the user's edits
    bool m_sized = false;       // given its first size; later fits only grow it
    QPlainTextEdit* m_textView = nullptr;
    QTabBar* m_versionControl = nullptr;
    QCheckBox* m_stopAskingBox = nullptr;
    QLabel* m_countLabel = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_pasteButton = nullptr;
};
