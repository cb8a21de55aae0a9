// The Windows command line: arguments starting with "/" are paths as they
// are on POSIX, and its text reaches a console in UTF-16 and a pipe or a
// file as UTF-8 bytes.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestArchive.h"
#include "TextOutput.h"
#include "WideText.h"

using namespace vfs;
using namespace vfs::test;
namespace fs = std::filesystem;

namespace {

// "Résumé €.txt": two- and three-byte characters in UTF-8.
const std::string kName = "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC.txt";

// The command line, from the build folder the tests were built in.
fs::path CliProgram() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  return fs::path(self).parent_path().parent_path().parent_path() / "cli" / "corvanta-cli.exe";
}

// What a pipe's write end was given, read until every writer closed it.
std::string ReadToEnd(HANDLE read) {
  std::string bytes;
  char buffer[4096];
  for (DWORD n = 0; ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0;) bytes.append(buffer, n);
  return bytes;
}

struct TPipe {
  TPipe() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    CreatePipe(&Read, &Write, &inherit, 0);
    SetHandleInformation(Read, HANDLE_FLAG_INHERIT, 0);
  }
  ~TPipe() {
    CloseHandle(Read);
    if (Write) CloseHandle(Write);
  }
  HANDLE Read = nullptr, Write = nullptr;
};

struct TRun {
  DWORD Code = ~DWORD(0);
  std::string Out, Err;
};

// Runs the command line in folder with stdout and stderr on pipes.
TRun RunCli(const fs::path& folder, const std::vector<std::string>& args) {
  std::wstring line = L"\"" + CliProgram().wstring() + L"\"";
  for (const std::string& a : args) line += L" \"" + WideFromUtf8(a) + L"\"";
  TPipe out, err;
  STARTUPINFOW start{};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = INVALID_HANDLE_VALUE;
  start.hStdOutput = out.Write;
  start.hStdError = err.Write;
  PROCESS_INFORMATION process{};
  TRun run;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, folder.c_str(), &start,
                      &process))
    return run;
  CloseHandle(out.Write);
  CloseHandle(err.Write);
  out.Write = err.Write = nullptr;
  std::thread errors([&] { run.Err = ReadToEnd(err.Read); });
  run.Out = ReadToEnd(out.Read);
  errors.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.Code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

// The same folder as "\users\...", a path from the current drive's root,
// which is what a "/..." path is on Windows.
std::string FromDriveRoot(const fs::path& path) {
  std::string text = Utf8FromWide(path.wstring().substr(2));
  for (char& c : text)
    if (c == '\\') c = '/';
  return text;
}

// Made below the current folder. Wine may read a "/..." path as one below
// the Unix root rather than the current drive's; below the current folder,
// on the drive that maps the Unix root, the two readings agree.
class TFolderHere {
 public:
  TFolderHere() : path_(fs::current_path() / ("corvanta-cli-test-" + std::to_string(GetCurrentProcessId()))) {
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TFolderHere() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.Path() / "src" / "maps");
    WriteText(Utf8FromWide((dir_.Path() / "src" / "maps" / "level1.map").wstring()), "map\n");
    WriteText(Utf8FromWide((dir_.Path() / "src" / fs::path(WideFromUtf8(kName))).wstring()), "cv\n");
    ASSERT_EQ(Run({"new", "a.vfs"}).Code, 0u);
  }
  TRun Run(const std::vector<std::string>& args) { return RunCli(dir_.Path(), args); }
  TFolderHere dir_;
};

TEST_F(CommandLine, ArgumentsStartingWithASlashArePathsNeverOptions) {
  ASSERT_EQ(dir_.Path().wstring()[1], L':') << "the test's folder is on a drive";
  const std::string src = FromDriveRoot(dir_.Path() / "src"), out = FromDriveRoot(dir_.Path() / "out");

  TRun added = Run({"add", "a.vfs", src});
  ASSERT_EQ(added.Code, 0u) << added.Err;
  TRun listed = Run({"ls", "a.vfs", "/src/maps"});
  EXPECT_EQ(listed.Code, 0u) << listed.Err;
  EXPECT_EQ(listed.Out, "src/maps/\nsrc/maps/level1.map\n");
  TRun extracted = Run({"extract", "a.vfs", out, "/src/maps/level1.map"});
  EXPECT_EQ(extracted.Code, 0u) << extracted.Err;
  EXPECT_TRUE(fs::is_regular_file(dir_.Path() / "out" / "src" / "maps" / "level1.map"));
  EXPECT_EQ(Run({"rm", "a.vfs", "/src/maps"}).Code, 0u);
  EXPECT_EQ(Run({"ls", "a.vfs", "src/maps"}).Code, 1u) << "removed";

  TRun version = Run({"/version"});
  EXPECT_EQ(version.Code, 2u) << "no option is written with a slash";
  EXPECT_EQ(version.Out.find("corvanta-cli 1"), std::string::npos) << version.Out;
}

TEST_F(CommandLine, TextOnPipesIsUtf8Bytes) {
  ASSERT_EQ(Run({"add", "a.vfs", "src"}).Code, 0u);
  TRun found = Run({"find", "a.vfs", "*.txt"});
  EXPECT_EQ(found.Code, 0u) << found.Err;
  EXPECT_EQ(found.Out, "src/" + kName + "\n");
  TRun refused = Run({"rm", "a.vfs", "src/" + kName + "x"});
  EXPECT_EQ(refused.Code, 1u);
  EXPECT_NE(refused.Err.find("\"src/" + kName + "x\" is not stored"), std::string::npos) << refused.Err;
}

// Text written in pieces that split characters, each piece flushed.
const std::vector<std::string> kPieces = {"R\xC3", "\xA9sum\xC3\xA9 \xE2", "\x82", "\xAC.txt\n"};

void WritePieces(HANDLE to) {
  cli::TTextOutput text(to);
  std::ostream stream(&text);
  for (const std::string& piece : kPieces) stream << piece << std::flush;
}

TEST(TextOutput, PipesAndFilesGetTheBytesAsWritten) {
  TPipe pipe;
  WritePieces(pipe.Write);
  CloseHandle(pipe.Write);
  pipe.Write = nullptr;
  EXPECT_EQ(ReadToEnd(pipe.Read), kName + "\n");

  TTempDir dir;
  const fs::path path = dir.Path() / "text.out";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  WritePieces(file);
  CloseHandle(file);
  const std::vector<uint8_t> bytes = ReadBytes(Utf8FromWide(path.wstring()));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kName + "\n");
}

TEST(TextOutput, AConsoleGetsWholeCharactersInUtf16) {
  // A console of the test's own, so the text can be read back from it.
  FreeConsole();
  if (!AllocConsole()) GTEST_SKIP() << "no console can be made here";
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD mode = 0;
  if (screen == INVALID_HANDLE_VALUE || !GetConsoleMode(screen, &mode)) {
    if (screen != INVALID_HANDLE_VALUE) CloseHandle(screen);
    FreeConsole();
    GTEST_SKIP() << "the console made here can't be read back (wine without a terminal)";
  }
  WritePieces(screen);
  const std::wstring expected = WideFromUtf8(kName);
  std::wstring shown(expected.size(), L' ');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(screen, shown.data(), DWORD(shown.size()), COORD{0, 0}, &read);
  CloseHandle(screen);
  FreeConsole();
  EXPECT_EQ(read, expected.size());
  EXPECT_TRUE(shown == expected) << Utf8FromWide(shown);
}

}  // namespace
