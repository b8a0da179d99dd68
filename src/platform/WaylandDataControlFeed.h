#pragma once

#include "platform/ClipboardCopyFeed.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <chrono>

class QSocketNotifier;
class QTimer;

namespace WaylandWire {
struct Message;
}

// Follows the clipboard of a Wayland session through the compositor's data-control protocol
// (zwlr_data_control_manager_v1, which KWin and wlroots offer to every client), speaking the wire
// protocol on the compositor's socket itself. Every new clipboard content with a text type is read
// through a pipe, without blocking, up to a size limit. A content marked secret by a password
// manager (the x-kde-passwordManagerHint type) is never read. A compositor without the protocol,
// a connection that fails, or a message that does not parse ends the following with one line in
// the log: isLive() is then false for good.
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
    enum class Kind { registry, roundTrip, seat, manager, device, offer };
    struct Offer {
        QList<QByteArray> mimeTypes;
    };

    void readSocket();
    bool dispatch(const WaylandWire::Message& message);
    bool handleRegistry(const WaylandWire::Message& message);
    bool handleDevice(const WaylandWire::Message& message);
    void finishRoundTrip();
    void handleSelection(quint32 offerId);
    void destroyOffer(quint32 offerId);
    void readPipe();
    void finishRead();
    void abandonRead();
    quint32 newId(Kind kind);
    bool send(const QByteArray& message, int fd = -1);
    void end(const QString& reason);

    QString m_socketPath;
    Limits m_limits;
    int m_socket = -1;
    QSocketNotifier* m_notifier = nullptr;
    QByteArray m_incoming;
    quint32 m_nextId = 2;
    quint32 m_registry = 0;
    QHash<quint32, Kind> m_objects;
    QHash<quint32, Offer> m_offers;
    quint32 m_seatName = 0;
    quint32 m_managerName = 0;
    quint32 m_managerVersion = 0;
    quint32 m_device = 0;
    quint32 m_selection = 0;
    bool m_live = false;
    bool m_ended = false;
    bool m_following = false;
    // The read of the current selection's text.
    int m_pipe = -1;
    quint32 m_readOffer = 0;
    QByteArray m_text;
    QSocketNotifier* m_pipeNotifier = nullptr;
    QTimer* m_readTimer = nullptr;
};
