#pragma once
// What the signal-logger tests of both builds check of the schemas in a log file: how often the
// dump tool lists each schema's definition, and the values of the schema-value signals.
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/yarl_dump.h"
#include "writer_fixture.h"

namespace kyvo::test {

struct SchemasInFile {
  std::map<std::string, int> definitions;  // schema name -> definition records in the listing
  std::map<std::string, std::vector<Bytes>> values;  // value signal name -> its values, in order
  bool complete = false;  // the dump tool read the file to its end code
  std::string listing;
};

// `signals`: the schema-value signals whose values are wanted.
inline SchemasInFile ReadSchemas(const std::filesystem::path& file, const std::vector<std::string>& signals) {
  SchemasInFile got;
  std::ostringstream listing;
  got.complete = vireon6::yarl::DumpYarlFile(file.c_str(), listing) == 0;
  got.listing = listing.str();
  const std::regex definition(R"re(name schema=[0-9]+ type=schema "([^"]*)")re");
  for (auto it = std::sregex_iterator(got.listing.begin(), got.listing.end(), definition); it != std::sregex_iterator();
       ++it) {
    ++got.definitions[(*it)[1].str()];
  }
  const LogContents log = ReadLog(file);
  for (const std::string& name : signals) got.values[name] = log.ValuesOf(name);
  return got;
}

// One byte per step: the value a test writes at each step of its run.
inline std::vector<Bytes> StepValues(const std::vector<uint8_t>& steps) {
  std::vector<Bytes> out;
  for (const uint8_t step : steps) out.push_back(Bytes{step});
  return out;
}

}  // namespace kyvo::test
