// Fuzz target over uploaded configuration documents: the first byte picks a model family,
// the rest is JSON text. A document that parses is read into the model's tree and encoded
// as a parameter block; a block that encodes is decoded back into a document, which must
// encode to the same block again. Uploaded over the block it encodes, as to a device holding
// it, the document changes nothing, and a document naming no group gives that block back.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/config2/config_groups.h"

using namespace kyvo::vireon::diagnostics::config2;
using kyvo::vireon::diagnostics::ConfigByteArray;
using kyvo::vireon::diagnostics::kConfigByteArrayCapacity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kModels[] = {"ferrik b", "ferrik q", "gandel b", "rotalis", "ostrel imu", "glowen", "other"};
  const std::string model = kModels[data[0] % 7];
  const nlohmann::json document = nlohmann::json::parse(data + 1, data + size, nullptr, false);
  if (document.is_discarded()) return 0;

  nlohmann::json pruned = document;
  if (pruned.is_object() && pruned.contains("Configs")) PruneEmptyConfigGroups(pruned["Configs"]);
  (void)CompareConfigJson(document, document);

  ConfigByteArray block;
  if (JsonToConfigBytes(model, document, block) != 0) return 0;
  nlohmann::json readBack = nlohmann::json::object();
  if (ConfigBytesToJson(model, block, readBack) != 0) __builtin_trap();
  ConfigByteArray again;
  if (JsonToConfigBytes(model, readBack, again) != 0) __builtin_trap();
  const uint32_t length = std::min<uint32_t>(block.length, kConfigByteArrayCapacity);
  if (again.length != block.length || std::memcmp(again.bytes, block.bytes, length) != 0) __builtin_trap();

  // The same document uploaded to a device that holds its block changes nothing, and a document
  // naming no group gives the held block back.
  ConfigByteArray over;
  if (JsonToConfigBytes(model, block, document, over) != 0) __builtin_trap();
  if (over.length != block.length || std::memcmp(over.bytes, block.bytes, length) != 0) __builtin_trap();
  ConfigByteArray none;
  if (JsonToConfigBytes(model, block, nlohmann::json{{"Configs", nlohmann::json::array()}}, none) != 0) __builtin_trap();
  if (none.length != block.length || std::memcmp(none.bytes, block.bytes, length) != 0) __builtin_trap();
  return 0;
}
