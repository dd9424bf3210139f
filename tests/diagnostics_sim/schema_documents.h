#pragma once
// Configuration documents of the current-generation form as the desktop tool sends and reads
// them: a POST of one, the values a "getconfigv2" answer lists, and an upload naming chosen
// values of the motor controller's schema.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "base64_text.h"
#include "diagnostics/schema/config_schema.h"
#include "diagnostics/schema/config_schema_json.h"

namespace kyvo::test {

// A POST as the desktop tool sends it: the base64 payload between markers, its sizes in the
// headers. `decodedSize` may lie.
inline std::string Post(const std::string& query, const std::string& payload, long decodedSize = -1) {
  const std::string encoded = Base64(payload);
  return "POST /?" + query + " HTTP/1.1\r\nContent-Length: " + std::to_string(encoded.size()) +
         "\r\nX-Decoded-Size: " + std::to_string(decodedSize < 0 ? payload.size() : decodedSize) + "\r\n\r\n$@$" +
         encoded + "$@$";
}

// Signal number to value of every entry of a schema document ("Device" of getconfigv2).
inline std::map<uint16_t, double> Values(const nlohmann::json& groups) {
  std::map<uint16_t, double> out;
  for (const nlohmann::json& group : groups) {
    for (const nlohmann::json& entry : group.at("Configs")) {
      out[entry.at("SignalId").get<uint16_t>()] = entry.at("Value");
    }
  }
  return out;
}

// A document of the motor controller's schema with these entries only, set to these values.
inline nlohmann::json Upload(const std::map<uint16_t, double>& values) {
  vireon::diagnostics::ConfigSchema schema = *vireon::diagnostics::GetConfigSchema("ferrik q");
  for (vireon::diagnostics::ConfigSchemaGroup& group : schema) {
    std::erase_if(group.Configs,
                  [&](const vireon::diagnostics::ConfigSchemaEntry& e) { return !values.contains(e.SignalId); });
    for (vireon::diagnostics::ConfigSchemaEntry& e : group.Configs) e.Value = values.at(e.SignalId);
  }
  std::erase_if(schema, [](const vireon::diagnostics::ConfigSchemaGroup& g) { return g.Configs.empty(); });
  return nlohmann::json{{"Device", schema}};
}

}  // namespace kyvo::test
