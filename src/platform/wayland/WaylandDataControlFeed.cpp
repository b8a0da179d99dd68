#include "platform/wayland/WaylandDataControlFeed.h"

#include "platform/core/AppLog.h"
#include "platform/wayland/WaylandClientLog.h"

#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

#include <QFile>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr QStringView kTag = u"Clipboard";
// An offer of more types than this is left unread: no application offers that many for a copy,
// and a secret hint among them could not be told from noise.
constexpr int mostMimeTypes = 64;
constexpr char extManager[] = "ext_data_control_manager_v1";
constexpr char wlrManager[] = "zwlr_data_control_manager_v1";
constexpr char secretHint[] = "x-kde-passwordManagerHint";

// How well a type offered for a copy serves as its text, the best lowest; none for a type that is
// not text this side reads. MIME types are compared as MIME compares them: the type, the subtype
// and the parameters' names in any case, the charset's value too, the value quoted or not, and
// spaces around the separators. Plain text without a charset is read as UTF-8, as applications
// on Wayland write it. The X11 names are those of the ICCCM, which an X11 application's copies
// carry through Xwayland: UTF8_STRING is UTF-8, TEXT is the owner's choice (UTF-8 from the
// bridges), STRING is ISO Latin-1.
enum class TextRank { utf8Mime, utf8String, plain, text, latin1String };

std::optional<TextRank> textRank(const char* offered) {
    const QByteArray type(offered);
    if (type == "UTF8_STRING")
        return TextRank::utf8String;
    if (type == "TEXT")
        return TextRank::text;
    if (type == "STRING")
        return TextRank::latin1String;
    const QList<QByteArray> parts = type.split(';');
    if (parts.constFirst().trimmed().toLower() != "text/plain")
        return std::nullopt;
    std::optional<QByteArray> charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const qsizetype equals = parts[i].indexOf('=');
        if (equals < 0 || parts[i].left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parts[i].mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        charset = value.toLower();
    }
    if (!charset)
        return TextRank::plain;
    if (*charset == "utf-8")
        return TextRank::utf8Mime;
    return std::nullopt;
}

void closeFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Safe from within the notifier's own signal.
void dropNotifier(QSocketNotifier*& notifier) {
    if (!notifier)
        return;
    notifier->setEnabled(false);
    notifier->deleteLater();
    notifier = nullptr;
}

QString errorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

template <typename T>
wl_proxy* proxy(T* object) {
    return reinterpret_cast<wl_proxy*>(object);
}

}  // namespace

// The listeners libwayland-client calls while it dispatches; both data-control protocols have
// the same events, so one set of entry points serves either.
struct WaylandDataControlEvents {
    static WaylandDataControlFeed* feed(void* data) { return static_cast<WaylandDataControlFeed*>(data); }

    static void global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t) {
        feed(data)->global(name, interface);
    }
    static void globalRemove(void* data, wl_registry*, std::uint32_t name) { feed(data)->globalRemoved(name); }
    static void done(void* data, wl_callback*, std::uint32_t) { feed(data)->roundTripDone(); }

    template <typename Device, typename Offer>
    static void dataOffer(void* data, Device*, Offer* offer) {
        feed(data)->dataOffer(proxy(offer));
    }
    template <typename Device, typename Offer>
    static void selection(void* data, Device*, Offer* offer) {
        feed(data)->selection(proxy(offer));
    }
    template <typename Device, typename Offer>
    static void primarySelection(void* data, Device*, Offer* offer) {
        feed(data)->primarySelection(proxy(offer));
    }
    template <typename Device>
    static void finished(void* data, Device*) {
        feed(data)->end(QStringLiteral("the compositor ended the clipboard device"));
    }
    template <typename Offer>
    static void offer(void* data, Offer* offer, const char* mimeType) {
        feed(data)->offered(proxy(offer), mimeType);
    }

    static constexpr wl_registry_listener registry{global, globalRemove};
    static constexpr wl_callback_listener roundTrip{done};
    static constexpr ext_data_control_device_v1_listener extDevice{
        dataOffer<ext_data_control_device_v1, ext_data_control_offer_v1>,
        selection<ext_data_control_device_v1, ext_data_control_offer_v1>, finished<ext_data_control_device_v1>,
        primarySelection<ext_data_control_device_v1, ext_data_control_offer_v1>};
    static constexpr zwlr_data_control_device_v1_listener wlrDevice{
        dataOffer<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>,
        selection<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>, finished<zwlr_data_control_device_v1>,
        primarySelection<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>};
    static constexpr ext_data_control_offer_v1_listener extOffer{offer<ext_data_control_offer_v1>};
    static constexpr zwlr_data_control_offer_v1_listener wlrOffer{offer<zwlr_data_control_offer_v1>};
};

