#include "GstSupport.h"

#include <mutex>
#include <thread>
#include <vector>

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

namespace {

// Joined by its owner's shutdown, or when the process ends.
struct Preparation {
    std::mutex lock;
    std::thread worker;
    void join()
    {
        std::lock_guard<std::mutex> hold(lock);
        if (worker.joinable())
            worker.join();
    }
    ~Preparation() { join(); }
};

Preparation &preparation()
{
    static Preparation instance;
    return instance;
}

} // namespace

void prepareGStreamerInBackground(std::initializer_list<const char *> factories)
{
    static std::once_flag once;
    std::call_once(once, [names = std::vector<const char *>(factories)] {
        Preparation &p = preparation();
        std::lock_guard<std::mutex> hold(p.lock);
        p.worker = std::thread([names] {
            std::string error;
            if (!ensureGStreamer(error))
                return;
            // Making one element of each kind loads its plugin and sets its class up.
            for (const char *name : names)
                if (GstElement *element = gst_element_factory_make(name, nullptr))
                    gst_object_unref(gst_object_ref_sink(element));
        });
    });
}

void awaitGStreamerPreparation()
{
    preparation().join();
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
