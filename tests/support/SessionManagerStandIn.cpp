// A session manager of the X Session Management Protocol for the tests, on libSM and libICE: it
// listens where $SESSION_MANAGER will point the application, registers the clients that connect,
// and ends the session when told on its standard input, as a desktop's session manager does at a
// logout: SaveYourself (shutdown, no interaction) to every client, then Die to each once it said it
// saved. Its standard output tells, one line each:
//   SESSION_MANAGER=<network ids>   once listening (the value for the application's environment)
//   registered                      a client registered
//   saved <1|0>                     a client's SaveYourselfDone, with its success
//   die                             Die sent to a client
//   closed                          a client's connection ended
// Standard input: "shutdown" ends the session; the end of input ends the stand-in.
#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <unistd.h>

namespace {

struct Client {
    SmsConn connection = nullptr;
    bool shuttingDown = false;
};

std::set<Client*> g_clients;
std::vector<IceConn> g_iceConnections;
bool g_shuttingDown = false;

void say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

// Every host is let in: the test's own loopback clients have no ICE authority file.
Bool allowEveryHost(char*) {
    return True;
}

Status registerClient(SmsConn connection, SmPointer data, char* previousId) {
    auto* client = static_cast<Client*>(data);
    std::free(previousId);
    char* id = SmsGenerateClientID(connection);
    if (!id)
        return 0;
    SmsRegisterClientReply(connection, id);
    std::free(id);
    say("registered");
    if (g_shuttingDown) {
        client->shuttingDown = true;
        SmsSaveYourself(connection, SmSaveBoth, True, SmInteractStyleNone, False);
    }
    return 1;
}

void interactRequest(SmsConn connection, SmPointer, int) {
    SmsInteract(connection);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void saveYourselfPhase2Request(SmsConn connection, SmPointer) {
    SmsSaveYourselfPhase2(connection);
}

void saveYourselfDone(SmsConn connection, SmPointer data, Bool success) {
    auto* client = static_cast<Client*>(data);
    say(success ? "saved 1" : "saved 0");
    if (client->shuttingDown) {
        SmsDie(connection);
        say("die");
    } else {
        SmsSaveComplete(connection);
    }
}

void closeConnection(SmsConn connection, SmPointer data, int count, char** reasons) {
    auto* client = static_cast<Client*>(data);
    SmFreeReasons(count, reasons);
    g_clients.erase(client);
    delete client;
    IceConn ice = SmsGetIceConnection(connection);
    SmsCleanUp(connection);
    IceSetShutdownNegotiation(ice, False);
    IceCloseConnection(ice);
    say("closed");
}

void setProperties(SmsConn, SmPointer, int count, SmProp** properties) {
    for (int i = 0; i < count; ++i)
        SmFreeProperty(properties[i]);
    std::free(properties);
}

void deleteProperties(SmsConn, SmPointer, int count, char** names) {
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn connection, SmPointer) {
    SmsReturnProperties(connection, 0, nullptr);
}

Status newClient(SmsConn connection, SmPointer, unsigned long* mask, SmsCallbacks* callbacks, char**) {
    auto* client = new Client{connection};
    g_clients.insert(client);
    std::memset(callbacks, 0, sizeof *callbacks);
    callbacks->register_client.callback = registerClient;
    callbacks->register_client.manager_data = client;
    callbacks->interact_request.callback = interactRequest;
    callbacks->interact_request.manager_data = client;
    callbacks->interact_done.callback = interactDone;
    callbacks->interact_done.manager_data = client;
    callbacks->save_yourself_request.callback = saveYourselfRequest;
    callbacks->save_yourself_request.manager_data = client;
    callbacks->save_yourself_phase2_request.callback = saveYourselfPhase2Request;
    callbacks->save_yourself_phase2_request.manager_data = client;
    callbacks->save_yourself_done.callback = saveYourselfDone;
    callbacks->save_yourself_done.manager_data = client;
    callbacks->close_connection.callback = closeConnection;
    callbacks->close_connection.manager_data = client;
    callbacks->set_properties.callback = setProperties;
    callbacks->set_properties.manager_data = client;
    callbacks->delete_properties.callback = deleteProperties;
    callbacks->delete_properties.manager_data = client;
    callbacks->get_properties.callback = getProperties;
    callbacks->get_properties.manager_data = client;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask |
            SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask |
            SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask |
            SmsGetPropertiesProcMask;
    return 1;
}

// A client's connection that ended is closed by the loop: libICE's own handler ends the process
// there, before it could remove its socket.
void ignoreIoError(IceConn) {}

// Keeps the list of open ICE connections, whose sockets the loop watches.
void watchConnection(IceConn connection, IcePointer, Bool opening, IcePointer*) {
    if (opening) {
        g_iceConnections.push_back(connection);
    } else {
        for (auto it = g_iceConnections.begin(); it != g_iceConnections.end(); ++it) {
            if (*it == connection) {
                g_iceConnections.erase(it);
                break;
            }
        }
    }
}

void shutDown() {
    g_shuttingDown = true;
    for (Client* client : g_clients) {
        client->shuttingDown = true;
        SmsSaveYourself(client->connection, SmSaveBoth, True, SmInteractStyleNone, False);
    }
}

}  // namespace

int main() {
    char error[256] = {};
    if (!SmsInitialize("zumvel-tests", "1.0", newClient, nullptr, allowEveryHost, sizeof error, error)) {
        std::fprintf(stderr, "session_manager_stand_in: %s\n", error);
        return 1;
    }
    IceSetIOErrorHandler(ignoreIoError);
    IceAddConnectionWatch(watchConnection, nullptr);
    int listenCount = 0;
    IceListenObj* listeners = nullptr;
    if (!IceListenForConnections(&listenCount, &listeners, sizeof error, error) || listenCount == 0) {
        std::fprintf(stderr, "session_manager_stand_in: %s\n", error);
        return 1;
    }
    // Local sockets only: libICE also listens on TCP, on every interface, which a test must not.
    std::vector<IceListenObj> local;
    for (int i = 0; i < listenCount; ++i) {
        char* address = IceGetListenConnectionString(listeners[i]);
        const bool isLocal = std::strncmp(address, "local/", 6) == 0 || std::strncmp(address, "unix/", 5) == 0;
        std::free(address);
        if (isLocal) {
            IceSetHostBasedAuthProc(listeners[i], allowEveryHost);
            local.push_back(listeners[i]);
        } else {
            ::close(IceGetListenConnectionNumber(listeners[i]));
        }
    }
    if (local.empty()) {
        std::fprintf(stderr, "session_manager_stand_in: no local socket to listen on\n");
        return 1;
    }
    listenCount = int(local.size());
    char* ids = IceComposeNetworkIdList(listenCount, local.data());
    std::printf("SESSION_MANAGER=%s\n", ids);
    std::fflush(stdout);
    std::free(ids);

    std::string input;
    for (;;) {
        std::vector<pollfd> watched;
        watched.push_back({STDIN_FILENO, POLLIN, 0});
        for (int i = 0; i < listenCount; ++i)
            watched.push_back({IceGetListenConnectionNumber(local[size_t(i)]), POLLIN, 0});
        const std::vector<IceConn> connections = g_iceConnections;
        for (IceConn connection : connections)
            watched.push_back({IceConnectionNumber(connection), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0)
            continue;
        if (watched[0].revents) {
            char buffer[256];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0)
                break;
            input.append(buffer, size_t(n));
            for (size_t end; (end = input.find('\n')) != std::string::npos;) {
                if (input.substr(0, end) == "shutdown")
                    shutDown();
                input.erase(0, end + 1);
            }
        }
        for (int i = 0; i < listenCount; ++i) {
            if (!watched[size_t(i) + 1].revents)
                continue;
            IceAcceptStatus status = IceAcceptFailure;
            IceConn connection = IceAcceptConnection(local[size_t(i)], &status);
            if (!connection || status != IceAcceptSuccess)
                continue;
            // The connection's setup, then the protocol's, run through its messages.
            IceConnectStatus state = IceConnectPending;
            while ((state = IceConnectionStatus(connection)) == IceConnectPending) {
                if (IceProcessMessages(connection, nullptr, nullptr) == IceProcessMessagesIOError)
                    break;
            }
            if (state != IceConnectAccepted)
                IceCloseConnection(connection);
        }
        for (size_t i = 0; i < connections.size(); ++i) {
            if (!watched[size_t(listenCount) + 1 + i].revents)
                continue;
            if (IceProcessMessages(connections[i], nullptr, nullptr) != IceProcessMessagesIOError)
                continue;
            // The client went away without closing its session connection (it ended).
            for (Client* client : g_clients) {
                if (SmsGetIceConnection(client->connection) == connections[i]) {
                    g_clients.erase(client);
                    SmsCleanUp(client->connection);
                    delete client;
                    break;
                }
            }
            IceSetShutdownNegotiation(connections[i], False);
            IceCloseConnection(connections[i]);
            say("closed");
        }
    }
    // Closing a listener removes its socket file (in /tmp/.ICE-unix, named by this process's id),
    // which an exit alone leaves behind. The call also frees the array it is given: one from malloc.
    auto* closing = static_cast<IceListenObj*>(std::malloc(sizeof(IceListenObj) * local.size()));
    std::copy(local.begin(), local.end(), closing);
    IceFreeListenObjs(listenCount, closing);
    return 0;
}
