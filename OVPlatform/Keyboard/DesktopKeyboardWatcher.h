#pragma once

// Tells when the user switches or redefines the keyboard layout on an X11
// desktop, and when its Caps Lock goes on or off, from XKB's notifications on a
// connection of our own to the desktop's X server. Elsewhere there is nothing
// to watch and it stays silent. GUI thread.

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

class QSocketNotifier;
struct xcb_connection_t;

class DesktopKeyboardWatcher : public QObject {
    Q_OBJECT
public:
    // `display` empty: the desktop's own (DISPLAY on an X11 desktop).
    explicit DesktopKeyboardWatcher(const QString& display = {}, QObject* parent = nullptr);
    ~DesktopKeyboardWatcher() override;

    bool isWatching() const { return m_notifier != nullptr; }
    // Whether the desktop's Caps Lock is on (its Lock modifier locked), as last
    // told; nothing while not watching.
    std::optional<bool> capsLocked() const { return isWatching() ? std::optional<bool>(m_capsLocked) : std::nullopt; }

signals:
    // Another layout group was locked, or the keyboard's keymap changed.
    void layoutChanged();
    // The desktop's Caps Lock went on or off, whatever key did it.
    void capsLockChanged(bool locked);

private:
    void readEvents();
    void stopWatching();

    xcb_connection_t* m_connection = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    uint8_t m_xkbEventBase = 0;
    bool m_capsLocked = false;
};
