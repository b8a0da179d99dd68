#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>

class QSocketNotifier;
struct wl_client;
struct wl_display;
struct wl_global;
struct wl_resource;

// The clipboard side of a Wayland compositor, on libwayland-server, in the test's own event loop:
// a seat and the data-control protocols asked for (ext-data-control-v1 and, at a version given,
// wlr-data-control-unstable-v1). A test makes clipboard contents (offers), reads what the client
// asked of them (the type it chose, the pipe it sent, whether it let go), and breaks the
// connection in the ways a compositor can. With a keymap the seat has a keyboard too, which hands
// the keymap to each client keyboard and tells the layout in force as the compositor does while
// the client has the keyboard.
class DataControlCompositor : public QObject {
    Q_OBJECT

public:
    struct Globals {
        bool ext = true;
        // 0: none.
        std::uint32_t wlrVersion = 2;
        bool seat = true;
        // The keyboard's keymap in its text form; none: the seat has no keyboard.
        QByteArray keymap = {};
    };
    struct Offer {
        QList<QByteArray> types;
        wl_resource* resource = nullptr;
        // What the client asked for with receive, and the pipe it sent (the test's to close).
        QByteArray received;
        int fd = -1;
        bool destroyed = false;
    };

    explicit DataControlCompositor(Globals globals, QObject* parent = nullptr);
    DataControlCompositor() : DataControlCompositor(Globals()) {}
    ~DataControlCompositor() override;

    QString socketPath() const { return m_path; }
    // The manager the client bound ("" before it did) and at which version.
    QByteArray boundManager() const { return m_boundManager; }
    std::uint32_t boundVersion() const { return m_boundVersion; }
    bool hasDevice() const { return m_device != nullptr; }

    // A new clipboard content offering these types, as a copy makes it; its index in offers().
    int copy(const QList<QByteArray>& types);
    // A new primary selection (a mouse selection) with these types.
    int selectPrimary(const QList<QByteArray>& types);
    const Offer& offer(int index) const { return m_offers.at(index); }
    // The pipe the client sent for an offer, now the caller's to write and close.
    int takePipe(int index);

    // The client keyboards made so far.
    int keyboards() const { return int(m_keyboards.size()); }
    // Tells each client keyboard the layout in force (wl_keyboard's modifiers event, group counted
    // from 0), as the compositor does when a client's window gets the keyboard.
    void tellLayoutInForce(std::uint32_t group);

    // The ways a compositor ends a client's following.
    void hangUp();
    void postError();
    void finishDevice();
    void withdrawManager();
    void withdrawSeat();
    // Bytes written on the client's socket as they are, after every event sent so far.
    void sendRaw(const QByteArray& bytes);
    // The client's data device's object id, and an offer's.
    std::uint32_t deviceId() const;
    std::uint32_t offerId(int index) const;
    // The client's socket, for bytes written past this compositor (from another thread, say).
    int clientFd() const;

private:
    friend struct DataControlCompositorRequests;
    int newOffer(const QList<QByteArray>& types);
    void dispatch();

    QTemporaryDir m_directory;
    QString m_path;
    wl_display* m_display = nullptr;
    QSocketNotifier* m_notifier = nullptr;
    wl_global* m_seat = nullptr;
    QList<wl_global*> m_managers;
    QByteArray m_boundManager;
    std::uint32_t m_boundVersion = 0;
    const struct wl_interface* m_offerInterface = nullptr;
    wl_resource* m_device = nullptr;
    QList<Offer> m_offers;
    QByteArray m_keymap;
    QList<wl_resource*> m_keyboards;
};
