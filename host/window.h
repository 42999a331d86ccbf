// Framed windows with shadow and exploding display, over the screen buffer.
//
// A window is made (a record on the program heap), displayed (frame and
// shadow drawn, the area under it saved, the interior cleared and made the
// current text window), erased (the newest displayed window removed and what
// was under it, the previous text window and the cursor restored) and
// disposed (its record freed). Frame characters are those of code page 437:
// 0xD5, 0xB8, 0xD4, 0xBE corners, 0xCD horizontal, 0xB3 vertical. The shadow
// lies two columns right and one row down, keeps the characters and takes
// attribute 0x07. Exploding windows grow from the centre in steps of 15 ms;
// imploding ones shrink the same way.
#ifndef KELVOS_HOST_WINDOW_H_
#define KELVOS_HOST_WINDOW_H_

#include <cstdint>
#include <string_view>

namespace host {

struct Window;

struct WindowSettings {
  bool explode = false;
  bool shadow = false;
  bool sound = false;
  bool check_video_buffer = false;
};
// Settings used by MakeWindow/DisplayWindow; changed by the program at start.
extern WindowSettings window_settings;

// A window with frame corners (x1, y1) - (x2, y2), window attribute, frame
// attribute, header attribute and header (shown centred in the top frame
// line). nullptr when the heap cannot give the record.
Window* MakeWindow(int x1, int y1, int x2, int y2, uint8_t window_attr, uint8_t frame_attr,
                   uint8_t header_attr, std::string_view header);
// Draws it; false when the heap cannot give the memory to save what is under it.
bool DisplayWindow(Window* w);
// Removes the newest displayed window; nothing when none is displayed.
void EraseTopWindow();
// Frees the record (a displayed window is erased first).
void DisposeWindow(Window* w);

}  // namespace host

#endif  // KELVOS_HOST_WINDOW_H_
