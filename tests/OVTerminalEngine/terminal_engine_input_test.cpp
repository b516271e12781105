// Keys, mouse reports, focus and paste brackets as the engine encodes them, against
// what libvterm sends under the same modes. Where the engine sends something else on
// purpose, the case is left out with the reason.
#include "OVTerminal/Engine/TerminalEmulator.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <utility>

namespace {

// Keys and the mouse, encoded by the engine and by libvterm under the same modes.
class InputPair {
public:
    // The engine is built with a pointer to m_client, which is declared first so it is constructed
    // before the engine; 300 columns let the mouse test report column 250, past the largest column
    // the default encoding fits in one byte after adding 32.
    InputPair() : m_engine(5, 300, &m_client)
    {
        // libvterm gets the same 5 by 300 size, so both place and clip coordinates alike.
        m_vt = vterm_new(5, 300);
        // libvterm then encodes typed characters as UTF-8, the way the engine sends them.
        vterm_set_utf8(m_vt, 1);
        // The lambda captures nothing, so it converts to the C callback; the buffer it appends to
        // comes back through the user pointer.
        vterm_output_set_callback(
            m_vt, [](const char* s, size_t n, void* user) { static_cast<QByteArray*>(user)->append(s, qsizetype(n)); },
            &m_referenceOut);
        // A hard reset gives libvterm its default modes before the first comparison.
        vterm_state_reset(vterm_obtain_state(m_vt), 1);
    }
    // Copying is deleted because a copy would free m_vt twice and leave libvterm's callback
    // pointing at the original's buffer.
    ~InputPair() { vterm_free(m_vt); }
    InputPair(const InputPair&) = delete;
    InputPair& operator=(const InputPair&) = delete;

