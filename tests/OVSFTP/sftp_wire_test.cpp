/*
 * Tests for the SFTP wire layer: mapping raw bytes to packet types and statuses, writer and framer
 * encodings, bounds checks in the reader, attribute and name-list decoding, error descriptions,
 * the incremental packet framer and the path helpers. The helpers below build byte arrays from hex
 * text and wrap a packet type and payload into an SFTPResponse, so each parser can be fed exact
 * bytes without a server. A status payload here has no request id: the parsers see only what
 * follows it.
 */
#include "OVSFTP/SFTPClient.h"
#include "OVSFTP/SFTPFraming.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include <gtest/gtest.h>

namespace {

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(text);
}

SFTPResponse reply(SFTPPacketType type, const QByteArray& payload)
{
    return SFTPResponse{type, payload};
}

// Lays out a STATUS body as code, message and the language tag "en", in that order, matching what
// parseStatus reads back.
QByteArray statusPayload(uint32_t code, const QString& message)
{
    SFTPWriter w;
    w.u32(code).string(message).string(QStringLiteral("en"));
    return w.data;
}

}  // namespace

TEST(SFTPWire, PacketTypesAndStatusesFromRawValues)
{
    int known = 0;
    // Every byte value is tried, so any type that is recognised must also map back to the same raw
    // value.
    for (int raw = 0; raw < 256; ++raw) {
        if (auto type = sftpPacketType(uint8_t(raw))) {
            EXPECT_EQ(int(*type), raw);
            ++known;
        }
    }
    EXPECT_EQ(known, 27);
    // Gaps inside and beyond the known ranges must map to no type rather than to a neighbour.
    for (int raw : {0, 21, 100, 106, 150, 199, 202, 255})
        EXPECT_FALSE(sftpPacketType(uint8_t(raw))) << raw;
    // Status 8 is the highest known code; 9 is the first unknown one.
    EXPECT_EQ(sftpStatus(8), SFTPStatus::unsupported);
    EXPECT_FALSE(sftpStatus(9));
}

TEST(SFTPWire, FramingAndWriterEncodings)
{
    // A CLOSE with an empty body frames as a length of 1, which counts only the type byte,
    // followed by that byte.
    EXPECT_EQ(sftpFramePacket(SFTPPacketType::close, {}), hex("0000000104"));
    SFTPWriter init;
    init.u32(3);
    // Length 5 is the type byte plus the four-byte version word 3.
    EXPECT_EQ(sftpFramePacket(SFTPPacketType::initialize, init.data), hex("000000050100000003"));

    SFTPWriter w;
    // Expected bytes: u64 big-endian, "é" as two UTF-8 bytes behind a u32 length of 2, attrs(0755)
    // as flags 4 followed by permissions 0x1ed, and attrs(nullopt) as a lone zero flags word.
    w.u64(0x0102030405060708ull).string(QStringLiteral("é")).attrs(0755).attrs(std::nullopt);
    EXPECT_EQ(w.data, hex("0102030405060708") + hex("00000002c3a9") + hex("00000004000001ed") + hex("00000000"));
}

TEST(SFTPWire, ReaderFailsInsteadOfOverreading)
{
    struct Case {
        QByteArray bytes;
        int op;  // 0 u8, 1 u32, 2 u64, 3 bytes
        const char* message;
    };
    // Each case gives one byte too few for the read: none for u8, 3 for u32, 7 for u64, 3 of 5
    // string bytes. A string length of 0xffffffff must fail as truncated rather than wrap or try
    // to allocate.
    const Case cases[] = {
        {QByteArray(), 0, "truncated packet"},          {hex("000000"), 1, "truncated packet"},
        {hex("00000000000000"), 2, "truncated packet"}, {hex("00000005616263"), 3, "truncated string"},
        {hex("ffffffff"), 3, "truncated string"},
    };
    for (const Case& c : cases) {
        SFTPReader reader(c.bytes);
        const SFTPError e = SFTPTest::sftpErrorOf([&] {
            switch (c.op) {
            case 0:
                reader.u8();
                break;
            case 1:
                reader.u32();
                break;
            case 2:
                reader.u64();
                break;
            default:
                reader.bytes();
                break;
            }
        });
        // Reader failures are always badMessage and never carry a path, since the reader knows
        // nothing of the request.
        EXPECT_EQ(e.status, SFTPStatus::badMessage);
        EXPECT_EQ(e.message, QString::fromLatin1(c.message));
        EXPECT_FALSE(e.path);
    }
    // Invalid UTF-8 decodes with replacement characters rather than failing.
    const QByteArray invalid = hex("00000003ff6141");
    SFTPReader text(invalid);
    EXPECT_EQ(text.string(), QStringLiteral(u"\uFFFDaA"));
}

