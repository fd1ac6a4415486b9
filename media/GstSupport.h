#pragma once

#include <gst/gst.h>

#include <string>

// Initialises GStreamer once per process; false with a text when it cannot.
bool ensureGStreamer(std::string &error);

// Creates a factory element; on failure fills error with a readable text.
GstElement *makeElement(const char *factory, const char *name, std::string &error);

// The text of a GError, freeing it.
std::string takeErrorText(GError *error);