WaylandDataControlFeed::WaylandDataControlFeed(QString socketPath, QObject* parent)
    : WaylandDataControlFeed(std::move(socketPath), Limits(), parent) {}

WaylandDataControlFeed::WaylandDataControlFeed(QString socketPath, Limits limits, QObject* parent)
    : ClipboardCopyFeed(parent),
      m_socketPath(std::move(socketPath)),
      m_limits(limits),
      m_readTimer(new QTimer(this)),
      m_decoder(new QThreadPool),
      m_decoded(new QObject) {
    m_decoder->setMaxThreadCount(1);
    m_readTimer->setSingleShot(true);
    connect(m_readTimer, &QTimer::timeout, this, [this] {
        giveUpRead(
            QStringLiteral("a copy whose text did not arrive within %1 ms is not read").arg(m_limits.read.count()));
    });
}

WaylandDataControlFeed::~WaylandDataControlFeed() {
    abandonRead();
    closeConnection();
    // A text being decoded is dropped with the receiver of its result.
    m_decoder->waitForDone();
    delete m_decoder;
    delete m_decoded;
}

void WaylandDataControlFeed::connectToCompositor() {
    if (m_display || m_ended)
        return;
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    if (path.isEmpty() || path.size() >= qsizetype(sizeof address.sun_path)) {
        end(QStringLiteral("no usable socket path \"%1\"").arg(m_socketPath));
        return;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0 || ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        if (socket >= 0)
            ::close(socket);
        end(QStringLiteral("cannot connect to %1: %2").arg(m_socketPath, errorText(error)));
        return;
    }
    WaylandClientLog::routeToAppLog();
    // The display owns the socket from here on, also when it cannot be made.
    m_display = wl_display_connect_to_fd(socket);
    if (!m_display) {
        end(QStringLiteral("cannot set up the connection to %1: %2").arg(m_socketPath, errorText(errno)));
        return;
    }
    const int fd = wl_display_get_fd(m_display);
    m_readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_readable, &QSocketNotifier::activated, this, &WaylandDataControlFeed::readEvents);
    // Only while the library holds requests the socket did not take yet.
    m_writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    m_writable->setEnabled(false);
    connect(m_writable, &QSocketNotifier::activated, this, &WaylandDataControlFeed::flush);
    m_registry = wl_display_get_registry(m_display);
    wl_registry_add_listener(m_registry, &WaylandDataControlEvents::registry, this);
    // The globals come first, then the round trip's end.
    m_roundTrip = wl_display_sync(m_display);
    wl_callback_add_listener(m_roundTrip, &WaylandDataControlEvents::roundTrip, this);
    flush();
}

void WaylandDataControlFeed::start() {
    m_following = true;
}

void WaylandDataControlFeed::stop() {
    m_following = false;
    ++m_lastRead;  // nor is a copy still being decoded told
    abandonRead();
    flush();
}

void WaylandDataControlFeed::readEvents() {
    if (!m_display || m_ended)
        return;
    // Events an earlier read queued go first: the library takes a read only with none queued.
    while (wl_display_prepare_read(m_display) != 0) {
        dispatchQueued();
        if (m_ended)
            return;
    }
    // One read, of what fits the library's buffer: a compositor that floods the socket is served
    // in turns with the rest of the event loop.
    if (wl_display_read_events(m_display) != 0) {
        failed();
        return;
    }
    dispatchQueued();
    if (!m_ended)
        flush();
}

void WaylandDataControlFeed::dispatchQueued() {
    m_dispatching = true;
    const int dispatched = wl_display_dispatch_pending(m_display);
    m_dispatching = false;
    if (dispatched < 0)
        failed();
    // A listener that ended the connection left the display for after the dispatch.
    if (m_ended)
        closeConnection();
}

