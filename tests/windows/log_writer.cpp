// A program writing its log the way some runtimes do, for the end-to-end scenario: it opens
// the file once, letting others read, write, rename and delete it, appends one line at a time
// with a pause between lines, and closes it at the end.
//
//   log_writer.exe PATH LINES PAUSE_MS
//
// Line i (from 0) is "line <i, two digits> phone 13812345678" and a line feed. Exits with 0 once
// every line is written and the file is closed, 1 on any failure.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 1;
  const int lines = _wtoi(argv[2]);
  const int pauseMs = _wtoi(argv[3]);
  HANDLE h = ::CreateFileW(argv[1], FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  for (int i = 0; i < lines; ++i) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "line %02d phone 13812345678\n", i);
    DWORD done = 0;
    if (!::WriteFile(h, text, static_cast<DWORD>(n), &done, nullptr) ||
        done != static_cast<DWORD>(n)) {
      return 1;
    }
    ::Sleep(static_cast<DWORD>(pauseMs));
  }
  return ::CloseHandle(h) ? 0 : 1;
}
