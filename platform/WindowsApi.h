#pragma once

// <windows.h> as every Windows file of the tool includes it: without the min and max macros,
// which break std::min and std::max, and without the rarely used parts.
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
