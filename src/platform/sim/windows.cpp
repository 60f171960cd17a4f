// Window classes, windows and their messages.
//
// Classes are registered per process by name (compared without regard to case) and unregistered
// by name or atom together with the instance that registered them, once no window of theirs is
// left; a module unloaded from the process leaves its classes behind unless it unregisters
// them, as on Windows. A window belongs
// to the thread that created it, and every thread that takes part in messaging has a queue of its
// own with two parts, as on Windows: messages sent from other threads, which are handled first,
// inside the owner's GetMessageA while the sender waits for the result, and posted messages,
// which GetMessageA hands to its caller. A quit request ends GetMessageA once no posted message
// is left. When a thread ends, its windows go with it and senders still waiting on it get 0.
//
// One lock guards all of it; it is never held while a window procedure runs.
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "handles.h"
#include "machine.h"
#include "win32.h"

namespace {

constexpr DWORD ERROR_RESOURCE_NAME_NOT_FOUND_ = 1814;

struct Queue;

// A message sent from another thread, waiting to be handled by the window's owner.
struct SentMessage {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    std::shared_ptr<Queue> sender;
    bool done = false;
    LRESULT result = 0;
};

struct Queue {
    std::condition_variable wake;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::deque<MSG> posted;
    bool quitRequested = false;
    int quitCode = 0;
    bool ended = false;  // the owning thread has ended
};

struct WindowClass {
    WNDCLASSA record;
    std::string name;
    bool hasMenu = false;
    ATOM atom = 0;
};

struct Window {
    std::string classKey;  // the class's name in lower case
    WNDPROC procedure;
    std::shared_ptr<Queue> owner;
    bool destroying = false;
    machine::WindowCreation creation;
};

struct WindowSystem {
    std::mutex lock;
    std::map<std::string, WindowClass> classes;  // key: the class name in lower case
    std::map<uintptr_t, std::shared_ptr<Window>> windows;
    uintptr_t nextWindow = 0x00010010;  // window handles are never reused
    ATOM nextAtom = 0xC000;             // application class atoms start here on Windows
    bool classRegistrationFails = false;
};

WindowSystem& windowSystem() {
    static WindowSystem* s = new WindowSystem;  // never destroyed: threads may outlive statics
    return *s;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

uintptr_t key(HWND window) { return reinterpret_cast<uintptr_t>(window); }

void retireQueue(const std::shared_ptr<Queue>& queue);

// Gives each thread its queue on first use and retires it when the thread ends.
struct QueueHolder {
    std::shared_ptr<Queue> queue = std::make_shared<Queue>();
    ~QueueHolder() { retireQueue(queue); }
};

const std::shared_ptr<Queue>& currentQueue() {
    thread_local QueueHolder holder;
    return holder.queue;
}

// The window behind a handle; the lock is held by the caller.
std::shared_ptr<Window> findWindow(WindowSystem& s, HWND window) {
    auto it = s.windows.find(key(window));
    return it == s.windows.end() ? nullptr : it->second;
}

void complete(SentMessage& sent, LRESULT result) {
    sent.result = result;
    sent.done = true;
    sent.sender->wake.notify_all();
}

// The thread's windows are gone with it, without messages, and nobody waits on it any more.
void retireQueue(const std::shared_ptr<Queue>& queue) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    queue->ended = true;
    for (auto& sent : queue->sent) complete(*sent, 0);
    queue->sent.clear();
    queue->posted.clear();
    for (auto it = s.windows.begin(); it != s.windows.end();) {
        if (it->second->owner == queue)
            it = s.windows.erase(it);
        else
            ++it;
    }
}

LRESULT callProcedure(WindowSystem& s, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC procedure = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::shared_ptr<Window> target = findWindow(s, window);
        if (target) procedure = target->procedure;
    }
    return procedure ? procedure(window, message, wParam, lParam) : 0;
}

// Handles one message sent to this thread from another, with the lock released meanwhile.
void handleSentMessage(WindowSystem& s, std::unique_lock<std::mutex>& held, Queue& queue) {
    std::shared_ptr<SentMessage> sent = queue.sent.front();
    queue.sent.pop_front();
    held.unlock();
    LRESULT result = callProcedure(s, sent->window, sent->message, sent->wParam, sent->lParam);
    held.lock();
    complete(*sent, result);
}

bool passesFilter(const MSG& msg, HWND window, UINT first, UINT last) {
    if (window != nullptr && msg.hwnd != window) return false;
    if (first == 0 && last == 0) return true;
    return msg.message >= first && msg.message <= last;
}

// Posted messages for a window that is gone are dropped; the lock is held by the caller.
void dropPostedFor(Queue& queue, HWND window) {
    for (auto it = queue.posted.begin(); it != queue.posted.end();) {
        if (it->hwnd == window)
            it = queue.posted.erase(it);
        else
            ++it;
    }
}

void forgetWindow(WindowSystem& s, HWND window) {
    std::lock_guard<std::mutex> guard(s.lock);
    s.windows.erase(key(window));
    dropPostedFor(*currentQueue(), window);
}

