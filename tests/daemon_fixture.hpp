// A gtest fixture around one sandbox: its Xvfb, its FIFO, the real daemon
// binary and an observer of what the server generates.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "harness.hpp"
#include "observe.hpp"
#include "records.hpp"

constexpr long long kMillis = 1000000;

// What the server generated, described: "motion 511 383", "press 1".
using Events = std::vector<std::string>;

// Stops the daemon and checks what it said last: a sanitizer build reports
// on its stderr.
inline void StopAndCheck(ChildProcess& daemon)
{
    EXPECT_TRUE(Stop(daemon.pid)) << "the daemon outlived a SIGTERM by 5 s";
    if (daemon.output >= 0) {
        const std::string output = Drain(daemon.output);
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        close(daemon.output);
    }
    daemon = {};
}

// Public, so that tables of cases can drive it.
class DaemonTest : public testing::Test {
  public:
    void TearDown() override
    {
        StopAndCheck(daemon);
        CloseWriter();
        StopX();
    }

    void StartX(const std::vector<const char*>& extra = {})
    {
        xvfb = StartXvfb(extra);
        Watch();
    }

    void StopX()
    {
        StopWatching();  // before the server goes, or Xlib ends us
        Stop(xvfb);
        xvfb = -1;
    }

    void Watch()
    {
        observer = OpenObserver(":0", Watching::RootWindow);
        if (observer == nullptr)
            throw std::runtime_error("can't watch :0; Xvfb said:\n" + XvfbLog());
    }

    // For floods nobody needs to see: the server then queues no events.
    void StopWatching()
    {
        if (observer != nullptr)
            XCloseDisplay(observer);
        observer = nullptr;
    }

    void StartDaemon(DaemonOutput output = DaemonOutput::Pipe, uid_t user = 0)
    {
        daemon = ::StartDaemon(output, user);
    }

    // The usual start: a server, the pipe, then the daemon.
    void StartAll()
    {
        StartX();
        MakeFifo();
        StartDaemon();
    }

    int Writer()
    {
        if (writer < 0)
            writer = OpenWriter();
        if (writer < 0) {
            const bool alive = !WaitForExit(daemon.pid, 0).has_value();
            throw std::runtime_error(std::string("no daemon opened the pipe; the daemon ") +
                                     (alive ? "runs" : "has ended") + " and printed:\n" +
                                     Drain(daemon.output));
        }
        return writer;
    }

    void CloseWriter()
    {
        if (writer >= 0)
            close(writer);
        writer = -1;
    }

    // Writes a record and returns when it was written.
    long long Send(const RecordBytes& record)
    {
        const int fd = Writer();
        const long long now = MonotonicNanos();
        WriteRecord(fd, record);
        return now;
    }

    bool Next(PointerEvent& event, int timeoutMillis = 5000)
    {
        return NextPointerEvent(observer, timeoutMillis, event);
    }

    static std::string Describe(const PointerEvent& event)
    {
        char text[64];
        return DescribeEvent(event, text, sizeof text);
    }

    // The next `count` events, or fewer if they don't come in time.
    Events NextEvents(std::size_t count, int timeoutMillis = 5000)
    {
        Events seen;
        PointerEvent event;
        while (seen.size() < count && Next(event, timeoutMillis))
            seen.push_back(Describe(event));
        return seen;
    }

    // Every event up to and including the next motion to (x, y). Records are
    // handled in order, so once a marker record's motion is seen, all that
    // the records before it caused has been seen too.
    std::vector<std::string> EventsUntilMotionTo(int x, int y,
                                                 std::vector<PointerEvent>* events = nullptr)
    {
        std::vector<std::string> seen;
        PointerEvent event;
        while (Next(event)) {
            seen.push_back(Describe(event));
            if (events != nullptr)
                events->push_back(event);
            if (event.kind == PointerEventKind::Motion && event.x == x && event.y == y)
                return seen;
        }
        seen.push_back("(timed out)");
        return seen;
    }

    // Sends a marker motion to (x, y) and returns what the server generated
    // up to it, the marker included.
    std::vector<std::string> EventsThroughMarker(int x, int y,
                                                 std::vector<PointerEvent>* events = nullptr)
    {
        Send(MotionTo(x, y));
        return EventsUntilMotionTo(x, y, events);
    }

    // Waits until the process is in the state asked about, or gives up.
    template <typename Condition>
    static bool Await(pid_t pid, Condition condition, int timeoutMillis = 5000)
    {
        const long long deadline = MonotonicNanos() + timeoutMillis * kMillis;
        while (!condition(pid)) {
            if (MonotonicNanos() > deadline)
                return false;
            usleep(500);
        }
        return true;
    }

    template <typename Condition> bool AwaitDaemon(Condition condition, int timeoutMillis = 5000)
    {
        return Await(daemon.pid, condition, timeoutMillis);
    }

    // The daemon has taken all that was written and waits for more.
    bool AwaitDrained(int timeoutMillis = 5000)
    {
        const int fd = Writer();
        return AwaitDaemon([fd](pid_t pid) { return UnreadBytes(fd) == 0 && WaitingForever(pid); },
                           timeoutMillis);
    }

    pid_t xvfb = -1;
    Display* observer = nullptr;
    ChildProcess daemon;
    int writer = -1;
};
