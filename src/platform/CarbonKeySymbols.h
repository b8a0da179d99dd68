#pragma once

#include <QString>

#include <optional>

// The keys a hot key can use (letters, digits, punctuation of the US layout, function keys, and
// the editing and arrow keys), one table in the Carbon numbering the hot-key setting stores.

// The keysym of a Carbon key code; none for other codes.
std::optional<unsigned long> carbonKeySymbol(quint32 carbonKeyCode);
// The Qt key of a Carbon key code; none for other codes.
std::optional<int> qtKeyForCarbonKeyCode(quint32 carbonKeyCode);
// The Carbon key code of an unshifted keysym ("1", not "!"); none for keys without a row.
std::optional<quint32> carbonKeyCodeForKeySymbol(unsigned long keySymbol);
// The Carbon key code of a Qt key, for events that carry no X key code (synthesized ones).
std::optional<quint32> carbonKeyCodeForQtKey(int qtKey);

// A keysym's name as XKB spells it ("space", "z", "Prior"), the name GNOME's accelerators and the
// desktop portal's triggers use; empty for a keysym without one.
QString keySymbolName(unsigned long keySymbol);
// The keysym a name stands for, in any case when no name matches exactly (settings written by
// hand); none for an unknown name.
std::optional<unsigned long> keySymbolNamed(const QString& name);
// The lower-case keysym of a letter; any other keysym unchanged.
unsigned long lowerKeySymbol(unsigned long keySymbol);
