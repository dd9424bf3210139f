// "getcontrols" and "decoratedselftesttemplate" through the request handler, on listed devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "diagnostics/selftest/selftest_templates.h"
#include "diagnostics/server/json_server.h"

namespace kyvo::vireon::diagnostics {
namespace {

using nlohmann::json;

// Feeds request text straight into HandleRequest, so no socket is involved. Each test gets a new
// fixture, and with it a new server and device list.
class TableActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second argument is the number a request passes as "id", so the rows in the tests must
    // keep these pairs of model and number.
    server_.SetDeviceList({Listed("Ferrik Q", 1), Listed("Ferrik QE", 2), Listed("Glowen", 3), Listed("Ostrel 2", 4),
                           Listed("Ferrik B", 5), Listed("Rotalis", 6), Listed("Farsel", 7), Listed("Pindra", 8)},
                          -1.0);
  }

  static DeviceDescriptor Listed(const char* model, uint32_t number) {
    DeviceDescriptor d;
    d.key = number;
    std::snprintf(d.modelName, sizeof d.modelName, "%s", model);
    // Must stay equal to the "canbus" value that Ask puts in its request.
    std::snprintf(d.busName, sizeof d.busName, "%s", "can0");
    return d;
  }

  // The model goes into the query as given, so callers write a space as "+". The body has to be
  // JSON alone, since parse throws on anything before or after it.
  json Ask(const std::string& action, const std::string& model, int id) {
    HttpRequestState state;
    const std::string request = "GET /?action=" + action + "&canbus=can0&model=" + model +
                                "&id=" + std::to_string(id) + " HTTP/1.1\r\n\r\n";
    std::stringstream body;
    bool send = false;
    server_.HandleRequest(request.data(), static_cast<uint32_t>(request.size()), body, send, state);
    EXPECT_TRUE(send);
    return json::parse(body.str());
  }

  JsonServer server_{nullptr};
};

TEST_F(TableActions, GetControlsServesTheCatalogueOfTheListedModel) {
  const struct {
    const char* model;
    int id;
    int error;
    // Ostrel 2 and Ferrik B differ here: the first succeeds with an empty object, the second fails
    // and has no object at all.
    size_t controls;  // members of "Controls"; 0 with error -135 means null
  } rows[] = {{"Ferrik+Q", 1, 0, 44}, {"Ferrik+QE", 2, 0, 35}, {"Glowen", 3, 0, 12},
              {"Ostrel+2", 4, 0, 0},  {"Ferrik+B", 5, -135, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    const json reply = Ask("getcontrols", row.model, row.id);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], row.error);
    if (row.error != 0) {
      EXPECT_TRUE(reply.at("Controls").is_null());
    } else {
      // The size alone would not do, because a null JSON value also has size 0 and would pass for
      // the empty object of Ostrel 2.
      EXPECT_TRUE(reply.at("Controls").is_object());
      EXPECT_EQ(reply.at("Controls").size(), row.controls);
    }
  }
  // Not listed: the dispatcher refuses before the catalogue is read.
  EXPECT_EQ(Ask("getcontrols", "Ferrik+Q", 9)["GeneralReturn"]["Error"], -120);
}

TEST_F(TableActions, SelfTestTemplateServesSevenPages) {
  const struct {
    const char* model;
    int id;
    CurrentModel page;
  } rows[] = {{"Ferrik+Q", 1, CurrentModel::FerrikQ}, {"Ferrik+QE", 2, CurrentModel::FerrikQE},
              {"Glowen", 3, CurrentModel::Glowen},     {"Ostrel+2", 4, CurrentModel::Ostrel2},
              {"Rotalis", 6, CurrentModel::Rotalis},   {"Farsel", 7, CurrentModel::Farsel},
              {"Pindra", 8, CurrentModel::Pindra}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.model);
    const json reply = Ask("decoratedselftesttemplate", row.model, row.id);
    EXPECT_EQ(reply["GeneralReturn"]["Error"], 0);
    // The page must survive JSON escaping and parsing unchanged, so the whole text is compared.
    EXPECT_EQ(reply.at("SelfTestTemplate"), std::string(SelfTestTemplate(row.page)));
  }
  // This device is listed, so the request passes the dispatcher and fails with the code
  // WriteSelfTestTemplate gives for an unmatched text. The field is then an empty string, not null
  // as "Controls" is.
  const json legacy = Ask("decoratedselftesttemplate", "Ferrik+B", 5);
  EXPECT_EQ(legacy["GeneralReturn"]["Error"], -1601);
  EXPECT_EQ(legacy.at("SelfTestTemplate"), "");
}

}  // namespace
}  // namespace kyvo::vireon::diagnostics
