#pragma once

#include <gst/gst.h>

#include <initializer_list>
#include <string>

// Initialises GStreamer once per process; false with a text when it cannot.
bool ensureGStreamer(std::string &error);

// Initialises GStreamer and loads the given elements' plugins on a thread of
// its own, once per process, so that the first call does not wait for them.
// Later calls do nothing.
void prepareGStreamerInBackground(std::initializer_list<const char *> factories);
// Returns once that preparation, if started, has finished.
void awaitGStreamerPreparation();

// Creates a factory element; on failure fills error with a readable text.
GstElement *makeElement(const char *factory, const char *name, std::string &error);

// The text of a GError, freeing it.
std::string takeErrorText(GError *error);
