#include "lib/commands/json_strict.h"

#include <vector>

namespace mivo::commands {

using json = nlohmann::json;

namespace {

bool has_bom(std::string_view t) { return t.size() >= 3 && t.substr(0, 3) == "\xEF\xBB\xBF"; }

// Builds the value, stopping the parser at the 128th level.
class BoundedDom : public nlohmann::json_sax<json> {
 public:
  BoundedDom(json& root, DuplicateMembers* dups) : root_(root), dups_(dups) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    auto* obj = stack_.back()->get_ptr<json::object_t*>();
    auto [it, fresh] = obj->try_emplace(k, nullptr);
    if (!fresh && dups_) dups_->emplace(obj, k);
    slot_ = &it->second;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.get_ptr<json::array_t*>()->push_back(std::move(v));
      return &top.get_ptr<json::array_t*>()->back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    if (static_cast<int>(stack_.size()) >= kMaxJsonDepth) return false;
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  DuplicateMembers* dups_;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

// Tracks only the depth and the kinds of the top object's `nodes` and `edges`.
class SnapshotCheck : public nlohmann::json_sax<json> {
 public:
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_object_ = true;
    return open(false);
  }
  bool end_object() override { return --depth_, true; }
  bool start_array(std::size_t) override { return open(true); }
  bool end_array() override { return --depth_, true; }
  bool key(string_t& k) override {
    if (depth_ == 1) pending_ = k == "nodes" ? Nodes : k == "edges" ? Edges : None;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  bool valid() const { return top_object_ && nodes_ && edges_; }

 private:
  enum Pending { None, Nodes, Edges };
  void value(bool is_array) {
    if (depth_ != 1) return;
    if (pending_ == Nodes) nodes_ = is_array;
    if (pending_ == Edges) edges_ = is_array;
    pending_ = None;
  }
  bool scalar() {
    value(false);
    return true;
  }
  bool open(bool is_array) {
    value(is_array);
    if (depth_ >= kMaxJsonDepth) return false;
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool top_object_ = false;
  bool nodes_ = false;
  bool edges_ = false;
  Pending pending_ = None;
};

}  // namespace

std::optional<json> parse_json_strict(std::string_view text, DuplicateMembers* duplicates) {
  if (has_bom(text)) return std::nullopt;
  json root;
  BoundedDom dom(root, duplicates);
  if (!json::sax_parse(text, &dom, json::input_format_t::json, true, false)) return std::nullopt;
  return root;
}

bool validate_snapshot_json(std::string_view text) {
  if (has_bom(text)) return false;
  SnapshotCheck check;
  return json::sax_parse(text, &check, json::input_format_t::json, true, false) && check.valid();
}

std::string write_pretty(const json& value) { return value.dump(2, ' ', false); }
std::string write_pretty(const nlohmann::ordered_json& value) { return value.dump(2, ' ', false); }

}  // namespace mivo::commands