const bool resetHookRegistered = [] {
    // Classes and windows stay as they are: they belong to the process and its running threads.
    sim::registerResetHook([] {
        WindowSystem& s = windowSystem();
        std::lock_guard<std::mutex> guard(s.lock);
        s.classRegistrationFails = false;
    });
    return true;
}();

}  // namespace

namespace machine {

void setClassRegistrationFails(bool fails) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    s.classRegistrationFails = fails;
}

bool registeredClass(const std::string& name, WNDCLASSA* record, bool* hasMenu) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    auto it = s.classes.find(lowerCase(name));
    if (it == s.classes.end()) return false;
    if (record != nullptr) *record = it->second.record;
    if (hasMenu != nullptr) *hasMenu = it->second.hasMenu;
    return true;
}

bool windowCreation(HWND window, WindowCreation* creation) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    std::shared_ptr<Window> found = findWindow(s, window);
    if (!found) return false;
    if (creation != nullptr) *creation = found->creation;
    return true;
}

}  // namespace machine

SIM_API ATOM RegisterClassA(const WNDCLASSA* wndClass) {
    if (wndClass == nullptr || wndClass->lpszClassName == nullptr ||
        wndClass->lpfnWndProc == nullptr) {
        sim::setLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.classRegistrationFails) {
        sim::setLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    std::string name = lowerCase(wndClass->lpszClassName);
    if (s.classes.count(name) != 0) {
        sim::setLastError(ERROR_CLASS_ALREADY_EXISTS);
        return 0;
    }
    WindowClass entry;
    entry.record = *wndClass;
    entry.name = wndClass->lpszClassName;
    entry.hasMenu = wndClass->lpszMenuName != nullptr;
    entry.record.lpszClassName = nullptr;  // the caller's text need not outlive the call
    entry.record.lpszMenuName = nullptr;
    entry.atom = s.nextAtom++;
    s.classes[name] = entry;
    return entry.atom;
}

namespace {

// A class name given as an atom (MAKEINTATOM) is a value below 0x10000 in the pointer.
std::map<std::string, WindowClass>::iterator findClass(WindowSystem& s, LPCSTR className) {
    const uintptr_t value = reinterpret_cast<uintptr_t>(className);
    if (value >= 0x10000) return s.classes.find(lowerCase(className));
    for (auto it = s.classes.begin(); it != s.classes.end(); ++it)
        if (value != 0 && it->second.atom == value) return it;
    return s.classes.end();
}

}  // namespace

SIM_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE instance) {
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    auto cls = findClass(s, className);
    if (cls == s.classes.end() || cls->second.record.hInstance != instance) {
        sim::setLastError(ERROR_CLASS_DOES_NOT_EXIST);
        return FALSE;
    }
    for (const auto& window : s.windows) {
        if (window.second->classKey == cls->first) {
            sim::setLastError(ERROR_CLASS_HAS_WINDOWS);
            return FALSE;
        }
    }
    s.classes.erase(cls);
    return TRUE;
}

SIM_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style,
                             int x, int y, int width, int height, HWND parent, HMENU menu,
                             HINSTANCE instance, LPVOID param) {
    WindowSystem& s = windowSystem();
    HWND window = nullptr;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto cls = className ? s.classes.find(lowerCase(className)) : s.classes.end();
        if (cls == s.classes.end()) {
            sim::setLastError(ERROR_CANNOT_FIND_WND_CLASS);
            return nullptr;
        }
        auto created = std::make_shared<Window>();
        created->classKey = cls->first;
        created->procedure = cls->second.record.lpfnWndProc;
        created->owner = currentQueue();
        // Kept as given, for the machine's record of the window; this machine draws nothing.
        created->creation = {exStyle, className, windowName ? windowName : "", style, x, y,
                             width, height, parent, menu, instance, param};
        window = reinterpret_cast<HWND>(s.nextWindow);
        s.nextWindow += 2;
        s.windows[key(window)] = created;
    }
    // Creation data is not carried: the procedure gets no CREATESTRUCT (lParam 0).
    if (!callProcedure(s, window, WM_NCCREATE, 0, 0)) {
        forgetWindow(s, window);
        return nullptr;
    }
    if (callProcedure(s, window, WM_CREATE, 0, 0) == -1) {
        DestroyWindow(window);
        return nullptr;
    }
    return window;
}

SIM_API BOOL UpdateWindow(HWND window) {
    // Windows in this machine are never shown, so there is never anything to paint.
    WindowSystem& s = windowSystem();
    std::lock_guard<std::mutex> guard(s.lock);
    if (!findWindow(s, window)) {
        sim::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return FALSE;
    }
    return TRUE;
}

