/*
 * Turns the headers and body of a bytes call into a list of parts, and joins that list with parts
 * kept from an earlier write of the same target into the full text. parts_from_headers checks the
 * shape of the request, while assemble checks lengths and references and leaves the cache as it
 * was. Only keep, called once the write succeeded, makes the new plan a base. Parts are shared
 * immutable strings, so an unchanged one passes from list to list without a copy.
 */
#include "lib/commands/project_parts.h"

#include <charconv>
#include <mutex>

namespace mivo::commands {

using json = nlohmann::json;

Result<ProjectParts> parts_from_headers(const json& headers, std::vector<std::uint8_t> body) {
  auto text = [&](const char* key) -> const std::string* {
    if (!headers.is_object()) return nullptr;
    auto it = headers.find(key);
    return it != headers.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  ProjectParts p;
  const std::string* plan = text("plan");
  const std::string* layout = text("parts");
  if (!plan || plan->empty() || !layout) return err("工程文件分段的说明不完整");
  p.plan = *plan;
  if (const std::string* base = text("base")) p.base = *base;
  if (const std::string* folder = text("folder")) p.folder_exists = *folder == "existing";
  if (const std::string* stamp = text("copyStamp")) {
    // A whole number of the page's save clock; anything else names no stamp.
    std::int64_t v = 0;
    const char* end = stamp->data() + stamp->size();
    // The whole text must be consumed: "12x" stops before the end and, like "0" or an overflowing
    // number, leaves the stamp unset.
    if (auto [at, ec] = std::from_chars(stamp->data(), end, v); ec == std::errc() && at == end && v > 0) p.copy_stamp = v;
  }
  // With exceptions off, malformed JSON gives a discarded value, which fails the array test.
  json list = json::parse(*layout, nullptr, false);
  if (!list.is_array()) return err("工程文件分段的说明不完整");
  p.layout.reserve(list.size());
  for (const json& n : list) {
    if (!n.is_number_integer()) return err("工程文件分段的说明不完整");
    p.layout.push_back(n.get<std::int64_t>());
  }
  p.body = std::move(body);
  return p;
}

Result<AssembledParts> PartsCache::assemble(const std::string& target, const ProjectParts& sent) const {
  std::shared_ptr<const PartList> old;
  bool refs = false;
  for (auto n : sent.layout) refs = refs || n < 0;
  if (refs) {
    std::lock_guard lock(mu_);
    for (const Entry& e : entries_)
      if (e.target == target && e.plan == sent.base && !sent.base.empty()) old = e.parts;
    // Reached only when the layout has a negative entry; a layout of byte counts alone needs no
    // base.
    if (!old) return err(std::string(kPartsBaseUnknown));
  }
  AssembledParts out;
  out.parts.reserve(sent.layout.size());
  std::size_t at = 0, size = 0;
  for (auto n : sent.layout) {
    if (n >= 0) {
      // `at` never passes the body's size, so this subtraction cannot wrap, whereas at + n could.
      if (static_cast<std::uint64_t>(n) > sent.body.size() - at) return err("工程文件分段与内容的长度不符");
      out.parts.push_back(std::make_shared<const std::string>(reinterpret_cast<const char*>(sent.body.data()) + at,
                                                              static_cast<std::size_t>(n)));
      at += static_cast<std::size_t>(n);
    } else {
      // -1 gives index 0 and -3 gives 2; adding 1 before negating keeps the smallest int64 from
      // overflowing.
      const auto index = static_cast<std::uint64_t>(-(n + 1));
      if (index >= old->size()) return err(std::string(kPartsBaseUnknown));
      out.parts.push_back((*old)[index]);
    }
    size += out.parts.back()->size();
  }
  if (at != sent.body.size()) return err("工程文件分段与内容的长度不符");
  out.content.reserve(size);
  for (const auto& part : out.parts) out.content += *part;
  return out;
}

void PartsCache::keep(const std::string& target, std::string plan, PartList parts) {
  std::lock_guard lock(mu_);
  // Dropping the target's old entry and appending the new one keeps the vector ordered by last
  // write, so the front is the one to evict.
  std::erase_if(entries_, [&](const Entry& e) { return e.target == target; });
  entries_.push_back(Entry{target, std::move(plan), std::make_shared<const PartList>(std::move(parts))});
  if (entries_.size() > files_) entries_.erase(entries_.begin());
}

PartsCache& project_parts_cache() {
  static PartsCache cache;
  return cache;
}

}  // namespace mivo::commands
