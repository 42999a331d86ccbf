// The upload description dialogue: the caller (or the operator at the local
// keyboard) types a description of 6 to 60 characters for an uploaded file,
// with immediate echo and backspace, below a frame line with a heading.
#ifndef KELVOS_SERIAL_DESCRIPTION_H_
#define KELVOS_SERIAL_DESCRIPTION_H_

#include <string>
#include <string_view>

namespace serial {

inline constexpr char kNoDescription[] = "Description Not Available";
inline constexpr size_t kMaxDescription = 60;
inline constexpr size_t kMinDescription = 6;

// Runs the dialogue for `file_name` (without directory; only shown) and
// returns the description. Without a caller line (RemoteActive clear) there
// is no dialogue; without a line or once the carrier is lost the result is
// kNoDescription and whatever was typed is discarded. Clears CarrierLost at
// its start. Keys: 8, 28 and 127 erase the last character (8 32 8 echoed),
// 29..126 are echoed and stored up to 60 characters, 13 accepts more than 5
// characters (nothing echoed), every other key is ignored.
std::string EnterUploadDescription(std::string_view file_name);

// Removes trailing blanks and NUL characters in place.
void TrimTrailing(std::string* text);

}  // namespace serial

#endif  // KELVOS_SERIAL_DESCRIPTION_H_
