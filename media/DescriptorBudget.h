#pragma once

#include <string>

// Whether the process can still open `needed` file descriptors under its
// limit (RLIMIT_NOFILE); otherwise false with a text saying how many are free.
// GLib and GStreamer abort the process when a wake-up descriptor cannot be
// made, so a session checks this before it builds anything.
bool descriptorsFree(int needed, std::string &error);
