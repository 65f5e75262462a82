// The models the service offers and the routes it runs them on. The ids follow
// the app's model catalog (frontend/generation/modelCatalog.ts); a node test
// checks that every id there is listed here.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace mivo::account {

struct CatalogModel {
  const char* id;
  const char* provider;
  const char* category;  // "llm", "image", "video", "music"
  const char* requestModelId;  // empty: the id itself
};

inline const std::vector<CatalogModel>& catalogModels() {
  static const std::vector<CatalogModel> models = {
    {"deepseek-v4-flash", "DeepSeek", "llm", ""},
    {"deepseek-v4-pro", "DeepSeek", "llm", ""},
    {"kimi-k3", "Kimi", "llm", ""},
    {"doubao-seed-2.0-code", "Doubao", "llm", ""},
    {"doubao-seed-evolving", "Doubao", "llm", ""},
    {"doubao-seed-2.1-pro", "Doubao", "llm", ""},
    {"doubao-seed-2.0-pro", "Doubao", "llm", ""},
    {"glm-5.2", "Z.AI", "llm", ""},
    {"qwen3.6-flash", "Alibaba", "llm", ""},
    {"doubao-seed-2.0-mini", "Doubao", "llm", ""},
    {"glm-5v-turbo", "Z.AI", "llm", ""},
    {"doubao-seed-2.0-lite", "Doubao", "llm", ""},
    {"doubao-seed-2.1-turbo", "Doubao", "llm", ""},
    {"glm-5-turbo", "Z.AI", "llm", ""},
    {"glm-5", "Z.AI", "llm", ""},
    {"glm-5.1", "Z.AI", "llm", ""},
    {"qwen3.6-max-preview", "Alibaba", "llm", ""},
    {"minimax-m2.7", "MiniMax", "llm", ""},
    {"gpt-5.4", "OpenAI", "llm", ""},
    {"gpt-5.5", "OpenAI", "llm", ""},
    {"gpt-5.6-luna", "OpenAI", "llm", ""},
    {"gpt-5.6-sol", "OpenAI", "llm", ""},
    {"gpt-5.6-terra", "OpenAI", "llm", ""},
    {"qwen3.6-plus", "Alibaba", "llm", ""},
    {"qwen3.7-max", "Alibaba", "llm", ""},
    {"qwen3.7-plus", "Alibaba", "llm", ""},
    {"gpt-image-2", "OpenAI", "image", ""},
    {"grok-image-1.5", "xAI", "image", ""},
    {"nano-banana", "Google", "image", "gemini-2.5-flash-image"},
    {"nano-banana-pro", "Banana", "image", ""},
    {"nano-banana-2", "Banana", "image", ""},
    {"gemini-3.1-flash-lite-image", "Banana", "image", ""},
    {"mj-v7", "Midjourney", "image", ""},
    {"mj-v8.1", "Midjourney", "image", ""},
    {"mj-niji7", "Midjourney", "image", ""},
    {"seedream-v5-pro", "Doubao", "image", ""},
    {"seedance-2.0", "Seedance", "video", "doubao-seedance-2-0-260128"},
    {"seedance-2.0-wide", "Seedance", "video", "doubao-seedance-2-0-filter-off"},
    {"seedance-2.0-fast", "Seedance", "video", "doubao-seedance-2-0-fast-260128"},
    {"seedance-2.0-fast-wide", "Seedance", "video", "doubao-seedance-2-0-fast-filter-off"},
    {"seedance-2.0-mini", "Seedance", "video", "dreamina-seedance-2-0-mini"},
    {"seedance-2.0-mini-wide", "Seedance", "video", "dreamina-seedance-2-0-mini-filter-off"},
    {"happyhorse-1.0", "Alibaba", "video", ""},
    {"happyhorse-1.1", "Alibaba", "video", ""},
    {"gemini-omni-flash", "MivoAI Route", "video", "omni_flash-10s"},
    {"grok-1.5-video", "xAI", "video", ""},
    {"hailuo-h3", "MiniMax", "video", ""},
    {"minimax-speech-2.6-hd", "Minimax", "music", "speech-2.6-hd"},
    {"minimax-speech-2.6-turbo", "Minimax", "music", "speech-2.6-turbo"},
    {"doubao-seed-audio-1.0", "Doubao", "music", ""},
    {"suno-5.5", "Suno", "music", "suno_music"},
  };
  return models;
}

// The catalog entry whose id or request model id is `id`; nullptr for none.
inline const CatalogModel* findCatalogModel(const std::string& id) {
  for (const auto& m : catalogModels())
    if (id == m.id || (*m.requestModelId && id == m.requestModelId)) return &m;
  return nullptr;
}

// Families of derived ids whose stem is no catalog id: the catalog id they belong to.
inline const std::vector<std::pair<const char*, const char*>>& derivedModelFamilies() {
  static const std::vector<std::pair<const char*, const char*>> families = {
    {"seedance-2.0-global-standard-", "seedance-2.0-wide"},
    {"seedance-2.0-global-fast-", "seedance-2.0-fast-wide"},
    {"seedance-2.0-global-mini-", "seedance-2.0-mini-wide"},
    {"seedance-2.0-standard-", "seedance-2.0"},
    {"gemini-3.1-flash-image-preview", "nano-banana-2"},
    {"gemini-3-pro-image-preview", "nano-banana-pro"},
    {"velora-video-gk-v15", "grok-1.5-video"},
    {"velora-video-g-omni-flash", "gemini-omni-flash"},
  };
  return families;
}

// The catalog entry of any id the app sends: a catalog or request model id, or one derived
// from it per resolution or duration ("gpt-image-2-2k", "grok-1.5-video-10s"), which
// belongs to the longest catalog id it starts with followed by "-"; nullptr for none.
inline const CatalogModel* resolveCatalogModel(const std::string& id) {
  if (const CatalogModel* exact = findCatalogModel(id)) return exact;
  for (const auto& [prefix, target] : derivedModelFamilies())
    if (id.rfind(prefix, 0) == 0) return findCatalogModel(target);
  const CatalogModel* best = nullptr;
  size_t bestLength = 0;
  for (const auto& m : catalogModels()) {
    for (const char* stem : {m.id, m.requestModelId}) {
      const size_t n = std::char_traits<char>::length(stem);
      if (n > bestLength && id.size() > n + 1 && id.compare(0, n, stem) == 0 && id[n] == '-') {
        best = &m;
        bestLength = n;
      }
    }
  }
  return best;
}

// The catalog id under which the model's routes are kept; the id itself when it names none.
inline std::string catalogIdOf(const std::string& id) {
  const CatalogModel* m = resolveCatalogModel(id);
  return m ? m->id : id;
}

}  // namespace mivo::account