TEST(SFTPWire, AttributesDecodeAndDerivedValues)
{
    // A zero flags word means no fields follow, so decoding yields the default attributes.
    const QByteArray flagsOnly = hex("00000000");
    SFTPReader none(flagsOnly);
    const SFTPAttributes empty = SFTPAttributes::decode(none);
    EXPECT_EQ(empty, SFTPAttributes{});
    EXPECT_EQ(empty.permissionString(), QString());
    EXPECT_FALSE(empty.isDirectory());
    EXPECT_FALSE(empty.modificationDate());

    // Size, permissions, times and two extended pairs; no owner.
    SFTPWriter w;
    // Flags 0x8000000D set size (1), permissions (4), times (8) and extended (0x80000000), leaving
    // out owner (2). Then come size 42, the mode, atime 1000, mtime 2000 and a count of two
    // name/value pairs.
    w.u32(0x8000000D).u64(42).u32(0100644).u32(1000).u32(2000).u32(2);
    w.string(QStringLiteral("a")).string(QStringLiteral("b")).string(QStringLiteral("c")).string(QStringLiteral("d"));
    w.u32(0xCAFE);  // what follows is not the attributes' business
    SFTPReader reader(w.data);
    const SFTPAttributes a = SFTPAttributes::decode(reader);
    EXPECT_EQ(a, (SFTPAttributes{42, std::nullopt, std::nullopt, 0100644, 1000, 2000}));
    // Decoding must stop after the last extended pair and leave the trailing word for the caller.
    EXPECT_EQ(reader.u32(), 0xCAFEu);
    // The modification date comes from the mtime field, 2000 seconds after the epoch.
    EXPECT_EQ(a.modificationDate()->toSecsSinceEpoch(), 2000);
    EXPECT_TRUE(a.isRegularFile());

    // A pair whose count exceeds what remains.
    const QByteArray overlong = hex("80000000000000010000000561");
    SFTPReader broken(overlong);
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { SFTPAttributes::decode(broken); }).message,
              QStringLiteral("truncated string"));

    // The permission string shows only the low nine bits: the setuid bit in 0104755 adds nothing,
    // and a symlink mode (0120777) is not a directory.
    const struct {
        uint32_t mode;
        const char* text;
        bool directory;
    } modes[] = {{0100644, "rw-r--r--", false},
                 {040755, "rwxr-xr-x", true},
                 {0104755, "rwxr-xr-x", false},
                 {0120777, "rwxrwxrwx", false},
                 {0100001, "--------x", false}};
    for (const auto& m : modes) {
        SFTPAttributes attrs;
        attrs.permissions = m.mode;
        EXPECT_EQ(attrs.permissionString(), QString::fromLatin1(m.text)) << m.mode;
        EXPECT_EQ(attrs.isDirectory(), m.directory) << m.mode;
    }
}

