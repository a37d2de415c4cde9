/*
 * Shows native file choosers and message boxes for the page and answers when the user closes them.
 * DialogPlugin::handle parses the arguments, answers at once if they are invalid, and otherwise
 * opens a dialog and returns without waiting. What the later answer needs is moved to the heap and
 * travels as the signal's user data. The response handler takes it back into a unique_ptr, so it
 * has to run once per dialog.
 */
#include "shell/plugins/dialog.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <variant>

#include "plugins/fs_dialog.hpp"
#include "shell/gtk_access.hpp"

namespace lumora::plugins {

namespace {

// The request is kept beside the responder because the form of the answer depends on it.
struct Pending {
  dialog::FileRequest request;
  Responder respond;
};

// Any response other than accept leaves paths empty, and dialog::answer turns that into the result
// for a cancelled dialog.
void on_file_response(GtkNativeDialog* native, gint response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
    for (GSList* f = files; f; f = f->next) {
      paths.emplace_back(static_cast<char*>(f->data));
      // The caller owns both the list and each name in it, so the names are freed one by one and
      // the list afterwards.
      g_free(f->data);
    }
    g_slist_free(files);
  }
  // A native chooser is not a widget owned by a parent; this drops the reference obtained when it
  // was created.
  g_object_unref(native);
  pending->respond(CommandResult::value(dialog::answer(pending->request, paths)));
}

void show_file_dialog(dialog::FileRequest request, Responder respond) {
  // save takes precedence over directory when a request sets both.
  GtkFileChooserAction action = request.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : request.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                    : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = !request.title.empty() ? request.title.c_str()
                      : request.save         ? "Save File"
                                             : "Open File";
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      title, gtkshell::main_gtk_window(), action, request.save ? "_Save" : "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  // GTK does not allow multiple selection in save mode, so the flag is applied only to the open
  // actions.
  if (!request.save) gtk_file_chooser_set_select_multiple(chooser, request.multiple);
  if (request.save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, dialog::extension_pattern(ext).c_str());
    // The chooser takes ownership of the new filter, so it is not released here.
    gtk_file_chooser_add_filter(chooser, filter);
  }
  if (!request.folder.empty()) gtk_file_chooser_set_current_folder(chooser, request.folder.c_str());
  if (request.save && !request.name.empty())
    gtk_file_chooser_set_current_name(chooser, request.name.c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  // request is moved away here, so title, filters, folder and name must all have been used before
  // this line.
  auto* pending = new Pending{std::move(request), std::move(respond)};
  g_signal_connect(native, "response", G_CALLBACK(on_file_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Every response, closing the box included, gives the same "null" answer, since the box only
// informs.
void on_message_response(GtkDialog* dlg, gint, gpointer data) {
  std::unique_ptr<Responder> respond(static_cast<Responder*>(data));
  gtk_widget_destroy(GTK_WIDGET(dlg));
  (*respond)(CommandResult::value("null"));
}

void show_message(const dialog::MessageRequest& req, Responder respond) {
  GtkMessageType type = req.kind == "error"     ? GTK_MESSAGE_ERROR
                        : req.kind == "warning" ? GTK_MESSAGE_WARNING
                                                : GTK_MESSAGE_INFO;
  // The text is passed as an argument to "%s", so a percent sign in it is shown as written.
  GtkWidget* dlg =
      gtk_message_dialog_new(gtkshell::main_gtk_window(),
                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type, GTK_BUTTONS_OK, "%s", req.text.c_str());
  if (!req.title.empty()) gtk_window_set_title(GTK_WINDOW(dlg), req.title.c_str());
  g_signal_connect(dlg, "response", G_CALLBACK(on_message_response),
                   new Responder(std::move(respond)));
  gtk_widget_show(dlg);
}

}  // namespace

// Returning true means the call has been or will be answered, which covers invalid arguments too.
// false leaves respond unused, so that the bridge can send its not-found error.
bool DialogPlugin::handle(PluginCall call) {
  if (call.command == "open" || call.command == "save") {
    auto parsed = dialog::parse_file_request(call.args_json, call.command == "save");
    if (auto* err = std::get_if<std::string>(&parsed)) {
      call.respond(CommandResult::error(*err));
      return true;
    }
    auto& request = std::get<dialog::FileRequest>(parsed);
#ifdef LUMORA_AUTOMATION
    // A queued answer takes the place of the user's choice but still passes through
    // dialog::answer, so the page gets the same form of result.
    if (auto queued = dialog::take_queued_answer()) {
      call.respond(CommandResult::value(dialog::answer(request, *queued)));
      return true;
    }
#endif
    show_file_dialog(std::move(request), std::move(call.respond));
    return true;
  }
  if (call.command == "message") {
    auto parsed = dialog::parse_message_request(call.args_json);
    if (auto* err = std::get_if<std::string>(&parsed)) {
      call.respond(CommandResult::error(*err));
      return true;
    }
#ifdef LUMORA_AUTOMATION
    if (dialog::queue_enabled()) {
      // Tests cannot press the button of a native dialog.
      std::fprintf(stderr, "[dialog] message not shown under test automation\n");
      call.respond(CommandResult::value("null"));
      return true;
    }
#endif
    show_message(std::get<dialog::MessageRequest>(parsed), std::move(call.respond));
    return true;
  }
  return false;
}

}  // namespace lumora::plugins
