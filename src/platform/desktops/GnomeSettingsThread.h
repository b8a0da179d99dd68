#pragma once

#include <chrono>
#include <functional>
#include <thread>

// GLib's types, without its headers here (they use the word "signals", which Qt defines).
struct _GMainContext;
struct _GMainLoop;

// A thread of its own for GNOME's settings (GSettings): a write that waits for the settings
// daemon (g_settings_sync) never holds the GUI thread, and a key's changes, which GLib tells
// through the main context of the thread that watches it, are told here whatever event loop the
// GUI thread runs. Jobs run one at a time, in the order posted, with the thread's own GLib main
// context as their thread-default one. Any thread may post.
class GnomeSettingsThread {
public:
    GnomeSettingsThread();
    // Runs the jobs posted so far, then ends the thread.
    ~GnomeSettingsThread();

    GnomeSettingsThread(const GnomeSettingsThread&) = delete;
    GnomeSettingsThread& operator=(const GnomeSettingsThread&) = delete;

    void post(std::function<void()> job);
    // Blocks until every job posted before the call has run; false when the time ran out first
    // (a settings daemon that does not answer). For the way out, after the event loop.
    bool waitForPosted(std::chrono::milliseconds timeout);

private:
    _GMainContext* m_context = nullptr;
    _GMainLoop* m_loop = nullptr;
    std::thread m_thread;
};
