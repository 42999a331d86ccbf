// Framed windows over the screen buffer, kept as a stack of displayed
// windows; each remembers what lay under it and the text window, attribute
// and cursor that were current before it.

#include "host/window.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "host/delay.h"
#include "host/heap.h"
#include "host/screen.h"

namespace host {

WindowSettings window_settings;

namespace {

// Code page 437 double-line/single-line frame.
constexpr uint8_t kUpperLeft = 0xD5;
constexpr uint8_t kUpperRight = 0xB8;
constexpr uint8_t kLowerLeft = 0xD4;
constexpr uint8_t kLowerRight = 0xBE;
constexpr uint8_t kHorizontal = 0xCD;
constexpr uint8_t kVertical = 0xB3;
// The shadow: two columns right, one row down, light grey on black.
constexpr int kShadowCols = 2;
constexpr int kShadowRows = 1;
constexpr uint8_t kShadowAttr = 0x07;
// One step of the exploding and imploding display.
constexpr uint32_t kStepMs = 15;
// Headers are kept to the widest frame line.
constexpr size_t kMaxHeader = kScreenCols;

}  // namespace

struct Window {
  int x1, y1, x2, y2;
  uint8_t window_attr, frame_attr, header_attr;
  uint8_t header_len;
  char header[kMaxHeader];
  bool displayed;
  bool shadow;  // drawn with a shadow when displayed
  SavedRegion* under;
  Window* below;  // the window displayed before this one
  TextWindow old_window;
  int old_x, old_y;  // cursor, relative to old_window
  uint8_t old_attr;
};

namespace {

Window* g_top = nullptr;

// One frame box with a cleared interior, for the window and the animation.
void DrawBox(int x1, int y1, int x2, int y2, uint8_t frame_attr, uint8_t window_attr) {
  const int width = x2 - x1 + 1;
  char line[kScreenCols];
  std::memset(line, static_cast<char>(kHorizontal), sizeof line);
  line[0] = static_cast<char>(kUpperLeft);
  line[width - 1] = static_cast<char>(kUpperRight);
  WriteAt(std::string_view(line, width), y1, x1, frame_attr);
  if (y2 > y1) {
    line[0] = static_cast<char>(kLowerLeft);
    line[width - 1] = static_cast<char>(kLowerRight);
    WriteAt(std::string_view(line, width), y2, x1, frame_attr);
  }
  const char vertical[1] = {static_cast<char>(kVertical)};
  char blanks[kScreenCols];
  std::memset(blanks, ' ', sizeof blanks);
  for (int r = y1 + 1; r < y2; ++r) {
    WriteAt(std::string_view(vertical, 1), r, x1, frame_attr);
    if (width > 2) WriteAt(std::string_view(blanks, width - 2), r, x1 + 1, window_attr);
    if (width > 1) WriteAt(std::string_view(vertical, 1), r, x2, frame_attr);
  }
}

// Re-colours a cell in the shadow attribute; off-screen cells are skipped.
void ShadeCell(int row, int col) {
  if (row < 1 || row > kScreenRows || col < 1 || col > kScreenCols) return;
  char ch = static_cast<char>(ScreenCell(row, col).ch);
  WriteAt(std::string_view(&ch, 1), row, col, kShadowAttr);
}

void DrawShadow(const Window& w) {
  for (int c = w.x1 + kShadowCols; c <= w.x2 + kShadowCols; ++c) ShadeCell(w.y2 + kShadowRows, c);
  for (int r = w.y1 + kShadowRows; r <= w.y2; ++r) {
    for (int c = w.x2 + 1; c <= w.x2 + kShadowCols; ++c) ShadeCell(r, c);
  }
}

void DrawWindow(const Window& w) {
  DrawBox(w.x1, w.y1, w.x2, w.y2, w.frame_attr, w.window_attr);
  if (w.header_len > 0) {
    // Centred as the kit centres every text: on the middle of the line,
    // counted from 0, an odd cell left over going to the left.
    const int width = w.x2 - w.x1 + 1;
    int len = std::min<int>(w.header_len, width - 2);
    int col = (w.x1 - 1 + w.x2 - 1 + 1) / 2 - len / 2 + 1;
    WriteAt(std::string_view(w.header, len), w.y1, std::max(col, w.x1 + 1), w.header_attr);
  }
  if (w.shadow) DrawShadow(w);
}

// Steps of the animation: the box grows by one row a step on each side, and
// by three columns, the shape of a text cell, whichever takes longer.
int AnimationSteps(const Window& w) {
  int half_height = (w.y2 - w.y1) / 2;
  int half_width = (w.x2 - w.x1) / 2;
  return std::max({1, half_height, (half_width + 2) / 3});
}

// Step k of n of the growing box (k == n is the full window).
void DrawStep(const Window& w, int k, int n) {
  int cx = (w.x1 + w.x2) / 2, cy = (w.y1 + w.y2) / 2;
  int x1 = cx - (cx - w.x1) * k / n, x2 = cx + (w.x2 - cx) * k / n;
  int y1 = cy - (cy - w.y1) * k / n, y2 = cy + (w.y2 - cy) * k / n;
  DrawBox(x1, y1, x2, y2, w.frame_attr, w.window_attr);
}

}  // namespace

Window* MakeWindow(int x1, int y1, int x2, int y2, uint8_t window_attr, uint8_t frame_attr,
                   uint8_t header_attr, std::string_view header) {
  // The frame must lie on the screen and leave an interior of one cell.
  if (x1 < 1 || y1 < 1 || x2 > kScreenCols || y2 > kScreenRows || x2 - x1 < 2 || y2 - y1 < 2) {
    return nullptr;
  }
  void* block = HeapAlloc(sizeof(Window));
  if (block == nullptr) return nullptr;
  Window* w = new (block) Window{};
  w->x1 = x1;
  w->y1 = y1;
  w->x2 = x2;
  w->y2 = y2;
  w->window_attr = window_attr;
  w->frame_attr = frame_attr;
  w->header_attr = header_attr;
  w->header_len = static_cast<uint8_t>(std::min(header.size(), kMaxHeader));
  std::memcpy(w->header, header.data(), w->header_len);
  return w;
}

bool DisplayWindow(Window* w) {
  if (w == nullptr) return false;
  if (w->displayed) return true;
  w->shadow = window_settings.shadow;
  int right = w->shadow ? w->x2 + kShadowCols : w->x2;
  int bottom = w->shadow ? w->y2 + kShadowRows : w->y2;
  w->under = SaveRegion(w->x1, w->y1, std::min(right, kScreenCols), std::min(bottom, kScreenRows));
  if (w->under == nullptr) return false;
  w->old_window = CurrentWindow();
  w->old_x = WhereX();
  w->old_y = WhereY();
  w->old_attr = TextAttr();
  if (window_settings.explode) {
    int steps = AnimationSteps(*w);
    for (int k = 1; k < steps; ++k) {
      DrawStep(*w, k, steps);
      Delay(kStepMs);
    }
  }
  DrawWindow(*w);
  w->displayed = true;
  w->below = g_top;
  g_top = w;
  SetTextAttr(w->window_attr);
  SetWindow(w->x1 + 1, w->y1 + 1, w->x2 - 1, w->y2 - 1);
  return true;
}

void EraseTopWindow() {
  Window* w = g_top;
  if (w == nullptr) return;
  if (window_settings.explode) {
    int steps = AnimationSteps(*w);
    for (int k = steps - 1; k >= 1; --k) {
      ShowSavedRegion(w->under);
      DrawStep(*w, k, steps);
      Delay(kStepMs);
    }
  }
  RestoreRegion(w->under);
  w->under = nullptr;
  w->displayed = false;
  g_top = w->below;
  w->below = nullptr;
  const TextWindow& old = w->old_window;
  SetWindow(old.left, old.top, old.right, old.bottom);
  GotoXY(w->old_x, w->old_y);
  SetTextAttr(w->old_attr);
}

void DisposeWindow(Window* w) {
  if (w == nullptr) return;
  // The windows over it are taken off with it.
  while (w->displayed) EraseTopWindow();
  w->~Window();
  HeapFree(w, sizeof(Window));
}

}  // namespace host
