// Decoding client properties, with the values a hostile or broken client can send.

#include "OVX11/WM/X11WindowProperties.h"
#include "OVX11/Wire/XWire.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Every atom interned as 100 + its index, as a server would hand out numbers.
XAtomTable table()
{
    // The table maps both ways, atom to id and id to atom, so decoding can recognise atoms held in
    // a property's data.
    XAtomTable atoms;
    for (XAtom a : allXAtoms()) {
        atoms.ids.insert(a, 100 + uint32_t(a));
        atoms.names.insert(100 + uint32_t(a), a);
    }
    return atoms;
}

// Gives the same id that table() hands out, for building property values.
uint32_t id(XAtom a)
{
    return 100 + uint32_t(a);
}

// Builds a STRING property in format 8 holding the given bytes, with 0 as its last field.
XProperty bytes(const QByteArray& data)
{
    return XProperty{id(XAtom::string), 8, data, 0};
}

// Packs the values four bytes each into a CARDINAL property. The format defaults to 32.
XProperty longs(const QList<uint32_t>& values, uint8_t format = 32)
{
    ByteWriter w;
    for (uint32_t v : values)
        w.u32(v);
    return XProperty{id(XAtom::cardinal), format, w.bytes, 0};
}

// Applies one property to fresh properties and requires apply to return true, which it does for
// the atoms it handles.
X11WindowProperties applied(XAtom atom, const std::optional<XProperty>& property)
{
    X11WindowProperties p;
    EXPECT_TRUE(p.apply(atom, property, table()));
    return p;
}

TEST(X11WindowProperties, TextAndTitles)
{
    // A trailing NUL is dropped from the legacy name.
    EXPECT_EQ(applied(XAtom::wmName, bytes(QByteArray("abc\0", 4))).legacyName, QStringLiteral("abc"));
    // WM_NAME bytes are read as Latin-1, so 0xE9 becomes é.
    EXPECT_EQ(applied(XAtom::wmName, bytes(QByteArray::fromHex("e974e9"))).legacyName, QStringLiteral("\u00e9t\u00e9"));
    // _NET_WM_NAME is read as UTF-8, and an invalid byte becomes U+FFFD rather than ending the
    // text.
    EXPECT_EQ(applied(XAtom::netWMName, bytes(QByteArray("a\xff"
                                                         "b")))
                  .netName,
              QStringLiteral("a\ufffdb"));
    EXPECT_EQ(applied(XAtom::wmClientMachine, bytes("host")).clientMachine, QStringLiteral("host"));
    // A deleted property leaves the field unset.
    EXPECT_EQ(applied(XAtom::wmName, std::nullopt).legacyName, std::nullopt);

    // WM_CLASS holds the instance name, a NUL, then the class name.
    const X11WindowProperties xterm = applied(XAtom::wmClass, bytes(QByteArray("xterm\0XTerm\0", 12)));
    EXPECT_EQ(xterm.instanceName, QStringLiteral("xterm"));
    EXPECT_EQ(xterm.className, QStringLiteral("XTerm"));
    const X11WindowProperties bare = applied(XAtom::wmClass, bytes("xterm"));
    EXPECT_EQ(bare.instanceName, QStringLiteral("xterm"));
    EXPECT_EQ(bare.className, std::nullopt);
    // An empty part counts as unset, not as an empty string.
    const X11WindowProperties classOnly = applied(XAtom::wmClass, bytes(QByteArray("\0XTerm", 6)));
    EXPECT_EQ(classOnly.instanceName, std::nullopt);
    EXPECT_EQ(classOnly.className, QStringLiteral("XTerm"));
    const X11WindowProperties nuls = applied(XAtom::wmClass, bytes(QByteArray(1 << 20, '\0')));
    EXPECT_EQ(nuls.instanceName, std::nullopt);
    EXPECT_EQ(nuls.className, std::nullopt);
    // Only the first two parts are read, so a third is ignored.
    EXPECT_EQ(applied(XAtom::wmClass, bytes(QByteArray("a\0b\0c\0", 6))).className, QStringLiteral("b"));

    X11WindowProperties p;
    // With nothing set the title is "X11". After that the class name is used, then WM_NAME because
    // an empty _NET_WM_NAME does not count, and finally a non-empty _NET_WM_NAME wins.
    EXPECT_EQ(p.title(), QStringLiteral("X11"));
    p.apply(XAtom::wmClass, bytes(QByteArray("xterm\0XTerm\0", 12)), table());
    EXPECT_EQ(p.title(), QStringLiteral("XTerm"));
    p.apply(XAtom::wmName, bytes("Editor"), table());
    p.apply(XAtom::netWMName, bytes(""), table());
    EXPECT_EQ(p.title(), QStringLiteral("Editor"));
    p.apply(XAtom::netWMName,
            bytes("\xc3\xa9"
                  "cran"),
            table());
    EXPECT_EQ(p.title(), QStringLiteral("\u00e9cran"));
}

