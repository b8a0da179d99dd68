#pragma once

#include "platform/PasteKeys.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

// The keyboard layout the compositor types with, as it hands it to every client with a keyboard:
// an XKB keymap in its text form. Where no X server runs beside the compositor, this is the only
// place that tells which key types V: the RemoteDesktop portal's keyboard sends key codes, which
// the compositor reads as the keys at those places on this layout.
namespace WaylandKeymap {

// The keymap's text from the compositor listening on `socketPath`; none when it cannot be reached,
// has no keyboard, or does not answer within `deadline`. Blocks the calling thread meanwhile.
std::optional<QByteArray> read(const QString& socketPath,
                               std::chrono::milliseconds deadline = std::chrono::milliseconds(1000));

// The Linux input event code of the key that types `key`'s symbol in the keymap, in its first group
// that has it; none where no key of the keymap has it.
std::optional<uint> inputEventCode(const QByteArray& keymap, PasteKeys::Key key);

}  // namespace WaylandKeymap
