/*
 * Defines the record's constructor, which sets damagedAt to the current steady-clock time.
 */
#include "OVX11/WM/X11Window.h"

#include "OVX11/WM/X11WindowManager.h"

X11Window::X11Window(uint32_t id, const XGeometry& geometry, bool overrideRedirect, X11WindowManager* manager)
    : id(id), manager(manager), geometry(geometry), overrideRedirect(overrideRedirect), damagedAt(Clock::now())
{
}
