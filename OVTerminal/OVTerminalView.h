#pragma once

#include "OVTerminal/Display/TerminalWidget.h"

#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The terminal view of one tab: shows its session's grid, follows the desktop's light
// or dark appearance, opens links, puts what programs copy on the clipboard (reads of
// it get no answer), routes pastes and shows why a child could not be started. The
// session runs the child and must outlive the view.
class OVTerminalView : public TerminalWidget {
    Q_OBJECT
public:
    static constexpr double defaultFontSize = 13.0;

    explicit OVTerminalView(TerminalSession& session, QWidget* parent = nullptr);
    ~OVTerminalView() override;

    // The view that shows `session`, or none.
    static OVTerminalView* of(const TerminalSession& session);

    // Decides what happens to a paste while a child runs (paste policy and review);
    // returns true when it took care of the text, false to paste it as it is. Given
    // whether the alternate screen is shown.
    using PasteHandler = std::function<bool(const QString& text, bool alternateScreen)>;
    void setPasteHandler(PasteHandler handler) { m_pasteHandler = std::move(handler); }

    // Opens links instead of the desktop (which opens only web and mail links).
    using LinkOpenHandler = std::function<void(const QUrl& url)>;
    void setLinkOpenHandler(LinkOpenHandler handler) { m_linkOpenHandler = std::move(handler); }

    // The desktop's monospaced font at `points`, limited to 8...36.
    void setFontSize(double points);
    double fontSize() const;

    // Returns whether the view took care of the text (see setPasteHandler).
    bool offerPaste(const QString& text);
    // Colours of the theme for the view's palette (light or dark desktop).
    void applyTheme();

public slots:
    void paste() override;
    void pasteSelection() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void openLink(const QString& link);
    void putOnClipboard(const QByteArray& bytes);
    void showLaunchFailure(const PtyProcess::LaunchFailure& failure);

    PasteHandler m_pasteHandler;
    LinkOpenHandler m_linkOpenHandler;
};
