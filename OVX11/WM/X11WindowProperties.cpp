/*
 * Turns the raw values of X window properties into one window's fields. apply is given a property
 * atom and the fetched value, or nullopt when it is absent, and resets exactly one field from it.
 * It returns false for atoms it does not read, and handledAtoms lists those it does. bytesOf and
 * longsOf reduce a value to bytes or 32-bit numbers, utf8OrLatin1 and text decode strings,
 * X11SizeHints parses the normal hints, and classify picks a kind. title then chooses among the
 * decoded names.
 */
#include "OVX11/WM/X11WindowProperties.h"

#include <QStringDecoder>

namespace {

// Text properties are lists of bytes: any other format is a malformed value.
std::optional<QByteArray> bytesOf(const std::optional<XProperty>& property)
{
    if (!property || property->format != 8)
        return std::nullopt;
    return property->data;
}

QList<uint32_t> longsOf(const std::optional<XProperty>& property)
{
    // An absent property yields an empty list, so every reader below falls back to its default
    // instead of failing.
    return property ? property->longs() : QList<uint32_t>();
}

std::optional<QString> utf8OrLatin1(const QByteArray& bytes)
{
    // Stateless keeps each call's error state separate. One invalid UTF-8 sequence anywhere makes
    // the whole value Latin-1, so the result is never nullopt and callers dereference it directly.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError())
        return QString::fromLatin1(bytes);
    return decoded;
}

std::optional<X11Size> sizeAt(const QList<uint32_t>& longs, qsizetype at, int minimum)
{
    // Read as signed, so a huge unsigned value becomes negative and fails the minimum check. The
    // caller must ensure that at + 1 is a valid index.
    const int w = int32_t(longs[at]);
    const int h = int32_t(longs[at + 1]);
    if (w < minimum || h < minimum)
        return std::nullopt;
    return X11Size{w, h};
}

}  // namespace

X11SizeHints::X11SizeHints(const QList<uint32_t>& longs)
{
    const qsizetype n = longs.size();
    if (n == 0)
        return;
    // The layout is flags at 0, position and size at 1–4, minimum at 5–6, maximum at 7–8,
    // increment at 9–10, aspect at 11–14 and base at 15–16. Each n check guarantees the pair's
    // second index exists, so a minimum needs at least 7 longs.
    const uint32_t flags = longs[0];
    userPosition = flags & 0x1;
    programPosition = flags & 0x4;
    if (n > 6 && (flags & 0x10))
        minSize = sizeAt(longs, 5, 1);
    if (n > 8 && (flags & 0x20))
        maxSize = sizeAt(longs, 7, 1);
    if (n > 10 && (flags & 0x40))
        increment = sizeAt(longs, 9, 1);
    // A base of 0×0 is kept as baseSize but is not copied into minSize. Only a base of at least
    // 1×1 stands in for a missing minimum.
    if ((flags & 0x100) && n >= 17) {
        baseSize = sizeAt(longs, 15, 0);
        if (!minSize && baseSize && baseSize->width >= 1 && baseSize->height >= 1)
            minSize = baseSize;
    }
}

QString X11WindowProperties::text(const QByteArray& bytes)
{
    QByteArray body = bytes;
    // Only one trailing NUL is dropped. Any earlier NULs stay in the decoded text.
    if (!body.isEmpty() && body.back() == '\0')
        body.chop(1);
    return *utf8OrLatin1(body);
}

const QList<XAtom>& X11WindowProperties::handledAtoms()
{
    static const QList<XAtom> atoms{XAtom::netWMName,    XAtom::wmName,         XAtom::wmClientMachine,
                                    XAtom::wmClass,      XAtom::wmNormalHints,  XAtom::wmHints,
                                    XAtom::wmProtocols,  XAtom::wmTransientFor, XAtom::netWMWindowType,
                                    XAtom::motifWMHints, XAtom::netWMState};
    return atoms;
}

X11WindowKind X11WindowProperties::classify(const QList<uint32_t>& types, const XAtomTable& atoms)
{
    // The first recognised type in the list decides the kind, and unknown ids are skipped. An
    // empty or wholly unknown list gives normal.
    for (uint32_t id : types) {
        const std::optional<XAtom> atom = atoms.atom(id);
        if (!atom)
            continue;
        switch (*atom) {
        case XAtom::netWMWindowTypeNormal:
            return X11WindowKind::normal;
        case XAtom::netWMWindowTypeDialog:
            return X11WindowKind::dialog;
        case XAtom::netWMWindowTypeUtility:
            return X11WindowKind::utility;
        case XAtom::netWMWindowTypeSplash:
            return X11WindowKind::splash;
        case XAtom::netWMWindowTypeToolbar:
            return X11WindowKind::utility;
        case XAtom::netWMWindowTypeMenu:
            return X11WindowKind::menu;
        case XAtom::netWMWindowTypeDropdownMenu:
            return X11WindowKind::menu;
        case XAtom::netWMWindowTypePopupMenu:
            return X11WindowKind::menu;
        case XAtom::netWMWindowTypeTooltip:
            return X11WindowKind::tooltip;
        case XAtom::netWMWindowTypeNotification:
            return X11WindowKind::notification;
        case XAtom::netWMWindowTypeCombo:
            return X11WindowKind::menu;
        case XAtom::netWMWindowTypeDND:
            return X11WindowKind::dragIcon;
        default:
            break;  // not a window type
        }
    }
    return X11WindowKind::normal;
}

