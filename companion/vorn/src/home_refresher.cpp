#include "home_refresher.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "fingerprint_cache.h"
#include "home/client.h"
#include "home_refresher_platform.h"
#include "home_sync.h"
#include "home/wait.h"
#include "library_state.h"
#include "locks.h"
#include "rotation_policy.h"
#include "services.h"
#include "stack_wipe.h"
#include "store_session.h"

namespace vorn {
namespace {

// After failed looks, the interval doubles up to this many refresh
// intervals: a fleet whose home is away does not knock on it every few
// seconds, and one look that answers brings the interval back.
constexpr std::int64_t kMostBackOff = 8;

// How long finalisation waits for a look that is asking the home before it
// lets it go on alone.
constexpr int kProbeGraceMs = 200;

// One refresher's requests and state, shared by its thread and the callers;
// c.m is held for moments, never across the network or a mutex of vorn's.
struct Control {
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    bool row = false;      // a look at the row asked
    bool files = false;    // a look at the files asked (an id above the highest)
    bool rotate = false;   // a rotation by age asked
    bool probing = false;  // waiting on the home, holding nothing
    bool working = false;  // in a section under the work mutex (or waiting for it)
    bool forking = false;  // a fork waits for the section to end, and no other begins
    std::uint64_t asked = 0;  // the last ticket of a caller that waits
    std::uint64_t done = 0;   // the last ticket a finished look served
};

// The refresher of this process. gGuard is held for moments, after the work
// mutex if that is held, never the other way round.
std::mutex gGuard;
std::shared_ptr<Control> gCurrent;
std::thread* gThread = nullptr;
std::uint64_t gOwner = 0;  // a forked child sees its parent's refresher, whose thread did not come along

std::shared_ptr<Control> Current() {
    std::lock_guard<std::mutex> hold(gGuard);
    if (gOwner != CurrentProcess()) return nullptr;
    return gCurrent;
}

// Whether c was stopped; looked at after every wait, since a stopped
// refresher that was not waited for touches nothing of the library's.
bool Stopped(Control& c) {
    std::lock_guard<std::mutex> hold(c.m);
    return c.stop;
}

// The refresher's time under vorn's mutexes: a fork never happens inside
// it, since the child, which has no refresher thread, would find them held
// for good. Begun before the work mutex is taken, ended after it is left.
class Section {
public:
    explicit Section(Control& c) : c_(c) {
        std::unique_lock<std::mutex> lock(c_.m);
        c_.cv.wait(lock, [this] { return !c_.forking; });
        c_.working = true;
    }
    ~Section() {
        {
            std::lock_guard<std::mutex> hold(c_.m);
            c_.working = false;
        }
        c_.cv.notify_all();
    }
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;

private:
    Control& c_;
};

struct Ask {
    bool row;
    bool files;
    bool rotate;
};

void NoteBackOff(std::int64_t* backOff, std::int64_t next) {
    if (next == *backOff) return;
    *backOff = next;
    char shown[256];
    DescribeHome(gState.ring.home, shown, sizeof shown);
    const std::int64_t interval = RefreshSeconds();
    if (next == 1) {
        VORN_LOG(kLogInfo, "key ring home %s, ring %s: the row is looked at every %lld s again", shown,
                 gState.ring.ringName, static_cast<long long>(interval));
    } else {
        VORN_LOG(kLogWarning, "key ring home %s, ring %s: the home is away; the row is looked at every %lld s "
                              "until it answers", shown, gState.ring.ringName,
                 static_cast<long long>(interval * next));
    }
}

// One look: the files when asked, then the home on the probe's connection
// with no lock held, then, once it answered, the row under the work mutex.
// False when the refresher was stopped meanwhile and is to end.
bool Look(Control& c, Probe** probe, const Ask& ask, std::int64_t* backOff) {
    const companion::StoreStackWipe wipe;
    char home[kMaxHomeText + 1];
    {
        const Section section(c);
        WorkLock work;
        if (!work.Initialised() || Stopped(c)) return false;
        if (ask.files && !FilesUnchanged()) {
            KeyRing loaded{};
            if (LoadLocked(LoadMode::kRestore, &loaded, nullptr) == VORN_OK) Adopt(&loaded);
        }
        if (!ask.row && !ask.rotate) return true;
        if (!HomeToLook(home)) return false;
    }
    {
        std::unique_lock<std::mutex> lock(c.m);
        c.cv.wait(lock, [&] { return !c.forking; });
        if (c.stop) return false;
        c.probing = true;
    }
    char failure[768];
    const std::uint32_t probed = ProbeHome(home, probe, failure, sizeof failure);
    {
        std::lock_guard<std::mutex> hold(c.m);
        c.probing = false;
        c.cv.notify_all();
        if (c.stop) return false;
    }
    const Section section(c);
    WorkLock work;
    if (!work.Initialised() || Stopped(c)) return false;
    if (probed != VORN_OK) {
        if (failure[0] != '\0') VORN_LOG(kLogError, "%s", failure);
        NoteLookFailed(probed);
    } else {
        LookAtHome();
        if (ask.rotate && RotationDue(gState.ring, Now())) RotateByAge("PlimGetActiveKeyEx");
    }
    const bool away = probed != VORN_OK || HomeAway();
    NoteBackOff(backOff, !away ? 1 : *backOff * 2 < kMostBackOff ? *backOff * 2 : kMostBackOff);
    PutOffNextLook(RefreshSeconds() * *backOff);
    return true;
}

void Run(std::shared_ptr<Control> c, bool lookFirst) {
    Probe* probe = nullptr;
    std::int64_t backOff = 1;
    bool pending = lookFirst;
    std::unique_lock<std::mutex> lock(c->m);
    while (!c->stop) {
        const bool due = pending || Now() >= NextLookAt();
        if (!due && !c->row && !c->files && !c->rotate) {
            // Woken by a caller, by the time or by a stop; at most an hour, so that a clock set back is caught up.
            const std::int64_t next = NextLookAt();
            const std::int64_t latest = Now() + 3600;
            c->cv.wait_until(lock, std::chrono::system_clock::from_time_t(next < latest ? next : latest));
            continue;
        }
        const Ask ask{due || c->row, c->files, c->rotate};
        const std::uint64_t ticket = c->asked;
        c->row = c->files = c->rotate = pending = false;
        lock.unlock();
        const bool goOn = Look(*c, &probe, ask, &backOff);
        lock.lock();
        if (!goOn) break;
        c->done = ticket;
        c->cv.notify_all();
    }
    c->cv.notify_all();
    lock.unlock();
    CloseProbe(&probe);
}

// A fork while the refresher holds a mutex would leave it held for good in
// the child, which has no refresher thread: the fork waits for the
// refresher's section under the work mutex to end (the store lock and the
// ring mutex are taken only inside it), and none begins until it is done.
// The work mutex itself is not taken here: a mutex that checks its owner
// could not be let go in the child, whose thread has another id. libpq
// holds locks of its own for moments as a connection starts (the user's
// name, TLS): the fork waits for a probe too, but only kForkWaitsForProbeMs
// for one that hangs, which by then waits on its socket, holding none.
constexpr int kForkWaitsForProbeMs = 500;
std::shared_ptr<Control> gForkControl;

void BeforeFork() {
    gGuard.lock();
    gForkControl = gOwner == CurrentProcess() ? gCurrent : nullptr;
    if (gForkControl == nullptr) return;
    std::unique_lock<std::mutex> lock(gForkControl->m);
    gForkControl->forking = true;
    gForkControl->cv.wait(lock, [] { return !gForkControl->working; });
    gForkControl->cv.wait_for(lock, std::chrono::milliseconds(kForkWaitsForProbeMs),
                              [] { return !gForkControl->probing; });
    lock.release();  // held across the fork
}

void AfterForkInParent() {
    if (gForkControl != nullptr) {
        gForkControl->forking = false;
        gForkControl->m.unlock();
        gForkControl->cv.notify_all();
    }
    gForkControl.reset();
    gGuard.unlock();
}

void AfterForkInChild() {
    if (gForkControl != nullptr) {
        gForkControl->forking = false;
        gForkControl->m.unlock();
    }
    gForkControl.reset();
    gGuard.unlock();
}

void Notify(const std::shared_ptr<Control>& c, bool Control::*flag) {
    {
        std::lock_guard<std::mutex> hold(c->m);
        (*c).*flag = true;
    }
    c->cv.notify_all();
}

}  // namespace

void StartRefresher() {
    static std::once_flag atFork;
    std::call_once(atFork, [] { GuardForks(BeforeFork, AfterForkInParent, AfterForkInChild); });
    std::shared_ptr<Control> old;
    {
        std::lock_guard<std::mutex> hold(gGuard);
        old = std::move(gCurrent);
        if (gOwner == CurrentProcess() && gThread != nullptr) {
            // Never joined here: it may be waiting for the work mutex that our caller holds.
            KeepLoaded();
            gThread->detach();
            delete gThread;
        }
        gThread = nullptr;
    }
    if (old != nullptr) Notify(old, &Control::stop);
    auto c = std::make_shared<Control>();
    std::thread* thread = nullptr;
    try {
        thread = new std::thread(Run, c, FirstLookDue());
    } catch (const std::exception&) {
        VORN_LOG(kLogWarning, "the background look at the key ring's home could not start; encryptions look at "
                              "it themselves");
        return;
    }
    std::lock_guard<std::mutex> hold(gGuard);
    gCurrent = std::move(c);
    gThread = thread;
    gOwner = CurrentProcess();
}

void StopRefresher() {
    std::shared_ptr<Control> c;
    std::thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> hold(gGuard);
        if (gOwner != CurrentProcess()) {
            // A forked child: the thread is its parent's; its object is left as it is.
            gCurrent.reset();
            gThread = nullptr;
            return;
        }
        c = std::move(gCurrent);
        thread = gThread;
        gThread = nullptr;
    }
    if (c == nullptr || thread == nullptr) return;
    bool waiting = false;
    {
        std::unique_lock<std::mutex> lock(c->m);
        c->stop = true;
        c->cv.notify_all();
        // A home that answers ends its probe in milliseconds: that thread is
        // joined, so that a process that ends right after finalising has no
        // thread left inside libpq as its exit handlers run.
        c->cv.wait_for(lock, std::chrono::milliseconds(kProbeGraceMs), [&] { return !c->probing; });
        waiting = c->probing;
    }
    if (waiting) {
        KeepLoaded();
        thread->detach();
    } else {
        thread->join();
    }
    delete thread;
}

bool RefresherRuns() { return Current() != nullptr; }

bool WakeRefresher() {
    const std::shared_ptr<Control> c = Current();
    if (c == nullptr) return false;
    Notify(c, &Control::row);
    return true;
}

bool AskRefresherToRotate() {
    const std::shared_ptr<Control> c = Current();
    if (c == nullptr) return false;
    Notify(c, &Control::rotate);
    return true;
}

bool AwaitRefresherLook(bool withRow, std::int64_t boundMs) {
    const std::shared_ptr<Control> c = Current();
    if (c == nullptr) return false;
    std::unique_lock<std::mutex> lock(c->m);
    c->files = true;
    if (withRow) c->row = true;
    const std::uint64_t ticket = ++c->asked;
    c->cv.notify_all();
    c->cv.wait_for(lock, std::chrono::milliseconds(boundMs), [&] { return c->stop || c->done >= ticket; });
    return true;
}

}  // namespace vorn
