/*
 * Tests SFTPListing: its sort is checked against a QCollator reference in several default locales,
 * appended entries must keep their name, path and attributes, and SFTPClient::appendNames must
 * honour entry and name-size limits and throw on malformed or status replies. Relisting a folder
 * against the previous listing must give the same entries as listing it afresh, and PageArray must
 * keep its values through growth, copy, move and shrinking. DefaultLocale switches QLocale's
 * default for a scope and restores it afterwards. Each sort runs under that scope, so the expected
 * order is the one of the default locale in force.
 */
#include "OVSFTP/SFTPClient.h"
#include "tests/OVSFTP/SFTPTestSupport.h"

#include "OVPlatform/Core/ByteNames.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>

namespace {

// The tests pass 0100644 for plain files, 040755 for folders and 0120777 for links; the size is
// set to zero so that entries built this way compare equal.
SFTPAttributes fileAttributes(uint32_t type = 0100644)
{
    SFTPAttributes a;
    a.size = 0;
    a.permissions = type;
    return a;
}

// The order a file manager shows, from QCollator itself: folders first, then by
// the collator's keys (case-insensitive, digit runs by value), server order
// between equals.
QStringList collatorOrder(const std::vector<SFTPFileInfo>& entries, const QLocale& locale)
{
    QCollator collator(locale);
    // Numeric mode puts "file2" before "file10". Case insensitivity gives "README" and "readme"
    // equal keys, so they keep the order they were given in.
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Each sort key is computed once per entry. The stored pointers point into entries, which is
    // not changed while keyed exists.
    std::vector<std::pair<const SFTPFileInfo*, QCollatorSortKey>> keyed;
    for (const SFTPFileInfo& entry : entries)
        keyed.emplace_back(&entry, collator.sortKey(entry.name));
    // stable_sort keeps the input order for pairs the lambda finds equal (same folder-ness, equal
    // keys): this is the server order between equals that the listing must reproduce.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first->isDirectory() != b.first->isDirectory())
            return a.first->isDirectory();
        return a.second.compare(b.second) < 0;
    });
    QStringList names;
    for (const auto& [entry, key] : keyed)
        names << entry->name;
    return names;
}

// m_saved is default-constructed before the constructor body runs, so it holds the default locale
// from before setDefault, and the destructor puts that locale back for later tests.
class DefaultLocale {
public:
    explicit DefaultLocale(const QLocale& locale) { QLocale::setDefault(locale); }
    ~DefaultLocale() { QLocale::setDefault(m_saved); }

private:
    QLocale m_saved;
};

}  // namespace

