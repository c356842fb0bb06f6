/*
 * Checks that a message box shows its text and title in a modal GTK dialog, and that Show works
 * from the main thread and from a worker. Show returns only after the dialog is answered, so each
 * test first starts a 20 ms timeout that looks for a visible dialog, records what it shows and
 * answers OK.
 */
#include "platform/gtk/GtkMessageBox.h"

#include "platform/glib/GLibMainLoop.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <thread>

using namespace pelmo;

namespace {

struct ShownDialog {
    std::string title;
    std::string text;
    bool modal = false;
};

// Answers the first message dialog on screen with OK, remembering what it showed.
bool AnswerDialog(ShownDialog& shown) {
    GList* windows = gtk_window_list_toplevels();
    bool answered = false;
    for (GList* item = windows; item && !answered; item = item->next) {
        if (!GTK_IS_MESSAGE_DIALOG(item->data) || !gtk_widget_get_visible(GTK_WIDGET(item->data)))
            continue;
        auto* dialog = GTK_MESSAGE_DIALOG(item->data);
        const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
        shown.title = title ? title : "";
        gchar* text = nullptr;
        // g_object_get hands out a copy of the text, which the g_free below releases.
        g_object_get(dialog, "text", &text, nullptr);
        shown.text = text ? text : "";
        g_free(text);
        shown.modal = gtk_window_get_modal(GTK_WINDOW(dialog));
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        answered = true;
    }
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return answered;
}

} // namespace

TEST(GtkMessageBox, ShowsAModalDialogAndReturnsOnOk) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GLibMainLoop loop;
    GtkMessageBox box;
    ShownDialog shown;
    loop.AddTimeout(20, [&] { return !AnswerDialog(shown); });
    box.Show("录音设备初始化失败,部分功能无法使用!", "pelmo");
    EXPECT_EQ(shown.text, "录音设备初始化失败,部分功能无法使用!");
    EXPECT_EQ(shown.title, "pelmo");
    EXPECT_TRUE(shown.modal);
}

TEST(GtkMessageBox, ShowFromAWorkerThreadRunsOnTheMainThread) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GLibMainLoop loop;
    GtkMessageBox box;
    ShownDialog shown;
    loop.AddTimeout(20, [&] { return !AnswerDialog(shown); });
    std::thread worker([&] {
        box.Show("socket()函数执行失败!", "错误");
        // Quits only after Show has returned, so Run keeps serving the dialog until it is closed.
        loop.Quit();
    });
    loop.Run();
    worker.join();
    EXPECT_EQ(shown.text, "socket()函数执行失败!");
    EXPECT_EQ(shown.title, "错误");
}
