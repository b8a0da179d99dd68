#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <libsecret/secret.h>

// While it lives, libsecret in this process looks for the Secret Service under a bus name that
// nobody owns: the desktop has no keyring. libsecret's shared connection is dropped on both
// ends, so that the name in effect is the one it finds.
class AbsentSecretService {
public:
    AbsentSecretService() {
        qputenv("SECRET_SERVICE_BUS_NAME", QByteArrayLiteral("org.freedesktop.secrets.absent"));
        secret_service_disconnect();
    }
    ~AbsentSecretService() {
        qunsetenv("SECRET_SERVICE_BUS_NAME");
        secret_service_disconnect();
    }
    AbsentSecretService(const AbsentSecretService&) = delete;
    AbsentSecretService& operator=(const AbsentSecretService&) = delete;
};
