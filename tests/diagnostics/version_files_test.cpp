// Version files: one text per device, written only when it changes, always inside its
// directory whatever model text the device reports.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "diagnostics/server/version_files.h"
#include "support/temp_dir.h"

namespace kyvo::test {
namespace {

using namespace vireon::diagnostics;
namespace fs = std::filesystem;

// Builds a descriptor in which only the model, key and status vary, so the expected texts can
// spell out the other fields. strncpy stops at size - 1 and cuts a longer text there, leaving the
// last byte as the descriptor was initialised.
DeviceDescriptor Device(const char* model, uint32_t key, const char* status) {
  DeviceDescriptor d;
  d.key = key;
  std::strncpy(d.modelName, model, sizeof d.modelName - 1);
  std::strncpy(d.softwareStatus, status, sizeof d.softwareStatus - 1);
  std::strcpy(d.firmwareVersion, "26.1.0.0 (Vireon 6)");
  std::strcpy(d.hardwareRev, "1.0");
  std::strcpy(d.bootloaderRev, "1.2");
  std::strcpy(d.manufactureDate, "Dec 14, 2026");
  return d;
}

// A file that is missing or cannot be opened reads as an empty string, so a comparison with the
// expected text fails instead of throwing.
std::string Read(const fs::path& p) {
  std::stringstream s;
  s << std::ifstream(p).rdbuf();
  return s.str();
}

TEST(VersionFiles, WrittenOnceAndRewrittenWhenTheTextChanges) {
  TempDir dir("kyvo-versions");
  std::atomic<uint32_t> written{0};
  // The key shows up twice: its last digit, 3, in the file name, and the whole key in the text as
  // deviceID=204f403, lowercase hex without the leading zero.
  DeviceDescriptor d = Device("Ferrik Q", 0x0204F403, "Running Application.");
  WriteVersionIniFiles(written, &d, 1, dir.path().string());
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(Read(dir.path() / "Ferrik Q-3-versions.ini"),
            "[Version]\ndeviceID=204f403\ncurrentVersion=26.1.0.0 (Vireon 6)\nsoftwareStatus=Running Application.\n"
            "model=Ferrik Q\nhardwareRev=1.0\nbootloaderRev=1.2\nmanufactureDate=Dec 14, 2026\n");
  // Nothing in the descriptor changed, so the second call must leave the count at 1.
  WriteVersionIniFiles(written, &d, 1, dir.path().string());
  EXPECT_EQ(written, 1u);
  // The status is not part of the file name, so the same file is rewritten and the running count
  // goes to 2.
  std::strcpy(d.softwareStatus, "Bootloader, LED is blinking green/orange.");
  WriteVersionIniFiles(written, &d, 1, dir.path().string());
  EXPECT_EQ(written, 2u);
  EXPECT_NE(Read(dir.path() / "Ferrik Q-3-versions.ini").find("softwareStatus=Bootloader"), std::string::npos);
}

TEST(VersionFiles, HostileModelTextsStayInsideTheDirectory) {
  TempDir dir("kyvo-versions");
  const fs::path versions = dir.path() / "v";
  fs::create_directory(versions);
  // Set explicitly so the umask has no say: others may read, but only the owner may write, since a
  // directory open to everyone's writes is refused.
  fs::permissions(versions, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  std::atomic<uint32_t> written{0};
  // Separators and the newline become underscores, and so does a leading dot, while later dots
  // stay: "../../escape" gives "_._.._escape" and ".hidden" gives "_hidden".
  const DeviceDescriptor devices[] = {Device("../../escape", 0x0204F401, ""), Device("a/b\\c\n", 0x0204F402, ""),
                                      Device(".hidden", 0x0204F403, "")};
  WriteVersionIniFiles(written, devices, 3, versions.string());
  EXPECT_EQ(written, 3u);
  EXPECT_FALSE(fs::exists(dir.path() / "escape-1-versions.ini"));
  EXPECT_TRUE(fs::exists(versions / "_._.._escape-1-versions.ini"));
  EXPECT_TRUE(fs::exists(versions / "a_b_c_-2-versions.ini"));
  EXPECT_TRUE(fs::exists(versions / "_hidden-3-versions.ini"));
  // Counting the entries also catches a leftover under some unexpected name, which the checks by
  // name would miss.
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(versions)) ++files;
  EXPECT_EQ(files, 3u);
}

TEST(VersionFiles, PlantedLinksAreNotFollowedAndOpenDirectoriesAreRefused) {
  TempDir dir("kyvo-versions");
  const fs::path versions = dir.path() / "v";
  fs::create_directory(versions);
  fs::permissions(versions, fs::perms::owner_all);
  const fs::path victim = dir.path() / "victim.txt";
  std::ofstream(victim) << "keep";
  // The link sits at the very name the write below will use, so following it would overwrite the
  // victim's text.
  fs::create_symlink(victim, versions / "Ferrik Q-3-versions.ini");
  std::atomic<uint32_t> written{0};
  const DeviceDescriptor d = Device("Ferrik Q", 0x0204F403, "");
  WriteVersionIniFiles(written, &d, 1, versions.string());
  EXPECT_EQ(Read(victim), "keep");
  // The link must give way to a file of its own; the count of 1 shows that the text was written
  // and not skipped.
  EXPECT_FALSE(fs::is_symlink(versions / "Ferrik Q-3-versions.ini"));
  EXPECT_EQ(written, 1u);

  // A directory everyone may write into, or a link to one, gets nothing.
  const fs::path open = dir.path() / "open";
  fs::create_directory(open);
  // Permissions are set after creation because the umask would otherwise strip write bits from the
  // new directory.
  fs::permissions(open, fs::perms::all);
  fs::create_directory_symlink(versions, dir.path() / "link");
  WriteVersionIniFiles(written, &d, 1, open.string());
  WriteVersionIniFiles(written, &d, 1, (dir.path() / "link").string());
  // The 1 is carried over from the first write, so neither of the last two calls counted one.
  EXPECT_EQ(written, 1u);
  EXPECT_FALSE(fs::exists(open / "Ferrik Q-3-versions.ini"));
}

}  // namespace
}  // namespace kyvo::test
