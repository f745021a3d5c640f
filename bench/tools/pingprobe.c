// An X client that watches a program's window the way a desktop does. It starts the
// command, reports when its first top-level window is mapped, then sends the window a
// _NET_WM_PING every few milliseconds and measures how long each answer takes: a window
// whose event loop is blocked answers late, which desktops show as "not responding".
//
//   pingprobe [-m] [-i interval_ms] [-o FILE] -- command [args...]
//
// Prints "mapped_ms=N" (command start to map) and, unless -m (stop at the map), the
// longest answer time "longest_ms=N at=HH:MM:SS.mmm pings=N". -o writes every answered
// ping as "sent_ms_since_midnight latency_ms", to match a phase against a session log.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Local time of day in ms, the clock of the session log.
static long wall_ms(void)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct tm local;
    localtime_r(&tv.tv_sec, &local);
    return ((local.tm_hour * 60L + local.tm_min) * 60L + local.tm_sec) * 1000L + tv.tv_usec / 1000;
}

static xcb_atom_t atom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *r
            = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_NONE;
    free(r);
    return a;
}

// Whether the window takes part in the ping protocol (Qt maps helper windows that do not).
static int answers_pings(xcb_connection_t *c, xcb_window_t window, xcb_atom_t protocols,
                         xcb_atom_t ping)
{
    xcb_get_property_reply_t *r = xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, protocols, XCB_ATOM_ATOM, 0, 32), NULL);
    int found = 0;
    if (r) {
        const xcb_atom_t *atoms = (const xcb_atom_t *)xcb_get_property_value(r);
        const int n = xcb_get_property_value_length(r) / 4;
        for (int i = 0; i < n; ++i)
            found |= atoms[i] == ping;
        free(r);
    }
    return found;
}

#define MAX_PINGS 200000

int main(int argc, char **argv)
{
    int map_only = 0, interval = 5;
    const char *out_path = NULL;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (!strcmp(argv[i], "-m"))
            map_only = 1;
        else if (!strcmp(argv[i], "-i") && i + 1 < argc)
            interval = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-o") && i + 1 < argc)
            out_path = argv[++i];
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "usage: pingprobe [-m] [-i ms] [-o FILE] -- command [args...]\n");
        return 2;
    }
    char **command = argv + i + 1;

    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "pingprobe: cannot open the display\n");
        return 2;
    }
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Answers to pings go to whoever redirects the root's children, as a window manager
    // does; on a bare Xvfb display that is this probe, which then maps and configures
    // windows as they ask.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
    xcb_change_window_attributes(c, screen->root, XCB_CW_EVENT_MASK, &mask);
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t ping = atom(c, "_NET_WM_PING");
    xcb_flush(c);

    const double start = now_ms();
    const pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }

    static double sent_at[MAX_PINGS];
    static long sent_wall[MAX_PINGS];
    uint32_t sent = 0, answered = 0;
    double longest = 0, next_ping = 0;
    long longest_at = 0;
    xcb_window_t target = XCB_NONE;
    FILE *out = out_path ? fopen(out_path, "w") : NULL;
    int status = 0, running = 1, window_gone = 0;

    while (running) {
        if (waitpid(child, &status, WNOHANG) == child)
            break;
        const double now = now_ms();
        if (target != XCB_NONE && !map_only && !window_gone && now >= next_ping && sent < MAX_PINGS) {
            xcb_client_message_event_t message;
            memset(&message, 0, sizeof message);
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = target;
            message.type = protocols;
            message.data.data32[0] = ping;
            message.data.data32[1] = sent; // the "timestamp" comes back as it was sent
            message.data.data32[2] = target;
            sent_at[sent] = now;
            sent_wall[sent] = wall_ms();
            ++sent;
            xcb_send_event(c, 0, target, XCB_EVENT_MASK_NO_EVENT, (const char *)&message);
            xcb_flush(c);
            next_ping = now + interval;
        }
        struct pollfd fd = {xcb_get_file_descriptor(c), POLLIN, 0};
        poll(&fd, 1, 1);
        xcb_generic_event_t *event;
        while ((event = xcb_poll_for_event(c))) {
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_MAP_REQUEST) {
                xcb_map_window(c, ((const xcb_map_request_event_t *)event)->window);
                xcb_flush(c);
            } else if (type == XCB_CONFIGURE_REQUEST) {
                const xcb_configure_request_event_t *r
                        = (const xcb_configure_request_event_t *)event;
                uint32_t values[7];
                int n = 0;
                uint16_t valueMask = 0;
                if (r->value_mask & XCB_CONFIG_WINDOW_X)
                    values[n++] = (uint32_t)r->x, valueMask |= XCB_CONFIG_WINDOW_X;
                if (r->value_mask & XCB_CONFIG_WINDOW_Y)
                    values[n++] = (uint32_t)r->y, valueMask |= XCB_CONFIG_WINDOW_Y;
                if (r->value_mask & XCB_CONFIG_WINDOW_WIDTH)
                    values[n++] = r->width, valueMask |= XCB_CONFIG_WINDOW_WIDTH;
                if (r->value_mask & XCB_CONFIG_WINDOW_HEIGHT)
                    values[n++] = r->height, valueMask |= XCB_CONFIG_WINDOW_HEIGHT;
                if (r->value_mask & XCB_CONFIG_WINDOW_BORDER_WIDTH)
                    values[n++] = r->border_width, valueMask |= XCB_CONFIG_WINDOW_BORDER_WIDTH;
                xcb_configure_window(c, r->window, valueMask, values);
                xcb_flush(c);
            } else if (type == XCB_MAP_NOTIFY && target == XCB_NONE && !window_gone) {
                const xcb_map_notify_event_t *map = (const xcb_map_notify_event_t *)event;
                if (map->event == screen->root && !map->override_redirect
                    && answers_pings(c, map->window, protocols, ping)) {
                    target = map->window;
                    printf("mapped_ms=%.0f\n", now_ms() - start);
                    fflush(stdout);
                    if (map_only)
                        running = 0;
                }
            } else if (type == XCB_CLIENT_MESSAGE) {
                const xcb_client_message_event_t *m = (const xcb_client_message_event_t *)event;
                if (m->type == protocols && m->data.data32[0] == ping
                    && m->data.data32[2] == target && m->data.data32[1] < sent) {
                    const uint32_t n = m->data.data32[1];
                    const double latency = now_ms() - sent_at[n];
                    if (latency > longest) {
                        longest = latency;
                        longest_at = sent_wall[n];
                    }
                    if (out)
                        fprintf(out, "%ld %.1f\n", sent_wall[n], latency);
                    ++answered;
                }
            } else if (type == XCB_UNMAP_NOTIFY || type == XCB_DESTROY_NOTIFY) {
                const xcb_unmap_notify_event_t *u = (const xcb_unmap_notify_event_t *)event;
                if (u->window == target)
                    window_gone = 1; // closing: no more pings
            }
            free(event);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    if (map_only && waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    if (out)
        fclose(out);
    if (sent > 0)
        printf("longest_ms=%.1f at=%02ld:%02ld:%02ld.%03ld pings=%u answered=%u\n", longest,
               longest_at / 3600000, longest_at / 60000 % 60, longest_at / 1000 % 60,
               longest_at % 1000, sent, answered);
    xcb_disconnect(c);
    return 0;
}
