// Open and save dialogs as GTK file choosers. The chooser runs on the main loop
// without blocking it; the answer comes from its response signal.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/platform/args.h"
#include "lib/platform/dialog_script.h"
#include "lib/platform/gtk/gtk_services.h"
#include "lib/platform/scopes.h"

namespace fs = std::filesystem;

namespace mivo::platform::gtk {

namespace {

struct FileFilter {
  std::string name;
  std::vector<std::string> patterns;
  std::vector<std::string> extensions;  // as the page wrote them
};

// The one extension a save dialog asks for ("" when it offers several or any).
std::string sole_extension(const std::vector<FileFilter>& filters) {
  if (filters.size() != 1 || filters[0].extensions.size() != 1 || filters[0].extensions[0] == "*") return {};
  return filters[0].extensions[0];
}

bool has_extension(const fs::path& p, const std::string& ext) {
  std::string have = p.extension().string();
  if (have.size() != ext.size() + 1) return false;
  for (size_t i = 0; i < ext.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(have[i + 1])) != std::tolower(static_cast<unsigned char>(ext[i]))) return false;
  return true;
}

struct DialogCall {
  std::vector<FileFilter> filters;
  bool save = false;
  bool directory = false;
  bool multiple = false;
  bool recursive = false;
  json options = json::object();
  ipc::Reply reply;
};

// The folder that held what the last dialog chose: the next one opens there.
std::mutex last_folder_mu;
fs::path last_folder;

// Where a dialog opens when the page's default path names no folder: the folder used
// last while it exists, else home (never the program's working directory).
fs::path start_folder() {
  std::error_code ec;
  {
    std::lock_guard lock(last_folder_mu);
    if (!last_folder.empty() && fs::is_directory(last_folder, ec)) return last_folder;
  }
  return fs::path(g_get_home_dir());
}

// Whether the page's default path names the folder the dialog opens in.
bool names_folder(const DialogCall& call) {
  auto def = opt_string(call.options, "defaultPath");
  if (!def || def->empty()) return false;
  fs::path p(*def);
  std::error_code ec;
  if (call.save && p.has_filename()) return p.has_parent_path() && fs::is_directory(p.parent_path(), ec);
  return fs::is_directory(p, ec) || fs::exists(p, ec) || (p.has_parent_path() && fs::is_directory(p.parent_path(), ec));
}

// A save's name typed without the one extension the dialog asks for, with it: a name typed
// over the whole field still ends in ".mivo", and the open dialog's filter then lists it.
json with_asked_extension(const DialogCall& call, const json& chosen) {
  const std::string ext = sole_extension(call.filters);
  if (!call.save || ext.empty() || !chosen.is_string()) return chosen;
  fs::path p(chosen.get<std::string>());
  return has_extension(p, ext) ? chosen : json(p.string() + "." + ext);
}

// Widens the scopes by what the user chose, then answers.
void answer(DialogCall& call, const json& typed) {
  const json chosen = with_asked_extension(call, typed);
  std::vector<fs::path> paths;
  if (chosen.is_string()) paths.emplace_back(chosen.get<std::string>());
  if (chosen.is_array())
    for (const auto& p : chosen)
      if (p.is_string()) paths.emplace_back(p.get<std::string>());
  if (!paths.empty() && paths.front().has_parent_path()) {
    std::lock_guard lock(last_folder_mu);
    last_folder = paths.front().parent_path();
  }
  if (call.save) {
    for (const auto& p : paths) widen_for_save_pick(runtime_fs_scope(), p, &user_choices());
  } else {
    widen_for_open_pick(runtime_fs_scope(), asset_scope(), paths, call.recursive, &user_choices());
  }
  call.reply(ipc::Answer{chosen});
}

// The page's filters, read before anything else is done with the call.
std::vector<FileFilter> read_filters(const json* filters) {
  std::vector<FileFilter> out;
  if (!filters || !filters->is_array()) return out;
  for (const auto& f : *filters) {
    const json* extensions = member(f, "extensions");
    if (!extensions || !extensions->is_array()) continue;
    FileFilter filter{opt_string(f, "name").value_or(""), {}, {}};
    for (const auto& e : *extensions) {
      if (!e.is_string()) continue;
      std::string ext = e.get<std::string>();
      filter.extensions.push_back(ext);
      if (ext == "*") {
        filter.patterns.push_back("*");
        continue;
      }
      // Extensions match in any letter case.
      std::string pattern = "*.";
      for (unsigned char c : ext)
        pattern += std::isalpha(c) ? std::string("[") + char(std::tolower(c)) + char(std::toupper(c)) + "]"
                                   : std::string(1, char(c));
      filter.patterns.push_back(std::move(pattern));
    }
    out.push_back(std::move(filter));
  }
  return out;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& p : f.patterns) gtk_file_filter_add_pattern(filter, p.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

void set_default_path(GtkFileChooser* chooser, const DialogCall& call) {
  auto def = opt_string(call.options, "defaultPath");
  if (!def || def->empty()) return;
  fs::path p(*def);
  std::error_code ec;
  if (call.save && p.has_filename()) {
    // A save names what it writes, also when that exists as a folder (a portable export
    // saved there before): the dialog opens beside it, not inside it.
    if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec))
      gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (fs::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
  } else if (fs::exists(p, ec)) {
    gtk_file_chooser_select_filename(chooser, p.c_str());
  } else if (p.has_parent_path() && fs::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
}

void run_chooser(WindowHost& host, std::shared_ptr<DialogCall> call);

// A typed name that gains the extension may name a file the chooser did not ask about
// replacing: the chooser opens again on the full name, and its own confirmation asks.
bool ask_again_for(WindowHost& host, DialogCall& call, const json& typed) {
  const json full = with_asked_extension(call, typed);
  std::error_code ec;
  if (full == typed || !fs::exists(full.get<std::string>(), ec)) return false;
  auto again = std::make_shared<DialogCall>(call);
  again->reply = std::move(call.reply);
  again->options["defaultPath"] = full;
  run_chooser(host, std::move(again));
  return true;
}

struct HeldCall {
  std::shared_ptr<DialogCall> call;
  WindowHost* host;
};

void run_chooser(WindowHost& host, std::shared_ptr<DialogCall> call) {
  GtkFileChooserAction action = call->save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : call->directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                  : GTK_FILE_CHOOSER_ACTION_OPEN;
  const std::string title = opt_string(call->options, "title").value_or(call->save ? "保存" : "打开");
  GtkFileChooserNative* native =
      gtk_file_chooser_native_new(title.c_str(), GTK_WINDOW(host.native_window()), action,
                                  call->save ? "保存(_S)" : "打开(_O)", "取消(_C)");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
  gtk_file_chooser_set_select_multiple(chooser, !call->save && call->multiple);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, call->save);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  add_filters(chooser, call->filters);
  if (!names_folder(*call)) gtk_file_chooser_set_current_folder(chooser, start_folder().c_str());
  set_default_path(chooser, *call);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);

