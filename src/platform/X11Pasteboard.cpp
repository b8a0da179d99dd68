#include "platform/X11Pasteboard.h"

#include "platform/X11Display.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <xcb/xcb.h>

X11Pasteboard::X11Pasteboard(const QByteArray& displayName) : m_x(new X11Display(displayName)) {
    // Qt's windows, this process's clipboard owner among them, are made on Qt's connection.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        const xcb_setup_t* setup = xcb_get_setup(x11->connection());
        m_ownResourceBase = setup->resource_id_base;
        m_ownResourceMask = setup->resource_id_mask;
    }
    int errorBase = 0;
    if (!m_x->isOpen() || !XFixesQueryExtension(m_x->display(), &m_fixesEventBase, &errorBase)) {
        m_fixesEventBase = -1;
        return;
    }
    m_x->setEventHandler([this](XEvent& event) { handleEvent(&event); });
    XFixesSelectSelectionInput(m_x->display(), m_x->root(), m_x->atom("CLIPBOARD"),
                               XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                   XFixesSelectionClientCloseNotifyMask);
    XFlush(m_x->display());
}

X11Pasteboard::~X11Pasteboard() {
    delete m_x;
}

bool X11Pasteboard::isOwnWindow(unsigned long window) const {
    return m_ownResourceMask != 0 && window != 0 && (window & ~m_ownResourceMask) == m_ownResourceBase;
}

void X11Pasteboard::handleEvent(void* raw) {
    auto& event = *static_cast<XEvent*>(raw);
    if (m_fixesEventBase < 0 || event.type != m_fixesEventBase + XFixesSelectionNotify)
        return;
    const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
    if (notify.subtype == XFixesSetSelectionOwnerNotify && isOwnWindow(notify.owner))
        return;
    ++m_count;
}

qint64 X11Pasteboard::changeCount() {
    m_x->processPendingEvents();
    return m_count;
}

std::optional<QString> X11Pasteboard::plainText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

qint64 X11Pasteboard::writePlainText(const QString& text) {
    m_x->processPendingEvents();
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
    return ++m_count;
}
