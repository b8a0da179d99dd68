/*
 * Runs a Wayland compositor's clipboard side on libwayland-server inside the Qt event loop: the
 * display listens on a socket in a temporary directory, and a QSocketNotifier on its event loop's
 * descriptor calls dispatch whenever requests arrive. The constructor creates the seat and manager
 * globals that Globals asks for. The static callbacks of DataControlCompositorRequests answer the
 * client's binds and requests, and they record on the compositor what the tests read back: the
 * manager bound, the current device, the keyboards and each offer's receive. The test methods post
 * events through the current device and flush them at once, so the client sees them without
 * waiting for a dispatch.
 */
#include "DataControlCompositor.h"

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <wayland-server.h>

#include <cstring>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The two protocols are the same but for their names: one set of request handlers serves both,
// and their events go out by the same opcodes.
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_DATA_OFFER == EXT_DATA_CONTROL_DEVICE_V1_DATA_OFFER);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_SELECTION);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_FINISHED == EXT_DATA_CONTROL_DEVICE_V1_FINISHED);
static_assert(ZWLR_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION == EXT_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION);
// Offer events use the same opcodes in both protocols, so newOffer can post them on an offer of
// either protocol.
static_assert(ZWLR_DATA_CONTROL_OFFER_V1_OFFER == EXT_DATA_CONTROL_OFFER_V1_OFFER);

// The four interfaces of one data-control protocol. bindManager and the manager's requests use
// them to create the device, source and offer resources of the protocol that the client bound.
struct Protocol {
    const wl_interface* manager;
    const wl_interface* device;
    const wl_interface* offer;
    const wl_interface* source;
};
const Protocol extProtocol{&ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
                           &ext_data_control_offer_v1_interface, &ext_data_control_source_v1_interface};
const Protocol wlrProtocol{&zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
                           &zwlr_data_control_offer_v1_interface, &zwlr_data_control_source_v1_interface};

// Every destroy request ends here. Destroying the resource runs its destructor callback, such as
// the keyboard removal, the clearing of m_device or offerGone.
void destroyResource(wl_client*, wl_resource* resource) {
    wl_resource_destroy(resource);
}

}  // namespace

struct DataControlCompositorRequests {
    struct Bound {
        DataControlCompositor* compositor;
        const Protocol* protocol;
    };

    // Valid only for resources whose user data was set to the compositor: the seat, keyboard,
    // manager, device and offer resources. Sources carry nullptr.
    static DataControlCompositor* compositor(wl_resource* resource) {
        return static_cast<DataControlCompositor*>(wl_resource_get_user_data(resource));
    }