TEST(SFTPListing, SortsAsTheFileNameCollatorInEveryLocale)
{
    // Names whose order depends on the collation: case, accents and letters that
    // some languages put after z, digit runs (leading zeros, long runs), spaces and
    // punctuation, names equal but for case (server order between them, capitals
    // first or not), the same text composed otherwise, names that are not UTF-8, an
    // empty name, expansions and scripts beyond Latin.
    const QList<QByteArray> names{"file10",
                                  "file2",
                                  "File1",
                                  "readme",
                                  "a",
                                  "README",
                                  "B",
                                  "_x",
                                  "\xc3\xa4",
                                  "z",
                                  "\xc3\xa9",
                                  "e",
                                  "E",
                                  "10",
                                  "9",
                                  "0010",
                                  "010",
                                  "a b",
                                  "a-b",
                                  "ab",
                                  "",
                                  "\xff\xfe",
                                  "x\xffy",
                                  "\xef\xac\x83",
                                  "\xce\xa9",
                                  "\xe6\x97\xa5\xe6\x9c\xac",
                                  "Report 2 draft.txt",
                                  "report 10 draft.txt",
                                  "12345678901234567890",
                                  "12345678901234567891",
                                  "o\xcc\x88",
                                  "\xc3\xb6",
                                  "Zeta",
                                  ".hidden",
                                  "~backup",
                                  "aa",
                                  "AA",
                                  "\xc3\xa5",
                                  "Mixed",
                                  "mixed",
                                  "a\xcc\xa7\xcc\x81",
                                  "a\xcc\x81\xcc\xa7",
                                  "b\xcc\x81\xcc\xa7",
                                  "b\xcc\xa7\xcc\x81"};
    // Every fifth name is a folder, every seventh a link to one, the eleventh a
    // link to a file: folders and links to them come first.
    SFTPListing listing(QStringLiteral("/data"));
    std::vector<SFTPFileInfo> expected;
    for (qsizetype i = 0; i < names.size(); ++i) {
        // Example: indices 0, 5, 10 and 35 are folders because the folder test comes first; 7, 14,
        // 21, 28 and 42 are links; index 11 is the one link to a file.
        const uint32_t type = i % 5 == 0 ? 040755 : i % 7 == 0 || i == 11 ? 0120777 : 0100644;
        ASSERT_TRUE(listing.append(names[i], fileAttributes(type)));
        // Only multiples of seven that are not multiples of five are links to folders, so index 11
        // stays a link to a file and index 35 stays a folder.
        const bool linkToFolder = i % 7 == 0 && i % 5 != 0;
        if (linkToFolder)
            listing.setLinkTargetIsDirectory(size_t(i), true);
        // The copy is taken after the link flag is set, so the reference order and the equality
        // check below both see the link kind.
        expected.push_back(listing[size_t(i)]);
    }
    // Each locale sorts its own copy of the server order; sorting one listing in place would feed
    // one locale's result into the next.
    const SFTPListing unsorted = listing;

    for (const char* name : {"en_US", "de_DE", "sv_SE", "tr_TR", "ja_JP", "C"}) {
        SCOPED_TRACE(name);
        const DefaultLocale scope{QLocale(QString::fromLatin1(name))};
        SFTPListing sorted = unsorted;
        sorted.sort();
        QStringList got;
        for (const SFTPFileInfo& entry : sorted)
            got << entry.name;
        // With the C locale the listing is expected to collate as en_US does, so the reference
        // uses that locale.
        const QLocale collation = QLocale().language() == QLocale::C ? QLocale(QLocale::English, QLocale::UnitedStates)
                                                                     : QLocale();
        EXPECT_EQ(got, collatorOrder(expected, collation));
        // Each entry moved whole: its attributes and link kind went with its name.
        for (const SFTPFileInfo& entry : sorted) {
            // Every name in the list is distinct, so the first match is the entry that was sent
            // under that name.
            const auto same = std::find_if(expected.begin(), expected.end(),
                                           [&](const SFTPFileInfo& e) { return e.name == entry.name; });
            // ByteNames::display turns undecodable or control characters into visible escapes in
            // the failure message.
            ASSERT_NE(same, expected.end()) << qPrintable(ByteNames::display(entry.name));
            EXPECT_EQ(*same, entry);
        }
    }
}