void WaylandDataControlFeed::flush() {
    if (!m_display || m_ended)
        return;
    if (wl_display_flush(m_display) >= 0) {
        m_writable->setEnabled(false);
        return;
    }
    if (errno == EAGAIN) {
        m_writable->setEnabled(true);
        return;
    }
    failed();
}

void WaylandDataControlFeed::failed() {
    if (m_ended)
        return;
    const int error = wl_display_get_error(m_display);
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t object = 0;
        const std::uint32_t code = wl_display_get_protocol_error(m_display, &interface, &object);
        end(QStringLiteral("the compositor reported error %1 on %2 %3")
                .arg(code)
                .arg(QString::fromLatin1(interface ? interface->name : "an object"))
                .arg(object));
    } else if (error == EPIPE) {
        end(QStringLiteral("the compositor closed the connection"));
    } else if (error == EINVAL || error == EOVERFLOW || error == E2BIG) {
        end(QStringLiteral("the compositor sent a message that does not parse (%1)").arg(errorText(error)));
    } else {
        end(QStringLiteral("the connection to the compositor failed: %1").arg(errorText(error ? error : errno)));
    }
    if (!m_dispatching)
        closeConnection();
}

void WaylandDataControlFeed::global(std::uint32_t name, const char* interface) {
    if (m_seatName == 0 && std::strcmp(interface, wl_seat_interface.name) == 0)
        m_seatName = name;
    else if (m_extName == 0 && std::strcmp(interface, extManager) == 0)
        m_extName = name;
    else if (m_wlrName == 0 && std::strcmp(interface, wlrManager) == 0)
        m_wlrName = name;
}

void WaylandDataControlFeed::globalRemoved(std::uint32_t name) {
    if (m_live && !m_ended && (name == m_seatName || name == m_managerName))
        end(QStringLiteral("the compositor withdrew the seat or the data-control protocol"));
}

void WaylandDataControlFeed::roundTripDone() {
    wl_callback_destroy(std::exchange(m_roundTrip, nullptr));
    if (m_ended)
        return;
    if (m_seatName == 0 || (m_extName == 0 && m_wlrName == 0)) {
        AppLog::info(kTag, QStringLiteral("the compositor offers no data-control protocol (%1): a copy in a native "
                                          "Wayland window is looked for as the panel comes up by the hot key")
                               .arg(m_seatName == 0
                                        ? QStringLiteral("no seat")
                                        : QStringLiteral("neither %1 nor %2")
                                              .arg(QString::fromLatin1(extManager), QString::fromLatin1(wlrManager))));
        m_ended = true;
        if (!m_dispatching)
            closeConnection();
        return;
    }
    m_seat = static_cast<wl_seat*>(wl_registry_bind(m_registry, m_seatName, &wl_seat_interface, 1));
    // Version 1 of either: the primary selection (a mere mouse selection) is not a copy, and the
    // wlr protocol tells it only from version 2 on.
    if (m_extName != 0) {
        m_protocol = Protocol::ext;
        m_managerName = m_extName;
        auto* manager = static_cast<ext_data_control_manager_v1*>(
            wl_registry_bind(m_registry, m_extName, &ext_data_control_manager_v1_interface, 1));
        ext_data_control_device_v1* device = ext_data_control_manager_v1_get_data_device(manager, m_seat);
        ext_data_control_device_v1_add_listener(device, &WaylandDataControlEvents::extDevice, this);
        m_manager = proxy(manager);
        m_device = proxy(device);
    } else {
        m_protocol = Protocol::wlr;
        m_managerName = m_wlrName;
        auto* manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(m_registry, m_wlrName, &zwlr_data_control_manager_v1_interface, 1));
        zwlr_data_control_device_v1* device = zwlr_data_control_manager_v1_get_data_device(manager, m_seat);
        zwlr_data_control_device_v1_add_listener(device, &WaylandDataControlEvents::wlrDevice, this);
        m_manager = proxy(manager);
        m_device = proxy(device);
    }
    m_live = true;
    AppLog::info(kTag, QStringLiteral("copies in native Wayland windows are followed live through the compositor's "
                                      "data-control protocol (%1 version 1)")
                           .arg(QString::fromLatin1(m_protocol == Protocol::ext ? extManager : wlrManager)));
    Q_EMIT liveChanged(true);
}