    static void bindSeat(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        auto* self = static_cast<DataControlCompositor*>(data);
        wl_resource* seat = wl_resource_create(client, &wl_seat_interface, int(version), id);
        // Seat requests in protocol order: get_pointer, get_keyboard, get_touch and release.
        // Pointer and touch requests are ignored.
        static const struct wl_seat_interface requests{
            [](wl_client*, wl_resource*, std::uint32_t) {}, getKeyboard, [](wl_client*, wl_resource*, std::uint32_t) {},
            destroyResource};
        wl_resource_set_implementation(seat, &requests, self, nullptr);
        // The keyboard capability is advertised only when a keymap was given. Otherwise the value
        // is 0, and the client has no reason to ask for a keyboard.
        wl_seat_send_capabilities(seat, self->m_keymap.isEmpty() ? 0 : WL_SEAT_CAPABILITY_KEYBOARD);
    }
    static void getKeyboard(wl_client* client, wl_resource* seat, std::uint32_t id) {
        DataControlCompositor* self = compositor(seat);
        wl_resource* keyboard = wl_resource_create(client, &wl_keyboard_interface, wl_resource_get_version(seat), id);
        static const struct wl_keyboard_interface requests{destroyResource};
        // The keyboard leaves m_keyboards when it is destroyed, so tellLayoutInForce never sends
        // to a dead resource.
        wl_resource_set_implementation(keyboard, &requests, self, [](wl_resource* resource) {
            compositor(resource)->m_keyboards.removeAll(resource);
        });
        self->m_keyboards.append(keyboard);
        // The text with its terminating zero, in a file of its own, as compositors hand it.
        const int fd = memfd_create("keymap", MFD_CLOEXEC);
        // The size counts the terminating zero that QByteArray keeps after its data. A keymap of
        // "abc" is written and announced as 4 bytes.
        const auto size = std::uint32_t(self->m_keymap.size() + 1);
        EXPECT_EQ(::write(fd, self->m_keymap.constData(), size), ssize_t(size));
        // libwayland duplicates the descriptor when it queues the event, so this copy is closed
        // right afterwards.
        wl_keyboard_send_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, size);
        ::close(fd);
    }
    static void bindExt(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        bindManager(client, static_cast<DataControlCompositor*>(data), &extProtocol, version, id);
    }
    static void bindWlr(wl_client* client, void* data, std::uint32_t version, std::uint32_t id) {
        bindManager(client, static_cast<DataControlCompositor*>(data), &wlrProtocol, version, id);
    }
    static void bindManager(wl_client* client, DataControlCompositor* self, const Protocol* protocol,
                            std::uint32_t version, std::uint32_t id) {
        wl_resource* manager = wl_resource_create(client, protocol->manager, int(version), id);
        // One table serves both manager interfaces (create_data_source, get_data_device, destroy),
        // because their requests match. The bind that comes last decides what boundManager,
        // boundVersion and the offer interface report.
        static const struct zwlr_data_control_manager_v1_interface requests{createSource, getDevice, destroyResource};
        wl_resource_set_implementation(manager, &requests, self, nullptr);
        self->m_boundManager = protocol->manager->name;
        self->m_boundVersion = version;
        self->m_offerInterface = protocol->offer;
    }
    static void createSource(wl_client* client, wl_resource* manager, std::uint32_t id) {
        // The manager's own interface decides which protocol the source belongs to, so ext clients
        // get ext sources and wlr clients get wlr sources. The source's offer request is ignored.
        const bool ext = wl_resource_instance_of(manager, &ext_data_control_manager_v1_interface, nullptr);
        wl_resource* source = wl_resource_create(client, ext ? extProtocol.source : wlrProtocol.source,
                                                 wl_resource_get_version(manager), id);
        static const struct zwlr_data_control_source_v1_interface requests{
            [](wl_client*, wl_resource*, const char*) {}, destroyResource};
        wl_resource_set_implementation(source, &requests, nullptr, nullptr);
    }
    static void getDevice(wl_client* client, wl_resource* manager, std::uint32_t id, wl_resource*) {
        DataControlCompositor* self = compositor(manager);
        const bool ext = wl_resource_instance_of(manager, &ext_data_control_manager_v1_interface, nullptr);
        wl_resource* device = wl_resource_create(client, ext ? extProtocol.device : wlrProtocol.device,
                                                 wl_resource_get_version(manager), id);
        // set_selection and set_primary_selection are accepted and ignored. Only the device that
        // is still current clears m_device on destruction, so destroying an older device after a
        // newer get_data_device does not forget the newer one.
        static const struct zwlr_data_control_device_v1_interface requests{
            [](wl_client*, wl_resource*, wl_resource*) {}, destroyResource,
            [](wl_client*, wl_resource*, wl_resource*) {}};
        wl_resource_set_implementation(device, &requests, self, [](wl_resource* resource) {
            DataControlCompositor* self = compositor(resource);
            if (self->m_device == resource)
                self->m_device = nullptr;
        });
        // The newest device replaces any earlier one. All events go to the newest device.
        self->m_device = device;
    }
    // Keeps the last receive per offer. A pipe that an earlier receive left untaken is closed
    // first. A descriptor for an offer that is not in the list is closed so that it does not leak.
    static void receive(wl_client*, wl_resource* resource, const char* mimeType, std::int32_t fd) {
        DataControlCompositor* self = compositor(resource);
        for (DataControlCompositor::Offer& offer : self->m_offers)
            if (offer.resource == resource) {
                if (offer.fd >= 0)
                    ::close(offer.fd);
                offer.received = mimeType;
                offer.fd = fd;
                return;
            }
        ::close(fd);
    }
    // The entry stays in m_offers so that indices held by tests keep pointing at it. With resource
    // set to null, offerId answers 0.
    static void offerGone(wl_resource* resource) {
        for (DataControlCompositor::Offer& offer : compositor(resource)->m_offers)
            if (offer.resource == resource) {
                offer.resource = nullptr;
                offer.destroyed = true;
            }
    }
};

DataControlCompositor::DataControlCompositor(Globals globals, QObject* parent) : QObject(parent) {
    // The address is zero-initialised, so the copied path keeps a terminator as long as it is
    // shorter than sun_path.
    m_path = m_directory.filePath(QStringLiteral("wayland-test"));
    m_display = wl_display_create();
    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = m_path.toLocal8Bit();
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    EXPECT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listening, 4), 0);
    EXPECT_EQ(wl_display_add_socket_fd(m_display, listening), 0);
    m_keymap = globals.keymap;
    if (globals.seat)
        m_seat = wl_global_create(m_display, &wl_seat_interface, 5, this, DataControlCompositorRequests::bindSeat);
    if (globals.ext)
        m_managers.append(wl_global_create(m_display, &ext_data_control_manager_v1_interface, 1, this,
                                           DataControlCompositorRequests::bindExt));
    if (globals.wlrVersion > 0)
        m_managers.append(wl_global_create(m_display, &zwlr_data_control_manager_v1_interface, int(globals.wlrVersion),
                                           this, DataControlCompositorRequests::bindWlr));
    wl_event_loop* loop = wl_display_get_event_loop(m_display);
    // Reading on the event loop's descriptor means requests are waiting. dispatch then runs them
    // in the thread that owns this object.
    m_notifier = new QSocketNotifier(wl_event_loop_get_fd(loop), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &DataControlCompositor::dispatch);
}

