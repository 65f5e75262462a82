/*
 * Reads strict JSON in two ways: a SAX handler builds the value under a depth limit, and a scanner
 * checks a snapshot byte by byte without building it. Both must accept the same texts, so a change
 * to one's rules has to be matched in the other. In the scanner each method starts at the first
 * byte of its construct and leaves `p_` just past it on success; a false result ends the whole
 * scan.
 */
#include "lib/commands/json_strict.h"

#include "lib/commands/durable_write.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <locale.h>
#include <vector>

namespace mivo::commands {

using json = nlohmann::json;

namespace {

// The library's parser skips a leading UTF-8 byte-order mark by itself, so it has to be refused
// before parsing. The scanner needs no such test, since it demands '{' as the first byte after
// white space.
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
    // A repeated name yields the existing slot, and its next value overwrites the old one:
    // {"a":1,"a":2} ends as a=2 with "a" recorded. The object is identified by the address of its
    // heap-allocated member map, which survives moving the value but not copying it.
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
  // Stores a value in the innermost open container and returns its final address, which `open`
  // keeps on the stack. That address stays good while the child is open, because the parent array
  // cannot grow until the child closes.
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
    // The stack holds the open containers, so with 127 already open the next one is refused before
    // it is stored. Scalars add no level.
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
  // Meaningful only between a key and its value. After a nested object closes it still points into
  // that object, and the next key sets it anew.
  json* slot_ = nullptr;
};

// A validating scanner for the snapshot rule. It accepts exactly what the
// strict parser above accepts (same grammar, UTF-8 and surrogate checks, the
// same refusal of numbers that overflow a double) without building anything,
// since it runs on every save of a possibly large snapshot.
class SnapshotScanner {
 public:
  explicit SnapshotScanner(std::string_view t)
      : p_(reinterpret_cast<const unsigned char*>(t.data())), end_(p_ + t.size()) {}

  bool valid() {
    skip_ws();
    if (p_ == end_ || *p_ != '{') {
      // Any other value is refused; still it must not be mistaken for an object.
      return false;
    }
    if (!value(0)) return false;
    skip_ws();
    // The two flags count only once the whole text is read, since a later duplicate member can
    // still change them.
    return p_ == end_ && nodes_ && edges_;
  }

