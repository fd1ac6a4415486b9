// Starts a program and prints the milliseconds until the X server maps its
// first window that bypasses the window manager (the login window; the
// start splash is a managed window), then ends the program.
//   map_timer SECONDS PROGRAM [ARGS...]
// The clock starts just before the program is spawned and stops when the
// MapNotify arrives here, so it covers the whole start of the shipped
// binary. Exits 1 when no such window came within SECONDS.
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

xcb_atom_t atom(xcb_connection_t *x, const char *name)
{
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, std::strlen(name), name), nullptr), free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The _NET_WM_PID of a window, or -1.
long windowPid(xcb_connection_t *x, xcb_window_t window, xcb_atom_t pidAtom)
{
    std::unique_ptr<xcb_get_property_reply_t, decltype(&free)> reply(
        xcb_get_property_reply(x, xcb_get_property(x, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr), free);
    if (!reply || xcb_get_property_value_length(reply.get()) != 4)
        return -1;
    return *static_cast<uint32_t *>(xcb_get_property_value(reply.get()));
}

void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: map_timer SECONDS PROGRAM [ARGS...]\n");
        return 2;
    }
    const auto patience = std::chrono::seconds(std::atoi(argv[1]));
    xcb_connection_t *x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "map_timer: no X display\n");
        return 2;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_request_check(x, xcb_change_window_attributes_checked(x, root, XCB_CW_EVENT_MASK, &mask));
    const xcb_atom_t pidAtom = atom(x, "_NET_WM_PID");

    const auto start = Clock::now();
    pid_t pid = -1;
    // Only the figure goes to our output.
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawn(&pid, argv[2], &quiet, nullptr, argv + 2, environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) {
        std::fprintf(stderr, "map_timer: cannot start %s\n", argv[2]);
        return 2;
    }
    const auto until = start + patience;
    pollfd watch{xcb_get_file_descriptor(x), POLLIN, 0};
    for (;;) {
        std::unique_ptr<xcb_generic_event_t, decltype(&free)> event(xcb_poll_for_event(x), free);
        if (!event) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                std::fprintf(stderr, "map_timer: %s ended before it showed its window\n", argv[2]);
                return 1;
            }
            if (left <= 0 || xcb_connection_has_error(x))
                break;
            poll(&watch, 1, static_cast<int>(std::min<long long>(left, 100)));
            continue;
        }
        if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
            continue;
        const auto *map = reinterpret_cast<xcb_map_notify_event_t *>(event.get());
        const auto mappedAt = Clock::now();
        if (map->override_redirect && windowPid(x, map->window, pidAtom) == pid) {
            std::printf("%.1f\n", std::chrono::duration<double, std::milli>(mappedAt - start).count());
            stop(pid);
            xcb_disconnect(x);
            return 0;
        }
    }
    std::fprintf(stderr, "map_timer: %s mapped no window that bypasses the window manager\n", argv[2]);
    stop(pid);
    xcb_disconnect(x);
    return 1;
}
