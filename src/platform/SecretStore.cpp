#include "platform/SecretStore.h"

#include "platform/AppIdentity.h"
#include "platform/LibsecretSecretStore.h"

QString SecretStore::serviceName() {
    return AppIdentity::bundleIdentifier();
}

SecretStore& SecretStore::standard() {
    static LibsecretSecretStore* store = new LibsecretSecretStore();
    return *store;
}