TEST(SFTPWire, FileInfoIdentityAndLinks)
{
    SFTPAttributes link;
    link.permissions = 0120777;
    // A symlink whose target is not known to be a folder counts as a symlink and not as a folder.
    SFTPFileInfo info{QStringLiteral("l"), QStringLiteral("/d/l"), link, false};
    EXPECT_TRUE(info.isSymlink());
    EXPECT_FALSE(info.isDirectory());
    info.linkTargetIsDirectory = true;
    EXPECT_TRUE(info.isDirectory());
    // No size flag was set, so the size reads as 0.
    EXPECT_EQ(info.size(), 0u);

    // Equality and hashing ignore the display name but do take the link-target flag into account.
    SFTPFileInfo renamed = info;
    renamed.name = QStringLiteral("other");
    EXPECT_EQ(renamed, info);
    EXPECT_EQ(qHash(renamed), qHash(info));
    renamed.linkTargetIsDirectory = false;
    EXPECT_NE(renamed, info);
}

TEST(SFTPWire, ErrorDescriptions)
{
    const struct {
        std::optional<SFTPStatus> status;
        QString message;
        std::optional<QString> path;
        QString description;
    } cases[] = {
        {SFTPStatus::noSuchFile, "ignored", QStringLiteral("/x"), "No such file or directory: /x"},
        {SFTPStatus::permissionDenied, "", std::nullopt, "Permission denied"},
        {SFTPStatus::connectionLost, "ssh exited", QStringLiteral("/p"), "Connection lost: /p"},
        {SFTPStatus::noConnection, "x", std::nullopt, "Connection lost"},
        {SFTPStatus::unsupported, "x", std::nullopt, "Operation not supported by the server"},
        {SFTPStatus::failure, "", std::nullopt, "SFTP error"},
        {SFTPStatus::ok, "odd", QStringLiteral("/h"), "odd: /h"},
        {std::nullopt, "plain", std::nullopt, "plain"},
    };
    // With a known status the generic text is used and the message dropped, except for ok, where
    // the message is shown; with no status the message stands alone. A path, when present, follows
    // after ": ".
    for (const auto& c : cases) {
        const SFTPError e(c.status, c.message, c.path);
        EXPECT_EQ(e.description(), c.description);
        // what() must return the UTF-8 bytes of the same description.
        EXPECT_STREQ(e.what(), c.description.toUtf8().constData());
    }
}

TEST(SFTPWire, StatusParsing)
{
    // Only the code: empty message, and the generic text.
    auto [status, message] = SFTPClient::parseStatus(hex("00000004"));
    EXPECT_EQ(status, SFTPStatus::failure);
    EXPECT_TRUE(message.isEmpty());
    EXPECT_EQ(SFTPTest::sftpErrorOf([] {
                  SFTPClient::checkStatus(reply(SFTPPacketType::status, hex("00000004")), std::nullopt);
              }).description(),
              QStringLiteral("SFTP error"));

    // An unknown code such as 42 is read as a plain failure.
    EXPECT_EQ(SFTPClient::parseStatus(statusPayload(42, QStringLiteral("odd"))).first, SFTPStatus::failure);
    // A message count running past the payload keeps the status, drops the message.
    auto overlong = SFTPClient::parseStatus(hex("0000000200000050616263"));
    EXPECT_EQ(overlong.first, SFTPStatus::noSuchFile);
    EXPECT_TRUE(overlong.second.isEmpty());
    // Fewer than four bytes means there is no code at all, and that is a hard error.
    EXPECT_EQ(SFTPTest::sftpErrorOf([] { SFTPClient::parseStatus(hex("0000")); }).message,
              QStringLiteral("truncated packet"));

    EXPECT_NO_THROW(SFTPClient::checkStatus(reply(SFTPPacketType::status, statusPayload(0, {})), QStringLiteral("/p")));
    // EOF (code 1) is not success: checkStatus throws it with the server's message and the request
    // path.
    const SFTPError eof = SFTPTest::sftpErrorOf([] {
        SFTPClient::checkStatus(reply(SFTPPacketType::status, statusPayload(1, QStringLiteral("End"))),
                                QStringLiteral("/p"));
    });
    EXPECT_EQ(eof, SFTPError(SFTPStatus::eof, QStringLiteral("End"), QStringLiteral("/p")));
    // A reply of another type throws without a path, because the fault lies in the reply and not
    // in the file.
    EXPECT_EQ(
        SFTPTest::sftpErrorOf([] { SFTPClient::checkStatus(reply(SFTPPacketType::handle, {}), QStringLiteral("/p")); }),
        SFTPError(SFTPStatus::badMessage, QStringLiteral("expected STATUS")));
}

