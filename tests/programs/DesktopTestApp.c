/* A small GTK program for the desktop layer's tests: two text entries and a password entry.
   It reports on standard output its window ("window=ID"), which entry gains the focus
   ("focus=NAME") and every change of an entry's text ("NAME=TEXT"). */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>

static void desktop_test_app_report_text(GtkEditable *editable, gpointer name) {
    printf("%s=%s\n", (const char *)name, gtk_entry_get_text(GTK_ENTRY(editable)));
    fflush(stdout);
}

static gboolean desktop_test_app_report_focus(GtkWidget *widget, GdkEvent *event, gpointer name) {
    (void)widget;
    (void)event;
    printf("focus=%s\n", (const char *)name);
    fflush(stdout);
    return FALSE;
}

/* Without a window manager nobody gives the window the keyboard focus: take it once mapped. */
static gboolean desktop_test_app_mapped(GtkWidget *window, GdkEvent *event, gpointer first) {
    (void)event;
    GdkWindow *gdk = gtk_widget_get_window(window);
    printf("window=%lu\n", (unsigned long)gdk_x11_window_get_xid(gdk));
    fflush(stdout);
    gdk_window_focus(gdk, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(first));
    return FALSE;
}

static GtkWidget *desktop_test_app_entry(GtkWidget *box, const char *name) {
    GtkWidget *entry = gtk_entry_new();
    gtk_widget_set_name(entry, name);
    g_signal_connect(entry, "changed", G_CALLBACK(desktop_test_app_report_text), (gpointer)name);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(desktop_test_app_report_focus), (gpointer)name);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    return entry;
}

int main(int argc, char **argv) {
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    gdk_set_program_class("HarkenerTestApp"); /* after gtk_init, which sets its own */
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Harkener test app");
    GtkWidget *box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(window), box);
    GtkWidget *first = desktop_test_app_entry(box, "first");
    desktop_test_app_entry(box, "second");
    GtkWidget *password = desktop_test_app_entry(box, "password");
    gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(window, "map-event", G_CALLBACK(desktop_test_app_mapped), first);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
