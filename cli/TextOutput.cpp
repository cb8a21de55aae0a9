#include "TextOutput.h"

#ifdef _WIN32

#include <windows.h>

#include <iostream>

namespace cli {

namespace {

constexpr size_t kFlushAt = 8192;

// Bytes at the end of text that begin a UTF-8 character still to come.
size_t UnfinishedTail(const std::string& text) {
  const size_t n = text.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = text[n - back];
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

// Calls write(done, left, &written) until count units are written.
template <typename Write>
bool WriteAll(size_t count, const Write& write) {
  for (size_t done = 0; done < count;) {
    DWORD written = 0;
    if (!write(done, DWORD(count - done), &written) || written == 0) return false;
    done += written;
  }
  return true;
}

}  // namespace

TTextOutput::TTextOutput(void* handle) : handle_(handle) {
  DWORD mode = 0;
  console_ = GetConsoleMode(handle_, &mode) != 0;
}

TTextOutput::~TTextOutput() { sync(); }

TTextOutput::int_type TTextOutput::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  pending_ += traits_type::to_char_type(c);
  if (pending_.size() >= kFlushAt && !Send()) return traits_type::eof();
  return c;
}

std::streamsize TTextOutput::xsputn(const char* text, std::streamsize count) {
  pending_.append(text, size_t(count));
  if (pending_.size() >= kFlushAt && !Send()) return 0;
  return count;
}

int TTextOutput::sync() { return Send() ? 0 : -1; }

bool TTextOutput::Send() { return console_ ? SendToConsole() : SendBytes(); }

// A character split between two writes waits for its last bytes.
bool TTextOutput::SendToConsole() {
  const size_t whole = pending_.size() - UnfinishedTail(pending_);
  if (whole == 0) return true;
  const int n = MultiByteToWideChar(CP_UTF8, 0, pending_.data(), int(whole), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pending_.data(), int(whole), wide.data(), n);
  pending_.erase(0, whole);
  return WriteAll(wide.size(), [&](size_t done, DWORD left, DWORD* written) {
    return WriteConsoleW(handle_, wide.data() + done, left, written, nullptr);
  });
}

bool TTextOutput::SendBytes() {
  std::string bytes;
  bytes.swap(pending_);
  return WriteAll(bytes.size(), [&](size_t done, DWORD left, DWORD* written) {
    return WriteFile(handle_, bytes.data() + done, left, written, nullptr);
  });
}

void RouteTextOutput() {
  // Never freed: the streams are flushed once more as the process ends,
  // after every object of main's and every static one is gone.
  static auto* out = new TTextOutput(GetStdHandle(STD_OUTPUT_HANDLE));
  static auto* err = new TTextOutput(GetStdHandle(STD_ERROR_HANDLE));
  std::cout.rdbuf(out);
  std::cerr.rdbuf(err);
  std::clog.rdbuf(err);
}

}  // namespace cli

#endif