SIM_API BOOL DestroyWindow(HWND window) {
    WindowSystem& s = windowSystem();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        std::shared_ptr<Window> target = findWindow(s, window);
        if (!target) {
            sim::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        if (target->owner != currentQueue()) {
            sim::setLastError(ERROR_ACCESS_DENIED);  // only the owning thread destroys a window
            return FALSE;
        }
        if (target->destroying) return TRUE;
        target->destroying = true;
    }
    callProcedure(s, window, WM_DESTROY, 0, 0);
    callProcedure(s, window, WM_NCDESTROY, 0, 0);
    forgetWindow(s, window);
    return TRUE;
}

SIM_API BOOL GetMessageA(LPMSG msg, HWND window, UINT msgFilterMin, UINT msgFilterMax) {
    WindowSystem& s = windowSystem();
    std::shared_ptr<Queue> queue = currentQueue();
    std::unique_lock<std::mutex> held(s.lock);
    for (;;) {
        if (!queue->sent.empty()) {
            handleSentMessage(s, held, *queue);
            continue;
        }
        for (auto it = queue->posted.begin(); it != queue->posted.end(); ++it) {
            if (passesFilter(*it, window, msgFilterMin, msgFilterMax)) {
                *msg = *it;
                queue->posted.erase(it);
                return msg->message != WM_QUIT;
            }
        }
        if (queue->quitRequested) {
            queue->quitRequested = false;
            *msg = MSG{};
            msg->message = WM_QUIT;
            msg->wParam = static_cast<WPARAM>(queue->quitCode);
            return FALSE;
        }
        queue->wake.wait(held);
    }
}

SIM_API BOOL TranslateMessage(const MSG* msg) {
    (void)msg;
    return FALSE;  // no keyboard in this machine: nothing to translate
}

SIM_API LRESULT DispatchMessageA(const MSG* msg) {
    if (msg == nullptr || msg->hwnd == nullptr) return 0;
    return callProcedure(windowSystem(), msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

SIM_API LRESULT DefWindowProcA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    (void)wParam;
    (void)lParam;
    switch (msg) {
        case WM_NCCREATE:
            return TRUE;  // go on with the creation
        case WM_CLOSE:
            DestroyWindow(window);
            return 0;
        default:
            return 0;
    }
}

SIM_API void PostQuitMessage(int exitCode) {
    WindowSystem& s = windowSystem();
    std::shared_ptr<Queue> queue = currentQueue();
    std::lock_guard<std::mutex> guard(s.lock);
    queue->quitRequested = true;
    queue->quitCode = exitCode;
    queue->wake.notify_all();
}

SIM_API LRESULT SendMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowSystem& s = windowSystem();
    std::shared_ptr<Queue> self = currentQueue();
    std::unique_lock<std::mutex> held(s.lock);
    std::shared_ptr<Window> target = findWindow(s, window);
    if (!target || target->owner->ended) {
        sim::setLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (target->owner == self) {
        held.unlock();
        return callProcedure(s, window, msg, wParam, lParam);
    }
    auto sent = std::make_shared<SentMessage>();
    *sent = SentMessage{window, msg, wParam, lParam, self};
    target->owner->sent.push_back(sent);
    target->owner->wake.notify_all();
    // While waiting, messages sent to this thread are handled, as Windows does, so two threads
    // sending to each other do not lock up.
    while (!sent->done) {
        if (!self->sent.empty())
            handleSentMessage(s, held, *self);
        else
            self->wake.wait(held);
    }
    return sent->result;
}

SIM_API BOOL PostMessageA(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
    WindowSystem& s = windowSystem();
    std::shared_ptr<Queue> queue;
    std::lock_guard<std::mutex> guard(s.lock);
    if (window == nullptr) {
        queue = currentQueue();  // a thread message for the caller's own queue
    } else {
        std::shared_ptr<Window> target = findWindow(s, window);
        if (!target || target->owner->ended) {
            sim::setLastError(ERROR_INVALID_WINDOW_HANDLE);
            return FALSE;
        }
        queue = target->owner;
    }
    MSG posted{};
    posted.hwnd = window;
    posted.message = msg;
    posted.wParam = wParam;
    posted.lParam = lParam;
    queue->posted.push_back(posted);
    queue->wake.notify_all();
    return TRUE;
}

SIM_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    (void)owner;
    (void)type;
    // Nobody is there to click: the box is written out and counts as dismissed with OK.
    std::fprintf(stderr, "[%s] %s\n", caption ? caption : "Error", text ? text : "");
    std::fflush(stderr);
    return IDOK;
}

namespace {

// Stock resources of the system, asked for with a null instance.
HANDLE stockResource(HINSTANCE instance, LPCSTR name, uintptr_t base) {
    uintptr_t id = reinterpret_cast<uintptr_t>(name);
    if (instance != nullptr || id < 32512 || id > 32767) {
        sim::setLastError(ERROR_RESOURCE_NAME_NOT_FOUND_);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(base + id);
}

}  // namespace

SIM_API HICON LoadIconA(HINSTANCE instance, LPCSTR iconName) {
    return static_cast<HICON>(stockResource(instance, iconName, 0x20000000));
}

SIM_API HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
    return static_cast<HCURSOR>(stockResource(instance, cursorName, 0x30000000));
}