void WaylandDataControlFeed::dataOffer(wl_proxy* offer) {
    // Kept also after the end, to be destroyed with the rest.
    m_offers.insert(offer, Offer());
    if (m_ended)
        return;
    if (m_protocol == Protocol::ext)
        ext_data_control_offer_v1_add_listener(reinterpret_cast<ext_data_control_offer_v1*>(offer),
                                               &WaylandDataControlEvents::extOffer, this);
    else
        zwlr_data_control_offer_v1_add_listener(reinterpret_cast<zwlr_data_control_offer_v1*>(offer),
                                                &WaylandDataControlEvents::wlrOffer, this);
}

void WaylandDataControlFeed::offered(wl_proxy* offerProxy, const char* mimeType) {
    if (m_ended)
        return;
    const auto found = m_offers.find(offerProxy);
    if (found == m_offers.end())
        return;
    Offer& offer = *found;
    if (++offer.types > mostMimeTypes)
        return;
    if (std::strcmp(mimeType, secretHint) == 0)
        offer.secret = true;
    const std::optional<TextRank> rank = textRank(mimeType);
    if (rank && (offer.textType < 0 || int(*rank) < offer.textType)) {
        offer.textType = int(*rank);
        // Asked for as offered: the copying application matches the name as it gave it.
        offer.textMimeType = mimeType;
    }
}

void WaylandDataControlFeed::destroyOffer(wl_proxy* offer) {
    if (!offer || !m_offers.remove(offer))
        return;
    if (m_protocol == Protocol::ext)
        ext_data_control_offer_v1_destroy(reinterpret_cast<ext_data_control_offer_v1*>(offer));
    else
        zwlr_data_control_offer_v1_destroy(reinterpret_cast<zwlr_data_control_offer_v1*>(offer));
}

void WaylandDataControlFeed::receive(wl_proxy* offer, const char* mimeType, int fd) {
    // The library sends a duplicate of the descriptor with the request.
    if (m_protocol == Protocol::ext)
        ext_data_control_offer_v1_receive(reinterpret_cast<ext_data_control_offer_v1*>(offer), mimeType, fd);
    else
        zwlr_data_control_offer_v1_receive(reinterpret_cast<zwlr_data_control_offer_v1*>(offer), mimeType, fd);
}

void WaylandDataControlFeed::primarySelection(wl_proxy* offer) {
    if (!m_ended && offer != m_selection)
        destroyOffer(offer);
}

void WaylandDataControlFeed::selection(wl_proxy* offerProxy) {
    // Events after the end, in the same dispatch, change nothing.
    if (m_ended)
        return;
    // An offer this side already let go of reads as none.
    if (offerProxy && !m_offers.contains(offerProxy))
        offerProxy = nullptr;
    if (offerProxy == m_selection)
        return;
    abandonRead();
    destroyOffer(m_selection);
    m_selection = offerProxy;
    if (!offerProxy || !m_following) {
        destroyOffer(offerProxy);
        m_selection = nullptr;
        return;
    }
    ++m_lastRead;  // a copy still being decoded is older than this one, read or not
    const Offer offer = m_offers.value(offerProxy);
    const auto leave = [&](const QString& why) {
        if (!why.isEmpty())
            AppLog::info(kTag, why);
        destroyOffer(offerProxy);
        m_selection = nullptr;
        Q_EMIT copiedUnread();
    };
    if (offer.types > mostMimeTypes)
        return leave(QStringLiteral("a copy offering more than %1 types is left unread").arg(mostMimeTypes));
    if (offer.secret)
        return leave(QStringLiteral("a copy a password manager marked secret is left unread"));
    if (offer.textType < 0)
        return leave(QString());
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return leave(QStringLiteral("a copy is not read: no pipe (%1)").arg(errorText(errno)));
    // Only this side's end is non-blocking: the copying application gets a blocking one, as it
    // expects, so that a text larger than the pipe it writes at once arrives whole.
    ::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK);
    receive(offerProxy, offer.textMimeType.constData(), ends[1]);
    closeFd(ends[1]);
    m_pipe = ends[0];
    m_readOffer = offerProxy;
    m_readLatin1 = offer.textType == int(TextRank::latin1String);
    m_text.clear();
    m_pipeNotifier = new QSocketNotifier(m_pipe, QSocketNotifier::Read, this);
    connect(m_pipeNotifier, &QSocketNotifier::activated, this, &WaylandDataControlFeed::readPipe);
    m_readTimer->start(m_limits.read);
}