    // The same program output goes to both sides, so escape sequences switch their modes in step.
    // Whatever either answered is then dropped, so sent() returns only bytes caused by input.
    void output(const QByteArray& bytes)
    {
        vterm_input_write(m_vt, bytes.constData(), size_t(bytes.size()));
        m_engine.write(bytes);
        m_referenceOut.clear();
        m_client.out.clear();
    }
    TerminalEmulator& engine() { return m_engine; }
    VTerm* reference() { return m_vt; }
    // What each sent since the last call: libvterm's bytes, then the engine's.
    std::pair<QByteArray, QByteArray> sent()
    {
        // Both buffers are copied into the pair before they are cleared.
        auto result = std::make_pair(m_referenceOut, m_client.out);
        m_referenceOut.clear();
        m_client.out.clear();
        return result;
    }

private:
    // Collects the engine's bytes for comparison with m_referenceOut.
    struct Client : TerminalEmulatorClient {
        QByteArray out;
        void emulatorOutput(const char* b, size_t n) override { out.append(b, qsizetype(n)); }
    };
    Client m_client;
    TerminalEmulator m_engine;
    VTerm* m_vt = nullptr;
    QByteArray m_referenceOut;
};

// Turns the engine's modifier bits into libvterm's flags, one for one; for example Ctrl|Shift
// becomes VTERM_MOD_CTRL|VTERM_MOD_SHIFT.
VTermModifier referenceModifiers(uint8_t m)
{
    return VTermModifier((m & VTModifier::Shift ? VTERM_MOD_SHIFT : 0) | (m & VTModifier::Alt ? VTERM_MOD_ALT : 0)
                         | (m & VTModifier::Ctrl ? VTERM_MOD_CTRL : 0));
}

TEST(TerminalEngineInput, KeysAreSentAsLibvtermSendsThem)
{
    const std::pair<VTKey, VTermKey> keys[] = {
        {VTKey::Up, VTERM_KEY_UP},         {VTKey::Down, VTERM_KEY_DOWN},
        {VTKey::Left, VTERM_KEY_LEFT},     {VTKey::Right, VTERM_KEY_RIGHT},
        {VTKey::Home, VTERM_KEY_HOME},     {VTKey::End, VTERM_KEY_END},
        {VTKey::Insert, VTERM_KEY_INS},    {VTKey::Delete, VTERM_KEY_DEL},
        {VTKey::PageUp, VTERM_KEY_PAGEUP}, {VTKey::PageDown, VTERM_KEY_PAGEDOWN},
    };
    // The last set, Ctrl|Shift, checks that two modifiers combine the same way.
    const uint8_t modifierSets[] = {VTModifier::None, VTModifier::Shift, VTModifier::Alt, VTModifier::Ctrl,
                                    VTModifier::Ctrl | VTModifier::Shift};
    // The first string resets application cursor keys (DECCKM) and sets the numeric keypad; the
    // second sets application cursor keys and the application keypad, so each key is checked in
    // both encodings.
    for (const char* mode : {"\x1b[?1l\x1b>", "\x1b[?1h\x1b="}) {
        // Each mode starts from a fresh pair, so nothing carries over from the previous mode.
        InputPair pair;
        pair.output(mode);
        auto check = [&](const std::string& what) {
            auto [expected, actual] = pair.sent();
            // The mode is percent-encoded so its ESC bytes are readable in the failure message.
            EXPECT_EQ(actual, expected) << what << " in mode " << QByteArray(mode).toPercentEncoding().toStdString();
        };
        for (auto [key, referenceKey] : keys) {
            for (uint8_t mods : modifierSets) {
                vterm_keyboard_key(pair.reference(), referenceKey, referenceModifiers(mods));
                pair.engine().sendKey(key, mods);
                check("key " + std::to_string(int(key)) + " mods " + std::to_string(mods));
            }
        }
        // F1 to F12, each with every modifier set.
        for (int n = 1; n <= 12; ++n) {
            for (uint8_t mods : modifierSets) {
                vterm_keyboard_key(pair.reference(), VTermKey(VTERM_KEY_FUNCTION(n)), referenceModifiers(mods));
                pair.engine().sendKey(vtFunctionKey(n), mods);
                check("F" + std::to_string(n) + " mods " + std::to_string(mods));
            }
        }
        // Keypad digits are sent without modifiers; their encoding differs between the two keypad
        // modes.
        for (int n = 0; n <= 9; ++n) {
            vterm_keyboard_key(pair.reference(), VTermKey(VTERM_KEY_KP_0 + n), VTERM_MOD_NONE);
            pair.engine().sendKey(vtKeypadDigit(n), VTModifier::None);
            check("keypad " + std::to_string(n));
        }
        for (auto [key, referenceKey] :
             {std::pair{VTKey::Enter, VTERM_KEY_ENTER}, std::pair{VTKey::Tab, VTERM_KEY_TAB},
              std::pair{VTKey::Backspace, VTERM_KEY_BACKSPACE}, std::pair{VTKey::Escape, VTERM_KEY_ESCAPE}}) {
            // These keys are checked only bare and with Alt.
            for (uint8_t mods : {VTModifier::None, VTModifier::Alt}) {
                vterm_keyboard_key(pair.reference(), referenceKey, referenceModifiers(mods));
                pair.engine().sendKey(key, mods);
                check("key " + std::to_string(int(key)) + " mods " + std::to_string(mods));
            }
        }
        // Shift+Tab is checked apart from the other modifiers given to Tab above.
        vterm_keyboard_key(pair.reference(), VTERM_KEY_TAB, VTERM_MOD_SHIFT);
        pair.engine().sendKey(VTKey::Tab, VTModifier::Shift);
        check("shift tab");
        // Not compared: Alt with a character beyond ASCII, where libvterm sends ESC and
        // the character's low byte; the engine sends ESC and the character in UTF-8.
        for (char32_t c : {U'a', U'z', U'A', U'1', U' ', U'~', U'\u00e9', U'\u754c'}) {
            for (uint8_t mods : {VTModifier::None, VTModifier::Alt}) {
                // Without modifiers, é and 界 are still compared, which checks the UTF-8 encoding
                // of plain characters.
                if (c >= 0x80 && mods)
                    continue;
                vterm_keyboard_unichar(pair.reference(), uint32_t(c), referenceModifiers(mods));
                pair.engine().sendCharacter(c, mods);
                check("character " + std::to_string(uint32_t(c)) + " mods " + std::to_string(mods));
            }
        }
        // Not compared: Ctrl+I, Ctrl+J and Ctrl+M, which libvterm sends in the CSI u form
        // that shells do not read; the engine sends Tab, LF and CR like other terminals.
        for (char32_t c = U'a'; c <= U'z'; ++c) {
            if (c == U'i' || c == U'j' || c == U'm')
                continue;
            vterm_keyboard_unichar(pair.reference(), uint32_t(c), VTERM_MOD_CTRL);
            pair.engine().sendCharacter(c, VTModifier::Ctrl);
            check("ctrl " + std::to_string(uint32_t(c)));
        }
    }
}

// Not compared: the urxvt form (1015), where libvterm leaves out the 32 added to the
// button number; the engine sends it as urxvt does.
TEST(TerminalEngineInput, MouseReportsAreSentAsLibvtermSendsThem)
{
    // Tracking 1000 reports presses and releases, 1002 adds motion while a button is held, and
    // 1003 adds all motion. The encoding is the default, UTF-8 (1005) or SGR (1006), giving nine
    // combinations.
    for (const char* tracking : {"1000", "1002", "1003"}) {
        for (const char* encoding : {"", "1005", "1006"}) {
            InputPair pair;
            // For example, "1002" with "1006" gives "\x1b[?1002h\x1b[?1006h"; an empty encoding
            // adds nothing.
            pair.output(QByteArray("\x1b[?") + tracking + "h"
                        + (*encoding ? QByteArray("\x1b[?") + encoding + "h" : ""));
            const std::string mode = std::string(tracking) + "/" + encoding;
            VTerm* vt = pair.reference();
            TerminalEmulator& emu = pair.engine();
            auto check = [&](const char* what) {
                auto [expected, actual] = pair.sent();
                EXPECT_EQ(actual, expected) << what << " in mode " << mode;
            };
            // A move before any press; whether it is reported depends on the tracking mode, and
            // both sides must agree.
            vterm_mouse_move(vt, 2, 3, VTERM_MOD_NONE);
            emu.sendMouseMove(2, 3, 0);
            check("move");
            vterm_mouse_button(vt, 1, true, VTERM_MOD_NONE);
            emu.sendMouseButton(1, true, 0);
            check("press");
            // Column 250 is past what one byte can carry in the default encoding, so this compares
            // how each encoding treats a large coordinate.
            vterm_mouse_move(vt, 2, 250, VTERM_MOD_NONE);
            emu.sendMouseMove(2, 250, 0);
            check("drag far");
            vterm_mouse_move(vt, 3, 5, VTERM_MOD_CTRL);
            emu.sendMouseMove(3, 5, VTModifier::Ctrl);
            check("drag with ctrl");
            vterm_mouse_button(vt, 1, false, VTERM_MOD_CTRL);
            emu.sendMouseButton(1, false, VTModifier::Ctrl);
            check("release");
            vterm_mouse_button(vt, 3, true, VTERM_MOD_SHIFT);
            emu.sendMouseButton(3, true, VTModifier::Shift);
            check("right press");
            vterm_mouse_button(vt, 3, false, VTERM_MOD_NONE);
            emu.sendMouseButton(3, false, 0);
            check("right release");
            // The wheel's press and release are checked together, so both events and their order
            // must match.
            vterm_mouse_button(vt, 4, true, VTERM_MOD_NONE);
            vterm_mouse_button(vt, 4, false, VTERM_MOD_NONE);
            emu.sendMouseButton(4, true, 0);
            emu.sendMouseButton(4, false, 0);
            check("wheel");
            // A move after every button is released, which only some tracking modes report.
            vterm_mouse_move(vt, 4, 1, VTERM_MOD_NONE);
            emu.sendMouseMove(4, 1, 0);
            check("move without a button");
        }
    }
}

TEST(TerminalEngineInput, FocusAndPasteBrackets)
{
    InputPair pair;
    VTermState* state = vterm_obtain_state(pair.reference());
    // The first pass has neither mode set; the second sets focus reporting (1004) and bracketed
    // paste (2004) on the same pair.
    for (const char* modes : {"", "\x1b[?1004h\x1b[?2004h"}) {
        pair.output(modes);
        vterm_state_focus_in(state);
        pair.engine().sendFocus(true);
        vterm_state_focus_out(state);
        pair.engine().sendFocus(false);
        vterm_keyboard_start_paste(pair.reference());
        pair.engine().startPaste();
        vterm_keyboard_end_paste(pair.reference());
        pair.engine().endPaste();
        // The four events are compared as one byte string, so their order matters as well as their
        // content.
        auto [expected, actual] = pair.sent();
        EXPECT_EQ(actual, expected) << QByteArray(modes).toPercentEncoding().toStdString();
    }
}

}  // namespace
