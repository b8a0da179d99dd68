#pragma once

#include "platform/PasteKeys.h"

#include <QByteArray>

#include <memory>
#include <optional>

struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;

// The keyboard as the compositor tells it to one of this application's connections: its keymap,
// and the layout in force (the keymap's group), which a compositor tells a client only while one
// of its windows has the keyboard. Insert is pressed in the application's own panel, so on the
// application's connection the layout last told is the one the user types with as the paste goes
// out; a connection of its own never has the keyboard and never learns it.
//
// Follows the first seat's keyboard on the connection's default queue, which its owner dispatches:
// on the toolkit's connection Qt does, on the GUI thread, and only that thread touches this.
class WaylandKeyboardState {
public:
    explicit WaylandKeyboardState(wl_display* display);
    ~WaylandKeyboardState();
    WaylandKeyboardState(const WaylandKeyboardState&) = delete;
    WaylandKeyboardState& operator=(const WaylandKeyboardState&) = delete;

    // On the toolkit's own connection where the windows run on Qt's wayland plugin; none otherwise.
    static std::unique_ptr<WaylandKeyboardState> ofToolkit();

    // The keymap's text; none before the compositor sent it or where the seat has no keyboard.
    const std::optional<QByteArray>& keymap() const { return m_keymap; }
    // The group in force, counted from 0; none until a window of the connection had the keyboard.
    std::optional<uint> layoutInForce() const { return m_group; }

    // The Linux input event code of `key` on the layout in force (WaylandKeymap::inputEventCode),
    // for a window that does or does not take a shortcut's letter from the first layout; where the
    // layout in force was never told, a key that types it in every layout, and the log says so
    // once. None without a keymap, or where no key types it so.
    std::optional<uint> inputEventCode(PasteKeys::Key key, bool takesFirstLayoutsV = false);

private:
    friend struct WaylandKeyboardStateEvents;

    wl_registry* m_registry = nullptr;
    wl_seat* m_seat = nullptr;
    std::uint32_t m_seatVersion = 0;
    wl_keyboard* m_keyboard = nullptr;
    std::optional<QByteArray> m_keymap;
    std::optional<uint> m_group;
    bool m_toldGroupUnknown = false;
};
