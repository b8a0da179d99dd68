#include "platform/desktops/GnomeSettingsThread.h"

#include <future>
#include <memory>

#undef signals  // GLib's headers use the word
#include <glib.h>

namespace {

gboolean runJob(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

void deleteJob(gpointer data) {
    delete static_cast<std::function<void()>*>(data);
}

}  // namespace

GnomeSettingsThread::GnomeSettingsThread()
    : m_context(g_main_context_new()), m_loop(g_main_loop_new(m_context, FALSE)) {
    m_thread = std::thread([context = m_context, loop = m_loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        // What the last jobs left to tell (a watch being dropped) is told before the end.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    });
}

GnomeSettingsThread::~GnomeSettingsThread() {
    // Queued behind every job posted so far.
    post([loop = m_loop] { g_main_loop_quit(loop); });
    m_thread.join();
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
}

void GnomeSettingsThread::post(std::function<void()> job) {
    // Sources of one priority are dispatched in the order they were attached.
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runJob, new std::function<void()>(std::move(job)), deleteJob);
    g_source_attach(source, m_context);
    g_source_unref(source);
}

bool GnomeSettingsThread::waitForPosted(std::chrono::milliseconds timeout) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    post([done] { done->set_value(); });
    return ran.wait_for(timeout) == std::future_status::ready;
}
