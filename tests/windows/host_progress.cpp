// Progress windows of the DLL as a host sees them: a creation shows the
// cancellable window with its label, its Cancel button stops the creation
// with -50, and the general-purpose window lives from ProgressStart to
// ProgressEnd. The host watches through the progress callback, which runs
// inside the operation. With KORVO_SCREENSHOT naming a .bmp file, the
// callback also saves the screen while the window is up (see
// progress_screenshot.sh, which runs this under a virtual display).
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"

namespace {

struct Watch {
  int calls = 0;
  bool window_seen = false;
  std::string label;
  bool click_cancel = false;
  bool clicked = false;
  const char* screenshot = nullptr;
};
Watch watch;

// The whole screen as a 24-bit bottom-up BMP.
bool save_screen(const char* path) {
  HDC screen = GetDC(nullptr);
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  HDC mem = CreateCompatibleDC(screen);
  HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
  HGDIOBJ old = SelectObject(mem, bmp);
  BitBlt(mem, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  SelectObject(mem, old);
  BITMAPINFOHEADER bi{};
  bi.biSize = sizeof bi;
  bi.biWidth = w;
  bi.biHeight = h;
  bi.biPlanes = 1;
  bi.biBitCount = 24;
  bi.biCompression = BI_RGB;
  const int stride = (w * 3 + 3) & ~3;
  std::vector<char> pixels(static_cast<std::size_t>(stride) * h);
  const int lines = GetDIBits(mem, bmp, 0, h, pixels.data(), reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS);
  DeleteObject(bmp);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  if (lines != h) return false;
  BITMAPFILEHEADER fh{};
  fh.bfType = 0x4D42;
  fh.bfOffBits = sizeof fh + sizeof bi;
  fh.bfSize = fh.bfOffBits + static_cast<DWORD>(pixels.size());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
  out.write(reinterpret_cast<const char*>(&bi), sizeof bi);
  out.write(pixels.data(), static_cast<std::streamsize>(pixels.size()));
  return static_cast<bool>(out);
}

HWND progress_window() { return FindWindowA("KorvoProgressWindow", "Status"); }

// Height in pixels of the label's font.
int label_pixels(HWND w) {
  HFONT f = reinterpret_cast<HFONT>(SendMessageA(GetDlgItem(w, 100), WM_GETFONT, 0, 0));
  LOGFONTA lf{};
  if (!f || !GetObjectA(f, sizeof lf, &lf)) return 0;
  return lf.lfHeight < 0 ? -lf.lfHeight : lf.lfHeight;
}

int points_to_pixels(int points) {
  HDC dc = GetDC(nullptr);
  const int px = MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  return px;
}

int32_t __stdcall on_progress(int32_t percent, const char*, void*) {
  ++watch.calls;
  HWND w = progress_window();
  if (!w || percent < 20) return 0;
  watch.window_seen = watch.window_seen || IsWindowVisible(w);
  char text[128] = {};
  GetWindowTextA(GetDlgItem(w, 100), text, sizeof text);
  watch.label = text;
  if (watch.screenshot && percent >= 40) {
    // Give the X server a moment to draw what the window asked for.
    for (int i = 0; i < 10; ++i) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      Sleep(50);
    }
    HOST_CHECK(save_screen(watch.screenshot));
    watch.screenshot = nullptr;
  }
  // Past the reading of the source, so that the old network is already gone.
  if (watch.click_cancel && !watch.clicked && percent >= 50) {
    SendMessageA(GetDlgItem(w, IDCANCEL), BM_CLICK, 0, 0);
    watch.clicked = true;
  }
  return 0;
}

}  // namespace

HOST_TEST(progress_windows) {
  KV(void, SetDirectory, const char*);
  KV(void, SetCoord, int32_t);
  KV(int32_t, NWCreateMIF, const char*, int32_t);
  KV(int32_t, NWLoad, const char*);
  KV(void, ShowProgress, int32_t, intptr_t);
  KV(int32_t, ShowProgressAvenue, int32_t);
  KV(void, ProgressStart, intptr_t, const char*, int32_t);
  KV(void, ProgressText, intptr_t, const char*);
  KV(int32_t, ProgressStep, intptr_t, int32_t);
  KV(void, ProgressEnd);
  KV(void, SetProgressCallback, int32_t(__stdcall*)(int32_t, const char*, void*), void*);
  if (!SetDirectory || !SetCoord || !NWCreateMIF || !NWLoad || !ShowProgress || !ShowProgressAvenue ||
      !ProgressStart || !ProgressText || !ProgressStep || !ProgressEnd || !SetProgressCallback)
    return;
  // Without a display (wine with no X server) no window can exist at all.
  HWND probe = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  if (!probe) {
    std::printf("  (no display: progress windows not checked; see progress_screenshot.sh)\n");
    return;
  }
  DestroyWindow(probe);
  const std::string dir = host::data_dir + "creation\\";
  SetDirectory(dir.c_str());
  SetCoord(host::flag16(10));

  // No ArcView installed: the relay cannot start and windows stay as they are.
  HOST_CHECK(ShowProgressAvenue(host::flag16(1)) == -1);

  ShowProgress(host::flag16(1), 0);
  SetProgressCallback(on_progress, nullptr);
  watch.screenshot = std::getenv("KORVO_SCREENSHOT");
  HOST_CHECK(NWCreateMIF("monaco_links", 0) == 0);
  HOST_CHECK(watch.window_seen);
  HOST_CHECK(watch.label == "Creating topological network .....");
  HOST_CHECK(progress_window() == nullptr);  // destroyed when the call returns

  watch = Watch{};
  HOST_CHECK(NWLoad("") == 0);
  HOST_CHECK(watch.label.empty() || watch.label == "Loading network..");

  watch = Watch{};
  watch.click_cancel = true;
  HOST_CHECK(NWCreateMIF("monaco_links", 0) == -50);
  HOST_CHECK(watch.clicked);
  HOST_CHECK(progress_window() == nullptr);
  HOST_CHECK(NWLoad("") == -31);  // nothing half-written is left to load

  // Without windows nothing is shown; the network is rebuilt for later tests.
  ShowProgress(0, 0);
  watch = Watch{};
  HOST_CHECK(NWCreateMIF("monaco_links", 0) == 0);
  HOST_CHECK(!watch.window_seen);
  SetProgressCallback(nullptr, nullptr);

  // The host's own window.
  ProgressStart(0,
                "Counting things for a rather long while in this loop, far too long for the label of the "
                "window ......",
                200);
  HWND g = progress_window();
  HOST_CHECK(g != nullptr);
  if (g) {
    // Too wide for 220 pixels even at 6 points: shrunk to 6, no further.
    HOST_CHECK(label_pixels(g) == points_to_pixels(6));
    ProgressStart(0, "short", 10);
    HOST_CHECK(label_pixels(g) == points_to_pixels(12));
  }
  HOST_CHECK(ProgressStep(0, 50) == 0);
  ProgressText(0, "short");
  if (g) {
    SendMessageA(GetDlgItem(g, IDCANCEL), BM_CLICK, 0, 0);
    HOST_CHECK(ProgressStep(0, 60) == 1);
    HOST_CHECK(ProgressStep(0, 500) == 1);
  }
  ProgressEnd();
  HOST_CHECK(progress_window() == nullptr);
  HOST_CHECK(ProgressStep(0, 1) == 0);
  ProgressEnd();
}
