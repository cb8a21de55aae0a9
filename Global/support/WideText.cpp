/*
 * Converts host text between UTF-8 and UTF-16 and prepares paths for wide file calls. Each
 * conversion asks the system for the length first, then fills a string of that size.
 */
#include "WideText.h"

#include <windows.h>

#include "VfsErrors.h"

namespace vfs {

std::wstring WideFromUtf8(const std::string& utf8) {
  if (utf8.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), nullptr, 0);
  if (n <= 0) throw EVFSError("\"" + utf8 + "\" is not UTF-8 text");
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), int(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8FromWide(const std::wstring& wide) {
  if (wide.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
  // With flags 0 an unpaired surrogate doesn't fail; it becomes the replacement character.
  std::string utf8(size_t(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::wstring SystemPath(const std::string& utf8) {
  std::wstring wide = WideFromUtf8(utf8);
  // CreateDirectoryW stops 12 short of MAX_PATH.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return wide;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
  // The first call counted the terminating null, the second doesn't, so the string is cut to the
  // real length.
  full.resize(n);
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  // A network path needs its own form: \\server\share becomes \\?\UNC\server\share.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace vfs