bool X11WindowProperties::apply(XAtom atom, const std::optional<XProperty>& property, const XAtomTable& atoms)
{
    switch (atom) {
    case XAtom::wmName: {
        const auto bytes = bytesOf(property);
        legacyName = bytes ? std::optional<QString>(text(*bytes)) : std::nullopt;
        return true;
    }
    case XAtom::netWMName: {
        // Declared UTF-8: invalid sequences become U+FFFD, no Latin-1 guess.
        const auto bytes = bytesOf(property);
        netName = bytes ? std::optional<QString>(QString::fromUtf8(*bytes)) : std::nullopt;
        return true;
    }
    case XAtom::wmClientMachine: {
        const auto bytes = bytesOf(property);
        clientMachine = bytes ? std::optional<QString>(text(*bytes)) : std::nullopt;
        return true;
    }
    case XAtom::wmClass: {
        // Only the first two fields matter; a value of nothing but NULs must not
        // become a list of a million empty fields.
        const QByteArray data = bytesOf(property).value_or(QByteArray());
        // For example, "xterm\0XTerm\0" gives instance "xterm" and class "XTerm". Without any NUL,
        // the whole value is the instance and the class stays empty, which becomes nullopt.
        const qsizetype end1 = data.indexOf('\0');
        const QByteArray first = end1 < 0 ? data : data.left(end1);
        QByteArray second;
        if (end1 >= 0) {
            const qsizetype end2 = data.indexOf('\0', end1 + 1);
            second = data.mid(end1 + 1, end2 < 0 ? -1 : end2 - end1 - 1);
        }
        const QString instance = *utf8OrLatin1(first);
        const QString klass = *utf8OrLatin1(second);
        instanceName = instance.isEmpty() ? std::nullopt : std::optional<QString>(instance);
        className = klass.isEmpty() ? std::nullopt : std::optional<QString>(klass);
        return true;
    }
    case XAtom::wmHints: {
        const QList<uint32_t> longs = longsOf(property);
        // Input is refused only when the flags set bit 0 and the input field is 0. An absent or
        // short value leaves the window accepting input.
        acceptsInput = !(longs.size() > 1 && (longs[0] & 0x1) && longs[1] == 0);
        return true;
    }
    case XAtom::wmNormalHints:
        sizeHints = X11SizeHints(longsOf(property));
        return true;
    case XAtom::wmTransientFor: {
        const QList<uint32_t> longs = longsOf(property);
        // A transient-for of 0 counts as none.
        transientFor = !longs.isEmpty() && longs[0] != 0 ? std::optional<uint32_t>(longs[0]) : std::nullopt;
        return true;
    }
    case XAtom::wmProtocols: {
        const QList<uint32_t> longs = longsOf(property);
        supportsDelete = longs.contains(atoms.id(XAtom::wmDeleteWindow));
        supportsTakeFocus = longs.contains(atoms.id(XAtom::wmTakeFocus));
        return true;
    }
    case XAtom::motifWMHints: {
        const QList<uint32_t> longs = longsOf(property);
        // Decorations are declined only when flag bit 1 is set and the decorations field is 0. Any
        // other value, including none, keeps them.
        wantsDecorations = !(longs.size() > 2 && (longs[0] & 0x2) && longs[2] == 0);
        return true;
    }
    case XAtom::netWMState:
        isModal = longsOf(property).contains(atoms.id(XAtom::netWMStateModal));
        return true;
    case XAtom::netWMWindowType:
        kind = classify(longsOf(property), atoms);
        return true;
    default:
        return false;
    }
}

QString X11WindowProperties::title() const
{
    // An empty netName or legacyName is passed over. className and instanceName are never empty
    // strings, because apply turns empty ones into nullopt.
    if (netName && !netName->isEmpty())
        return *netName;
    if (legacyName && !legacyName->isEmpty())
        return *legacyName;
    if (className)
        return *className;
    if (instanceName)
        return *instanceName;
    return QStringLiteral("X11");
}