TEST(SFTPListing, EntriesComeBackAsTheyWereGiven)
{
    struct Case {
        const char* what;
        QString folder;
        QByteArray name;
        SFTPAttributes attributes;
        QString path;
    };
    // These are extreme values: a size above 32 bits, a uid and a modification time near the top
    // of their range. They show that no field is narrowed on the way through.
    SFTPAttributes everything;
    everything.size = 0x123456789abcdefull;
    everything.uid = 0xfffffffe;
    everything.gid = 7;
    everything.permissions = 0xffff41ed;  // bits beyond the mode are kept too
    everything.accessTime = 1;
    everything.modificationTime = 0xffffffff;
    // Both times are set to zero, to check that present but zero values come back unchanged.
    SFTPAttributes timesOnly;
    timesOnly.accessTime = 0;
    timesOnly.modificationTime = 0;
    // The path joins folder and name with one slash: "/a/" and "/" add none, and the relative
    // "rel" keeps no leading slash.
    const Case cases[] = {
        {"every attribute", QStringLiteral("/a"), "f", everything, QStringLiteral("/a/f")},
        {"no attribute", QStringLiteral("/a/"), "f", SFTPAttributes{}, QStringLiteral("/a/f")},
        {"times only, of zero", QStringLiteral("/"), "f", timesOnly, QStringLiteral("/f")},
        {"bytes that are not UTF-8", QStringLiteral("rel"), "x\xff\x80y", fileAttributes(),
         QStringLiteral("rel/") + ByteNames::decode("x\xff\x80y")},
        {"a zero byte", QStringLiteral("/a"), QByteArray("a\0b", 3), fileAttributes(),
         QStringLiteral("/a/") + ByteNames::decode(QByteArray("a\0b", 3))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SFTPListing listing(c.folder);
        ASSERT_TRUE(listing.append(c.name, c.attributes));
        const SFTPFileInfo entry = listing[0];
        EXPECT_EQ(entry.name, ByteNames::decode(c.name));
        EXPECT_EQ(entry.path, c.path);
        EXPECT_EQ(entry.attributes, c.attributes);
        // append leaves the link kind unset; in these tests only setLinkTargetIsDirectory sets it.
        EXPECT_FALSE(entry.linkTargetIsDirectory);
        // Encoding the decoded name must give back the exact bytes, including the zero byte and
        // bytes that are not UTF-8.
        EXPECT_EQ(ByteNames::encode(entry.name), c.name);
    }
}

TEST(SFTPListing, RepliesAreTakenUpToTheLimitsAndMalformedOnesFailWherever)
{
    // Builds a NAME reply: the count, then for each entry the name, the long name, flags 0x4
    // (permissions only) and the permission word. The count may differ from the entries actually
    // written.
    auto names = [](uint32_t count, const QList<QByteArray>& entries, bool malformedTail = false) {
        SFTPWriter w;
        w.u32(count);
        for (const QByteArray& name : entries)
            w.bytes(name).bytes("long " + name).u32(0x4).u32(0100644);
        if (malformedTail)
            w.bytes("cut").bytes("cut").u32(0x1).u32(0);  // a size of four bytes, not eight
        return SFTPResponse{SFTPPacketType::name, w.data};
    };
    struct Case {
        const char* what;
        SFTPResponse reply;
        // The limits are the maximum entry count and the maximum name size in bytes of UTF-16
        // text. For example, with {10, 8}, "aa" and "bb" use 8 bytes, so "cc" is cut and the
        // listing is truncated.
        SFTPListingLimits limits;
        QStringList listed;
        bool truncated;
    };
    // "." and ".." are skipped before counting, so four sent entries fit a cap of two. With "c",
    // "b", "a" and a cap of two, "a" is dropped.
    const Case cases[] = {
        {"dot entries do not count", names(4, {".", "b", "..", "a"}), {2, 1000}, {"a", "b"}, false},
        {"a cap in the middle keeps the cap", names(3, {"c", "b", "a"}), {2, 1000}, {"b", "c"}, true},
        // Two characters are four bytes of text.
        {"names count as text", names(3, {"aa", "bb", "cc"}), {10, 8}, {"aa", "bb"}, true},
        {"no cap at all",
         names(3, {"c", "b", "a"}),
         {std::numeric_limits<size_t>::max(), 1000},
         {"a", "b", "c"},
         false},
        {"a count beyond the entries sent", names(0xffffffff, {"a"}), {10, 1000}, {}, false},
        {"a malformed entry after the cap", names(3, {"a", "b"}, true), {1, 1000}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SFTPListing listing(QStringLiteral("/f"));
        // The running name size is passed by reference so that several replies can share one
        // total; each case starts from zero.
        qsizetype nameBytes = 0;
        // An empty expected list marks a case in which appendNames must throw. The last two cases
        // show that entries beyond the cap, or beyond the data, are still read and rejected.
        const bool fails = c.listed.isEmpty();
        if (fails) {
            EXPECT_THROW(SFTPClient::appendNames(listing, c.reply, c.limits, nameBytes), SFTPError);
            continue;
        }
        EXPECT_EQ(SFTPClient::appendNames(listing, c.reply, c.limits, nameBytes), c.truncated);
        EXPECT_EQ(listing.truncated, c.truncated);
        // Entries arrive in server order, so the listing is sorted before it is compared.
        listing.sort();
        QStringList got;
        for (const SFTPFileInfo& entry : listing)
            got << entry.name;
        EXPECT_EQ(got, c.listed);
    }
    // A status is the server's refusal of the folder.
    SFTPWriter status;
    // A STATUS body holds the code, then the message and the language tag, both empty here.
    status.u32(uint32_t(SFTPStatus::permissionDenied)).string(QString()).string(QString());
    SFTPListing listing(QStringLiteral("/f"));
    qsizetype nameBytes = 0;
    const SFTPError error = SFTPTest::sftpErrorOf([&] {
        SFTPClient::appendNames(listing, SFTPResponse{SFTPPacketType::status, status.data}, {}, nameBytes);
    });
    EXPECT_EQ(error.status, SFTPStatus::permissionDenied);
    // The error names the folder given to the listing, which is the path that was refused.
    EXPECT_EQ(error.path, QStringLiteral("/f"));
}

namespace {

// An entry as the server sends it, and whether it is a link to a folder.
struct Sent {
    QByteArray name;
    SFTPAttributes attributes;
    bool linkToFolder = false;
};
using Sending = std::vector<Sent>;

// The folder listed as the client does it: compared with `previous` when given,
// the link targets told, sorted.
std::shared_ptr<const SFTPListing> listSent(const Sending& sending, std::shared_ptr<const SFTPListing> previous)
{
    auto listing = std::make_shared<SFTPListing>(QStringLiteral("/f"));
    // compareWith must come before the appends, and stopComparing after the last one, so that each
    // appended entry can be matched against the previous listing.
    if (previous)
        listing->compareWith(std::move(previous));
    for (const Sent& sent : sending)
        EXPECT_TRUE(listing->append(sent.name, sent.attributes));
    listing->stopComparing();
    // Link kinds are set by append index before sorting; after the sort, index i would name
    // another entry.
    for (size_t i = 0; i < sending.size(); ++i) {
        if (sending[i].linkToFolder)
            listing->setLinkTargetIsDirectory(i, true);
    }
    listing->sort();
    return listing;
}

}  // namespace

TEST(SFTPListing, AFolderListedAgainReadsAndSortsAsIfListedAfresh)
{
    // A few hundred entries in no order, with names equal but for case (the
    // server's order decides between them), folders, links to folders and files,
    // and names that sort otherwise in some languages.
    Sending folder;
    for (int i = 0; i < 400; ++i) {
        // Scatters the numbers out of order without repeats among these 400: i=1 gives 919 and i=2
        // gives 838, so "Report 919 draft.txt" exists for the size change below.
        const int number = i * 7919 % 1000;
        folder.push_back(
            {"Report " + QByteArray::number(number) + " draft.txt", fileAttributes(i % 9 == 0 ? 040755 : 0100644)});
        // i = 7, 57, 107 … 357 add eight names: "Twin" at 7, 107, 207 and 307, "twin" at the
        // others. This gives repeated names and names equal but for case.
        if (i % 50 == 7)
            folder.push_back({i % 100 == 7 ? "Twin" : "twin", fileAttributes()});
    }
    folder.insert(folder.begin() + 100, {"link to folder", fileAttributes(0120777), true});
    folder.insert(folder.begin() + 200, {"link to file", fileAttributes(0120777)});
    folder.insert(folder.begin() + 300, {"\xc3\xa4rger", fileAttributes()});
    folder.push_back({"zebra", fileAttributes()});
    const auto named = [](Sending& sending, const QByteArray& name) {
        return std::find_if(sending.begin(), sending.end(), [&](const Sent& sent) { return sent.name == name; });
    };

    struct Change {
        const char* what;
        std::function<void(Sending&)> make;
        // Every change but one lists under en_US; sv_SE checks that a listing sorted under one
        // locale is not reused as sorted under another.
        const char* locale = "en_US";
    };
    const Change changes[] = {
        {"nothing", [](Sending&) {}},
        {"a new first entry",
         [](Sending& s) {
             s.insert(s.begin(), {"Report 5 draft.txt~", fileAttributes()});
         }},
        {"the first entry replaced",
         [](Sending& s) {
             s.front() = {"Report of listing 2.txt", fileAttributes()};
         }},
        {"an entry more in the middle and at the end",
         [](Sending& s) {
             s.insert(s.begin() + 150, {"Report 77 draft.txt", fileAttributes(040755)});
             s.push_back({"aaa", fileAttributes()});
         }},
        {"entries less: the first, one in the middle, the last",
         [](Sending& s) {
             s.erase(s.begin());
             s.erase(s.begin() + 170);
             s.pop_back();
         }},
        {"a size changed", [&](Sending& s) { named(s, "Report 919 draft.txt")->attributes.size = 42; }},
        {"a name equal but for case among its equals",
         [&](Sending& s) {
             s.insert(named(s, "twin") + 1, {"TWIN", fileAttributes()});
         }},
        {"two equals sent the other way round",
         [&](Sending& s) { std::iter_swap(named(s, "Twin"), named(s, "twin")); }},
        {"a link's target became a folder", [&](Sending& s) { named(s, "link to file")->linkToFolder = true; }},
        {"a file became a folder", [&](Sending& s) { named(s, "zebra")->attributes = fileAttributes(040755); }},
        {"the same name sent twice", [](Sending& s) { s.insert(s.begin() + 20, s[40]); }},
        {"another language",
         [](Sending& s) {
             s.push_back({"\xc3\xb6l", fileAttributes()});
         },
         "sv_SE"},
        {"in the other order", [](Sending& s) { std::reverse(s.begin(), s.end()); }},
        {"half of it", [](Sending& s) { s.resize(s.size() / 2); }},
        {"every name new",
         [](Sending& s) {
             for (Sent& sent : s)
                 sent.name += ".old";
         }},
        {"nothing left", [](Sending& s) { s.clear(); }},
        {"one entry",
         [](Sending& s) {
             s.push_back({"one", fileAttributes()});
         }},
    };
    // The first listing is made fresh under en_US and becomes the previous listing for the first
    // change.
    std::shared_ptr<const SFTPListing> shown;
    {
        const DefaultLocale scope{QLocale(QStringLiteral("en_US"))};
        shown = listSent(folder, nullptr);
    }
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        const DefaultLocale scope{QLocale(QString::fromLatin1(change.locale))};
        // The changes accumulate in folder, so each one applies to the folder as the changes
        // before left it.
        change.make(folder);
        // Each listing is compared with the one before, itself made that way.
        const std::shared_ptr<const SFTPListing> again = listSent(folder, shown);
        // Listing against the previous listing must give exactly what a fresh listing under the
        // same locale gives.
        ASSERT_EQ(again->entries(), listSent(folder, nullptr)->entries());
        // The next change compares with a listing that was itself made by comparison, so errors
        // carried over between relistings would show.
        shown = again;
    }
}

TEST(SFTPListing, StorageKeepsItsValuesAsItGrowsFromTheHeapIntoPages)
{
    // Past the size from which a buffer is pages of its own, a few times over.
    PageArray<uint32_t> values;
    // Five pagedBytes worth of values plus three, so the storage grows past the paged size several
    // times and its last page is only partly filled.
    const size_t count = 5 * PageMemory::pagedBytes / sizeof(uint32_t) + 3;
    for (size_t i = 0; i < count; ++i)
        values.push_back(uint32_t(i * 2654435761u));
    PageArray<uint32_t> copy = values;
    PageArray<uint32_t> moved = std::move(values);
    EXPECT_TRUE(values.empty());
    ASSERT_EQ(moved.size(), count);
    ASSERT_EQ(copy.size(), count);
    for (size_t i = 0; i < count; ++i) {
        ASSERT_EQ(moved[i], uint32_t(i * 2654435761u)) << i;
        ASSERT_EQ(copy[i], moved[i]) << i;
    }
    // Cut short, it grows again from there.
    moved.resize(10);
    moved.shrink_to_fit();
    moved.push_back(7);
    EXPECT_EQ(moved.size(), 11u);
    EXPECT_EQ(moved[9], uint32_t(9 * 2654435761u));
    EXPECT_EQ(moved[10], 7u);
}
