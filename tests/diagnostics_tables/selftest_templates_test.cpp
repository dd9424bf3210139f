/*
 * Checks the self-test pages from two sides. A model text written into a device descriptor must
 * select the right page through WriteSelfTestTemplate, and each page read directly by
 * SelfTestTemplate must hold the expected placeholders, balanced tags and title. The first test
 * ties the two routes together by comparing their text, so the content checks that follow also
 * hold for what a device is served.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "diagnostics/selftest/selftest_templates.h"
#include "kyvo/vireon6/networking/spn_table.h"

namespace kyvo::vireon::diagnostics {
namespace {

// The content checks loop over this list, so a model missing here has its page checked by none of
// them.
constexpr CurrentModel kModels[] = {CurrentModel::FerrikQ, CurrentModel::Rotalis, CurrentModel::Ostrel2,
                                    CurrentModel::FerrikQE, CurrentModel::Farsel, CurrentModel::Pindra,
                                    CurrentModel::Glowen};

// snprintf cuts a text longer than the fixed modelName field and still terminates it, so a long
// name would be matched on its cut form.
int32_t Write(const char* modelText, std::string& out) {
  DeviceDescriptor device;
  std::snprintf(device.modelName, sizeof device.modelName, "%s", modelText);
  return WriteSelfTestTemplate(device, out);
}

// Counts matches that do not overlap, since each search resumes just past the last match. The
// searched text must not be empty: the position would then never advance and the loop would not
// end.
size_t Count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(SelfTestTemplates, ModelTextSelectsThePage) {
  const struct {
    const char* text;
    CurrentModel model;
  } cases[] = {
      {"Ferrik QE", CurrentModel::FerrikQE}, {"Ferrik Q", CurrentModel::FerrikQ},
      {"FERRIK Q", CurrentModel::FerrikQ},   {"my ferrik q arm", CurrentModel::FerrikQ},
      {"ROTALIS", CurrentModel::Rotalis},    {"Ostrel 2", CurrentModel::Ostrel2},
      {"Farsel", CurrentModel::Farsel},      {"Pindra", CurrentModel::Pindra},
      {"Glowen strip", CurrentModel::Glowen},
  };
  for (const auto& row : cases) {
    // Starting from a non-empty string shows that the page replaces the old content and is not
    // appended to it.
    std::string page = "stale";
    EXPECT_EQ(Write(row.text, page), 0) << row.text;
    EXPECT_EQ(page, SelfTestTemplate(row.model)) << row.text;
  }
  for (const char* none : {"", "ferrik qx", "Ferrik B", "Ostrel"}) {
    std::string page = "stale";
    EXPECT_EQ(Write(none, page), -1601) << none;
    // A failed lookup must also clear the output, so a caller that ignores the code cannot show
    // the previous page.
    EXPECT_TRUE(page.empty()) << none;
  }
}

TEST(SelfTestTemplates, PagesHoldTheirPlaceholdersAndTitles) {
  const std::regex placeholder(R"(<!--\[([^\]]*)\]-->)");
  for (const CurrentModel model : kModels) {
    const std::string page(SelfTestTemplate(model));
    // Names the failing page by its title. Without a title tag, find gives npos and substr throws,
    // which fails the test too.
    SCOPED_TRACE(page.substr(page.find("<title>"), 60));
    for (const char* named :
         {"Device Name", "CAN Bus Info", "Serial No", "Firmware Version", "Vireon Version", "Build-Info"}) {
      EXPECT_EQ(Count(page, std::string("<!--[") + named + "]-->"), 1u) << named;
    }
    // Every numeric key is a signal number the device can report, written plainly.
    for (auto it = std::sregex_iterator(page.begin(), page.end(), placeholder); it != std::sregex_iterator(); ++it) {
      const std::string key = (*it)[1];
      if (key.empty() || !std::isdigit(static_cast<unsigned char>(key[0]))) continue;
      EXPECT_NE(key[0], '0') << key;
      EXPECT_NE(vireon6::networking::FindSpnTableRow(std::stoul(key)), nullptr) << key;
    }
    for (const char* tag : {"table", "tr", "div", "script", "style", "h2", "p", "td", "th"}) {
      // An opening tag is counted only when followed by ">" or a space, so "<th" does not also
      // count "<thead".
      EXPECT_EQ(Count(page, std::string("<") + tag + ">") + Count(page, std::string("<") + tag + " "),
                Count(page, std::string("</") + tag + ">"))
          << tag;
    }
    EXPECT_EQ(Count(page, "<!--[845]-->"), 1u);                 // the fault word, bare in the script
    EXPECT_NE(page.find("#faults { display: none; }"), std::string::npos);  // hidden until the script shows it
    EXPECT_NE(page.find("<p>Total Operation Time: <!--[414]--></p>"), std::string::npos);
    EXPECT_NE(page.find("<p>Press \"Blink\" to clear sticky faults</p>"), std::string::npos);
  }
  const auto title = [](CurrentModel m) {
    const std::string_view page = SelfTestTemplate(m);
    // 7 is the length of "<title>", which moves the position to the first character of the title
    // text.
    const size_t at = page.find("<title>") + 7;
    return std::string(page.substr(at, page.find("</title>") - at));
  };
  EXPECT_EQ(title(CurrentModel::FerrikQ), "Ferrik Q Self Test Response");
  EXPECT_EQ(title(CurrentModel::FerrikQE), "Ferrik Q Self Test Response");
  EXPECT_EQ(title(CurrentModel::Ostrel2), "Ostrel 2 Self Test Response");
  EXPECT_EQ(title(CurrentModel::Glowen), "Glowen Self Test Response");
  // Both models share one title, so only comparing the whole pages shows that they are distinct.
  EXPECT_NE(SelfTestTemplate(CurrentModel::FerrikQ), SelfTestTemplate(CurrentModel::FerrikQE));
  // Only the IMU page has the errata heading; only the integrated motor has rotor faults and RCO.
  for (const CurrentModel model : kModels) {
    const std::string_view page = SelfTestTemplate(model);
    // Comparing two booleans checks both directions: the text must be on the named model's page
    // and absent from the others.
    EXPECT_EQ(page.find("update_ostrel") != std::string_view::npos, model == CurrentModel::Ostrel2);
    EXPECT_EQ(page.find("<!--[2081]-->") != std::string_view::npos, model == CurrentModel::FerrikQ);
    EXPECT_EQ(page.find("<!--[10145]-->") != std::string_view::npos, model == CurrentModel::FerrikQ);
  }
}

}  // namespace
}  // namespace kyvo::vireon::diagnostics
