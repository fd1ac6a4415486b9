#include "GstSupport.h"

#include <mutex>

bool ensureGStreamer(std::string &error)
{
    static std::once_flag once;
    static std::string initError;
    std::call_once(once, [] {
        GError *err = nullptr;
        if (!gst_init_check(nullptr, nullptr, &err))
            initError = "Cannot initialise GStreamer: " + takeErrorText(err);
    });
    error = initError;
    return initError.empty();
}

GstElement *makeElement(const char *factory, const char *name, std::string &error)
{
    GstElement *element = gst_element_factory_make(factory, name);
    if (!element)
        error = std::string("GStreamer element '") + factory + "' is not installed";
    return element;
}

std::string takeErrorText(GError *error)
{
    if (!error)
        return "unknown error";
    std::string text = error->message;
    g_error_free(error);
    return text;
}
