// The keyboard. When standard input is a terminal it is in raw mode for the
// run; its bytes are keys and its escape sequences for function and cursor
// keys become extended keys (character 0, then the scan code). Otherwise the
// bytes of standard input are keys, and at its end no key is waiting.
#ifndef KELVOS_HOST_KEYBOARD_H_
#define KELVOS_HOST_KEYBOARD_H_

#include <cstdint>
#include <string_view>

namespace host {

bool KeyPressed();
// Waits for a key. At the end of non-terminal input it returns 0x1A (Ctrl-Z,
// DOS's end of file) so a caller in a loop cannot hang.
uint8_t ReadKey();
// Supplies keys for tests, read before standard input.
void PushKeys(std::string_view keys);

}  // namespace host

#endif  // KELVOS_HOST_KEYBOARD_H_
