// XConnection's core request operations: encode, queue, and for requests with a
// reply await and decode the answer. Coroutines touch the connection only before
// their first suspension, so a connection that dies meanwhile is never used.

#include "OVX11/Wire/XConnection.h"

#include "OVX11/Wire/XCoreRequests.h"
#include "OVX11/Wire/XWire.h"

// The request is queued and its waiter registered in the reply() call, before the first co_await.
// After that suspension only the local XReply is used, never the connection.
QCoro::Task<std::optional<XProperty>> XConnection::property(uint32_t window, uint32_t property, bool deleteAfter,
                                                            int maxBytes)
{
    XReply pending = reply(XCore::getProperty(window, property, deleteAfter, maxBytes));
    const QByteArray answer = co_await pending;
    co_return XCore::parseProperty(answer);
}

// Returns the awaited answer unparsed, so the caller gets the whole reply packet.
QCoro::Task<QByteArray> XConnection::image(uint32_t drawable, XRect rect)
{
    XReply pending = reply(XCore::getImage(drawable, rect));
    co_return co_await pending;
}

QCoro::Task<XWindowAttributes> XConnection::windowAttributes(uint32_t window)
{
    XReply pending = reply(XCore::getWindowAttributes(window));
    const QByteArray answer = co_await pending;
    co_return XCore::parseWindowAttributes(answer);
}

QCoro::Task<XConnection::DepthAndGeometry> XConnection::geometry(uint32_t drawable)
{
    XReply pending = reply(XCore::getGeometry(drawable));
    const QByteArray answer = co_await pending;
    const XCore::DepthGeometry parsed = XCore::parseGeometry(answer);
    co_return DepthAndGeometry{parsed.depth, parsed.geometry};
}

QCoro::Task<QList<uint32_t>> XConnection::queryTree(uint32_t window)
{
    XReply pending = reply(XCore::queryTree(window));
    const QByteArray answer = co_await pending;
    co_return XCore::parseQueryTree(answer);
}

// The name is sent as UTF-8; withName cuts it at 65535 bytes. The only-if-exists byte is 0, so the
// server creates the atom when it is missing.
QCoro::Task<uint32_t> XConnection::internAtom(QString name)
{
    XReply pending = reply(XCore::internAtom(name.toUtf8()));
    const QByteArray answer = co_await pending;
    co_return XCore::parseInternAtom(answer);
}

QCoro::Task<std::optional<XExtensionInfo>> XConnection::queryExtension(QString name)
{
    XReply pending = reply(XCore::queryExtension(name.toUtf8()));
    const QByteArray answer = co_await pending;
    co_return XCore::parseQueryExtension(answer);
}

// Resolves to true only when the reply's status byte is 0 (Success).
QCoro::Task<bool> XConnection::setModifierMapping(uint8_t perModifier, QByteArray keycodes)
{
    XReply pending = reply(XCore::setModifierMapping(perModifier, keycodes));
    const QByteArray answer = co_await pending;
    co_return XCore::parseSetModifierMapping(answer);
}

// The focus window is read from offset 8 of the GetInputFocus reply.
QCoro::Task<uint32_t> XConnection::inputFocus()
{
    XReply pending = reply(XCore::getInputFocus());
    const QByteArray answer = co_await pending;
    co_return XBytes::u32(answer, 8);
}

// Works as a round trip: the server handles requests in order, so when this reply arrives every
// earlier request has been processed. readAndDispatch delivers their errors before this reply.
QCoro::Task<void> XConnection::sync()
{
    XReply pending = reply(XCore::getInputFocus());
    co_await pending;
}

// The ID is allocated locally and the request is only queued, so the window can be named in later
// requests at once. Errors for it do not reach the caller; they go to the async error handler.
uint32_t XConnection::createHelperWindow(uint32_t parent, uint32_t eventMask)
{
    const uint32_t window = allocateID();
    send(XCore::createHelperWindow(window, parent, eventMask));
    return window;
}

// The font is opened, used and closed in that order in the same queue. The cursor stays valid
// after CloseFont because the server keeps the glyphs it uses.
uint32_t XConnection::createFontCursor(uint16_t glyph)
{
    const uint32_t font = allocateID();
    const uint32_t cursor = allocateID();
    send(XCore::openFont(font, "cursor"));
    send(XCore::createGlyphCursor(cursor, font, glyph));
    send(XCore::closeFont(font));
    return cursor;
}

// This and the other send-only methods wait for nothing: a failure surfaces only through the async
// error handler, and after close the request is dropped.
void XConnection::changeWindowEventMask(uint32_t window, uint32_t eventMask)
{
    send(XCore::changeWindowEventMask(window, eventMask));
}

void XConnection::changeWindowCursor(uint32_t window, uint32_t cursor)
{
    send(XCore::changeWindowCursor(window, cursor));
}

void XConnection::destroyWindow(uint32_t window)
{
    send(XCore::destroyWindow(window));
}

void XConnection::mapWindow(uint32_t window)
{
    send(XCore::mapWindow(window));
}

void XConnection::unmapWindow(uint32_t window)
{
    send(XCore::unmapWindow(window));
}

// values must follow the order of the set mask bits, lowest first.
void XConnection::configureWindow(uint32_t window, XConfigureMask mask, const QList<int64_t>& values)
{
    send(XCore::configureWindow(window, mask, values));
}

void XConnection::changeProperty(uint32_t window, uint32_t property, uint32_t type, uint8_t format, QByteArrayView data)
{
    send(XCore::changeProperty(window, property, type, format, data));
}

void XConnection::deleteProperty(uint32_t window, uint32_t property)
{
    send(XCore::deleteProperty(window, property));
}

void XConnection::setSelectionOwner(uint32_t owner, uint32_t selection, uint32_t time)
{
    send(XCore::setSelectionOwner(owner, selection, time));
}

void XConnection::convertSelection(uint32_t requestor, uint32_t selection, uint32_t target, uint32_t property,
                                   uint32_t time)
{
    send(XCore::convertSelection(requestor, selection, target, property, time));
}

void XConnection::sendEvent(uint32_t destination, uint32_t eventMask, QByteArrayView event)
{
    send(XCore::sendEvent(destination, eventMask, event));
}

void XConnection::setInputFocus(uint32_t window, uint8_t revertTo)
{
    send(XCore::setInputFocus(window, revertTo));
}

void XConnection::freePixmap(uint32_t pixmap)
{
    send(XCore::freePixmap(pixmap));
}

void XConnection::killClient(uint32_t resource)
{
    send(XCore::killClient(resource));
}

void XConnection::changeKeyboardMapping(uint8_t firstKeycode, uint8_t perKeycode, const QList<uint32_t>& keysyms)
{
    send(XCore::changeKeyboardMapping(firstKeycode, perKeycode, keysyms));
}
