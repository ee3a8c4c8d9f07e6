// webpane-view --parent XID [--size WxH]: one pane's web view. Plugs a WebKitGTK view into
// the X window XID (XEmbed) and takes its orders from the plug-in on descriptor 3 (see
// pane_protocol.hpp). Ends when the plug-in closes the socket or the window goes away.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dialog_rule.hpp"
#include "pane_protocol.hpp"

namespace {

constexpr int kSocket = 3;

struct View {
    GtkWidget* plug = nullptr;
    WebKitWebView* web = nullptr;
    webpane::DialogState dialogs;
    webpane::proto::Parser parser;
};

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* v = static_cast<View*>(data);
    webpane::EngineDialog kind = webpane::EngineDialog::Alert;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: kind = webpane::EngineDialog::Alert; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: kind = webpane::EngineDialog::Confirm; break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT: kind = webpane::EngineDialog::Prompt; break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: kind = webpane::EngineDialog::BeforeUnload; break;
    }
    // Closed unseen: alert returns, confirm answers no, prompt gives null.
    return webpane::DialogRule(kind, v->dialogs) == webpane::DialogAnswer::Suppress;
}

gboolean on_tls_error(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (webpane::DialogRule(webpane::EngineDialog::TlsError, v->dialogs) == webpane::DialogAnswer::FailLoad)
        std::fprintf(stderr, "webpane-view: the certificate of %s is not valid; not loaded\n", uri ? uri : "");
    return FALSE;  // the load fails
}

gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (webpane::DialogRule(webpane::EngineDialog::Permission, v->dialogs) != webpane::DialogAnswer::Deny)
        return FALSE;
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest*, gpointer data) {
    auto* v = static_cast<View*>(data);
    webpane::DialogRule(webpane::EngineDialog::Authentication, v->dialogs);
    return FALSE;  // the engine asks the person
}

void handle(View* v, uint8_t type, const std::string& text) {
    switch (type) {
    case webpane::proto::kNavigate: webkit_web_view_load_uri(v->web, text.c_str()); break;
    case webpane::proto::kResize: {
        int w = 0, h = 0;
        if (std::sscanf(text.c_str(), "%d %d", &w, &h) == 2 && w > 0 && h > 0)
            gtk_window_resize(GTK_WINDOW(v->plug), w, h);
        break;
    }
    case webpane::proto::kLocation: {
        const gchar* uri = webkit_web_view_get_uri(v->web);
        if (!webpane::proto::send(kSocket, webpane::proto::kLocationReply, uri ? uri : "")) gtk_main_quit();
        break;
    }
    default: break;
    }
}

gboolean on_socket(gint fd, GIOCondition cond, gpointer data) {
    auto* v = static_cast<View*>(data);
    if (cond & G_IO_IN) {
        char b[4096];
        ssize_t n = ::read(fd, b, sizeof b);
        if (n > 0) {
            v->parser.feed(b, static_cast<size_t>(n));
            uint8_t type;
            std::string text;
            while (v->parser.next(&type, &text)) handle(v, type, text);
            if (!v->parser.bad()) return G_SOURCE_CONTINUE;
        }
    }
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    gtk_init(&argc, &argv);
    unsigned long parent = 0;
    int width = 400, height = 300;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--parent" && i + 1 < argc)
            parent = std::strtoul(argv[++i], nullptr, 0);
        else if (a == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &width, &height) != 2)
            width = height = 0;
    }
    if (!parent || width <= 0 || height <= 0) {
        std::fprintf(stderr, "usage: webpane-view --parent XID [--size WxH] (orders on descriptor 3)\n");
        return 2;
    }
    View v;
    v.plug = gtk_plug_new(static_cast<Window>(parent));
    gtk_window_set_default_size(GTK_WINDOW(v.plug), width, height);
    v.web = WEBKIT_WEB_VIEW(webkit_web_view_new());
    WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_view_get_context(v.web));
    webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    g_signal_connect(v.web, "script-dialog", G_CALLBACK(on_script_dialog), &v);
    g_signal_connect(v.web, "load-failed-with-tls-errors", G_CALLBACK(on_tls_error), &v);
    g_signal_connect(v.web, "permission-request", G_CALLBACK(on_permission), &v);
    g_signal_connect(v.web, "authenticate", G_CALLBACK(on_authenticate), &v);
    gtk_container_add(GTK_CONTAINER(v.plug), GTK_WIDGET(v.web));
    g_signal_connect(v.plug, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(v.plug);
    g_unix_fd_add(kSocket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_socket, &v);
    gtk_main();
    return 0;
}