TEST(SFTPWire, ReplyParsersRejectStatusAndWrongTypes)
{
    const QString path = QStringLiteral("/etc/x");
    // A STATUS where a result was expected fails even with code OK.
    const SFTPError ok = SFTPTest::sftpErrorOf(
        [&] { SFTPClient::parseHandle(reply(SFTPPacketType::status, statusPayload(0, {})), path); });
    EXPECT_EQ(ok.status, SFTPStatus::ok);
    EXPECT_EQ(ok.description(), QStringLiteral("SFTP error: /etc/x"));
    const SFTPError denied = SFTPTest::sftpErrorOf(
        [&] { SFTPClient::parseNames(reply(SFTPPacketType::status, statusPayload(3, QStringLiteral("no"))), path); });
    EXPECT_EQ(denied, SFTPError(SFTPStatus::permissionDenied, QStringLiteral("no"), path));

    // Replies of the wrong type throw badMessage without a path, so the description is only the
    // expectation text.
    const SFTPError wrong = SFTPTest::sftpErrorOf(
        [&] { SFTPClient::parseAttrs(reply(SFTPPacketType::data, {}), path); });
    EXPECT_EQ(wrong, SFTPError(SFTPStatus::badMessage, QStringLiteral("expected ATTRS")));
    EXPECT_EQ(wrong.description(), QStringLiteral("expected ATTRS"));
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { SFTPClient::parseHandle(reply(SFTPPacketType::name, {}), path); }).message,
              QStringLiteral("expected HANDLE"));
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { SFTPClient::parseNames(reply(SFTPPacketType::attrs, {}), path); }).message,
              QStringLiteral("expected NAME"));
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { SFTPClient::parseData(reply(SFTPPacketType::handle, {}), path); }),
              SFTPError(SFTPStatus::badMessage, QStringLiteral("unexpected reply to READ")));
    // An EOF status in reply to READ ends the data and yields an empty result instead of throwing.
    EXPECT_FALSE(SFTPClient::parseData(reply(SFTPPacketType::status, statusPayload(1, {})), path));

    // Names in order, long names dropped; a truncated entry drops the whole list.
    SFTPWriter names;
    // A count of 2, then "b" with flags 0 and "a" with flags 4 and mode 040700. The long names are
    // read and thrown away.
    names.u32(2).string(QStringLiteral("b")).string(QStringLiteral("long b")).u32(0);
    names.string(QStringLiteral("a")).string(QStringLiteral("long a")).u32(4).u32(040700);
    const auto entries = SFTPClient::parseNames(reply(SFTPPacketType::name, names.data), path);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, QStringLiteral("b"));
    EXPECT_EQ(entries[1].attrs.permissions, 040700u);
    // Dropping two bytes cuts the last permissions word, so the whole list fails instead of
    // returning one entry.
    const QByteArray cut = names.data.left(names.data.size() - 2);
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] { SFTPClient::parseNames(reply(SFTPPacketType::name, cut), path); }).message,
              QStringLiteral("truncated packet"));
    // A hostile count must not make the parser reserve memory it cannot fill.
    EXPECT_EQ(SFTPTest::sftpErrorOf([&] {
                  // A count of 0xffffffff with no entries behind it must fail on the first missing
                  // entry.
                  SFTPClient::parseNames(reply(SFTPPacketType::name, hex("ffffffff")), path);
              }).message,
              QStringLiteral("truncated packet"));
}

