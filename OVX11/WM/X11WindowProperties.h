#pragma once

// The manager's decoded view of a client's ICCCM, EWMH and Motif properties.
// Every value comes from an X client and is untrusted: a property of the wrong
// format reads as absent, short lists fall back to the field's absent value,
// sizes below 1 count as unset, and text that is not UTF-8 reads as Latin-1.

#include "OVX11/Wire/XAtom.h"
#include "OVX11/Wire/XTypes.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

struct X11Size {
    int width = 0;
    int height = 0;
    bool operator==(const X11Size&) const = default;
};

// WM_NORMAL_HINTS: flags, four obsolete values, min, max, increment, aspect, base,
// gravity. USSize, PSize, aspect ratios and gravity are not used.
struct X11SizeHints {
    bool userPosition = false;
    bool programPosition = false;
    std::optional<X11Size> minSize;
    std::optional<X11Size> maxSize;
    std::optional<X11Size> increment;
    std::optional<X11Size> baseSize;

    X11SizeHints() = default;
    explicit X11SizeHints(const QList<uint32_t>& longs);
    bool operator==(const X11SizeHints&) const = default;
};

enum class X11WindowKind { normal, dialog, utility, splash, menu, tooltip, notification, dragIcon };

struct X11WindowProperties {
    std::optional<QString> netName;
    std::optional<QString> legacyName;
    std::optional<QString> clientMachine;
    std::optional<QString> instanceName;
    std::optional<QString> className;
    X11SizeHints sizeHints;
    bool acceptsInput = true;
    bool supportsDelete = false;
    bool supportsTakeFocus = false;
    std::optional<uint32_t> transientFor;
    X11WindowKind kind = X11WindowKind::normal;
    bool wantsDecorations = true;
    bool isModal = false;

    bool operator==(const X11WindowProperties&) const = default;

    // Updates the one field `atom` feeds (nothing meaning absent or unreadable) and
    // returns true; any other atom changes nothing and returns false.
    bool apply(XAtom atom, const std::optional<XProperty>& property, const XAtomTable& atoms);

    // _NET_WM_NAME, else WM_NAME, else the class, else the instance, else "X11".
    QString title() const;

    // The atoms apply() handles, in the order a newly managed window reads them.
    static const QList<XAtom>& handledAtoms();
    // The first known window type of the list decides; none gives normal.
    static X11WindowKind classify(const QList<uint32_t>& types, const XAtomTable& atoms);
    // One trailing NUL dropped, then UTF-8, else ISO Latin-1.
    static QString text(const QByteArray& bytes);
};
