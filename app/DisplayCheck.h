#pragma once

#include <string>

typedef struct xcb_connection_t xcb_connection_t;

// Whether the graphical session the toolkit is about to connect to is there. The
// toolkit itself, without one, prints advice about reinstalling and aborts; this
// runs before it and says what is missing instead.
class DisplayCheck {
public:
    // Looks at the session: a platform other than X11 was chosen (QT_QPA_PLATFORM,
    // such as offscreen), or the X display in DISPLAY accepts a connection (on
    // Wayland, XWayland's).
    DisplayCheck();
    // Closes the check's connection if release() did not.
    ~DisplayCheck();
    DisplayCheck(const DisplayCheck&) = delete;
    DisplayCheck& operator=(const DisplayCheck&) = delete;

    // Empty when the toolkit can be started; otherwise the reason, one line for the
    // terminal.
    const std::string& problem() const { return m_problem; }

    // Closes the check's connection. Call it once the toolkit has its own: an X
    // server that starts over when its last client leaves (Xvfb without -noreset,
    // one that xinit started for this program) would otherwise reset as the check
    // leaves and drop the toolkit's connection made at that moment.
    void release();

private:
    std::string m_problem;
    xcb_connection_t* m_connection = nullptr;
};
