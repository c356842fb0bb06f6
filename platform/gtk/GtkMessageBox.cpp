#include "platform/gtk/GtkMessageBox.h"

#include <condition_variable>
#include <gtk/gtk.h>
#include <mutex>
#include <thread>

namespace pelmo {

namespace {

struct PendingMessage {
    GtkMessageBox* box;
    const std::string* text;
    const std::string* caption;
    std::mutex mutex;
    std::condition_variable answered;
    bool done = false;
};

} // namespace

void GtkMessageBox::ShowOnMainThread(const std::string& text, const std::string& caption) {
    GtkWindow* parent = m_parent ? m_parent() : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                               GTK_BUTTONS_OK, "%s", text.c_str());
    if (!caption.empty())
        gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

void GtkMessageBox::Show(const std::string& text, const std::string& caption) {
    if (std::this_thread::get_id() == m_mainThread) {
        ShowOnMainThread(text, caption);
        return;
    }
    GMainContext* mainContext = g_main_context_default();
    PendingMessage pending{this, &text, &caption, {}, {}, false};
    g_main_context_invoke(
        mainContext,
        [](gpointer data) -> gboolean {
            auto* message = static_cast<PendingMessage*>(data);
            message->box->ShowOnMainThread(*message->text, *message->caption);
            std::lock_guard lock(message->mutex);
            message->done = true;
            message->answered.notify_one();
            return G_SOURCE_REMOVE;
        },
        &pending);
    std::unique_lock lock(pending.mutex);
    pending.answered.wait(lock, [&] { return pending.done; });
}

} // namespace pelmo