void WaylandDataControlFeed::readPipe() {
    // A bounded amount per wake-up: a copying application that writes as fast as this side reads
    // would otherwise keep the event loop here for the whole text (4 MiB: over 100 ms). Each read
    // goes into a piece of its own, never copied again here: a buffer grown to megabytes moved
    // them whole, and touched fresh pages, at every doubling (up to 27 ms each on a busy machine).
    for (int read = 0; read < kReadsPerWakeUp; ++read) {
        QByteArray piece(kReadBytes, Qt::Uninitialized);
        const ssize_t got = ::read(m_pipe, piece.data(), size_t(piece.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        if (got < 0) {
            giveUpRead(QStringLiteral("a copy's text could not be read: %1").arg(errorText(errno)));
            return;
        }
        if (got == 0) {
            finishRead();
            return;
        }
        if (m_textBytes + got > m_limits.textBytes) {
            giveUpRead(QStringLiteral("a copy of more than %1 bytes of text is not read").arg(m_limits.textBytes));
            return;
        }
        piece.truncate(got);
        m_textBytes += got;
        m_text.append(std::move(piece));
    }
}

void WaylandDataControlFeed::finishRead() {
    QList<QByteArray> pieces = std::exchange(m_text, {});
    const qsizetype bytes = m_textBytes;
    abandonRead();
    flush();
    // Joined and decoded off the event loop (megabytes take milliseconds); only the latest copy
    // is told.
    const quint64 read = ++m_lastRead;
    m_decoder->start([this, read, bytes, latin1 = m_readLatin1, pieces = std::move(pieces)]() mutable {
        QByteArray whole;
        whole.reserve(bytes);
        for (QByteArray& piece : pieces)
            whole.append(std::exchange(piece, {}));
        QString text = latin1 ? QString::fromLatin1(whole) : QString::fromUtf8(whole);
        whole = {};
        QMetaObject::invokeMethod(
            m_decoded,
            [this, read, text = std::move(text)]() mutable {
                if (read == m_lastRead)
                    Q_EMIT copied(std::exchange(text, {}));
            },
            Qt::QueuedConnection);
    });
}

void WaylandDataControlFeed::giveUpRead(const QString& why) {
    AppLog::info(kTag, why);
    abandonRead();
    flush();
    Q_EMIT copiedUnread();
}

void WaylandDataControlFeed::abandonRead() {
    m_readTimer->stop();
    dropNotifier(m_pipeNotifier);
    closeFd(m_pipe);
    m_text.clear();
    m_textBytes = 0;
    if (m_readOffer) {
        if (m_readOffer == m_selection)
            m_selection = nullptr;
        destroyOffer(std::exchange(m_readOffer, nullptr));
    }
}

void WaylandDataControlFeed::end(const QString& reason) {
    if (m_ended)
        return;
    m_ended = true;
    dropNotifier(m_readable);
    dropNotifier(m_writable);
    abandonRead();
    AppLog::warning(kTag, QStringLiteral("copies in native Wayland windows are not followed live (%1): a copy is "
                                         "looked for as the panel comes up by the hot key")
                              .arg(reason));
    const bool wasLive = std::exchange(m_live, false);
    if (wasLive)
        Q_EMIT liveChanged(false);
}

void WaylandDataControlFeed::closeConnection() {
    dropNotifier(m_readable);
    dropNotifier(m_writable);
    if (!m_display)
        return;
    // Proxies only: the connection closes right after, so no request is sent for them.
    for (auto offer = m_offers.cbegin(); offer != m_offers.cend(); ++offer)
        wl_proxy_destroy(offer.key());
    m_offers.clear();
    m_selection = nullptr;
    m_readOffer = nullptr;
    for (wl_proxy* object :
         {std::exchange(m_device, nullptr), std::exchange(m_manager, nullptr), proxy(std::exchange(m_seat, nullptr)),
          proxy(std::exchange(m_roundTrip, nullptr)), proxy(std::exchange(m_registry, nullptr))})
        if (object)
            wl_proxy_destroy(object);
    wl_display_disconnect(std::exchange(m_display, nullptr));
}
