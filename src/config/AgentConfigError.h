#pragma once

#include "config/SSHKeyImportError.h"
#include "openclaw/OpenClawGatewayAddress.h"

#include <QString>

#include <variant>

// Why an agent configuration was not saved: its key could not be imported, or its
// gateway address was refused.
struct AgentConfigError {
    std::variant<SSHKeyImportError, OpenClawGatewayAddress::GatewayAddressError> reason;

    QString description() const {
        if (const auto* gateway = std::get_if<OpenClawGatewayAddress::GatewayAddressError>(&reason))
            return OpenClawGatewayAddress::description(*gateway);
        return std::get<SSHKeyImportError>(reason).message;
    }

    friend bool operator==(const AgentConfigError&, const AgentConfigError&) = default;
};
