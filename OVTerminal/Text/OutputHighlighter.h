#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "OVTerminal/Text/HighlightCandidates.h"
#include "OVTerminal/Text/HighlightRules.h"

#include <array>
#include <vector>

// The filter between a child's terminal output and the terminal engine. Bytes come
// out unchanged and in order; runs of plain text shown in the default colours get
// SGR decorations from HighlightRules. Escape sequences, control sequences and
// control strings pass untouched, and the colour, inverse-video and alternate-screen
// state they set is tracked so that nothing is decorated while a program draws in
// colours of its own or runs full-screen. A word or UTF-8 character split between
// two reads is held back until it is complete (the view flushes after 15 ms).
//
// Owned by one terminal view and used on its thread only.
class OutputHighlighter {
public:
    OutputHighlighter() = default;

    // The bytes to feed to the engine now, possibly none.
    QByteArray process(QByteArrayView chunk);
    // Everything still held, decorated where allowed.
    QByteArray flush();

    bool hasPendingOutput() const { return !m_run.isEmpty(); }

    // Off: no decoration; scanning, holding and state tracking go on, so turning it
    // back on takes effect with the next run.
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }

    // Takes up a stream that went on without passing through here: the scanner
    // stands outside every sequence, nothing is held, and the colour, inverse and
    // screen state and the line's text are what the stream left.
    void resume(bool foregroundIsDefault, bool backgroundIsDefault, bool inverse, bool alternateScreen,
                const QString& lineContext);

    // Length of the longest prefix that does not end inside an unfinished UTF-8
    // sequence.
    static qsizetype completeUTF8Prefix(QByteArrayView bytes);

    // State a caller may show or test.
    bool isAlternateScreen() const { return m_alternateScreen; }
    bool foregroundIsDefault() const { return m_foregroundIsDefault; }
    bool backgroundIsDefault() const { return m_backgroundIsDefault; }
    bool isInverse() const { return m_inverse; }
    const QString& lineContext() const
    {
        materializeContext();
        return m_lineContext;
    }

    static constexpr qsizetype kMaxContextCharacters = 200;
    static constexpr qsizetype kMaxCSIBytes = 64;

private:
    enum class ParseState { ground, escape, csi, string, stringEscape };
    class Output;

    void emitRun(Output& out, bool final, bool forceComplete);
    void emitText(Output& out, QByteArrayView bytes);
    bool prepareText(QByteArrayView bytes, bool& ascii);
    void appendDecorated(Output& out, QByteArrayView bytes, bool ascii) const;
    void keepCSIBytes(const char* from, const char* to);
    void handleCSI(QByteArrayView params, char final);
    void handleSGR(QByteArrayView params);
    void applySGR(const int* codes, qsizetype count, bool hasColon);
    void appendContext(const QString& text);
    void removeLastContextCharacter();
    bool decorating() const
    {
        return m_enabled && !m_alternateScreen && m_foregroundIsDefault && m_backgroundIsDefault && !m_inverse;
    }
    bool prepareASCII(QByteArrayView bytes);
    // For a line held partly decoded: whether the rules may find anything in the line
    // so far followed by `bytes`.
    bool mayMatch(QByteArrayView bytes, qsizetype& candidateTail);
    bool adoptASCIIContext();
    void appendContextASCII(QByteArrayView bytes) { takeIntoContext(bytes.data(), bytes.size()); }
    void takeIntoContext(const char* bytes, qsizetype n);
    void materializeContext() const;
    void clearContext();

    ParseState m_state = ParseState::ground;
    // The parameters of a control sequence split between chunks; one that lies whole
    // in a chunk is read where it stands.
    std::array<char, kMaxCSIBytes> m_csiBytes;
    qsizetype m_csiLength = 0;
    bool m_foregroundIsDefault = true;
    bool m_backgroundIsDefault = true;
    bool m_inverse = false;
    bool m_alternateScreen = false;
    QByteArray m_run;
    // The line so far: m_lineContext, then the ASCII bytes of m_contextASCII. The
    // rules see at most the last kMaxContextCharacters characters of the line as it
    // stood when they were last asked; the bytes that came after it are kept up to
    // 2 * kMaxContextCharacters, past which only the last kMaxContextCharacters are.
    // A line of plain ASCII is held as bytes alone: its first m_contextDecoded bytes
    // stand for the part the rules were last shown (m_lineContext is then empty).
    mutable QString m_lineContext;
    // Room for the line's bytes and a run written right after them.
    static constexpr qsizetype kContextRoom = 4096;
    mutable std::array<char, kContextRoom> m_contextASCII;
    mutable qsizetype m_contextASCIILength = 0;
    mutable qsizetype m_contextDecoded = 0;
    // The candidates of m_contextASCII's first m_listedLength bytes (-1: not known):
    // a line that grows run by run (searched or not) is scanned again only from the
    // first of those bytes whose listing what follows may change.
    HighlightDetail::Candidates m_candidates;
    mutable qsizetype m_listedLength = -1;
    bool m_enabled = true;

    // Scratch space reused from run to run, so that a run of ASCII text costs no
    // allocation.
    QString m_text;
    // What the last call returned (see Output); a buffer grown past the limit is let
    // go rather than kept for an idle terminal.
    QByteArray m_output;
    static constexpr qsizetype kMaxKeptOutput = 1024 * 1024;
    std::vector<char> m_scanned;
    std::vector<HighlightRules::Decoration> m_decorations;
};