TEST(X11WindowProperties, HintsProtocolsAndTypes)
{
    // With flags 0, input stays accepted. Flag 1 with a value of 0 refuses input. A lone flag word
    // with no input field after it keeps the default.
    EXPECT_TRUE(applied(XAtom::wmHints, longs({0, 0})).acceptsInput);
    EXPECT_FALSE(applied(XAtom::wmHints, longs({1, 0})).acceptsInput);
    EXPECT_TRUE(applied(XAtom::wmHints, longs({1})).acceptsInput);

    EXPECT_EQ(applied(XAtom::wmTransientFor, longs({0x400001})).transientFor, 0x400001u);
    // A transient-for window of 0 means none.
    EXPECT_EQ(applied(XAtom::wmTransientFor, longs({0})).transientFor, std::nullopt);

    const X11WindowProperties protocols = applied(XAtom::wmProtocols,
                                                  longs({id(XAtom::wmTakeFocus), id(XAtom::wmDeleteWindow)}));
    EXPECT_TRUE(protocols.supportsDelete);
    EXPECT_TRUE(protocols.supportsTakeFocus);

    // Flags 2 with a decoration value of 0 asks for no decorations. With flags 0 the decoration
    // field is not read.
    EXPECT_FALSE(applied(XAtom::motifWMHints, longs({2, 0, 0})).wantsDecorations);
    EXPECT_TRUE(applied(XAtom::motifWMHints, longs({0, 0, 0})).wantsDecorations);
    EXPECT_TRUE(applied(XAtom::netWMState, longs({id(XAtom::netWMStateModal)})).isModal);

    // Unknown atoms in the type list are skipped and the first known type is taken. A toolbar
    // counts as utility, and an atom that is not a window type leaves the kind normal.
    EXPECT_EQ(applied(XAtom::netWMWindowType, longs({9999, id(XAtom::netWMWindowTypeDialog)})).kind,
              X11WindowKind::dialog);
    EXPECT_EQ(applied(XAtom::netWMWindowType, longs({id(XAtom::netWMWindowTypeToolbar)})).kind, X11WindowKind::utility);
    EXPECT_EQ(applied(XAtom::netWMWindowType, longs({id(XAtom::wmName)})).kind, X11WindowKind::normal);

    X11WindowProperties p;
    // WM_STATE and _NET_WM_ICON are not decoded here: apply returns false and every field stays at
    // its default.
    EXPECT_FALSE(p.apply(XAtom::wmState, longs({1, 0}), table()));
    EXPECT_FALSE(p.apply(XAtom::netWMIcon, longs({1, 1, 5}), table()));
    EXPECT_EQ(p, X11WindowProperties());
}

TEST(X11SizeHints, ReadsTheLayoutAndIgnoresUnsetSizes)
{
    // Builds hints from a flags word followed by the given values.
    auto hints = [](uint32_t flags, QList<uint32_t> rest) {
        QList<uint32_t> values{flags};
        values += rest;
        return X11SizeHints(values);
    };
    QList<uint32_t> baseOnly(18, 0);
    // Flags 0x110 with a base size of 200x100 at values 15 and 16, and no min size: the minimum
    // falls back to the base size.
    baseOnly[0] = 0x110;
    baseOnly[15] = 200;
    baseOnly[16] = 100;
    EXPECT_EQ(X11SizeHints(baseOnly).minSize, (X11Size{200, 100}));
    baseOnly[15] = 0;
    baseOnly[16] = 0;
    // A zero base size is kept as a base size but gives no minimum.
    EXPECT_EQ(X11SizeHints(baseOnly).minSize, std::nullopt);
    EXPECT_EQ(X11SizeHints(baseOnly).baseSize, (X11Size{0, 0}));

    // The max size sits at values 7 and 8, so it needs nine values. With one value fewer it is
    // ignored.
    EXPECT_EQ(hints(0x20, {0, 0, 0, 0, 0, 0, 640, 480}).maxSize, (X11Size{640, 480}));  // 9 values
    EXPECT_EQ(hints(0x20, {0, 0, 0, 0, 0, 0, 640}).maxSize, std::nullopt);              // 8 values
    // Sizes are read as signed, so a negative width leaves the size unset.
    EXPECT_EQ(hints(0x10, {0, 0, 0, 0, uint32_t(-5), 10}).minSize, std::nullopt);       // negative
    // Flag bits 0x1 and 0x4 set the user position and the program position.
    const X11SizeHints positions = hints(0x5, {});
    EXPECT_TRUE(positions.userPosition);
    EXPECT_TRUE(positions.programPosition);
    // An empty list decodes like no hints at all.
    EXPECT_EQ(X11SizeHints(QList<uint32_t>()), X11SizeHints());
}

