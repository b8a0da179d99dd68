#pragma once

#include "platform/PasteKeys.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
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

// The keymap's text as a compositor hands it with wl_keyboard's keymap event (the descriptor is
// closed); none for another format or a descriptor that cannot be read.
std::optional<QByteArray> fromDescriptor(std::uint32_t format, int fd, std::uint32_t size);

// The Linux input event code of the key that types `key`'s symbol in the keymap with the group in
// force (counted from 0, as wl_keyboard's modifiers event tells it), as the compositor types a code
// it is sent: the first key whose symbols in that group hold it (a key with fewer groups types its
// last one's: groups wrap). Where that group has none, the first group's for a window that takes a
// shortcut's letter from there (`takesFirstLayoutsV`: GTK and Qt, for Control+V; GTK on Wayland
// looks in no later group), else none: the compositor cannot be made to type it with another group
// in force. Where the group in force is not known, a key that types the symbol in every group, none
// where there is no such key.
std::optional<uint> inputEventCode(const QByteArray& keymap, PasteKeys::Key key,
                                   std::optional<uint> groupInForce = std::nullopt, bool takesFirstLayoutsV = false);

}  // namespace WaylandKeymap
