// Every example of docs/diagnostics-http.md, run as written (each "sh" block through sh, with
// curl) against the simulation build's server on the loopback address, with the devices the
// document's answers were given by. Each answer must carry the "Error" that the document shows
// for it (0 where it shows no answer), in the document's order and in reverse, so no example
// depends on another having run first or leaves a device changed for the others.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "diagnostics/server/request_files.h"
#include "sim_server_fixture.h"
#include "support/run_program.h"

#ifndef KYVO_DIAGNOSTICS_HTTP_DOC
#error "KYVO_DIAGNOSTICS_HTTP_DOC names the document"
#endif

namespace kyvo::test {
namespace doc_examples {

using vireon::platform::DeviceType;
using nlohmann::json;
namespace diag = vireon::diagnostics;

struct Example {
  std::string heading;  // the section it stands in
  std::string script;
  std::vector<std::optional<int>> errors;  // per answer line the document shows, its "Error"
  std::optional<std::string> head;         // an answer shown as its head alone (a HEAD request)
};

// The "sh" blocks in document order, each with the "json" block that follows it, if any.
std::vector<Example> ReadExamples(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::regex error("\"Error\":(-?[0-9]+)");
  std::vector<Example> examples;
  std::string heading;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("#")) heading = lines[i];
    if (lines[i] != "```sh") continue;
    Example example{heading, {}, {}, {}};
    for (++i; i < lines.size() && lines[i] != "```"; ++i) example.script += lines[i] + "\n";
    size_t next = i + 1;
    while (next < lines.size() && lines[next].empty()) ++next;
    if (next + 1 < lines.size() && lines[next] == "```" && lines[next + 1].starts_with("HTTP/")) {
      std::string head;
      for (i = next + 1; i < lines.size() && lines[i] != "```"; ++i) head += lines[i] + "\n";
      example.head = head;
    } else if (next < lines.size() && lines[next] == "```json") {
      for (i = next + 1; i < lines.size() && lines[i] != "```"; ++i) {
        std::smatch match;
        if (std::regex_search(lines[i], match, error)) {
          example.errors.push_back(std::stoi(match[1]));
        } else {
          example.errors.push_back(std::nullopt);
        }
      }
    }
    examples.push_back(std::move(example));
  }
  return examples;
}

