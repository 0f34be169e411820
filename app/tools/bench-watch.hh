// SPDX-License-Identifier: LicenseRef-Vellix-Proprietary
// Watches for the GUI benchmarks, each on a thread of its own so that
// watching costs the main loop nothing: the CPU time and memory of the
// processes the window started (its renderers), and how long an
// accessibility client waits for the window's answers.
#pragma once

#include "bench-common.hh"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <gio/gio.h>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <unistd.h>
#include <vector>

namespace bench {

struct ProcessSample {
    int parent = 0;
    double cpu_ms = 0;
    long rss_kib = 0;
};

// Parent, CPU time and resident memory of every process, from /proc.
inline std::map<int, ProcessSample> sample_processes() {
    std::map<int, ProcessSample> out;
    static const double tick_ms = 1000.0 / double(sysconf(_SC_CLK_TCK));
    static const long page_kib = sysconf(_SC_PAGESIZE) / 1024;
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    while (const char* name = proc ? g_dir_read_name(proc) : nullptr) {
        const int pid = std::atoi(name);
        char* text = nullptr;
        if (pid <= 0 || !g_file_get_contents(("/proc/" + std::string(name) + "/stat").c_str(),
                                             &text, nullptr, nullptr))
            continue;
        const char* after = std::strrchr(text, ')');
        char state = 0;
        int parent = 0;
        unsigned long utime = 0, stime = 0;
        long rss = 0;
        // Fields 3 to 24 of proc(5).
        if (after && std::sscanf(after + 1,
                                 " %c %d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu %*d %*d "
                                 "%*d %*d %*d %*d %*u %*u %ld",
                                 &state, &parent, &utime, &stime, &rss) == 5 &&
            state != 'Z')
            out[pid] = {parent, double(utime + stime) * tick_ms, rss * page_kib};
        g_free(text);
    }
    if (proc)
        g_dir_close(proc);
    return out;
}

// Follows the descendants of this process every few milliseconds: the
// most CPU time any one of them used (the critical path of work shared out
// between them), their CPU time together, and the most memory they held
// together at one time.
class ChildWatch {
  public:
    ChildWatch() : thread_([this] { run(); }) {}
    ~ChildWatch() {
        stop_ = true;
        thread_.join();
    }
    ChildWatch(const ChildWatch&) = delete;
    ChildWatch& operator=(const ChildWatch&) = delete;

    // Forgets what was seen so far.
    void reset() {
        std::lock_guard lock(mutex_);
        cpu_.clear();
        peak_rss_kib_ = 0;
    }
    double longest_cpu_ms() {
        std::lock_guard lock(mutex_);
        double longest = 0;
        for (const auto& [pid, ms] : cpu_)
            longest = std::max(longest, ms);
        return longest;
    }
    double total_cpu_ms() {
        std::lock_guard lock(mutex_);
        double total = 0;
        for (const auto& [pid, ms] : cpu_)
            total += ms;
        return total;
    }
    long peak_rss_kib() {
        std::lock_guard lock(mutex_);
        return peak_rss_kib_;
    }

  private:
    void run() {
        const int self = getpid();
        while (!stop_) {
            const auto all = sample_processes();
            std::vector<int> tree{self};
            for (size_t i = 0; i < tree.size(); ++i)
                for (const auto& [pid, sample] : all)
                    if (sample.parent == tree[i])
                        tree.push_back(pid);
            long rss = 0;
            {
                std::lock_guard lock(mutex_);
                for (size_t i = 1; i < tree.size(); ++i) {
                    const ProcessSample& sample = all.at(tree[i]);
                    cpu_[tree[i]] = std::max(cpu_[tree[i]], sample.cpu_ms);
                    rss += sample.rss_kib;
                }
                peak_rss_kib_ = std::max(peak_rss_kib_, rss);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::map<int, double> cpu_;
    long peak_rss_kib_ = 0;
    std::thread thread_;
};

// An accessibility client on a thread and bus connection of its own: while
// active it walks the application's accessible tree as a screen reader
// does, one GetChildren round trip every few milliseconds, and records how
// long each takes. Needs the session bus and its accessibility bus.
class A11yProbe {
  public:
    A11yProbe() : thread_([this] { run(); }) {}
    ~A11yProbe() {
        stop_ = true;
        thread_.join();
    }
    A11yProbe(const A11yProbe&) = delete;
    A11yProbe& operator=(const A11yProbe&) = delete;

    // One GetChildren call: how long it took and how many children the
    // node had.
    struct Trip {
        double ms;
        size_t children;
    };

    // Whether the probe has found the application on the bus.
    bool ready() const { return ready_; }
    // Each activation starts a walk from the application's root.
    void set_active(bool active) {
        if (active)
            restart_ = true;
        active_ = active;
    }
    // The round trips recorded since the last call.
    std::vector<Trip> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(trips_, {});
    }

  private:
    using Node = std::pair<std::string, std::string>; // bus name, object path

    static GVariant* call(GDBusConnection* bus, const Node& node, const char* interface,
                          const char* method, GVariant* parameters = nullptr) {
        return g_dbus_connection_call_sync(bus, node.first.c_str(), node.second.c_str(),
                                           interface, method, parameters, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    static std::vector<Node> children(GVariant* reply) {
        std::vector<Node> out;
        GVariantIter* iter = nullptr;
        g_variant_get(reply, "(a(so))", &iter);
        const char *name = nullptr, *path = nullptr;
        while (g_variant_iter_next(iter, "(&s&o)", &name, &path))
            out.emplace_back(name, path);
        g_variant_iter_free(iter);
        return out;
    }

    GDBusConnection* connect_a11y_bus() {
        gchar* session_address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!session_address)
            return nullptr;
        const auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        GDBusConnection* session = g_dbus_connection_new_for_address_sync(
            session_address, flags, nullptr, nullptr, nullptr);
        g_free(session_address);
        if (!session)
            return nullptr;
        GVariant* reply =
            call(session, {"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress");
        g_object_unref(session);
        if (!reply)
            return nullptr;
        const char* address = nullptr;
        g_variant_get(reply, "(&s)", &address);
        GDBusConnection* a11y =
            g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        g_variant_unref(reply);
        return a11y;
    }

    void run() {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = connect_a11y_bus();
        const Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
        Node app;
        while (bus && !stop_ && app.first.empty()) {
            if (GVariant* reply = call(bus, registry, "org.a11y.atspi.Accessible", "GetChildren")) {
                for (const Node& child : children(reply))
                    app = child;
                g_variant_unref(reply);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ready_ = !app.first.empty();
        std::vector<Node> queue;
        while (bus && !stop_) {
            if (!active_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (queue.empty() || restart_.exchange(false))
                queue.assign(1, app);
            const Node node = queue.front();
            queue.erase(queue.begin());
            const double start = now_ms();
            GVariant* reply = call(bus, node, "org.a11y.atspi.Accessible", "GetChildren");
            const double trip = now_ms() - start;
            if (reply) {
                // A walk reads a few hundred nodes, then starts over.
                const std::vector<Node> found = children(reply);
                for (const Node& child : found)
                    if (queue.size() < 300)
                        queue.push_back(child);
                g_variant_unref(reply);
                std::lock_guard lock(mutex_);
                trips_.push_back({trip, found.size()});
            } else {
                // Gone with an earlier window: start over.
                queue.clear();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (bus)
            g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::atomic<bool> stop_{false}, active_{false}, ready_{false}, restart_{false};
    std::mutex mutex_;
    std::vector<Trip> trips_;
    std::thread thread_;
};

} // namespace bench