  auto* held = new HeldCall{std::move(call), &host};  // owned by the signal handler below
  g_signal_connect_data(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* h = static_cast<HeldCall*>(data);
        auto& c = *h->call;
        json chosen = nullptr;
        if (response == GTK_RESPONSE_ACCEPT) {
          GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
          json list = json::array();
          for (GSList* l = files; l; l = l->next) {
            list.push_back(static_cast<char*>(l->data));
            g_free(l->data);
          }
          g_slist_free(files);
          if (!list.empty()) chosen = (!c.save && c.multiple) ? list : list[0];
        }
        if (!ask_again_for(*h->host, c, chosen)) answer(c, chosen);
        g_object_unref(dialog);
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<HeldCall*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void open_dialog(WindowHost& host, bool save, const ipc::Invocation& inv, ipc::Reply reply) {
  auto call = std::make_shared<DialogCall>();
  call->save = save;
  if (const json* o = member(inv.args, "options"); o && o->is_object()) call->options = *o;
  call->directory = opt_bool(call->options, "directory", false);
  call->multiple = opt_bool(call->options, "multiple", false);
  call->recursive = opt_bool(call->options, "recursive", false);
  call->filters = read_filters(member(call->options, "filters"));
  call->reply = std::move(reply);
  const std::string folder = names_folder(*call) ? std::string() : start_folder().string();
  if (auto scripted = scripted_dialog_answer(save ? "save" : "open", call->options, folder)) {
    json chosen = *scripted;
    if (chosen.is_array() && !(!save && call->multiple)) chosen = chosen.empty() ? json(nullptr) : chosen[0];
    if (chosen.is_string() && !save && call->multiple) chosen = json::array({chosen});
    return answer(*call, chosen);
  }
  host.run_on_main([&host, call] { run_chooser(host, call); });
}

}  // namespace

void register_dialog_commands(PluginRegistry& registry, WindowHost& host) {
  registry.add("dialog|open", [&host](const ipc::Invocation& inv, ipc::Reply reply) {
    open_dialog(host, false, inv, std::move(reply));
  });
  registry.add("dialog|save", [&host](const ipc::Invocation& inv, ipc::Reply reply) {
    open_dialog(host, true, inv, std::move(reply));
  });
}

}  // namespace mivo::platform::gtk
