#pragma once

#include <functional>
#include <thread>

struct _GMainContext;
struct _GMainLoop;

// Listens to the Secret Service of the session for what may have opened a keyring: a collection's
// `Locked` property changed (PropertiesChanged), a collection changed, was made or went
// (CollectionChanged, CollectionCreated, CollectionDeleted), or the service itself (re)started.
// Whoever unlocked it (a prompt of this process answered late, another program's prompt, the
// desktop at login) the Secret Service tells every listener, so the owner need not wait for its
// own next call to find out.
//
// It runs on a D-Bus connection and a thread of its own (GLib's main loop, as libsecret's calls
// do), made on construction from the session bus address of that moment. `onChange` runs on
// that thread, once per signal, and once as soon as the watch listens: what opened between the
// owner's last look and then is not missed. It only tells that something may have changed; the
// owner looks itself.
class KeyringLockWatch {
public:
    explicit KeyringLockWatch(std::function<void()> onChange);
    // Stops listening; `onChange` does not run once this returns.
    ~KeyringLockWatch();
    KeyringLockWatch(const KeyringLockWatch&) = delete;
    KeyringLockWatch& operator=(const KeyringLockWatch&) = delete;

private:
    _GMainContext* m_context = nullptr;
    _GMainLoop* m_loop = nullptr;
    std::thread m_thread;
};
