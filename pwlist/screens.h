// KELVOPW's screen: the title window, the progress window inside it, and the
// texts written centred in them.
//
//   window    frame corners (col, row)  interior            attribute
//   title     (9, 8) - (71, 16)         cols 10-70, rows 9-15  window
//   progress  (19, 10) - (61, 14)       cols 20-60, rows 11-13 progress
//
// Both windows are framed and shadowed, explode when they open and the
// progress window implodes when it is removed. A text of length n centred on
// interior row r of either window starts at column 40 - n div 2 on screen row
// (interior top - 1) + r; a row beyond the interior is not clipped, so such a
// text lands below the window.
#ifndef KELVOS_PWLIST_SCREENS_H_
#define KELVOS_PWLIST_SCREENS_H_

#include <cstdint>

namespace pwlist {

struct ColourSet {
  uint8_t window;      // title window interior and frame
  uint8_t progress;    // progress window interior and frame, the progress text
  uint8_t title_text;  // the title line, the blanking at the end
  uint8_t status;      // "Validating Directories!", "No records available", the end text
};
// Video mode 3 (80 x 25 colour text): white, blue on cyan, light cyan and
// yellow, all on blue.
inline constexpr ColourSet kColourSet{0x1F, 0x31, 0x1B, 0x1E};
// Every other mode (a monochrome adapter): normal, inverse and bright.
inline constexpr ColourSet kMonochromeSet{0x07, 0x70, 0x0F, 0x0F};

// The set in use, chosen once by ChooseColours.
extern ColourSet colours;
// The colour set in video mode 3, the monochrome set in every other mode.
void ChooseColours();

// Window kit settings of the program: exploding windows, shadows, no sound,
// the multitasker's video buffer check.
void SetWindowSettings();

// Opens and shows the title window and writes the title on its first row.
// FatalError "ERROR: Insufficient Memory to open Display Window" when the
// window cannot be made or shown.
void OpenTitleWindow();
// Opens and shows the progress window; failure as for the title window.
void OpenProgressWindow();
// Removes the progress window (it implodes); the title window's interior is
// the current window again.
void CloseProgressWindow();

// In the progress window: "No records available" blinking ten times (half a
// second shown, half a second blank) on interior row 12, screen row 22.
void BlinkNoRecords();
// In the progress window: "Generating PASSWORD.TXT File" on interior row 2.
void ShowGenerating();
// In the title window: interior rows 3 to 5 blanked, then "PASSWORD.TXT File
// Completed" on row 4.
void ShowCompleted();
// The end of a list that ListLimit cut short, in place of the completion
// text: rows 3 to 5 blanked, "ListLimit Reached: PASSWORD.TXT Incomplete"
// on row 4 and "<listed> Protected Files Listed" on row 5, so the sysop sees
// that protected files were left without a line.
void ShowLimitReached(uint32_t listed);

}  // namespace pwlist

#endif  // KELVOS_PWLIST_SCREENS_H_