DataControlCompositor::~DataControlCompositor() {
    // The notifier goes first so that dispatch cannot run on a display that is half torn down.
    // Pipes that no test took are closed, and clients are destroyed before the display.
    delete m_notifier;
    for (const Offer& offer : std::as_const(m_offers))
        if (offer.fd >= 0)
            ::close(offer.fd);
    wl_display_destroy_clients(m_display);
    wl_display_destroy(m_display);
}

void DataControlCompositor::dispatch() {
    // A timeout of 0 never blocks the Qt loop. The flush sends out the events that the handlers
    // queued, which would otherwise wait in the client's buffer.
    wl_event_loop_dispatch(wl_display_get_event_loop(m_display), 0);
    wl_display_flush_clients(m_display);
}

// Fails the test and returns -1 when the client has no device. Id 0 lets the server pick the
// offer's id. data_offer introduces the object before the offer events name its types, and only
// then does the caller post the selection. The index is the offer's position, so the third offer
// returns 2.
int DataControlCompositor::newOffer(const QList<QByteArray>& types) {
    EXPECT_TRUE(m_device) << "the client has no data device";
    if (!m_device)
        return -1;
    wl_resource* resource =
        wl_resource_create(wl_resource_get_client(m_device), m_offerInterface, wl_resource_get_version(m_device), 0);
    static const struct zwlr_data_control_offer_v1_interface requests{DataControlCompositorRequests::receive, destroyResource};
    wl_resource_set_implementation(resource, &requests, this, DataControlCompositorRequests::offerGone);
    m_offers.append(Offer{types, resource});
    wl_resource_post_event(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_DATA_OFFER, resource);
    for (const QByteArray& type : types)
        wl_resource_post_event(resource, ZWLR_DATA_CONTROL_OFFER_V1_OFFER, type.constData());
    return int(m_offers.size() - 1);
}

int DataControlCompositor::copy(const QList<QByteArray>& types) {
    const int index = newOffer(types);
    if (index >= 0)
        wl_resource_post_event(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_SELECTION, m_offers[index].resource);
    // The flush happens even when no offer was made, so earlier queued events still go out.
    wl_display_flush_clients(m_display);
    return index;
}

int DataControlCompositor::selectPrimary(const QList<QByteArray>& types) {
    const int index = newOffer(types);
    if (index >= 0)
        wl_resource_post_event(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_PRIMARY_SELECTION, m_offers[index].resource);
    wl_display_flush_clients(m_display);
    return index;
}

int DataControlCompositor::takePipe(int index) {
    // Leaves -1 behind so that the destructor does not close a pipe that the caller now owns. The
    // result is -1 when no receive came or the pipe was already taken. The index must be valid.
    return std::exchange(m_offers[index].fd, -1);
}

void DataControlCompositor::tellLayoutInForce(std::uint32_t group) {
    // Depressed, latched and locked modifiers are all 0, and only the group carries information.
    // Each event takes a fresh serial.
    for (wl_resource* keyboard : std::as_const(m_keyboards))
        wl_keyboard_send_modifiers(keyboard, wl_display_next_serial(m_display), 0, 0, 0, group);
    wl_display_flush_clients(m_display);
}

void DataControlCompositor::hangUp() {
    // Destroying the client also destroys its device, whose destructor clears m_device.
    if (m_device)
        wl_client_destroy(wl_resource_get_client(m_device));
}

void DataControlCompositor::postError() {
    // Error code 1 on the device object. Without a device only the flush happens.
    if (m_device)
        wl_resource_post_error(m_device, 1, "invalid request");
    wl_display_flush_clients(m_display);
}

void DataControlCompositor::finishDevice() {
    if (m_device)
        wl_resource_post_event(m_device, ZWLR_DATA_CONTROL_DEVICE_V1_FINISHED);
    wl_display_flush_clients(m_display);
}

void DataControlCompositor::withdrawManager() {
    // Removing the globals announces their removal to clients. Managers that were already bound
    // stay usable.
    for (wl_global* manager : std::as_const(m_managers))
        wl_global_destroy(manager);
    m_managers.clear();
    wl_display_flush_clients(m_display);
}

void DataControlCompositor::withdrawSeat() {
    if (m_seat)
        wl_global_destroy(std::exchange(m_seat, nullptr));
    wl_display_flush_clients(m_display);
}

void DataControlCompositor::sendRaw(const QByteArray& bytes) {
    ASSERT_TRUE(m_device);
    // Flushing first puts the raw bytes after every event queued so far. MSG_NOSIGNAL makes a
    // closed peer fail the assertion instead of raising SIGPIPE.
    wl_display_flush_clients(m_display);
    const int fd = wl_client_get_fd(wl_resource_get_client(m_device));
    ASSERT_EQ(::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL), bytes.size());
}

std::uint32_t DataControlCompositor::deviceId() const {
    // 0 stands for no device, since Wayland object ids start at 1.
    return m_device ? wl_resource_get_id(m_device) : 0;
}

std::uint32_t DataControlCompositor::offerId(int index) const {
    const wl_resource* resource = m_offers.at(index).resource;
    return resource ? wl_resource_get_id(const_cast<wl_resource*>(resource)) : 0;
}

int DataControlCompositor::clientFd() const {
    return m_device ? wl_client_get_fd(wl_resource_get_client(m_device)) : -1;
}
