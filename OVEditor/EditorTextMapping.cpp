#include "OVEditor/EditorTextMapping.h"

#include <vector>

namespace {

constexpr char16_t kBlockSeparator = 0x2029;  // between blocks in QTextDocument's raw text
constexpr char16_t kReplacement = 0xFFFD;

// Stand-in candidates, most preferred first: noncharacters (never meant for
// interchange), then the private use area.
template <typename F>
void forEachCandidate(F f)
{
    for (char16_t c = 0xFDD2; c <= 0xFDEF; ++c) {
        if (!f(c))
            return;
    }
    for (char16_t c = 0xE000; c <= 0xF8FF; ++c) {
        if (!f(c))
            return;
    }
}

bool isCandidate(char16_t c)
{
    return (c >= 0xFDD2 && c <= 0xFDEF) || (c >= 0xE000 && c <= 0xF8FF);
}

int heldIndex(char16_t c)
{
    for (size_t i = 0; i < EditorTextMapping::heldCharacters.size(); ++i) {
        if (EditorTextMapping::heldCharacters[i] == c)
            return int(i);
    }
    return -1;
}

}  // namespace

std::optional<EditorTextMapping> EditorTextMapping::forText(QStringView text)
{
    EditorTextMapping mapping;
    std::vector<bool> used(0x10000, false);
    qsizetype lineFeeds = 0;
    qsizetype pairs = 0;
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        if (c == u'\n') {
            ++lineFeeds;
            if (i > 0 && units[i - 1] == u'\r')
                ++pairs;
        } else if (isCandidate(c)) {
            used[c] = true;
        }
    }
    mapping.m_crlf = lineFeeds > 0 && pairs == lineFeeds;

    size_t next = 0;
    forEachCandidate([&](char16_t c) {
        if (!used[c])
            mapping.m_standIns[next++] = c;
        return next < mapping.m_standIns.size();
    });
    if (next < mapping.m_standIns.size())
        return std::nullopt;
    return mapping;
}

QString EditorTextMapping::toDocument(QStringView text) const
{
    QString out;
    out.reserve(text.size());
    const char16_t* units = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = units[i];
        if (m_crlf && c == u'\r' && i + 1 < text.size() && units[i + 1] == u'\n')
            continue;  // the LF that follows makes the block break
        const int index = heldIndex(c);
        out.append(QChar(index < 0 ? c : m_standIns[size_t(index)]));
    }
    return out;
}

QString EditorTextMapping::fromDocument(QStringView raw, bool crlfBreaks) const
{
    QString out;
    out.reserve(raw.size() + (crlfBreaks ? raw.size() / 32 : 0));
    for (const QChar ch : raw) {
        const char16_t c = ch.unicode();
        if (c == kBlockSeparator) {
            if (crlfBreaks)
                out.append(u'\r');
            out.append(u'\n');
            continue;
        }
        bool restored = false;
        for (size_t k = 0; k < m_standIns.size(); ++k) {
            if (m_standIns[k] == c) {
                out.append(QChar(heldCharacters[k]));
                restored = true;
                break;
            }
        }
        if (!restored)
            out.append(ch);
    }
    return out;
}

void EditorTextMapping::restoreInPlace(QString& raw) const
{
    char16_t* units = reinterpret_cast<char16_t*>(raw.data());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t c = units[i];
        if (c == kBlockSeparator) {
            units[i] = u'\n';
            continue;
        }
        if (c < 0xE000)
            continue;
        for (size_t k = 0; k < m_standIns.size(); ++k) {
            if (m_standIns[k] == c) {
                units[i] = heldCharacters[k];
                break;
            }
        }
    }
}

QString EditorTextMapping::toDocumentInsert(QStringView pasted) const
{
    QString out;
    out.reserve(pasted.size());
    const char16_t* units = pasted.utf16();
    for (qsizetype i = 0; i < pasted.size(); ++i) {
        const char16_t c = units[i];
        bool isStandIn = false;
        for (const char16_t s : m_standIns)
            isStandIn = isStandIn || s == c;
        if (isStandIn) {
            out.append(QChar(kReplacement));
            continue;
        }
        if (c == u'\r' && i + 1 < pasted.size() && units[i + 1] == u'\n' && m_crlf)
            continue;
        const int index = heldIndex(c);
        out.append(QChar(index < 0 ? c : m_standIns[size_t(index)]));
    }
    return out;
}

qsizetype EditorTextMapping::exactLength(qsizetype documentLength, int blockCount) const
{
    // In CRLF mode each block break is one unit in the document but two in the file: 3 blocks with
    // a document length of 10 make 12.
    return documentLength + (m_crlf ? qsizetype(blockCount - 1) : 0);
}
