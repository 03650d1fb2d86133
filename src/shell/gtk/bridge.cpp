// The command bridge: the page's calls arrive as script messages with a reply. The program's
// own commands go to the dispatcher (never run here); "plugin:" calls are the shell's own
// operations (events, dialogs, paths, windows), granted to windows by label.
#include <fmt/format.h>

#include "core/logging.hpp"
#include "shell/logic/main_queue.hpp"
#include "shell/gtk/shell_impl.hpp"
#include "shell/logic/labels.hpp"
#include "shell/logic/url.hpp"

namespace pvq::shell {

namespace fs = std::filesystem;

namespace {

constexpr const char* kShellTarget = "shell";
// Below the arguments object: a payload may hold 128 levels.
constexpr int kMaxArgsDepth = 128;

std::string property_text(JSCValue* obj, const char* name) {
  JSCValue* v = jsc_value_object_get_property(obj, name);
  std::string out;
  if (v && jsc_value_is_string(v)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(v);
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    out.assign(data ? data : "", n);
    g_bytes_unref(bytes);
  }
  if (v) g_object_unref(v);
  return out;
}

// Case-insensitive glob for an extension ("png" -> "*.[pP][nN][gG]"): GTK's patterns are not.
std::string extension_pattern(const std::string& ext) {
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

struct DialogCall {
  Shell::Impl* impl;
  WebKitScriptMessageReply* reply;
  std::uint64_t window_id = 0;
  bool save = false;
  bool multiple = false;
  bool directory = false;
};

}  // namespace

// Replies travel as one string, "1" + JSON text or "0" + error text: the shim parses the JSON
// itself, so no value is converted twice. The text is handed over, not copied, on the window thread.
void Shell::Impl::reply_tagged(WebKitScriptMessageReply* reply, std::string&& tagged) {
  auto* heap = new std::string(std::move(tagged));
  GBytes* bytes = g_bytes_new_with_free_func(
      heap->data(), heap->size(), +[](gpointer p) { delete static_cast<std::string*>(p); }, heap);
  JSCValue* v = jsc_value_new_string_from_bytes(jsc, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
}

std::string tagged_answer(Answer&& a) {
  if (!a) return '0' + std::move(a.error());
  auto dumped = std::move(*a).dump();
  std::string text = dumped ? std::move(*dumped) : std::move(dumped.error());
  text.insert(text.begin(), dumped ? '1' : '0');
  return text;
}

void Shell::Impl::reply_ok(WebKitScriptMessageReply* reply, const std::string& json_text) {
  reply_tagged(reply, '1' + json_text);
}

void Shell::Impl::reply_err(WebKitScriptMessageReply* reply, const std::string& text) {
  reply_tagged(reply, '0' + text);
}

gboolean Shell::Impl::on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                        gpointer data) {
  auto* target = static_cast<WindowRef*>(data);
  Shell& shell = *target->shell;
  Impl& impl = *shell.impl_;
  ShellWindow* w = shell.find_id(target->window_id);
  if (!w) return FALSE;
  if (JSCContext* ctx = jsc_value_get_context(value); ctx && ctx != impl.jsc) {
    g_object_ref(ctx);
    // Released from the main loop, as WebKit releases its own: not inside WebKit's message call.
    if (impl.jsc)
      g_idle_add_full(
          G_PRIORITY_LOW,
          +[](gpointer old) {
            g_object_unref(old);
            return G_SOURCE_REMOVE;
          },
          impl.jsc, nullptr);
    impl.jsc = ctx;
  }
  // Only the shim of our own page, in the top frame, knows the window's token; the view must
  // still show our origin (a page of another origin never gets to call in).
  const char* uri = webkit_web_view_get_uri(w->view);
  if (!uri || !is_page_url(uri) || !jsc_value_is_object(value) || property_text(value, "t") != w->token) {
    log::warn(fmt::format("bridge call refused in window `{}` ({})", w->label, uri ? uri : ""), kShellTarget);
    impl.reply_err(reply, "bridge call refused: not from the program's page");
    return TRUE;
  }
  std::string cmd = property_text(value, "c");
  std::string args = property_text(value, "a");
  if (args.empty()) args = "{}";

  if (cmd.starts_with("plugin:")) {
    impl.handle_plugin(*w, cmd, args, reply);
    return TRUE;
  }
  if (!shell.dispatcher_) {
    impl.reply_err(reply, command_not_found(cmd));
    return TRUE;
  }
  webkit_script_message_reply_ref(reply);
  std::uint64_t id = w->id;
  shell.dispatcher_->dispatch_or_reject(std::move(cmd), InvokeArgs(std::move(args)), w->label,
                                        [shell_ptr = &shell, id, reply](Answer a) {
                                          // Worker thread: the tagged reply text is made here, so the
                                          // window thread only hands it over.
                                          std::string text = tagged_answer(std::move(a));
                                          MainQueue::post([shell_ptr, id, reply, text = std::move(text)]() mutable {
                                            Shell& shell = *shell_ptr;
                                            // A window that closed meanwhile gets nothing; the reply object is still
                                            // released.
                                            if (shell.find_id(id)) shell.impl_->reply_tagged(reply, std::move(text));
                                            webkit_script_message_reply_unref(reply);
                                          });
                                        });
  return TRUE;
}

void Shell::Impl::handle_plugin(ShellWindow& w, const std::string& cmd, const std::string& args_text,
                                WebKitScriptMessageReply* reply) {
  if (!w.granted) return reply_err(reply, not_granted_text(cmd, w.label));
  Json args;
  try {
    // Event payloads travel on to the pages as one literal: nesting no page could take in is
    // refused here, before any tree is built.
    args = Json::parse(args_text, [](int depth, Json::parse_event_t event, Json&) {
      bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
      if (opens && depth > kMaxArgsDepth)
        throw std::length_error(fmt::format("nested deeper than {} levels", kMaxArgsDepth));
      return true;
    });
  } catch (const std::exception& e) {
    reply_err(reply, fmt::format("invalid args for {}: {}", cmd, e.what()));
    return;
  }
  if (!args.is_object()) args = Json::object();
  auto text = [&](const char* key) -> std::optional<std::string> {
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto flag = [&](const char* key) {
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() && it->get<bool>();
  };
  auto missing = [&](const char* key) { reply_err(reply, fmt::format("{} missing required key {}", cmd, key)); };

  if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    auto event = text("event");
    if (!event) return missing("event");
    int& n = w.listening[*event];
    n = cmd.ends_with("|listen") ? n + 1 : std::max(0, n - 1);
    return reply_ok(reply, "null");
  }
  if (cmd == "plugin:event|emit" || cmd == "plugin:event|emit_to") {
    auto event = text("event");
    if (!event) return missing("event");
    OJson payload = args.contains("payload") ? to_ordered(args["payload"]) : OJson(nullptr);
    if (cmd.ends_with("emit_to")) {
      auto target = text("target");
      if (!target) return missing("target");
      shell.deliver_event(&*target, *event, payload, &w.label);
    } else {
      shell.deliver_event(nullptr, *event, payload, &w.label);
    }
    return reply_ok(reply, "null");
  }
  if (cmd == "plugin:path|app_data_dir") {
    auto d = shell.services().paths.data();
    if (!d) return reply_err(reply, d.error());
    return reply_ok(reply, dump_lenient(Json(d->string())));
  }
  if (cmd == "plugin:window|get_by_label") {
    auto label = text("label");
    if (!label) return missing("label");
    return reply_ok(reply, shell.find(*label) ? "true" : "false");
  }
  if (cmd == "plugin:window|show" || cmd == "plugin:window|set_focus") {
    auto label = text("label");
    if (!label) return missing("label");
    ShellWindow* target = shell.find(*label);
    if (!target) return reply_err(reply, fmt::format("window not found: {}", *label));
    gtk_widget_show_all(GTK_WIDGET(target->window));
    gtk_window_present(target->window);
    return reply_ok(reply, "null");
  }
  if (cmd == "plugin:window|create") {
    auto label = text("label");
    if (!label) return missing("label");
    std::string options = args.contains("options") ? args["options"].dump() : "{}";
    auto cfg = parse_window_options(*label, options);
    if (!cfg) return reply_err(reply, cfg.error());
    auto r = shell.create_window(*cfg, true);
    if (!r) return reply_err(reply, r.error());
    return reply_ok(reply, "null");
  }
  if (cmd == "plugin:dialog|open" || cmd == "plugin:dialog|save") {
    bool save = cmd.ends_with("|save");
    bool directory = !save && flag("directory");
    auto action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                       : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN);
    auto title = text("title").value_or(save ? "保存" : "打开");
    GtkFileChooserNative* dlg = gtk_file_chooser_native_new(title.c_str(), w.window, action, nullptr, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dlg);
    bool multiple = !save && flag("multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto it = args.find("filters"); it != args.end() && it->is_array()) {
      for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.value("name", std::string()).c_str());
        for (const auto& ext : f.value("extensions", Json::array()))
          if (ext.is_string()) {
            auto e = ext.get<std::string>();
            gtk_file_filter_add_pattern(filter, e == "*" ? "*" : extension_pattern(e).c_str());
          }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    bool folder_set = false;
    if (auto def = text("defaultPath"); def && !def->empty()) {
      fs::path p(*def);
      std::error_code ec;
      if (fs::is_directory(p, ec)) {
        folder_set = gtk_file_chooser_set_current_folder(chooser, p.c_str());
      } else if (save) {
        if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
          folder_set = gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
      } else if (fs::exists(p, ec)) {
        folder_set = gtk_file_chooser_set_filename(chooser, p.c_str());
      }
    }
    // Without a folder GTK saves into the process's working folder, which means nothing to the user.
    if (save && !folder_set) gtk_file_chooser_set_current_folder(chooser, g_get_home_dir());
    webkit_script_message_reply_ref(reply);
    auto* call = new DialogCall{this, reply, w.id, save, multiple, directory};
    g_signal_connect(dlg, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<DialogCall> call(static_cast<DialogCall*>(data));
                       Shell& shell = call->impl->shell;
                       Json result = nullptr;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         Json picked = Json::array();
                         GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* l = names; l; l = l->next) {
                           fs::path p(static_cast<char*>(l->data));
                           // What the user picks stays readable (and writable) for the rest of the run.
                           std::error_code ec;
                           if (fs::is_directory(p, ec)) {
                             shell.assets().allow_dir(p);
                             shell.files().allow_dir(p);
                           } else {
                             shell.assets().allow_file(p);
                             shell.files().allow_file(p);
                           }
                           picked.push_back(p.string());
                         }
                         g_slist_free_full(names, g_free);
                         if (call->multiple)
                           result = picked;
                         else if (!picked.empty())
                           result = picked[0];
                       }
                       // A window closed while its dialog was open gets no answer; the reply is still released.
                       if (shell.find_id(call->window_id)) call->impl->reply_ok(call->reply, dump_lenient(result));
                       webkit_script_message_reply_unref(call->reply);
                       g_object_unref(d);
                     }),
                     call);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dlg), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dlg));
    return;
  }
  reply_err(reply, fmt::format("unknown shell operation {}", cmd));
}

}  // namespace pvq::shell
