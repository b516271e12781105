#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "OVTerminal/Text/HighlightRules.h"

#include <vector>

// The output highlighter as it stood before its fast paths, kept only here: the
// equivalence test feeds both the same chunks and wants the same bytes back.
//
// The filter between a child's terminal output and the terminal engine. Bytes come
// out unchanged and in order; runs of plain text shown in the default colours get
// SGR decorations from HighlightRules. Escape sequences, control sequences and
// control strings pass untouched, and the colour, inverse-video and alternate-screen
// state they set is tracked so that nothing is decorated while a program draws in
// colours of its own or runs full-screen. A word or UTF-8 character split between
// two reads is held back until it is complete (the view flushes after 15 ms).
//
// Owned by one terminal view and used on its thread only.
class ReferenceOutputHighlighter {
public:
    ReferenceOutputHighlighter() = default;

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

    void emitRun(QByteArray& out, bool final, bool forceComplete);
    void emitText(QByteArray& out, QByteArrayView bytes);
    void appendDecorated(QByteArray& out, QByteArrayView bytes, bool ascii) const;
    void handleCSI(QByteArrayView params, char final);
    void appendContext(const QString& text);
    void removeLastContextCharacter();
    bool decorating() const;
    bool mayMatch(QByteArrayView bytes);
    void appendContextASCII(QByteArrayView bytes);
    void materializeContext() const;
    void clearContext();

    ParseState m_state = ParseState::ground;
    QByteArray m_csiBytes;
    bool m_foregroundIsDefault = true;
    bool m_backgroundIsDefault = true;
    bool m_inverse = false;
    bool m_alternateScreen = false;
    QByteArray m_run;
    // The line so far: m_lineContext, then the ASCII bytes of m_contextASCII not yet
    // decoded into it.
    mutable QString m_lineContext;
    mutable QByteArray m_contextASCII;
    bool m_enabled = true;

    // Scratch space reused from run to run, so that a run of ASCII text costs no
    // allocation.
    QString m_text;
    QByteArray m_scanned;
    std::vector<HighlightRules::Decoration> m_decorations;
};