// The JSON objects a script printed one after another.
std::vector<json> Replies(const std::string& out) {
  std::vector<json> replies;
  int depth = 0;
  bool inString = false, escaped = false;
  size_t start = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const char c = out[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') inString = true;
    if (c == '{' && depth++ == 0) start = i;
    if (c == '}' && --depth == 0) replies.push_back(json::parse(out.substr(start, i + 1 - start), nullptr, false));
  }
  return replies;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class DocExamplesTest : public DiagnosticsSimTest {
 protected:
  // Runs one example; the empty text when every answer carries the documented "Error", else
  // what differed.
  std::string Run(const Example& example) {
    std::string script = ReplaceAll(example.script, "http://localhost:1250",
                                    "http://127.0.0.1:" + std::to_string(server_->GetJsonServer().BoundPort()));
    script = ReplaceAll(script, "/tmp/kyvo", search_.path().string());
    int status = -1;
    // curl reads its bound on each request from the configuration file in CURL_HOME: a
    // request that is never answered fails the example instead of hanging the test. The script
    // runs in a folder of its own, where an example makes its files as a user would.
    const std::string out = RunProgram({"sh", "-c",
                                        "set -e\nexport CURL_HOME='" + curlHome_.path().string() + "'\ncd '" +
                                            work_.path().string() + "'\n" + script},
                                       status);
    if (status != 0) return "exit status " + std::to_string(status) + ": " + out;
    if (example.head) {
      // The head as the document shows it, line by line, and nothing after it.
      std::string head = ReplaceAll(out, "\r\n", "\n");
      while (head.ends_with("\n\n")) head.pop_back();
      return head == *example.head ? std::string{} : "not the documented head: " + out;
    }
    const std::vector<json> replies = Replies(out);
    const size_t expected = example.errors.empty() ? 1 : example.errors.size();
    if (replies.size() != expected) return std::to_string(replies.size()) + " answers: " + out;
    for (size_t k = 0; k < replies.size(); ++k) {
      const int want = example.errors.empty() ? 0 : example.errors[k].value_or(0);
      if (!replies[k].is_object() || !replies[k].contains("GeneralReturn") ||
          replies[k]["GeneralReturn"]["Error"] != want) {
        return "answer " + std::to_string(k) + " is not the documented one (Error " + std::to_string(want) +
               "): " + replies[k].dump();
      }
    }
    return {};
  }

  TempDir search_{"kyvo-doc-search"};
  TempDir curlHome_{"kyvo-doc-curl"};
  TempDir work_{"kyvo-doc-work"};
};

// The fault words the document says a page's answer holds (the numbers quoted between "fault
// word" and "with" in the decoratedselftest section) are those every model's answer holds of
// the two the devices report: it used to name 844 too, which no page reads.
TEST_F(DiagnosticsSimTest, TheDocumentedFaultWordsAreThoseEveryPageHolds) {
  std::ifstream in(KYVO_DIAGNOSTICS_HTTP_DOC);
  const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t section = doc.find("### `decoratedselftest`");
  ASSERT_NE(section, std::string::npos);
  const size_t from = doc.find("fault word", section);
  const size_t to = doc.find("with", from);
  ASSERT_NE(to, std::string::npos);
  std::set<std::string> documented;
  const std::string words = doc.substr(from, to - from);
  const std::regex quoted("`\"([0-9]+)\"`");
  for (auto it = std::sregex_iterator(words.begin(), words.end(), quoted); it != std::sregex_iterator(); ++it) {
    documented.insert((*it)[1]);
  }
  ASSERT_FALSE(documented.empty()) << words;

  vireon::platform::SetSimLibraryExport(DeviceType::Farsel, nullptr);  // the stand-ins' own plug-in
  const struct {
    DeviceType type;
    const char* model;
  } models[] = {{DeviceType::FerrikQ, "Ferrik Q"}, {DeviceType::Rotalis, "Rotalis"},   {DeviceType::Ostrel2, "Ostrel 2"},
                {DeviceType::FerrikQE, "Ferrik QE"}, {DeviceType::Farsel, "Farsel"}, {DeviceType::Pindra, "Pindra"},
                {DeviceType::Glowen, "Glowen"}};
  int id = 1;
  for (const auto& m : models) ASSERT_EQ(Engine().CreateDevice(m.type, id++), 0) << m.model;
  StartServer();
  id = 1;
  for (const auto& m : models) {
    SCOPED_TRACE(m.model);
    ASSERT_FALSE(WaitListed(m.model, id).is_null());
    std::string query = std::string("action=decoratedselftest&model=") + m.model + "&canbus=&id=" + std::to_string(id++);
    query = ReplaceAll(query, " ", "+");
    json reply;
    ASSERT_TRUE(WaitAsking([&] {
      reply = Get(query);
      return reply.is_object() && reply["GeneralReturn"]["Error"] == 0;
    })) << reply.dump();
    std::set<std::string> held;
    for (const char* word : {"844", "845"}) {
      if (reply["SelfTest"].contains(word)) held.insert(word);
    }
    EXPECT_EQ(held, documented);
  }
}

TEST_F(DocExamplesTest, EveryExampleRunsAsWrittenInAnyOrder) {
  int status = -1;
  RunProgram({"curl", "--version"}, status);
  ASSERT_EQ(status, 0) << "curl must be installed (kyvo.sh installs it)";
  const std::vector<Example> examples = ReadExamples(KYVO_DIAGNOSTICS_HTTP_DOC);
  ASSERT_GE(examples.size(), 30u) << "the document's examples were not found";
  curlHome_.WriteFile(".curlrc", "max-time = 60\n");

  // The devices of the document's answers (the Rotalis is the renumbering example's alone),
  // and the legacy motor controller of the group-form configuration actions.
  const struct {
    DeviceType type;
    int id;
    const char* model;
  } devices[] = {{DeviceType::FerrikQ, 1, "Ferrik Q"},
                 {DeviceType::Ostrel2, 2, "Ostrel 2"},
                 {DeviceType::Rotalis, 3, "Rotalis"},
                 {DeviceType::FerrikB, 4, "Ferrik B"}};
  for (const auto& d : devices) ASSERT_EQ(Engine().CreateDevice(d.type, d.id), 0);
  StartServer();
  for (const auto& d : devices) ASSERT_FALSE(WaitListed(d.model, d.id).is_null()) << d.model << " " << d.id;
  diag::detail::SetSearchDirectoryForTest(search_.path().string());

  // In the document's order and then in reverse: every example runs both before and after
  // each other one.
  std::vector<size_t> order(examples.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  for (const std::vector<size_t>& run : {order, std::vector<size_t>(order.rbegin(), order.rend())}) {
    for (const size_t i : run) {
      // A device answers a request within a window of tens of milliseconds, which a loaded
      // machine can miss now and then, and a busy one again and again; a documented answer that
      // is wrong misses every time, until the limit.
      const std::string failure =
          AskedAgainUntil([&] { return Run(examples[i]); }, [](const std::string& f) { return f.empty(); });
      EXPECT_EQ(failure, "") << examples[i].heading << "\n" << examples[i].script;
    }
  }
  // Every device is where the examples found it.
  const json list = GetDevices();
  for (const auto& d : devices) EXPECT_FALSE(Find(list, d.model, d.id).is_null()) << d.model << " " << d.id;
  diag::detail::SetSearchDirectoryForTest("");
}

}  // namespace doc_examples
}  // namespace kyvo::test
