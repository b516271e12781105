#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

// Makes a sheet modal for the one window it is attached to, without Qt's own
// modality: Qt drops input to a modally blocked window before any event filter
// sees it, so a click behind the sheet could not be noticed. Installed on the
// application while it lives, it swallows all input to the parent window; a
// left or right press there also calls the outside-click action. The sheet
// itself and every other window get their input as usual.
class OutsideClickFilter : public QObject {
    Q_OBJECT
public:
    OutsideClickFilter(QWidget* sheet, QWidget* parentWindow, std::function<void()> onOutsideClick);
    ~OutsideClickFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToParent(QObject* watched) const;

    QPointer<QWidget> m_sheet;
    QPointer<QWidget> m_parentWindow;
    std::function<void()> m_onOutsideClick;
};
