#pragma once

// The keys that type nothing by themselves: they change what other keys do (Shift, Ctrl, Alt,
// Super, the locks, the level switches).
namespace ModifierKeys {

// Whether the key (a Qt::Key) is one of them.
bool isModifierKey(int key);

}  // namespace ModifierKeys
