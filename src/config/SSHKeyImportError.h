#pragma once

#include <QString>

// A file-system failure while copying an SSH private key into the managed key folder.
struct SSHKeyImportError {
    QString message;

    friend bool operator==(const SSHKeyImportError&, const SSHKeyImportError&) = default;
};
