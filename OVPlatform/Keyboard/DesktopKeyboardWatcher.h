#pragma once

// Tells when the user switches or redefines the keyboard layout on an X11
// desktop, from XKB's notifications on a connection of our own to the
// desktop's X server. Elsewhere there is nothing to watch and it stays silent.
// GUI thread.

#include <QObject>
#include <QString>

#include <cstdint>

class QSocketNotifier;
struct xcb_connection_t;

class DesktopKeyboardWatcher : public QObject {
    Q_OBJECT
public:
    // `display` empty: the desktop's own (DISPLAY on an X11 desktop).
    explicit DesktopKeyboardWatcher(const QString& display = {}, QObject* parent = nullptr);
    ~DesktopKeyboardWatcher() override;

    bool isWatching() const { return m_notifier != nullptr; }

signals:
    // Another layout group was locked, or the keyboard's keymap changed.
    void layoutChanged();

private:
    void readEvents();
    void stopWatching();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    uint8_t m_xkbEventBase = 0;
};
