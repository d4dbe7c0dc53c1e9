// The three progress windows, built in code (no dialog resources): a caption
// "Status", a label, the 0..100 scale, a smooth bar and, where the operation
// can be stopped, a Cancel button.
#include <windows.h>
#include <commctrl.h>

#include "platform/progress_window.h"

namespace korvo::platform {

namespace {

constexpr char kClassName[] = "KorvoProgressWindow";
constexpr int kLabelId = 100, kBarId = 101;

HINSTANCE module_handle() {
  HMODULE m = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&module_handle), &m);
  return m;
}

LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM w, LPARAM l);

bool register_class() {
  static bool done = false;
  if (done) return true;
  INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&icc);
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = window_proc;
  wc.hInstance = module_handle();
  wc.hCursor = LoadCursor(nullptr, IDC_WAIT);
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = kClassName;
  done = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return done;
}

int pixels_of_points(int points) {
  HDC dc = GetDC(nullptr);
  const int px = MulDiv(points, GetDeviceCaps(dc, LOGPIXELSY), 72);
  ReleaseDC(nullptr, dc);
  return px;
}

class Win32ProgressWindow final : public ProgressWindow {
 public:
  Win32ProgressWindow(ProgressWindowKind kind, intptr_t owner) : kind_(kind) {
    RECT r{0, 0, 298, kind == ProgressWindowKind::Plain ? 152 : 173};
    const DWORD style = WS_POPUP | WS_CAPTION | WS_DLGFRAME;
    if (kind == ProgressWindowKind::General) {
      // The general window is sized by its client area.
      r = {0, 0, 292, 137};
      AdjustWindowRectEx(&r, style, FALSE, WS_EX_DLGMODALFRAME);
    }
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2, y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    HINSTANCE inst = module_handle();
    wnd_ = CreateWindowExA(WS_EX_DLGMODALFRAME, kClassName, "Status", style, x, y, w, h,
                           reinterpret_cast<HWND>(owner), nullptr, inst, nullptr);
    if (!wnd_) return;
    SetWindowLongPtrA(wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    small_ = CreateFontA(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial");
    const char* initial = kind == ProgressWindowKind::Cancellable ? "Creating topological network ....."
                          : kind == ProgressWindowKind::Plain     ? "Loading topological network ....."
                                                                  : "Calculating ...";
    label_ = CreateWindowExA(0, "STATIC", initial, WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 24, 16, 260, 24,
                             wnd_, reinterpret_cast<HMENU>(kLabelId), inst, nullptr);
    if (kind == ProgressWindowKind::General)
      set_font(12);
    else
      set_label_font(CreateFontA(-13, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, "Arial"));
    const int scale_x[] = {22, 77, 131, 186, 240};
    const char* scale[] = {"0", "25", "50", "75", "100"};
    for (int i = 0; i < 5; ++i) {
      HWND s = CreateWindowExA(0, "STATIC", scale[i], WS_CHILD | WS_VISIBLE | SS_LEFT, scale_x[i], 48, 24, 14, wnd_,
                               nullptr, inst, nullptr);
      SendMessageA(s, WM_SETFONT, reinterpret_cast<WPARAM>(small_), FALSE);
    }
    bar_ = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE | PBS_SMOOTH, 24, 64, 225, 17, wnd_,
                           reinterpret_cast<HMENU>(kBarId), inst, nullptr);
    SendMessageA(bar_, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
    if (kind != ProgressWindowKind::Plain) {
      HWND b = CreateWindowExA(0, "BUTTON", "Cancel", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 96, 96, 80,
                               25, wnd_, reinterpret_cast<HMENU>(IDCANCEL), inst, nullptr);
      SendMessageA(b, WM_SETFONT, reinterpret_cast<WPARAM>(small_), FALSE);
    }
    SetCursor(LoadCursor(nullptr, IDC_WAIT));
  }

  ~Win32ProgressWindow() override {
    if (wnd_) {
      SetWindowLongPtrA(wnd_, GWLP_USERDATA, 0);
      DestroyWindow(wnd_);
    }
    if (font_) DeleteObject(font_);
    if (small_) DeleteObject(small_);
    SetCursor(LoadCursor(nullptr, IDC_ARROW));
  }

  bool valid() const { return wnd_ != nullptr; }

  void set_text(const std::string& text) override {
    SetWindowTextA(label_, text.c_str());
    if (kind_ != ProgressWindowKind::General) return;
    // Shrink the font until the text fits 220 pixels, never below 6 points.
    while (points_ > 6 && text_width(text) > 220) set_font(points_ - 1);
  }
  void reset_font() override {
    if (kind_ == ProgressWindowKind::General) set_font(12);
  }

  void set_position(int percent) override {
    pos_ = percent;
    SendMessageA(bar_, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
    ShowWindow(wnd_, SW_SHOWNA);
    InvalidateRect(wnd_, nullptr, FALSE);
    UpdateWindow(wnd_);
    pump();
  }
  int position() const override { return pos_; }

  void pump() override {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      if (m.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(m.wParam));  // leave it for the host's own loop
        break;
      }
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  }

  bool cancelled() const override { return cancel_; }
  int font_points() const override { return points_; }

  void on_cancel() {
    cancel_ = true;
    SetCursor(LoadCursor(nullptr, IDC_APPSTARTING));  // busy, but a stop is on its way
  }
  HCURSOR cursor() const { return LoadCursor(nullptr, cancel_ ? IDC_APPSTARTING : IDC_WAIT); }

 private:
  void set_label_font(HFONT f) {
    SendMessageA(label_, WM_SETFONT, reinterpret_cast<WPARAM>(f), TRUE);
    if (font_) DeleteObject(font_);
    font_ = f;
  }
  void set_font(int points) {
    points_ = points;
    set_label_font(CreateFontA(-pixels_of_points(points), 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                               "Arial"));
  }
  int text_width(const std::string& text) const {
    HDC dc = GetDC(label_);
    HGDIOBJ old = SelectObject(dc, font_);
    SIZE s{};
    GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &s);
    SelectObject(dc, old);
    ReleaseDC(label_, dc);
    return s.cx;
  }

  ProgressWindowKind kind_;
  HWND wnd_ = nullptr, label_ = nullptr, bar_ = nullptr;
  HFONT font_ = nullptr, small_ = nullptr;
  int points_ = 12;
  int pos_ = 0;
  bool cancel_ = false;
};

LRESULT CALLBACK window_proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  auto* self = reinterpret_cast<Win32ProgressWindow*>(GetWindowLongPtrA(h, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (LOWORD(w) == IDCANCEL && self) self->on_cancel();
      return 0;
    case WM_CLOSE:
      return 0;  // only the library closes its windows
    case WM_SETCURSOR:
      if (self) {
        SetCursor(self->cursor());
        return TRUE;
      }
      break;
  }
  return DefWindowProcA(h, msg, w, l);
}

}  // namespace

std::unique_ptr<ProgressWindow> create_progress_window(ProgressWindowKind kind, intptr_t owner) {
  if (!register_class()) return nullptr;
  auto w = std::make_unique<Win32ProgressWindow>(kind, owner);
  if (!w->valid()) return nullptr;
  return w;
}

std::optional<std::string> machine_registry_text(const std::string& key, const std::string& name) {
  std::string k = key;
  while (!k.empty() && k[0] == '\\') k.erase(0, 1);
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, k.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return std::nullopt;
  char buf[1024];
  DWORD type = 0, size = sizeof(buf) - 1;
  const LONG rc = RegQueryValueExA(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return std::nullopt;
  buf[size] = 0;
  return std::string(buf);
}

}  // namespace korvo::platform
