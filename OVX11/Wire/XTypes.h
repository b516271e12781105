#pragma once

// Small value types of the X11 client: set-up facts and what core requests return.

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>

// The facts of the set-up reply the system uses (first screen only).
struct XSetup {
    uint32_t resourceIDBase = 0;
    uint32_t resourceIDMask = 0;
    uint8_t minKeycode = 0;
    uint8_t maxKeycode = 0;
    uint32_t root = 0;
    uint32_t rootVisual = 0;
    uint8_t rootDepth = 0;
    int width = 0;
    int height = 0;
    QSet<uint32_t> argbVisuals;  // every visual of depth 32 on the first screen

    bool operator==(const XSetup&) const = default;
};

// A window's position, size and border width as the server sees it.
struct XGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int border = 0;

    bool operator==(const XGeometry&) const = default;
};

struct XRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const XRect&) const = default;
};

// A property's value as read. `bytesAfter` is what the server still holds beyond
// the bytes read, so a caller can tell a value cut short by its maximum.
struct XProperty {
    uint32_t type = 0;
    uint8_t format = 0;
    QByteArray data;
    uint32_t bytesAfter = 0;

    // For format 32: one value per complete group of four bytes; empty otherwise.
    QList<uint32_t> longs() const;
    bool isTruncated() const { return bytesAfter > 0; }

    bool operator==(const XProperty&) const = default;
};

struct XWindowAttributes {
    uint32_t visual = 0;
    bool isInputOnly = false;
    bool isViewable = false;
    bool overrideRedirect = false;

    bool operator==(const XWindowAttributes&) const = default;
};

// Value-mask bits of ConfigureWindow and ConfigureRequest.
struct XConfigureMask {
    uint16_t rawValue = 0;

    static constexpr uint16_t x = 0x1;
    static constexpr uint16_t y = 0x2;
    static constexpr uint16_t width = 0x4;
    static constexpr uint16_t height = 0x8;
    static constexpr uint16_t borderWidth = 0x10;
    static constexpr uint16_t sibling = 0x20;
    static constexpr uint16_t stackMode = 0x40;

    bool contains(uint16_t bits) const { return (rawValue & bits) == bits; }
    bool operator==(const XConfigureMask&) const = default;
};

struct XExtensionInfo {
    uint8_t majorOpcode = 0;
    uint8_t firstEvent = 0;
    uint8_t firstError = 0;

    bool operator==(const XExtensionInfo&) const = default;
};

// The current cursor as XFIXES reports it: premultiplied ARGB, four bytes per
// pixel (little-endian 32-bit values), row by row.
struct XCursorImage {
    int width = 0;
    int height = 0;
    int hotX = 0;
    int hotY = 0;
    uint32_t serial = 0;
    QString name;
    QByteArray pixels;

    bool operator==(const XCursorImage&) const = default;
};
