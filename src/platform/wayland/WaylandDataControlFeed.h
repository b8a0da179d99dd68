#pragma once

#include "platform/ClipboardCopyFeed.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>

class QSocketNotifier;
class QThreadPool;
class QTimer;
struct wl_callback;
struct wl_display;
struct wl_proxy;
struct wl_registry;
struct wl_seat;

// Follows the clipboard of a Wayland session through the compositor's data-control protocol
// (ext_data_control_manager_v1 where offered, else zwlr_data_control_manager_v1, which KWin and
// wlroots offer to every client), on libwayland-client. Every new clipboard content with a text
// type is read through a pipe, without blocking, up to a size limit. A content marked secret by a
// password manager (the x-kde-passwordManagerHint type) is never read. A content not read, for
// whatever reason, is told as copiedUnread. A compositor without the
// protocol, a connection that fails, or a message that does not parse ends the following with one
// line in the log: isLive() is then false for good.
class WaylandDataControlFeed : public ClipboardCopyFeed {
    Q_OBJECT

public:
    struct Limits {
        qsizetype textBytes = 4 * 1024 * 1024;
        // A copying application that never finishes handing its text over.
        std::chrono::milliseconds read{3000};
    };

    // `socketPath` is the compositor's socket ($XDG_RUNTIME_DIR/$WAYLAND_DISPLAY).
    explicit WaylandDataControlFeed(QString socketPath, QObject* parent = nullptr);
    WaylandDataControlFeed(QString socketPath, Limits limits, QObject* parent = nullptr);
    ~WaylandDataControlFeed() override;

    // Connects and asks for the protocol; the answer comes later, through liveChanged and the log.
    void connectToCompositor();
    bool isLive() const override { return m_live; }
    void start() override;
    void stop() override;
    // Whether the connection is over (the protocol is missing or the connection failed).
    bool hasEnded() const { return m_ended; }

private:
    friend struct WaylandDataControlEvents;
    enum class Protocol { none, ext, wlr };
    // What the feed needs to know of an offer's types, not the types themselves.
    struct Offer {
        int types = 0;
        // How well the best text type offered serves (see textRank), the best lowest; -1 for
        // none. The type's name as offered.
        int textType = -1;
        QByteArray textMimeType;
        bool secret = false;
    };

    void readEvents();
    void dispatchQueued();
    void flush();
    void failed();
    void global(std::uint32_t name, const char* interface);
    void globalRemoved(std::uint32_t name);
    void roundTripDone();
    void dataOffer(wl_proxy* offer);
    void offered(wl_proxy* offer, const char* mimeType);
    void selection(wl_proxy* offer);
    void primarySelection(wl_proxy* offer);
    void receive(wl_proxy* offer, const char* mimeType, int fd);
    void destroyOffer(wl_proxy* offer);
    void readPipe();
    void finishRead();
    // The current read ends without its text, which is told as a copy not read.
    void giveUpRead(const QString& why);
    void abandonRead();
    void end(const QString& reason);
    void closeConnection();

    QString m_socketPath;
    Limits m_limits;
    wl_display* m_display = nullptr;
    QSocketNotifier* m_readable = nullptr;
    QSocketNotifier* m_writable = nullptr;
    wl_registry* m_registry = nullptr;
    wl_callback* m_roundTrip = nullptr;
    wl_seat* m_seat = nullptr;
    wl_proxy* m_manager = nullptr;
    wl_proxy* m_device = nullptr;
    std::uint32_t m_seatName = 0;
    std::uint32_t m_extName = 0;
    std::uint32_t m_wlrName = 0;
    std::uint32_t m_managerName = 0;
    Protocol m_protocol = Protocol::none;
    QHash<wl_proxy*, Offer> m_offers;
    wl_proxy* m_selection = nullptr;
    bool m_live = false;
    bool m_ended = false;
    bool m_following = false;
    bool m_dispatching = false;
    // The read of the current selection's text.
    int m_pipe = -1;
    wl_proxy* m_readOffer = nullptr;
    // What has come of the text, in the pieces it was read in, and their size.
    QList<QByteArray> m_text;
    qsizetype m_textBytes = 0;
    // The text comes as ISO Latin-1 (X11's STRING), else as UTF-8.
    bool m_readLatin1 = false;
    QSocketNotifier* m_pipeNotifier = nullptr;
    QTimer* m_readTimer = nullptr;
    // Reads of up to 64 KiB from the pipe per wake-up.
    static constexpr int kReadsPerWakeUp = 4;
    static constexpr qsizetype kReadBytes = 64 * 1024;
    // The decoding of a whole text, on a thread of its own; its result comes back through
    // m_decoded, which goes after the decoder has finished.
    QThreadPool* m_decoder = nullptr;
    QObject* m_decoded = nullptr;
    // The number of the latest read: only its text is told.
    quint64 m_lastRead = 0;
};
