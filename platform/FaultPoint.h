#pragma once

namespace rfd::platform {

// Where the tests stop the program dead: when the environment variable RFD_PARAR_EM names
// `point`, the process ends there at once, as a power cut or `kill -9` would end it, with
// nothing flushed and no handler run. Without the variable it does nothing.
void stopIfAskedAt(const char* point) noexcept;

} // namespace rfd::platform