TEST(SFTPFraming, SplitAndBatchedPacketsFrameAlike)
{
    QByteArray stream;
    // Five DATA replies, the i-th with id i and a body of i*1000 bytes, so sizes range from 0 to
    // 4000.
    for (int i = 0; i < 5; ++i) {
        SFTPWriter w;
        w.u32(uint32_t(i)).bytes(QByteArray(i * 1000, char('a' + i)));
        stream += sftpFramePacket(SFTPPacketType::data, w.data);
    }
    // Feeding one byte at a time, seven at a time, or all at once must give the same five replies.
    for (size_t step : {size_t(1), size_t(7), size_t(stream.size())}) {
        SFTPPacketFramer framer;
        std::vector<SFTPInboundReply> replies;
        for (qsizetype at = 0; at < stream.size(); at += qsizetype(step)) {
            const qsizetype n = std::min<qsizetype>(qsizetype(step), stream.size() - at);
            framer.append(stream.constData() + at, size_t(n));
            // Drains every complete packet after each append, since a single append can complete
            // several of them.
            while (auto packet = framer.next())
                replies.push_back(std::get<SFTPInboundReply>(sftpDecodeInbound(*packet)));
        }
        ASSERT_EQ(replies.size(), 5u) << step;
        for (uint32_t i = 0; i < 5; ++i) {
            EXPECT_EQ(replies[i].id, i);
            EXPECT_EQ(SFTPClient::parseData(replies[i].response, {})->size(), qsizetype(i * 1000));
        }
        EXPECT_EQ(framer.buffered(), 0u);
    }
}

TEST(SFTPFraming, AnIncompletePacketCanBeTakenOver)
{
    // The reader takes a large reply over once its head is in, and reads the rest of
    // its body past the shared buffer.
    SFTPWriter body;
    // The id 9 is followed by a data string of 70000 bytes, so the frame's length field is 1 + 4 +
    // 4 + 70000 = 70009.
    body.u32(9).bytes(QByteArray(70000, 'x'));
    const QByteArray packet = sftpFramePacket(SFTPPacketType::data, body.data);  // id 9 is the body's first word

    SFTPPacketFramer framer;
    // Eight bytes hold the length, the type and only three of the four id bytes.
    framer.append(packet.constData(), 8);
    EXPECT_FALSE(framer.next());
    EXPECT_FALSE(framer.incompleteHead());  // the id is not complete yet
    // Now 108 bytes are in: the nine-byte head (length, type, id) and 99 bytes of body.
    framer.append(packet.constData() + 8, 100);
    EXPECT_FALSE(framer.next());
    const auto head = framer.incompleteHead();
    ASSERT_TRUE(head);
    // The reported length excludes the four-byte length prefix itself.
    EXPECT_EQ(head->length, uint32_t(packet.size() - 4));
    EXPECT_EQ(head->type, uint8_t(SFTPPacketType::data));
    EXPECT_EQ(head->id, 9u);
    QByteArray taken(200, '\0');
    // takeBody hands over the 99 body bytes already buffered, those after the head, and leaves the
    // framer empty for the caller to read the rest.
    EXPECT_EQ(framer.takeBody(taken.data()), 99u);
    EXPECT_EQ(taken.left(99), packet.mid(9, 99));
    EXPECT_EQ(framer.buffered(), 0u);

    // A packet that is already whole is never offered.
    SFTPPacketFramer whole;
    whole.append(packet.constData(), size_t(packet.size()));
    EXPECT_FALSE(whole.incompleteHead());
}