 private:
  enum Pending { None, Nodes, Edges };

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(reinterpret_cast<const char*>(p_), word.size()) != word)
      return false;
    p_ += word.size();
    return true;
  }

  // `depth` is the number of containers around this value.
  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{': return object(depth + 1);
      case '[': return array(depth + 1);
      case '"': return string(nullptr);
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  bool object(int depth) {
    // `depth` includes this container, so the outermost object is 1, 127 levels pass and the 128th
    // fails, as in the builder.
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    skip_ws();
    if (p_ < end_ && *p_ == '}') return ++p_, true;
    for (;;) {
      skip_ws();
      if (p_ == end_ || *p_ != '"') return false;
      Pending member = None;
      // Only names in the outermost object are examined; a "nodes" member deeper down has no
      // effect.
      if (!string(depth == 1 ? &member : nullptr)) return false;
      skip_ws();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_ws();
      // Assigned rather than accumulated, so the last occurrence decides:
      // {"nodes":[],"nodes":1,"edges":[]} sets the flag, clears it again and is refused. Peeking
      // at the first byte is enough because `value` then checks the rest.
      if (member != None && p_ < end_) (member == Nodes ? nodes_ : edges_) = *p_ == '[';
      if (!value(depth)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == '}') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool array(int depth) {
    if (depth > kMaxJsonDepth) return false;
    ++p_;
    skip_ws();
    // The empty array is handled only here. After a comma the loop demands a value, so "[1,]"
    // fails when ']' reaches `number`.
    if (p_ < end_ && *p_ == ']') return ++p_, true;
    for (;;) {
      skip_ws();
      if (!value(depth)) return false;
      skip_ws();
      if (p_ == end_) return false;
      if (*p_ == ']') return ++p_, true;
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool hex4(unsigned& out) {
    if (end_ - p_ < 4) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const unsigned c = *p_++;
      out <<= 4;
      if (c >= '0' && c <= '9') out |= c - '0';
      else if (c >= 'a' && c <= 'f') out |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') out |= c - 'A' + 10;
      else return false;
    }
    return true;
  }

  // True when none of the eight bytes at `p` is a control character, non-ASCII,
  // a quotation mark or a backslash.
  static bool plain8(const unsigned char* p) {
    // Tests eight bytes at once. XOR turns a matching byte into zero, and subtracting 1 from zero
    // sets its high bit: for a quotation mark, 0x22 ^ 0x22 = 0 and 0 - 1 gives 0xFF. Control
    // characters work alike, as 0x1F - 0x20 borrows while 0x20 - 0x20 does not. A borrow may mark
    // a neighbouring byte too, but only whether the result is zero matters. `memcpy` permits
    // unaligned input.
    constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    const auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
    const std::uint64_t special = has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\')) |
                                  ((w - ones * 0x20) & ~w & highs) | (w & highs);
    return special == 0;
  }

  // On a top-level member name, `member` learns whether it is "nodes" or "edges".
  bool string(Pending* member) {
    const unsigned char* begin = ++p_;
    bool escaped = false;
    for (;;) {
      // Plain ASCII runs first, eight bytes at a time.
      while (end_ - p_ >= 8 && plain8(p_)) p_ += 8;
      while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_) return false;
      const unsigned c = *p_;
      if (c == '"') break;
      if (c < 0x20) return false;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return false;
        const unsigned e = *p_++;
        if (e == 'u') {
          unsigned cp;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned lo;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
            p_ += 2;
            if (!hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
          }
        } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't') {
          return false;
        }
        continue;
      }
      const std::size_t n = utf8_sequence_at(p_, end_);
      if (n == 0) return false;
      p_ += n;
    }
    if (member) {
      std::string name(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - begin));
      if (escaped) name = json::parse(std::string_view(reinterpret_cast<const char*>(begin - 1), name.size() + 2))
                              .get<std::string>();
      *member = name == "nodes" ? Nodes : name == "edges" ? Edges : None;
    }
    ++p_;
    return true;
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool number() {
    const unsigned char* begin = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_ || !digit(*p_)) return false;
    // A leading zero ends the integer part. In "01" the number is "0", and the caller then refuses
    // the "1" where it expects a separator or the end.
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    const auto int_digits = p_ - begin;
    bool exponent = false;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      exponent = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ < end_ && digit(*p_)) ++p_;
    }
    // The largest double is about 1.8e308, so without an exponent an integer part of at most 300
    // characters cannot overflow, and the costly conversion is skipped. The count includes a minus
    // sign. 1e400 becomes infinite and is refused, while 1e-400 underflows to a finite value and
    // passes.
    if (exponent || int_digits > 300) {
      const std::string token(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(p_ - begin));
      // A fixed C locale keeps '.' as the decimal point whatever locale the process uses. It is
      // created once and kept.
      static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
      if (!std::isfinite(::strtod_l(token.c_str(), nullptr, c_locale))) return false;
    }
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  bool nodes_ = false;
  bool edges_ = false;
};

}  // namespace

std::optional<json> parse_json_strict(std::string_view text, DuplicateMembers* duplicates) {
  if (has_bom(text)) return std::nullopt;
  json root;
  BoundedDom dom(root, duplicates);
  // The last two arguments demand that nothing but white space follows the value and that comments
  // are errors. Bad syntax and excessive depth both give an empty result; `duplicates` may already
  // hold entries by then, so it is useful only when a value is returned.
  if (!json::sax_parse(text, &dom, json::input_format_t::json, true, false)) return std::nullopt;
  return root;
}

bool validate_snapshot_json(std::string_view text) { return SnapshotScanner(text).valid(); }

// The final `false` leaves non-ASCII text unescaped. A string holding invalid UTF-8 makes `dump`
// throw.
std::string write_pretty(const json& value) { return value.dump(2, ' ', false); }
std::string write_pretty(const nlohmann::ordered_json& value) { return value.dump(2, ' ', false); }

}  // namespace mivo::commands
