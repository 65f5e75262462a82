/*
 * Routes a call to the command it names and turns the outcome into an answer. app_invoke_handler
 * refuses calls from outside the app's origin, looks the name up in the entry table and spawns a
 * task in which the entry reads its arguments and calls the command body. Synchronous entries
 * return a Result that sync_entry passes to the reply; asynchronous ones move the reply into a
 * completion callback. Both answer through once(), so a second answer, such as one after an
 * exception, is dropped.
 */
#include "lib/dispatch/dispatcher.h"

#include <memory>
#include <mutex>

#include "lib/platform/scopes.h"

namespace mivo::dispatch {

using json = nlohmann::json;

namespace {

// For example "invalid args `path` for command `trim_video`: ..." with the detail at the end.
std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) + "`: " + std::string(detail);
}

// Names the value that was found, for the middle of a type error: the number 5 gives "integer
// `5`", while arrays and objects are named without their content.
std::string unexpected(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    default: return "unknown";
  }
}

// The member under `key`, or the argument error.
Result<const json*> member(std::string_view cmd, std::string_view key, const ipc::Invocation& call) {
  // Tested before the arguments, because a bytes call may carry headers in args, and those must
  // not pass for ordinary parameters.
  if (call.has_bytes_body) {
    return err(invalid_args(cmd, key, "command " + std::string(cmd) + " expected a value for key " +
                                          std::string(key) + " but the IPC call used a bytes payload"));
  }
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    // Points into call.args, so the pointer holds only while the call lives and its arguments stay
    // unchanged.
    if (it != call.args.end()) return &*it;
  }
  return err(invalid_args(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key)));
}

