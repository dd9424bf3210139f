// Each self-test page, filled the way the desktop tool fills it, must run its scripts without
// an error in a real browser and show what its scripts compute. One browser run loads all
// seven pages in frames of one index page, whose script checks every frame and writes the
// outcome into its own document; the test reads that document back and keeps a screenshot.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "capi/control_led_layouts.h"
#include "diagnostics/selftest/selftest_templates.h"
#include "diagnostics/selftest/selftest_values.h"
#include "kyvo/vireon6/networking/spn_descriptor.h"
#include "kyvo/vireon6/networking/spn_table.h"
#include "model_traits.h"
#include "standin_device.h"

namespace kyvo::vireon::diagnostics {
namespace {

namespace fs = std::filesystem;
using vireon6::networking::FindSpnTableRow;
using vireon6::networking::SpnValueTextKind;

struct PageCase {
  CurrentModel model;
  const char* file;
  const char* modelText;
};

constexpr PageCase kPages[] = {
    {CurrentModel::Rotalis, "Rotalis", "Rotalis"},     {CurrentModel::FerrikQ, "FerrikQ", "Ferrik Q"},
    {CurrentModel::FerrikQE, "FerrikQE", "Ferrik QE"}, {CurrentModel::Ostrel2, "Ostrel2", "Ostrel 2"},
    {CurrentModel::Farsel, "Farsel", "Farsel"},        {CurrentModel::Pindra, "Pindra", "Pindra"},
    {CurrentModel::Glowen, "Glowen", "Glowen"},
};

// The values a stand-in device of the model reports: the ones the page scripts interpret are
// set on purpose, every other signal gets a plain number or its enumeration's first value
// text, with its units, as the values reply carries them.
std::string StandInValue(const std::string& key, const char* modelText) {
  static const std::map<std::string, std::string> kNamed = {
      {"CAN Bus Info", "CAN bus: can0 (CAN FD)"}, {"Serial No", "0123456789ABCDEF"},
      {"Firmware Version", "26.1.0.3"},           {"Vireon Version", "26.1.0"},
      {"Build-Info", "Stand-in device build"}};
  if (key == "Device Name") return std::string(modelText) + " (Device 1)";
  if (const auto it = kNamed.find(key); it != kNamed.end()) return it->second;
  static const std::map<int, std::string> kSet = {
      {845, "4"},                                // a sticky fault: the faults block shows
      {833, "Green"}, {834, "Off"}, {835, "Orange"}, {836, "Red"},
      {837, "0.5 seconds"}, {838, "0.5 seconds"}, {839, "0.2 seconds"}, {840, "0.3 seconds"},
      {1775, "PositiveIsClockwise"},             // inverted: the squares turn, the text says so
      {2457, "0.5 rotations"},                   // absolute sensor range [-0.5, 0.5)
      {2637, "129"},                             // 0x81: the IMU's errata heading shows
      {2157, "ShortRangeUserFreq"},
      {2148, "1.5 deg"}, {2149, "-2 deg"}, {2150, "2 deg"}, {2151, "-1 deg"}, {2152, "20 deg"}, {2153, "16 deg"},
      {2659, "255"}, {2660, "65280"}, {2661, "16711680"}, {2662, "4278190080"},
      {2663, "4286611584"}, {2664, "8421504"}, {2665, "0"}, {2666, "16777215"},
      {2667, (std::to_string(3 | (10 << 5) | (20 << 14)))}, {2668, "0"}, {2669, std::to_string(5 | (30 << 5) | (8 << 14))},
  };
  const int spn = std::stoi(key);
  if (const auto it = kSet.find(spn); it != kSet.end()) return it->second;
  const auto* row = FindSpnTableRow(static_cast<uint32_t>(spn));
  std::string value;
  if (row != nullptr && row->textKind == SpnValueTextKind::Enumeration) {
    const char* name = vireon6::networking::SpnEnumValueName(row->enumeration, 0);
    value = name != nullptr && *name != '\0' ? name : "0";
  } else if (row != nullptr && row->textKind == SpnValueTextKind::Bool) {
    value = spn % 2 == 0 ? "false" : "true";
  } else if (spn >= 10001) {
    value = "0";
  } else {
    value = std::to_string(spn % 97) + "." + std::to_string(spn % 10);
  }
  if (row != nullptr && row->units != nullptr && *row->units != '\0') value += std::string(" ") + row->units;
  return value;
}

// Replaces every "<!--[key]-->" with the key's value: what `valueOf` gives, else the value a
// stand-in device of the model reports.
std::string Fill(std::string_view page, const char* modelText,
                 const std::map<std::string, std::string>& valueOf = {}) {
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t open = page.find("<!--[", at);
    if (open == std::string_view::npos) break;
    const size_t close = page.find("]-->", open);
    if (close == std::string_view::npos) break;
    out.append(page.substr(at, open - at));
    const std::string key(page.substr(open + 5, close - open - 5));
    const auto given = valueOf.find(key);
    out += given != valueOf.end() ? given->second : StandInValue(key, modelText);
    at = close + 4;
  }
  out.append(page.substr(at));
  return out;
}

// Collects every uncaught error of the page, before any of the page's own scripts runs.
constexpr std::string_view kErrorCollector =
    "<script>window.pageErrors = []; window.addEventListener('error', function (e) "
    "{ window.pageErrors.push(String(e.message)); });</script>\n";

// Checks what each page's scripts must have done, and writes "PASS name" or
// "FAIL name: why" lines into #result.
constexpr std::string_view kIndexScript = R"js(
function text(doc, id) { var e = doc.getElementById(id); return e ? e.textContent : null; }
var checks = {
  common: function (w, d) {
    var why = [];
    if (d.getElementById('faults').style.display !== 'inline') why.push('faults hidden');
    if (d.getElementById('led1').style.backgroundColor === '') why.push('lamp not drawn');
    if (d.body.innerHTML.indexOf('<!--[') >= 0) why.push('placeholder left');
    return why;
  },
  Rotalis: function (w, d) {
    var why = [];
    if (text(d, 'abs_sensor_range') !== '[-0.500000, 0.500000) rotations') why.push('range ' + text(d, 'abs_sensor_range'));
    if (d.getElementById('qeiPosition').style.transform.indexOf('rotate') < 0) why.push('dial not turned');
    return why;
  },
  FerrikQ: function (w, d) {
    var why = [];
    if (text(d, 'invert_text').indexOf('Ferrik is inverted') !== 0) why.push('invert text');
    if (d.getElementById('square-1').style.transform === '') why.push('squares still');
    return why;
  },
  FerrikQE: function (w, d) {
    var why = checks.FerrikQ(w, d);
    if (text(d, 'abs_sensor_range') !== '[-0.500000, 0.500000) rotations') why.push('range ' + text(d, 'abs_sensor_range'));
    return why;
  },
  Ostrel2: function (w, d) {
    return text(d, 'update_ostrel').indexOf('Power Ostrel with stable voltage') === 0 ? [] : ['errata heading empty'];
  },
  Farsel: function (w, d) {
    var why = [];
    if (text(d, 'update_mode').indexOf('Uses short-range detection mode') !== 0) why.push('update mode');
    var px = d.getElementById('farsel_fov').getContext('2d').getImageData(100, 100, 1, 1).data;
    if (px[3] === 0) why.push('canvas empty');
    return why;
  },
  Pindra: function (w, d) { return []; },
  // A stand-in's own answer: the fault table lists the sticky fault it holds.
  StandInFerrikQE: function (w, d) {
    var rows = Array.prototype.slice.call(d.querySelectorAll('#faults tr'));
    var held = rows.filter(function (r) {
      var cells = r.querySelectorAll('td');
      return cells.length === 3 && cells[0].textContent === 'Motor Arrangement Not Selected' && cells[2].textContent === 'True';
    });
    return held.length === 1 ? [] : ['the sticky fault not listed'];
  },
  // A stand-in's own answer: red lamps but the four a green twinkle covers, the rainbow's and
  // the twinkle's slots, the emptied slot.
  StandInGlowen: function (w, d) {
    var why = [];
    for (var i = 0; i < 8; ++i) {
      var colour = d.getElementById('onboardled' + i).style.backgroundColor;
      var expected = i < 4 ? 'rgb(255, 0, 0)' : 'rgb(0, 255, 0)';
      if (colour !== expected) why.push('lamp ' + i + ' ' + colour);
    }
    var slots = [['8', '20', '13'], ['4', '7', '4'], ['0', '0', '0']];
    slots.forEach(function (s, i) {
      var shown = [text(d, 'anim' + i + '_start'), text(d, 'anim' + i + '_end'), text(d, 'anim' + i + '_count')];
      if (shown.join() !== s.join()) why.push('slot ' + i + ' ' + shown.join());
    });
    var types = Array.prototype.slice.call(d.querySelectorAll('tr')).filter(function (r) {
      var cells = r.querySelectorAll('td');
      return cells.length === 5 && cells[0].textContent === 'Animation Type';
    })[0].querySelectorAll('td');
    var names = [types[1].textContent, types[2].textContent, types[3].textContent].map(function (t) { return t.trim(); });
    if (names.join() !== 'Rainbow,Twinkle,Empty') why.push('types ' + names.join());
    return why;
  },
  Glowen: function (w, d) {
    var why = [];
    if (d.getElementById('rawonboardleds').style.display !== 'none') why.push('raw table shown');
    if (d.getElementById('onboardled0').style.backgroundColor !== 'rgb(255, 0, 0)') why.push('led0 ' + d.getElementById('onboardled0').style.backgroundColor);
    if (d.getElementById('onboardled3').style.backgroundColor !== 'rgb(255, 255, 255)') why.push('led3 ' + d.getElementById('onboardled3').style.backgroundColor);
    if (text(d, 'anim0_count') !== '11' || text(d, 'anim2_count') !== '23' || text(d, 'anim1_count') !== '0') why.push('animation counts');
    return why;
  }
};
// Checked 1.5 s (of the browser's virtual time) after every frame has loaded: on a loaded
// machine a frame could still be loading 1.5 s after the index's own start.
function checkFrames() {
  var lines = [];
  document.querySelectorAll('iframe').forEach(function (frame) {
    var name = frame.getAttribute('data-page');
    var w = frame.contentWindow, d = frame.contentDocument;
    var why;
    try {
      why = (w.pageErrors || ['no error collector']).map(function (e) { return 'error: ' + e; });
      why = why.concat(checks.common(w, d), checks[name](w, d));
    } catch (e) { why = ['check threw: ' + e]; }
    lines.push((why.length ? 'FAIL ' : 'PASS ') + name + (why.length ? ': ' + why.join('; ') : ''));
  });
  document.getElementById('result').textContent = lines.join('\n');
}
window.addEventListener('load', function () { setTimeout(checkFrames, 1500); });
)js";

