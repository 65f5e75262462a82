/*
 * Turns a path command and its JSON arguments into one string or boolean answer, or an error.
 * Registration binds each command name to a handler that runs the shared dispatcher and replies
 * before it returns. Apart from the known-folder lookup and the working directory behind resolve,
 * the work is on path text alone, so the paths need not exist.
 */
#include "lib/platform/path_commands.h"

#include <filesystem>

#include "lib/platform/args.h"
#include "lib/platform/paths.h"

namespace fs = std::filesystem;

namespace mivo::platform {

namespace {

// Stops at one character, so "/" stays "/" while "a//" becomes "a".
std::string strip_trailing(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

Result<std::vector<std::string>> string_list(const json& args, const std::string& command, const std::string& key) {
  const json* v = member(args, key);
  if (!v || !v->is_array()) return invalid_args(command, key, "expected an array of strings");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // One element of another type refuses the whole list; an empty list passes.
    if (!e.is_string()) return invalid_args(command, key, "expected an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

Result<ipc::Answer> run_path_command(std::string_view name, const ipc::Invocation& call) {
  const std::string cmd(name);
  const json& a = call.args;
  auto text = [](const std::string& s) -> Result<ipc::Answer> { return ipc::Answer{json(s)}; };

  if (name == "resolve_directory") {
    auto dir = need_string(a, cmd, "directory");
    if (!dir) return Error{dir.error()};
    auto base = resolve_directory(*dir);
    if (!base) return Error{base.error()};
    auto sub = opt_string(a, "path");
    return text((sub && !sub->empty() ? (*base / *sub).lexically_normal() : *base).string());
  }
  if (name == "join" || name == "resolve") {
    auto parts = string_list(a, cmd, "paths");
    if (!parts) return Error{parts.error()};
    fs::path p = name == "resolve" ? fs::current_path() : fs::path();
    // An absolute part replaces what was gathered before it: "a" then "/b" gives "/b".
    for (const auto& s : *parts) p /= s;
    // Normalizing "a/b/.." leaves "a/", so the slash is cut afterwards.
    return text(strip_trailing(p.lexically_normal().string()));
  }
  auto path = need_string(a, cmd, "path");
  if (!path) return Error{path.error()};
  fs::path p(*path);
  if (name == "normalize") return text(path->empty() ? "." : strip_trailing(p.lexically_normal().string()));
  if (name == "is_absolute") return ipc::Answer{json(p.is_absolute())};
  if (name == "dirname") {
    // Unstripped, "/a/b/" would give "/a/b" instead of "/a". A bare "file" has no parent and ends
    // in the error.
    fs::path d = fs::path(strip_trailing(*path)).parent_path();
    if (d.empty()) return err("no parent directory of " + *path);
    return text(d.string());
  }
  if (name == "basename") {
    std::string b = fs::path(strip_trailing(*path)).filename().string();
    if (b.empty()) return err("no file name in " + *path);
    // A name equal to ext stays whole, so the answer is never cut down to nothing.
    if (auto ext = opt_string(a, "ext"); ext && b.size() > ext->size() && b.ends_with(*ext))
      b.resize(b.size() - ext->size());
    return text(b);
  }
  if (name == "extname") {
    // A leading dot starts no extension: ".bashrc" is an error, while "a.tar.gz" gives "gz".
    std::string e = fs::path(*path).extension().string();
    if (e.empty()) return err("no extension in " + *path);
    return text(e.substr(1));
  }
  return err("Command " + cmd + " not found");
}

void register_path_commands(PluginRegistry& registry) {
  for (const char* n : {"resolve_directory", "join", "resolve", "normalize", "is_absolute", "dirname", "basename",
                        "extname"}) {
    std::string name = n;
    registry.add("path|" + name,
                 [name](const ipc::Invocation& call, ipc::Reply reply) { reply(run_path_command(name, call)); });
  }
}

}  // namespace mivo::platform
