#pragma once

// The manager's record of one top-level X window (a child of the root that is not
// one of the manager's own windows): its last known geometry, map and management
// state, parsed properties, the DAMAGE object and Composite pixmap its pixels are
// read through, and the area drawn but not yet copied. The manager's table owns
// it; handlers that awaited a reply compare the record they started with against
// the table's current one before using the answer.

#include "OVX11/WM/X11DamageRegion.h"
#include "OVX11/WM/X11WindowProperties.h"
#include "OVX11/Wire/XTypes.h"

#include <QImage>
#include <QPointer>
#include <QRectF>

#include <chrono>
#include <cstdint>
#include <optional>

class X11WindowManager;

class X11Window {
public:
    using Clock = std::chrono::steady_clock;

    X11Window(uint32_t id, const XGeometry& geometry, bool overrideRedirect, X11WindowManager* manager);
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    const uint32_t id;
    QPointer<X11WindowManager> manager;  // empty once the manager is gone
    XGeometry geometry;                  // root pixels, as last reported
    bool overrideRedirect = false;
    bool isMapped = false;
    bool isManaged = false;
    X11WindowProperties properties;
    uint8_t depth = 24;   // 32: the window has an alpha channel
    QImage icon;          // null without an icon
    uint32_t damage = 0;  // DAMAGE object on the window; 0 = none
    uint32_t pixmap = 0;  // Composite pixmap naming its contents; 0 = none
    X11DamageRegion pendingDamage;
    Clock::time_point damagedAt;            // when pendingDamage last became non-empty
    std::optional<XGeometry> sentGeometry;  // the last geometry the manager asked for
    bool isApplyingGeometry = false;
    // Minimised on the desktop: the manager unmapped the window (IconicState), so
    // that the client's own MapWindow, which is how X clients bring a window
    // back, reaches the manager. It stays managed; its host stays minimised.
    bool isIconic = false;
    // Where the client asked its iconic window to be, in y-up global points: the
    // window has that geometry in X at once, its host takes it when restored.
    std::optional<QRectF> placeWhenRestored;
    // UnmapNotify events of the manager's own unmaps still to come: those are
    // not the client withdrawing its window.
    int unmapsExpected = 0;
    // The content rectangle of the window's host (y-up global points), kept by the
    // host layer while a host exists; a window managed again opens where it was.
    std::optional<QRectF> hostContentRect;
};
