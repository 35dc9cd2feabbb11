#pragma once
// What every GUI test shares.

// How long a test waits for a window to be mapped or activated. Ready windows return at
// once; a machine busy with other test programs may take seconds to map one.
inline constexpr int kWindowTimeoutMs = 20000;
