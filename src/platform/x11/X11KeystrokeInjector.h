#pragma once

#include "platform/KeystrokeInjector.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

class QTimer;
class X11Display;
struct _XDisplay;

// Keystrokes through the XTest extension, on a connection of its own.
//
// The X server reads XTest's keys with the map of its XTest keyboard, which it makes the core
// keyboard's as they go out. Xwayland gives that device a one-layout US map of its own and hands
// the compositor's layouts to its own keyboard only: a key of Dvorak's V would type the period,
// and the one-layout map would take the layout the user has in force back to the first. So where
// the two differ, the XTest keyboard is given the keyboard's map first; it keeps it, as another
// program's XTest keys then type what the core map they read tells.
//
// The chord is typed where the layout in force has its keys; where it lacks V and the first group
// has it ("us,ru" typing Russian), with the first group in force, and the user's group is given
// back at once. A layout with no Latin V in those groups (Russian alone) has no key applications
// take as V, not even by their Latin fallback for shortcuts: a key code without symbols is lent V.
// Lent keys are given back once the window has read the keys (`loanKept`
// after the last paste that used one: a toolkit may read the map only when it meets the key), at
// the latest when this ends; and a loan is written down (`loanRecord`), so that a start after a
// run that ended without giving it back gives it back.
class X11KeystrokeInjector : public KeystrokeInjector {
public:
    // `loanRecord`: the file that holds the loans of every run on this user's displays; empty for
    // the standard one (in the runtime folder).
    explicit X11KeystrokeInjector(const QByteArray& displayName = {}, const QString& loanRecord = {});
    ~X11KeystrokeInjector() override;

    bool postPasteKeys(const PasteKeys& keys) override;

    // The key code lent to V now; 0 when none is.
    unsigned lentKeycode() const { return m_lent; }
    // Gives back the key code lent to V, if one is.
    void giveBackLoans() override;
    // How long a lent key is kept after the last paste that typed it.
    static constexpr std::chrono::milliseconds loanKept{3000};
    // The standard file of the loans: in $XDG_RUNTIME_DIR, which a crash leaves and a new login
    // starts empty, as it does the displays.
    static QString standardLoanRecord();

    // The X key code that types the paste key on the core keyboard map as it is now (read afresh:
    // the user may change layouts at any time): the key holding its symbol in the group in force,
    // else in the first group. 0 when neither has it.
    static unsigned layoutKeycode(_XDisplay* display, PasteKeys::Key key);
    // The same on the named display ($DISPLAY when empty); none when it cannot be opened.
    static std::optional<unsigned> layoutKeycode(const QByteArray& displayName, PasteKeys::Key key);
    // The layout in force (its group, counted from 0) of the keyboard the user types on: under
    // Xwayland, its keyboard's, as the compositor last told it while an X11 window had the
    // keyboard. None without a display.
    static std::optional<uint> keyboardLayoutInForce(const QByteArray& displayName);

private:
    // Gives the XTest keyboard the keyboard's map where they differ; false where it could not.
    bool alignXTestKeyboard();
    // Lends V to a key code without symbols; its code, 0 when none is free.
    unsigned lendKey(PasteKeys::Key key);
    // Gives back a key code lent to V, by this run or by an earlier one, where it still holds the loan.
    void giveBack(unsigned code, bool lentByAnEarlierRun);
    // Gives back the loans an earlier run on this display left written down.
    void giveBackRecordedLoans();
    // Writes down, or strikes out, a loan on this display.
    void recordLoan(unsigned keycode, bool lent);
    bool holdsLoan(int device, unsigned keycode) const;

    X11Display* m_x = nullptr;
    QString m_loanRecord;
    QByteArray m_displayId;
    bool m_hasXTest = false;
    // The XTest keyboard's device, and the keyboard the user types on where it is another device
    // than the core one (Xwayland's); the core keyboard where they cannot be told.
    int m_xtestDevice = 0;
    int m_keyboardDevice = 0;
    unsigned m_lent = 0;
    QTimer* m_giveBack = nullptr;
};
