#pragma once

#include "OVUI/Model/UIRequests.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class QFrame;

// One tab of the section strip: the whole rectangle is clickable; the selected
// tab is highlighted, a hovered one lightly.
class SectionTab : public QAbstractButton {
    Q_OBJECT
public:
    explicit SectionTab(QWidget* parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    // The background's opacity of the primary colour: selected, hovered or none.
    qreal backgroundOpacity() const;
    QSize sizeHint() const override;
    // The whole text: the row of tabs never squeezes a label.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool m_selected = false;
    bool m_hovering = false;
};

// The strip of the editor's three sections. A click selects a section; the
// strip never goes back to none by itself. The divider between two tabs shows
// only while neither of them is selected.
class SectionTabs : public QWidget {
    Q_OBJECT
public:
    explicit SectionTabs(QWidget* parent = nullptr);

    std::optional<EditorSection> selection() const { return m_selection; }
    void setSelection(std::optional<EditorSection> section);
    SectionTab* tab(EditorSection section) const { return m_tabs[int(section)]; }
    // The divider before the tab at index 1 or 2.
    QFrame* divider(int index) const { return m_dividers[index - 1]; }
    void retranslate();

signals:
    void selectionChanged(std::optional<EditorSection> section);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::optional<EditorSection> m_selection;
    SectionTab* m_tabs[3] = {};
    QFrame* m_dividers[2] = {};
};