// What a hostile or broken client can put into a property: wrong formats, lengths
// that are not whole items, truncated reads, huge and negative numbers. None of it
// may crash, read past the data or leave a field in a state the absent value
// would not give.
TEST(X11WindowProperties, HostileValuesFallBackToAbsent)
{
    const XAtomTable atoms = table();
    struct Case {
        const char* name;
        XAtom atom;
        XProperty property;
    };
    const QList<Case> cases{
        {"name as 32-bit", XAtom::wmName, longs({0x41414141})},
        {"net name as 16-bit", XAtom::netWMName, XProperty{0, 16, "ab", 0}},
        {"class as 32-bit", XAtom::wmClass, longs({0x6d726574})},
        {"hints as bytes", XAtom::wmHints, bytes(QByteArray(8, '\0'))},
        {"normal hints, odd length", XAtom::wmNormalHints, XProperty{0, 32, QByteArray(7, '\xff'), 0}},
        {"normal hints all ones", XAtom::wmNormalHints, longs(QList<uint32_t>(18, 0xFFFFFFFF))},
        {"transient, short", XAtom::wmTransientFor, XProperty{0, 32, "ab", 0}},
        {"protocols as bytes", XAtom::wmProtocols, bytes(QByteArray(4, char(id(XAtom::wmDeleteWindow))))},
        {"motif, format 0", XAtom::motifWMHints, XProperty{0, 0, QByteArray(12, '\0'), 0}},
        {"type, format 255", XAtom::netWMWindowType, XProperty{0, 255, QByteArray(4, '\0'), 0}},
        {"state, truncated", XAtom::netWMState, XProperty{0, 32, QByteArray(3, '\0'), 123456}},
    };
    for (const Case& c : cases) {
        X11WindowProperties p;
        ASSERT_TRUE(p.apply(c.atom, c.property, atoms)) << c.name;
        X11WindowProperties absent;
        absent.apply(c.atom, std::nullopt, atoms);
        // Normal hints with at least four bytes have readable flags, so they do not equal the
        // absent value. Here the test only requires that no size comes through. The 7-byte
        // odd-length case takes this branch too.
        if (c.atom == XAtom::wmNormalHints && c.property.data.size() >= 4) {
            // Readable flags, but no size is usable: all-ones reads as -1.
            EXPECT_EQ(p.sizeHints.minSize, std::nullopt) << c.name;
            EXPECT_EQ(p.sizeHints.maxSize, std::nullopt) << c.name;
            EXPECT_EQ(p.sizeHints.increment, std::nullopt) << c.name;
            EXPECT_EQ(p.sizeHints.baseSize, std::nullopt) << c.name;
            continue;
        }
        // Every other bad value must decode exactly as a deleted property would.
        EXPECT_EQ(p, absent) << c.name;
    }

    // Random bytes in every format for every handled atom: decoding never fails
    // and sizes, when set, are positive.
    QRandomGenerator random(20261212);
    // The fixed seed makes every run try the same 2000 properties.
    for (int round = 0; round < 2000; ++round) {
        // Formats 0, 7 and 64 are not X property formats, and they are mixed in with the valid 8,
        // 16 and 32.
        const uint8_t formats[] = {0, 8, 16, 32, 7, 64};
        XProperty property{random.generate(), formats[random.bounded(6)], {}, random.generate()};
        // Lengths of up to 79 bytes mean that lengths which are not whole items come up.
        property.data.resize(random.bounded(80));
        for (char& b : property.data)
            b = char(random.bounded(256));
        X11WindowProperties p;
        // The same property is applied under every handled atom into one object, so each decode
        // starts from what the earlier ones left.
        for (XAtom a : X11WindowProperties::handledAtoms())
            ASSERT_TRUE(p.apply(a, property, atoms));
        // The base size is not checked, since zero is a valid base size, as shown above.
        for (const auto& size : {p.sizeHints.minSize, p.sizeHints.maxSize, p.sizeHints.increment}) {
            if (size) {
                EXPECT_GE(size->width, 1);
                EXPECT_GE(size->height, 1);
            }
        }
        (void)p.title();
    }
}

}  // namespace