TEST(SFTPFraming, BadLengthsAndMalformedPackets)
{
    // A length of 0 cannot even hold a type byte, and 0x04000000 (67108864) is over the limit;
    // both fail at once, before any body arrives.
    for (const auto& [bytes, message] : {std::pair{hex("00000000"), "bad packet length 0"},
                                         std::pair{hex("04000000"), "bad packet length 67108864"}}) {
        SFTPPacketFramer framer;
        framer.append(bytes.constData(), size_t(bytes.size()));
        EXPECT_EQ(SFTPTest::sftpErrorOf([&] { framer.next(); }),
                  SFTPError(SFTPStatus::badMessage, QString::fromLatin1(message)));
    }
    SFTPPacketFramer large;
    const QByteArray maxHeader = hex("03ffffff");
    large.append(maxHeader.constData(), 4);
    EXPECT_FALSE(large.next());  // the largest allowed length just waits for more

    const SFTPError malformed(SFTPStatus::badMessage, QStringLiteral("malformed packet"));
    // Type 0x65 needs a four-byte id, and only three bytes follow.
    EXPECT_EQ(SFTPTest::sftpErrorOf([] { sftpDecodeInbound(hex("65000000")); }), malformed);  // STATUS with 3 id bytes
    // A VERSION with version 3 and the extension name "abc", where the value's four-byte length
    // has only three bytes.
    EXPECT_EQ(SFTPTest::sftpErrorOf([] { sftpDecodeInbound(hex("020000000300000003616263000000")); }), malformed);

    // A VERSION body with no pairs after the version word has no extensions.
    auto version = std::get<SFTPInboundVersion>(sftpDecodeInbound(hex("0200000004")));
    EXPECT_EQ(version.version, 4u);
    EXPECT_TRUE(version.extensions.isEmpty());
    // The name "x" appears twice; the later value replaces the earlier one.
    SFTPWriter pairs;
    pairs.u8(2)
        .u32(3)
        .string(QStringLiteral("x"))
        .string(QStringLiteral("1"))
        .string(QStringLiteral("x"))
        .string(QStringLiteral("2"));
    version = std::get<SFTPInboundVersion>(sftpDecodeInbound(pairs.data));
    EXPECT_EQ(version.extensions.value(QStringLiteral("x")), QStringLiteral("2"));
    // Unknown types decode to SFTPInboundUnknown instead of throwing, so the reader can skip them.
    for (uint8_t type : {uint8_t(0), uint8_t(21), uint8_t(150)})
        EXPECT_TRUE(std::holds_alternative<SFTPInboundUnknown>(sftpDecodeInbound(QByteArray(1, char(type)))));
}

TEST(SFTPPaths, ParentNameJoin)
{
    // A trailing slash is ignored, a bare relative name has the parent ".", and the root is its
    // own parent.
    const std::pair<const char*, const char*> parents[] = {{"/a/b", "/a"}, {"/a/b/", "/a"}, {"/a", "/"},
                                                           {"a/b", "a"},   {"a/", "."},     {"file", "."},
                                                           {"", "."},      {"//", "/"},     {"/", "/"}};
    for (const auto& [path, parent] : parents)
        EXPECT_EQ(SFTPClient::parent(QString::fromLatin1(path)), QString::fromLatin1(parent)) << path;
    const std::pair<const char*, const char*> names[] = {
        {"/a/b", "b"}, {"/a/b/", "b"}, {"a//b", "b"}, {"/", "/"}, {"", ""}};
    for (const auto& [path, name] : names)
        EXPECT_EQ(SFTPClient::name(QString::fromLatin1(path)), QString::fromLatin1(name)) << path;
    // Joining never doubles a slash, and an empty base is treated as the root.
    const std::tuple<const char*, const char*, const char*> joins[] = {
        {"/", "etc", "/etc"}, {"/home", "u", "/home/u"}, {"/home/", "u", "/home/u"}, {"", "x", "/x"}};
    for (const auto& [base, name, joined] : joins)
        EXPECT_EQ(SFTPClient::join(QString::fromLatin1(base), QString::fromLatin1(name)), QString::fromLatin1(joined));

    // A local name is refused when empty, "." or "..", when it holds a slash, or when it has an
    // embedded NUL. Names that merely begin with dots, contain spaces or use non-ASCII letters
    // pass.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                               QStringLiteral("../x"), QStringLiteral("n") + QChar(0)})
        EXPECT_FALSE(SFTPClient::isSafeLocalName(bad)) << bad.toStdString();
    for (const QString& good :
         {QStringLiteral("..."), QStringLiteral(".hidden"), QStringLiteral("a b"), QStringLiteral("é")})
        EXPECT_TRUE(SFTPClient::isSafeLocalName(good));
}