// Reads the parameters in order; the first failure ends the call.
#define MIVO_ARG(var, reader, key)                       \
  auto var##_r = reader(name, key, c.call);               \
  if (!var##_r) return Error{var##_r.error()};            \
  auto var = std::move(*var##_r)
// The same in an asynchronous entry, which answers through `reply`.
#define MIVO_ASYNC_ARG(var, reader, key)                 \
  auto var##_r = reader(name, key, c.call);               \
  if (!var##_r) return reply(Error{var##_r.error()});     \
  auto var = std::move(*var##_r)

ipc::Answer none() { return json(nullptr); }

// A command without a value answers JSON null.
Result<ipc::Answer> from(Result<void> r) {
  if (!r) return err(r.error());
  return none();
}
template <class T>
Result<ipc::Answer> from(Result<T> r) {
  if (!r) return err(r.error());
  // Bytes, text and secrets each get their own form of answer; any other type needs a
  // commands::to_json overload or this does not compile. The secret sits behind a shared pointer
  // because SecureString cannot be copied, so copying the answer copies just the pointer.
  if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    return ipc::Answer(ipc::Bytes{std::move(*r)});
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ipc::Answer(json(std::move(*r)));
  } else if constexpr (std::is_same_v<T, SecureString>) {
    return ipc::Answer(ipc::SecretText{std::make_shared<const SecureString>(std::move(*r))});
  } else {
    return ipc::Answer(ipc::Record{commands::to_json(*r)});
  }
}

// The Done of an asynchronous body that answers `reply` with its value.
template <class T>
commands::Done<T> answering(ipc::Reply reply) {
  // For void, overload resolution prefers the plain from() over the template, whose use of *r
  // would not compile.
  return [reply = std::move(reply)](Result<T> r) { reply(from(std::move(r))); };
}

// The Done of an asynchronous body whose value is already the JSON answer.
commands::Done<nlohmann::json> answering_json(ipc::Reply reply) {
  return [reply = std::move(reply)](Result<nlohmann::json> r) {
    if (!r) return reply(Error{r.error()});
    reply(ipc::Answer(std::move(*r)));
  };
}

// The file-system scope test of the fs commands, for a path argument of the
// portable and trim commands, before any file is touched.
Result<void> in_scope(const commands::AppHandle& app, const std::string& path) {
  // The app's own scope is the fs commands' one: their rules hold, deny list and data folder included.
  if (&app.fs_scope == &platform::runtime_fs_scope()) {
    if (auto checked = platform::fs_access().check(path); !checked) return err(checked.error());
    return {};
  }
  // A path that cannot be resolved and one outside the scope get the same error, so the answer
  // does not tell them apart.
  auto r = platform::resolve_checked(path);
  if (!r || !app.fs_scope.contains_resolved(*r)) return err(platform::forbidden_path(path));
  return {};
}

// Needs c and reply in the enclosing function. It must stand before reply is moved into a
// callback, since a refusal answers through it.
#define MIVO_IN_SCOPE(path)                                        \
  if (auto scoped = in_scope(c.app, path); !scoped) return reply(Error{scoped.error()})

// Runs the entry to its end and replies on the same thread. If the entry throws, reply has not
// been called yet, and app_invoke_handler answers instead.
AsyncEntry sync_entry(CommandEntry entry) {
  return [entry = std::move(entry)](CallContext& c, ipc::Reply reply) { reply(entry(c)); };
}

// Commands that return their result directly go into m, those that answer later into a. Each entry
// defines name because the argument macros use it in their error texts.
std::map<std::string, AsyncEntry, std::less<>> default_entries() {
  namespace c_ = commands;
  std::map<std::string, CommandEntry, std::less<>> m;
  std::map<std::string, AsyncEntry, std::less<>> a;
  m["authorize_path"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "authorize_path";
    MIVO_ARG(path, read_text, "path");
    return from(c_::authorize_path(c.app, path));
  };
  a["verify_writable_directory"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "verify_writable_directory";
    MIVO_ASYNC_ARG(path, read_text, "path");
    c_::verify_writable_directory(c.app, c.blocking, std::move(path), answering<void>(std::move(reply)));
  };
  a["write_project_file_atomic"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "write_project_file_atomic";
    // The text in parts: a bytes call whose headers say how the body and the last write's parts make it.
    if (c.call.has_bytes_body) {
      // The readers refuse bytes calls, so the path is taken from the headers by hand. On a const
      // object operator[] requires the key to exist, hence contains() before it.
      const json& headers = c.call.args;
      auto path = headers.is_object() && headers.contains("path") && headers["path"].is_string()
                      ? std::optional<std::string>(headers["path"].get<std::string>())
                      : std::nullopt;
      if (!path) return reply(Error{invalid_args(name, "path", "command write_project_file_atomic missing required key path")});
      // The body is moved, not copied; the headers stay in args and remain readable.
      auto parts = c_::parts_from_headers(headers, std::move(c.call.body));
      if (!parts) return reply(Error{parts.error()});
      return c_::write_project_file_parts(c.app, c.blocking, std::move(*path), std::move(*parts),
                                          answering_json(std::move(reply)));
    }
    MIVO_ASYNC_ARG(path, read_text, "path");
    MIVO_ASYNC_ARG(content, take_text, "content");
    c_::write_project_file_atomic(c.app, c.blocking, std::move(path), std::move(content), answering_json(std::move(reply)));
  };
  a["project_file_stamp"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "project_file_stamp";
    MIVO_ASYNC_ARG(path, read_text, "path");
    // Optional: the page has just loaded the file.
    bool loaded = false;
    if (c.call.args.is_object()) {
      // A missing key and an explicit null both leave loaded false, while a value of another type,
      // such as 1, is an error rather than being converted.
      if (auto it = c.call.args.find("loaded"); it != c.call.args.end() && !it->is_null()) {
        if (!it->is_boolean())
          return reply(Error{invalid_args(name, "loaded", "invalid type: " + unexpected(*it) + ", expected a boolean")});
        loaded = it->get<bool>();
      }
    }
    c_::project_file_stamp(c.app, c.blocking, std::move(path), loaded, answering_json(std::move(reply)));
  };
  a["read_project_file"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "read_project_file";
    MIVO_ASYNC_ARG(path, read_text, "path");
    c_::read_project_file(c.app, c.blocking, std::move(path),
                          [reply = std::move(reply)](Result<std::optional<std::vector<std::uint8_t>>> r) {
                            if (!r) return reply(Error{r.error()});
                            // An empty optional answers null, which the page can tell from a
                            // vector of length zero, answered as empty bytes.
                            if (!*r) return reply(none());
                            reply(ipc::Answer(ipc::Bytes{std::move(**r)}));
                          });
  };
  a["hold_project_file"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "hold_project_file";
    MIVO_ASYNC_ARG(path, read_text, "path");
    MIVO_ASYNC_ARG(size, read_number, "size");
    MIVO_ASYNC_ARG(sha256, read_text, "sha256");
    // JSON numbers arrive as double. A size of 1.5 becomes 1 in the cast, no longer equals itself
    // and is refused, while 4096 passes unchanged; the sign is tested first because a negative
    // value does not fit the unsigned type.
    if (size < 0 || size != static_cast<double>(static_cast<std::uint64_t>(size)))
      return reply(Error{invalid_args(name, "size", "invalid value: expected a whole number of bytes")});
    c_::hold_project_file(c.app, c.blocking, std::move(path), static_cast<std::uint64_t>(size), std::move(sha256),
                          answering<void>(std::move(reply)));
  };
  a["export_portable_project_folder"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "export_portable_project_folder";
    MIVO_ASYNC_ARG(source, read_text, "sourceProjectDir");
    MIVO_ASYNC_ARG(target, read_text, "targetPath");
    MIVO_ASYNC_ARG(project_name, read_text, "projectName");
    MIVO_ASYNC_ARG(created_at, read_text, "createdAt");
    MIVO_ASYNC_ARG(snapshot, take_text, "snapshotJson");
    // The scope tests follow the last argument, so a malformed call gets its argument error first,
    // and they come before the paths are moved into the command.
    MIVO_IN_SCOPE(source);
    MIVO_IN_SCOPE(target);
    c_::export_portable_project_folder(c.blocking, std::move(source), std::move(target), std::move(project_name),
                                       std::move(created_at), std::move(snapshot),
                                       answering<c_::PortableProjectSummary>(std::move(reply)));
  };
  a["inspect_portable_project_folder"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "inspect_portable_project_folder";
    MIVO_ASYNC_ARG(source, read_text, "sourcePath");
    MIVO_IN_SCOPE(source);
    c_::inspect_portable_project_folder(c.blocking, std::move(source),
                                        answering<c_::PortableProjectSummary>(std::move(reply)));
  };
  a["import_portable_project_folder"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "import_portable_project_folder";
    MIVO_ASYNC_ARG(source, read_text, "sourcePath");
    MIVO_ASYNC_ARG(target, read_text, "targetProjectDir");
    MIVO_IN_SCOPE(source);
    MIVO_IN_SCOPE(target);
    c_::import_portable_project_folder(c.blocking, std::move(source), std::move(target),
                                       answering<c_::PortableProjectSummary>(std::move(reply)));
  };
  m["open_save_folder"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "open_save_folder";
    MIVO_ARG(path, read_text, "path");
    return from(c_::open_save_folder(path));
  };
  m["reveal_file_in_folder"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "reveal_file_in_folder";
    MIVO_ARG(path, read_text, "path");
    return from(c_::reveal_file_in_folder(path));
  };
  m["read_external_file"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "read_external_file";
    MIVO_ARG(path, read_text, "path");
    return from(c_::read_external_file(c.app.choices, path));
  };
  m["get_api_key"] = [](CallContext&) -> Result<ipc::Answer> { return from(c_::get_api_key()); };
  m["set_api_key"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "set_api_key";
    // Taken out of the call's arguments instead of copied. The view passed on is valid for this
    // synchronous call, and value is wiped when the entry returns.
    MIVO_ARG(value, take_secret, "value");
    return from(c_::set_api_key(value.view()));
  };
  m["clear_api_key"] = [](CallContext&) -> Result<ipc::Answer> { return from(c_::clear_api_key()); };
  m["get_model_api_key"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "get_model_api_key";
    MIVO_ARG(model_id, read_text, "modelId");
    return from(c_::get_model_api_key(model_id));
  };
  m["set_model_api_key"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "set_model_api_key";
    MIVO_ARG(model_id, read_text, "modelId");
    MIVO_ARG(value, take_secret, "value");
    return from(c_::set_model_api_key(model_id, value.view()));
  };
  m["clear_model_api_key"] = [](CallContext& c) -> Result<ipc::Answer> {
    constexpr std::string_view name = "clear_model_api_key";
    MIVO_ARG(model_id, read_text, "modelId");
    return from(c_::clear_model_api_key(model_id));
  };
  a["trim_video"] = [](CallContext& c, ipc::Reply reply) {
    constexpr std::string_view name = "trim_video";
    MIVO_ASYNC_ARG(project_dir, read_text, "projectDir");
    MIVO_ASYNC_ARG(input, read_text, "inputPath");
    MIVO_ASYNC_ARG(output, read_text, "outputPath");
    MIVO_ASYNC_ARG(start, read_number, "startSeconds");
    MIVO_ASYNC_ARG(end, read_number, "endSeconds");
    // These test the paths against the file-system scope. That the source and the output lie
    // inside project_dir is checked separately by plan_trim, so both tests are needed.
    MIVO_IN_SCOPE(project_dir);
    MIVO_IN_SCOPE(input);
    MIVO_IN_SCOPE(output);
    c_::trim_video(c.app, c.blocking, std::move(project_dir), std::move(input), std::move(output), start, end,
                   answering<c_::TrimVideoResult>(std::move(reply)));
  };
  // Wraps the synchronous entries so that the table holds a single kind. A name present in both
  // maps would end up with the synchronous entry.
  for (auto& [name, entry] : m) a[name] = sync_entry(std::move(entry));
  return a;
}

}  // namespace

// Lists the same nineteen names as default_entries, kept in step by hand: a command added there
// has to be added here too. Entries put in through set_entry or set_async_entry do not show up.
const std::vector<std::string_view>& command_names() {
  static const std::vector<std::string_view> names = {
      "authorize_path", "verify_writable_directory", "write_project_file_atomic", "project_file_stamp",
      "read_project_file", "hold_project_file",
      "export_portable_project_folder", "inspect_portable_project_folder", "import_portable_project_folder",
      "open_save_folder", "reveal_file_in_folder", "read_external_file", "get_api_key", "set_api_key",
      "clear_api_key", "get_model_api_key", "set_model_api_key", "clear_model_api_key", "trim_video"};
  return names;
}

// Copies the text and leaves the call unchanged, so the same key can be read again.
Result<std::string> read_text(std::string_view cmd, std::string_view key, const ipc::Invocation& call) {
  auto m = member(cmd, key, call);
  if (!m) return err(m.error());
  if (!(*m)->is_string()) return err(invalid_args(cmd, key, "invalid type: " + unexpected(**m) + ", expected a string"));
  return (*m)->get<std::string>();
}

// Moves the text out, which spares a copy of long content. The member keeps an unspecified value
// afterwards, so each key should be taken once and not read later. The const_cast is sound because
// call itself is not const here.
Result<std::string> take_text(std::string_view cmd, std::string_view key, ipc::Invocation& call) {
  auto m = member(cmd, key, call);
  if (!m) return err(m.error());
  if (!(*m)->is_string()) return err(invalid_args(cmd, key, "invalid type: " + unexpected(**m) + ", expected a string"));
  return std::move(const_cast<json*>(*m)->get_ref<std::string&>());
}

Result<SecureString> take_secret(std::string_view cmd, std::string_view key, ipc::Invocation& call) {
  auto m = member(cmd, key, call);
  if (!m) return err(m.error());
  if (!(*m)->is_string()) return err(invalid_args(cmd, key, "invalid type: " + unexpected(**m) + ", expected a string"));
  // Wipes what the move leaves in the JSON value, so the arguments no longer hold the secret once
  // this returns.
  return SecureString::take(const_cast<json*>(*m)->get_ref<std::string&>());
}

// Accepts whole and fractional JSON numbers alike and gives a double, so integers beyond 2^53 may
// be rounded.
Result<double> read_number(std::string_view cmd, std::string_view key, const ipc::Invocation& call) {
  auto m = member(cmd, key, call);
  if (!m) return err(m.error());
  if (!(*m)->is_number()) return err(invalid_args(cmd, key, "invalid type: " + unexpected(**m) + ", expected f64"));
  return (*m)->get<double>();
}

// Wraps a reply so that the first answer goes through and later ones do nothing, even when they
// come from different threads. Copies of the returned function share one slot, so answering
// through one copy uses up the others.
ipc::Reply once(ipc::Reply reply) {
  struct Slot {
    std::mutex mu;
    ipc::Reply reply;
  };
  auto slot = std::make_shared<Slot>();
  slot->reply = std::move(reply);
  return [slot](Result<ipc::Answer> answer) {
    ipc::Reply r;
    {
      std::lock_guard lk(slot->mu);
      r = std::move(slot->reply);
      // A moved-from callable is not guaranteed to be empty, so it is cleared explicitly.
      slot->reply = nullptr;
    }
    // Called after the lock is released, so a reply that leads back into this function does not
    // deadlock.
    if (r) r(std::move(answer));
  };
}

Dispatcher::Dispatcher(platform::FsScope& scope, Runtime& runtime, platform::UserChoices& choices)
    : scope_(scope), runtime_(runtime), choices_(choices), blocking_(runtime), entries_(default_entries()) {}

// Adds the command or replaces an existing one. A call already spawned keeps its own copy of the
// old entry.
void Dispatcher::set_entry(std::string_view name, CommandEntry entry) {
  entries_[std::string(name)] = sync_entry(std::move(entry));
}

void Dispatcher::set_async_entry(std::string_view name, AsyncEntry entry) {
  entries_[std::string(name)] = std::move(entry);
}

// Returns whether the call was taken on. True means the reply has been or will be handled here,
// including a refusal by origin; false means the command is unknown and reply was not called.
bool Dispatcher::app_invoke_handler(ipc::Invocation call, ipc::Reply reply) {
  if (!call.from_app_origin) {
    reply(err("Command " + call.command + " not allowed by ACL"));
    return true;
  }
  auto it = entries_.find(call.command);
  if (it == entries_.end()) return false;
  // Other kinds of arguments, such as null, become an empty object, so a required parameter is
  // then reported as missing.
  if (!call.args.is_object()) call.args = json::object();
  auto answer = once(std::move(reply));
  // The task owns copies of the entry and the call, but it captures this, so the dispatcher must
  // outlive the tasks it spawns.
  runtime_.spawn([entry = it->second, call = std::move(call), answer, this]() mutable {
    commands::AppHandle app{scope_, {}, choices_};
    // References call and app, which belong to this task. An asynchronous entry must copy or move
    // out what its callback needs later.
    CallContext ctx{call, app, blocking_};
    // Catches what the entry throws before it returns; work it has handed on elsewhere is outside
    // this block. If the entry had already answered, once() discards the error sent here.
    try {
      entry(ctx, answer);
    } catch (const std::exception& e) {
      std::string msg = e.what();
      answer(err(task_failure_text(runtime_.next_task_id(), &msg)));
    } catch (...) {
      answer(err(task_failure_text(runtime_.next_task_id(), nullptr)));
    }
  });
  return true;
}

}  // namespace mivo::dispatch
