// The command line's text on stdout and stderr. A Windows console takes
// text in UTF-16 through WriteConsoleW, whole characters at a time: the C
// runtime's byte-at-a-time writes would split every UTF-8 character into
// question marks. Pipes and files get the UTF-8 bytes as they are.
#pragma once

#ifdef _WIN32

#include <streambuf>
#include <string>

namespace cli {

class TTextOutput final : public std::streambuf {
 public:
  // handle: a Windows HANDLE, written to as a console when it is one.
  explicit TTextOutput(void* handle);
  ~TTextOutput() override;
  TTextOutput(const TTextOutput&) = delete;
  TTextOutput& operator=(const TTextOutput&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  bool Send();
  bool SendToConsole();
  bool SendBytes();

  void* handle_;
  bool console_;
  std::string pending_;
};

// Sends std::cout, std::cerr and std::clog through TTextOutput.
void RouteTextOutput();

}  // namespace cli

#endif