// Runs the browser without a shell: stdout into `dom`, stderr into `log`. The exit status.
int RunBrowser(const std::vector<std::string>& args, const fs::path& dom, const fs::path& log) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setpgid(0, 0);
    const int out = open(dom.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || err < 0) _exit(126);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // A browser that hangs is killed with everything it started, so the test leaves nothing behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string BrowserPath() {
  const std::string browser = KYVO_CHROMIUM;
  if (browser.empty() || browser.find("NOTFOUND") != std::string::npos || !fs::exists(browser)) return "";
  return browser;
}

// Loads the filled pages (name, HTML) in frames of one index page in one browser run, keeps a
// screenshot in `dir` and expects every page's checks to pass.
void ExpectPagesPass(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& pages) {
  fs::create_directories(dir);
  std::string index =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Self-test pages</title>\n"
      "<style>iframe { width: 660px; height: 2400px; border: 1px solid grey; vertical-align: top; }</style>\n"
      "</head><body>\n<pre id=\"result\">pending</pre>\n";
  for (const auto& [name, html] : pages) {
    std::string filled = html;
    const size_t head = filled.find("<head>");
    ASSERT_NE(head, std::string::npos) << name;
    filled.insert(head + 6, "\n" + std::string(kErrorCollector));
    std::ofstream(dir / (name + ".html")) << filled;
    index += "<iframe data-page=\"" + name + "\" src=\"" + name + ".html\"></iframe>\n";
  }
  index += "<script>" + std::string(kIndexScript) + "</script>\n</body></html>\n";
  std::ofstream(dir / "index.html") << index;

  const fs::path profile = dir / "browser-profile";
  fs::remove_all(profile);
  const fs::path screenshot = dir / "selftest_pages.png";
  fs::remove(screenshot);
  // The pages are local files of this test; frames of one directory may read each other.
  // The screenshot shows every frame at half scale (a quarter of the pixels to paint and
  // encode, which took a third of the browser's run); the pages lay out as at full scale.
  const std::vector<std::string> args = {
      BrowserPath(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
      "--disable-extensions", "--allow-file-access-from-files", "--user-data-dir=" + profile.string(), "--virtual-time-budget=6000",
      "--window-size=2800,4900", "--force-device-scale-factor=0.5", "--screenshot=" + screenshot.string(), "--dump-dom",
      "file://" + (dir / "index.html").string()};
  const int status = RunBrowser(args, dir / "dom.html", dir / "browser.log");
  fs::remove_all(profile);
  ASSERT_EQ(status, 0) << ReadFile(dir / "browser.log");

  const std::string dom = ReadFile(dir / "dom.html");
  const size_t begin = dom.find("<pre id=\"result\">");
  ASSERT_NE(begin, std::string::npos) << dom.substr(0, 2000);
  const std::string result = dom.substr(begin + 17, dom.find("</pre>", begin) - begin - 17) + "\n";
  for (const auto& [name, html] : pages) {
    EXPECT_NE(result.find("PASS " + name + "\n"), std::string::npos) << name << " in:\n" << result;
  }
  EXPECT_EQ(result.find("FAIL"), std::string::npos) << result;
  EXPECT_TRUE(fs::exists(screenshot) && fs::file_size(screenshot) > 10000) << screenshot;
}

TEST(SelfTestPagesInBrowser, EveryFilledPageRunsItsScriptsWithoutErrors) {
  if (BrowserPath().empty()) GTEST_SKIP() << "no chromium found at configure time";
  std::vector<std::pair<std::string, std::string>> pages;
  for (const PageCase& page : kPages) {
    DeviceDescriptor device;
    std::snprintf(device.modelName, sizeof device.modelName, "%s", page.modelText);
    std::string html;
    ASSERT_EQ(static_cast<int32_t>(WriteSelfTestTemplate(device, html)), 0) << page.file;
    pages.emplace_back(page.file, Fill(html, page.modelText));
  }
  ExpectPagesPass(KYVO_SELFTEST_ARTEFACTS, pages);
}

// A stand-in device's own self-test answer as the server decodes it into the page's values.
std::map<std::string, std::string> AnswerValues(const simdevices::standins::StandinDevice& device) {
  SelfTestElements records;
  const std::vector<uint8_t> answer = device.HandleSelfTestMessage({0xC5, 0x07});
  AppendSelfTestRecords(answer.data(), answer.size(), records);
  EXPECT_FALSE(records.empty());
  std::map<std::string, std::string> values;
  for (const _ConfigAllElement& r : records) {
    vireon6::networking::SpnDescriptor descriptor;
    vireon6::networking::SignalValue info{};
    vireon6::networking::SpnValueToText toText = nullptr;
    if (vireon6::networking::LookupSpnDescriptorWithText(r.spn, vireon6::networking::kNetworkTypeCanFD, &descriptor,
                                                         &info, &toText) != StatusCode::OK) {
      continue;
    }
    const double value = std::clamp(
        std::fma(descriptor.scale, DecodeSelfTestRaw(descriptor, static_cast<uint32_t>(r.value)), descriptor.offset),
        descriptor.minimum, descriptor.maximum);
    values[std::to_string(r.spn)] = toText != nullptr ? toText(value) : vireon6::networking::SpnRealValueToText(value);
  }
  return values;
}

// The page of a stand-in external motor controller that has no motor arrangement (it holds that
// fault, sticky), filled with the values of its own self-test answer as the server decodes them:
// the page shows its fault table with the fault in it.
TEST(SelfTestPagesInBrowser, AStandInsStickyFaultShowsItsFaultTable) {
  if (BrowserPath().empty()) GTEST_SKIP() << "no chromium found at configure time";
  constexpr int32_t kFerrikQEKind = 7;
  const simdevices::standins::ModelTraits* traits = simdevices::standins::FindModelTraits(kFerrikQEKind);
  ASSERT_NE(traits, nullptr);
  simdevices::standins::StandinDevice device(*traits, 1);
  for (int step = 0; step < 10; ++step) device.Update(1, nullptr);

  std::map<std::string, std::string> values = AnswerValues(device);
  ASSERT_EQ(values["10119"], "True") << "the device holds the sticky fault";

  DeviceDescriptor descriptor;
  std::snprintf(descriptor.modelName, sizeof descriptor.modelName, "%s", "Ferrik QE");
  std::string html;
  ASSERT_EQ(static_cast<int32_t>(WriteSelfTestTemplate(descriptor, html)), 0);
  ExpectPagesPass(fs::path(KYVO_SELFTEST_ARTEFACTS) / "standin", {{"StandInFerrikQE", Fill(html, "Ferrik QE", values)}});
}

// The page of a stand-in LED controller, filled with its own answer after a solid colour, two
// animations and an empty request: its lamps show the colours it shows, its slots what they run
// (and its fault table the fault of a 5 V rail held low).
TEST(SelfTestPagesInBrowser, AStandInLedControllersLampsAndSlots) {
  if (BrowserPath().empty()) GTEST_SKIP() << "no chromium found at configure time";
  namespace led = vireon6::capi::layouts::led;
  constexpr int32_t kGlowenKind = 10;
  const simdevices::standins::ModelTraits* traits = simdevices::standins::FindModelTraits(kGlowenKind);
  ASSERT_NE(traits, nullptr);
  simdevices::standins::StandinDevice device(*traits, 1);
  const auto send = [&](uint32_t controlId, uint64_t word) {
    uint8_t data[8];
    for (int i = 0; i < 8; ++i) data[i] = static_cast<uint8_t>(word >> (8 * i));
    const uint32_t id = (traits->modelCode & 0xFFu) << 24 | 0x40000u | (112u + controlId) << 6 | 1u;
    device.RobotFrame(id, sizeof data, data, nullptr);
  };
  const auto animation = [](led::AnimationType type, uint32_t first, uint32_t last) {
    uint64_t w = led::Put(0, led::kType, static_cast<int64_t>(type));
    w = led::Put(w, led::kStartIndex, first);
    w = led::Put(w, led::kEndIndex, last);
    return led::Put(w, led::kPeriod, 10);
  };
  // Red on every onboard LED; a rainbow on the strip in slot 0; every LED of 4 to 7 twinkling
  // green in slot 1; a strobe on 0 and 1 in slot 2, emptied again.
  uint64_t solid = led::Put(led::Put(0, led::kEndIndex, 7), led::kRed8, 255);
  send(175, solid);
  send(176, led::Put(animation(led::AnimationType::Rainbow, 8, 20), led::kBrightness, 255));
  send(177, led::Put(animation(led::AnimationType::Twinkle, 4, 7), led::kGreen7, 127));
  send(178, led::Put(animation(led::AnimationType::Strobe, 0, 1), led::kBlue7, 127));
  send(178, 0);
  // A 5 V rail held low: the page shows its fault table too.
  ASSERT_EQ(device.SetPhysicsInput("FiveVRail", 4.0), 0);
  for (int step = 0; step < 10; ++step) device.Update(1, nullptr);

  const std::map<std::string, std::string> values = AnswerValues(device);
  EXPECT_EQ(values.at("2675"), "Rainbow");
  EXPECT_EQ(values.at("2676"), "Twinkle");
  EXPECT_EQ(values.at("2677"), "Empty");
  DeviceDescriptor descriptor;
  std::snprintf(descriptor.modelName, sizeof descriptor.modelName, "%s", "Glowen");
  std::string html;
  ASSERT_EQ(static_cast<int32_t>(WriteSelfTestTemplate(descriptor, html)), 0);
  ExpectPagesPass(fs::path(KYVO_SELFTEST_ARTEFACTS) / "standin_glowen", {{"StandInGlowen", Fill(html, "Glowen", values)}});
}

}  // namespace
}  // namespace kyvo::vireon::diagnostics
