// The machine's threads, loadable modules, window classes, windows and messages, which the
// Wintab path stands on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "helpers/eventually.h"
#include "machine.h"
#include "win32.h"

namespace {

using dov_test::eventually;

// The machine is one state shared by the whole process. It is reset before each test, in case
// something else in the process used it, and after each test, so that no module or failure switch
// carries over.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override { machine::reset(); }
    void TearDown() override { machine::reset(); }
};

// ---- threads ----

std::atomic<bool> g_release{false};
// Written by the started thread and polled by the test, so both this and g_release are atomic.
std::atomic<int> g_seenParameter{0};

DWORD WINAPI WaitForRelease(LPVOID parameter) {
    // The parameter is read on the new thread, at a time the test does not control, so what it
    // points to must outlive the CreateThread call.
    g_seenParameter = *static_cast<int*>(parameter);
    while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 0;
}

using Threads = PlatformTest;

TEST_F(Threads, ClosingTheHandleLeavesTheThreadRunning) {
    g_release = false;
    // Static because the thread may still use it when the test body has ended early on a failed
    // ASSERT.
    static int parameter = 41;
    int handlesBefore = machine::openHandleCount();
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &parameter, 0, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(machine::openHandleCount(), handlesBefore + 1);
    EXPECT_EQ(machine::runningThreadCount(), 1);

    ASSERT_TRUE(CloseHandle(thread));
    EXPECT_EQ(machine::openHandleCount(), handlesBefore);
    // The second close must fail and not lower the count again. Handle leaks are measured with
    // this count in the bridge tests.
    EXPECT_FALSE(CloseHandle(thread)) << "a handle closes once";
    EXPECT_TRUE(eventually([] { return g_seenParameter.load() == 41; }));
    EXPECT_EQ(machine::runningThreadCount(), 1) << "the thread runs on without its handle";

    g_release = true;
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
}

TEST_F(Threads, AWaitOnTheHandleEndsWhenTheThreadHas) {
    g_release = false;
    static int parameter = 7;
    HANDLE thread = CreateThread(nullptr, 0, WaitForRelease, &parameter, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // A timeout of 0 only asks for the state. The thread is held by g_release, so the answer must
    // be WAIT_TIMEOUT.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    g_release = true;
    EXPECT_EQ(WaitForSingleObject(thread, 5000), static_cast<DWORD>(WAIT_OBJECT_0));
    // A thread handle is not reset by a successful wait, unlike an auto-reset event, so a second
    // wait succeeds at once.
    EXPECT_EQ(WaitForSingleObject(thread, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "stays signalled";
    EXPECT_TRUE(CloseHandle(thread));
    EXPECT_TRUE(eventually([] { return machine::runningThreadCount() == 0; }));
}

// ---- modules ----

int g_exportedValue = 0;
// Only the address counts: the tests compare it with what GetProcAddress returns and never call
// it.
void* const kExport = &g_exportedValue;

using Modules = PlatformTest;

TEST_F(Modules, LoadingFindsRegisteredNamesAndCountsReferences) {
    // The name is registered in one spelling and loaded in two others. All three must mean the
    // same module, as file names do on Windows, while entry names are compared exactly.
    machine::registerModule("WinTab32.DLL", {{"Entry", kExport}});

    HMODULE first = LoadLibraryA("wintab32.dll");
    ASSERT_NE(first, nullptr);
    HMODULE second = LoadLibraryA("WINTAB32.dll");
    EXPECT_EQ(second, first);
    EXPECT_EQ(machine::moduleRefCount("wintab32.dll"), 2);

    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(first, "Entry")), kExport);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(first, "entry"), nullptr) << "entry names are case-sensitive";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    // The count goes from 2 to 1 here, so the entry can still be found. Only the second release
    // unloads the module, after which the old handle no longer works for a lookup or for a further
    // release.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(first, "Entry")), kExport);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_EQ(machine::moduleRefCount("wintab32.dll"), 0);
    EXPECT_EQ(GetProcAddress(first, "Entry"), nullptr) << "unloaded";
    EXPECT_FALSE(FreeLibrary(first));
}

TEST_F(Modules, MissingModuleFailsLikeAMissingDll) {
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("wintab32.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));

    // The name is registered again before each way of removing it, so that the failed load shows
    // the effect of unregisterModule, and then of reset, and not the state left by the step
    // before.
    machine::registerModule("wintab32.dll", {{"Entry", kExport}});
    machine::unregisterModule("wintab32.dll");
    EXPECT_EQ(LoadLibraryA("wintab32.dll"), nullptr);

    machine::registerModule("wintab32.dll", {{"Entry", kExport}});
    machine::reset();
    EXPECT_EQ(LoadLibraryA("wintab32.dll"), nullptr) << "reset forgets the modules";
    EXPECT_EQ(machine::moduleRefCount("wintab32.dll"), 0);
}

// ---- windows and messages ----

struct Seen {
    UINT message;
    std::thread::id thread;
};

// Guards g_seen, since the recording procedure runs on the thread that owns the window and the
// test reads the list on its own.
std::mutex g_seenLock;
std::vector<Seen> g_seen;
HWND g_replyTo = nullptr;  // where RecordingProc forwards WM_USER + 2

constexpr UINT MSG_DOUBLE = WM_USER + 1;   // returns wParam * 2
constexpr UINT MSG_FORWARD = WM_USER + 2;  // sends MSG_DOUBLE to g_replyTo and returns its result

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    {
        // The block ends the lock before the message is handled. MSG_FORWARD waits for another
        // thread that records its message through this same lock, so holding it further would
        // block both threads.
        std::lock_guard<std::mutex> guard(g_seenLock);
        g_seen.push_back({message, std::this_thread::get_id()});
    }
    switch (message) {
        case WM_DESTROY:
            // The code 7 differs from 0 and from the initial -1 in WindowThread, so a test can
            // tell that it came through the quit message.
            PostQuitMessage(7);
            return 0;
        case MSG_DOUBLE:
            return static_cast<LRESULT>(wParam * 2);
        case MSG_FORWARD:
            return SendMessageA(g_replyTo, MSG_DOUBLE, wParam, 0);
        default:
            // WM_CLOSE relies on this road: the default handling destroys the window, which brings
            // WM_DESTROY and with it the quit message. WM_NCCREATE needs it too, since a zero
            // result there would stop the creation.
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

std::vector<UINT> seenMessages() {
    std::lock_guard<std::mutex> guard(g_seenLock);
    std::vector<UINT> messages;
    for (const Seen& s : g_seen) messages.push_back(s.message);
    return messages;
}

// Classes live as long as the process, so each test registers a name of its own.
std::string registerRecordingClass() {
    static int counter = 0;
    std::string name = "RecordingClass" + std::to_string(++counter);
    WNDCLASSA wndClass = {};
    wndClass.lpfnWndProc = RecordingProc;
    wndClass.lpszClassName = name.c_str();
    EXPECT_NE(RegisterClassA(&wndClass), 0);
    return name;
}

HWND createWindow(const std::string& className) {
    return CreateWindowExA(0, className.c_str(), "test", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr,
                           nullptr);
}

// A thread that creates a window and runs its message loop until the quit message.
class WindowThread {
public:
    // Returns when the window exists. The window is created on the thread that runs the loop, and
    // the promise passes its handle back, so the constructor also comes to an end when the
    // creation failed.
    explicit WindowThread(const std::string& className) {
        std::promise<HWND> created;
        std::future<HWND> window = created.get_future();
        thread_ = std::thread([this, className, created = std::move(created)]() mutable {
            // Set before the promise is fulfilled, so id() is valid as soon as the constructor has
            // returned.
            id_ = std::this_thread::get_id();
            HWND own = createWindow(className);
            created.set_value(own);
            if (own == nullptr) return;
            MSG msg = {};
            while (GetMessageA(&msg, nullptr, 0, 0)) DispatchMessageA(&msg);
            // For WM_QUIT, wParam holds the code given to PostQuitMessage. It is read only after
            // the join, which makes a lock unnecessary.
            quitCode_ = static_cast<int>(msg.wParam);
        });
        window_ = window.get();
    }
    ~WindowThread() {
        // A test that called join() itself has no thread left to end. Otherwise WM_CLOSE leads
        // through WM_DESTROY to the quit message, and without it the join would wait forever.
        if (thread_.joinable()) {
            SendMessageA(window_, WM_CLOSE, 0, 0);
            thread_.join();
        }
    }
    HWND window() const { return window_; }
    std::thread::id id() const { return id_; }
    // Waits until the loop has ended, so the window must have been closed before. It may be called
    // once, as a std::thread can be joined only once.
    int join() {
        thread_.join();
        return quitCode_;
    }

private:
    std::thread thread_;
    std::thread::id id_;
    HWND window_ = nullptr;
    int quitCode_ = -1;
};

class Windows : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        std::lock_guard<std::mutex> guard(g_seenLock);
        // The list is shared by all tests of the process, and the tests compare it whole, so
        // leftovers from an earlier test would break them.
        g_seen.clear();
    }
};

TEST_F(Windows, CreationSendsNcCreateThenCreate) {
    std::string name = registerRecordingClass();
    HWND window = createWindow(name);
    ASSERT_NE(window, nullptr);
    // Both messages arrive inside CreateWindowExA, on the calling thread. No message loop has run
    // yet.
    EXPECT_EQ(seenMessages(), (std::vector<UINT>{WM_NCCREATE, WM_CREATE}));
    EXPECT_TRUE(UpdateWindow(window));
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_EQ(seenMessages(),
              (std::vector<UINT>{WM_NCCREATE, WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
    EXPECT_FALSE(UpdateWindow(window));
    MSG quit = {};
    EXPECT_FALSE(GetMessageA(&quit, nullptr, 0, 0)) << "WM_DESTROY posted the quit message";
    EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(quit.wParam, 7u);

    SetLastError(0);
    EXPECT_EQ(createWindow("NoSuchClass"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(Windows, TheMachineKeepsWhatAClassAndAWindowWereMadeWith) {
    WNDCLASSA wndClass = {};
    wndClass.style = 0x0008;
    wndClass.lpfnWndProc = RecordingProc;
    wndClass.cbWndExtra = 12;
    wndClass.lpszMenuName = "Menu";
    wndClass.lpszClassName = "KeptClass";
    ASSERT_NE(RegisterClassA(&wndClass), 0);
    WNDCLASSA kept = {};
    bool hasMenu = false;
    // The lookup by a name in other letter case must succeed, since Windows ignores case in class
    // names.
    ASSERT_TRUE(machine::registeredClass("keptclass", &kept, &hasMenu));
    EXPECT_EQ(kept.style, 0x0008u);
    EXPECT_EQ(kept.lpfnWndProc, &RecordingProc);
    EXPECT_EQ(kept.cbWndExtra, 12);
    EXPECT_TRUE(hasMenu);
    EXPECT_FALSE(machine::registeredClass("NoSuchClass", &kept, &hasMenu));

    int data = 0;
    HWND window = CreateWindowExA(0x10, "KeptClass", "Kept", 0x00C00000u, 1, 2, 3, 4, nullptr,
                                  nullptr, nullptr, &data);
    ASSERT_NE(window, nullptr);
    machine::WindowCreation creation;
    ASSERT_TRUE(machine::windowCreation(window, &creation));
    EXPECT_EQ(creation.exStyle, 0x10u);
    EXPECT_EQ(creation.className, "KeptClass");
    EXPECT_EQ(creation.title, "Kept");
    EXPECT_EQ(creation.style, 0x00C00000u);
    EXPECT_EQ(creation.x, 1);
    EXPECT_EQ(creation.height, 4);
    EXPECT_EQ(creation.param, &data);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_FALSE(machine::windowCreation(window, &creation)) << "gone with the window";
    MSG quit = {};
    // The tests share one thread and so one message queue. A quit message left there would end the
    // GetMessageA loop of a later test at once.
    GetMessageA(&quit, nullptr, 0, 0);  // the quit message of WM_DESTROY
}

TEST_F(Windows, AClassRegistersOncePerProcessAndTheFailureSwitchRefusesAll) {
    std::string name = registerRecordingClass();
    WNDCLASSA again = {};
    again.lpfnWndProc = RecordingProc;
    again.lpszClassName = name.c_str();
    SetLastError(0);
    EXPECT_EQ(RegisterClassA(&again), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));

    machine::setClassRegistrationFails(true);
    // A name not used before, so the refusal can come only from the switch and not from a
    // duplicate. After the reset the same record registers.
    std::string fresh = name + "Fresh";
    again.lpszClassName = fresh.c_str();
    EXPECT_EQ(RegisterClassA(&again), 0);
    machine::reset();
    EXPECT_NE(RegisterClassA(&again), 0) << "reset restores registration";
}

// Unregistering takes the name (or the atom) and the instance that registered the class, and is
// refused while a window of the class exists; the name can then be registered again.
TEST_F(Windows, AClassUnregistersWithItsInstanceOnceNoWindowUsesIt) {
    // A made-up value that only has to differ from null. It is compared as the owner of the class
    // and never used as a real module.
    HINSTANCE instance = reinterpret_cast<HINSTANCE>(static_cast<uintptr_t>(0x6E000000));
    WNDCLASSA wndClass = {};
    wndClass.lpfnWndProc = RecordingProc;
    wndClass.hInstance = instance;
    wndClass.lpszClassName = "UnregisteredClass";
    const ATOM atom = RegisterClassA(&wndClass);
    ASSERT_NE(atom, 0);

    HWND window = createWindow("UnregisteredClass");
    ASSERT_NE(window, nullptr);
    SetLastError(0);
    // The other spelling is deliberate: the error must be ERROR_CLASS_HAS_WINDOWS, which shows
    // that the class was found and refused for its window.
    EXPECT_FALSE(UnregisterClassA("unregisteredclass", instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassA("UnregisteredClass", nullptr)) << "another instance's class";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    ASSERT_TRUE(DestroyWindow(window));
    MSG quit = {};
    GetMessageA(&quit, nullptr, 0, 0);  // the quit message of WM_DESTROY

    // Win32 accepts the class atom in place of the name, given as a pointer whose value is the
    // small atom number.
    EXPECT_TRUE(UnregisterClassA(reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(atom)), instance))
        << "by its atom";
    EXPECT_FALSE(machine::registeredClass("UnregisteredClass", nullptr, nullptr));
    SetLastError(0);
    EXPECT_FALSE(UnregisterClassA("UnregisteredClass", instance));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    SetLastError(0);
    EXPECT_EQ(createWindow("UnregisteredClass"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));

    EXPECT_NE(RegisterClassA(&wndClass), 0) << "the name is free again";
    EXPECT_TRUE(UnregisterClassA("UnregisteredClass", instance));
}

TEST_F(Windows, PostedMessagesComeInOrderAndQuitOnlyAfterThem) {
    std::string name = registerRecordingClass();
    HWND window = createWindow(name);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 10, 1, 0));
    // The quit is asked for between two posted messages. It is handed out only when no posted
    // message is left, so WM_USER + 11 still comes first although it was posted later.
    PostQuitMessage(3);
    ASSERT_TRUE(PostMessageA(window, WM_USER + 11, 2, 0));

    MSG msg = {};
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 10));
    EXPECT_EQ(msg.hwnd, window);
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 11));
    EXPECT_EQ(msg.wParam, 2u);
    EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.wParam, 3u);

    // The message is now WM_QUIT, which belongs to no window, so there is no procedure to call and
    // the result is 0.
    EXPECT_EQ(DispatchMessageA(&msg), 0);
    ASSERT_TRUE(DestroyWindow(window));
    GetMessageA(&msg, nullptr, 0, 0);  // the quit message of WM_DESTROY
    SetLastError(0);
    EXPECT_FALSE(PostMessageA(window, WM_USER, 0, 0));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, SentMessageRunsOnTheOwnerThreadAndCloseEndsItsLoop) {
    std::string name = registerRecordingClass();
    WindowThread owner(name);
    ASSERT_NE(owner.window(), nullptr);

    // The procedure runs on the owner's thread, and its result comes back to the waiting sender:
    // 21 * 2 = 42.
    EXPECT_EQ(SendMessageA(owner.window(), MSG_DOUBLE, 21, 0), 42);
    EXPECT_EQ(SendMessageA(owner.window(), WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(owner.join(), 7) << "GetMessageA ended with the quit message's code";

    std::vector<Seen> seen;
    {
        std::lock_guard<std::mutex> guard(g_seenLock);
        seen = g_seen;
    }
    std::vector<UINT> messages;
    for (const Seen& s : seen) {
        messages.push_back(s.message);
        EXPECT_EQ(s.thread, owner.id()) << "message " << s.message << " ran off its thread";
    }
    // WM_CLOSE is recorded before the two messages its default handling causes. WM_QUIT is not in
    // the list, because it ends the loop and is not dispatched.
    EXPECT_EQ(messages, (std::vector<UINT>{WM_NCCREATE, WM_CREATE, MSG_DOUBLE, WM_CLOSE,
                                           WM_DESTROY, WM_NCDESTROY}));

    SetLastError(0);
    EXPECT_EQ(SendMessageA(owner.window(), MSG_DOUBLE, 1, 0), 0) << "gone: 0 at once";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(Windows, ASenderHandlesMessagesSentToItWhileItWaits) {
    std::string name = registerRecordingClass();
    HWND mine = createWindow(name);
    ASSERT_NE(mine, nullptr);
    // Set before the owner's thread starts, as the procedure reads it there. The 5 goes to the
    // owner, which sends it back to this window to be doubled, and 10 returns through both calls.
    // If a waiting sender did not handle messages, both threads would wait for each other.
    g_replyTo = mine;
    WindowThread owner(name);
    // The owner's procedure sends back to this thread's window while this thread waits.
    EXPECT_EQ(SendMessageA(owner.window(), MSG_FORWARD, 5, 0), 10);
    ASSERT_TRUE(DestroyWindow(mine));
    MSG quit = {};
    GetMessageA(&quit, nullptr, 0, 0);
}

TEST_F(Windows, OnlyTheOwnerDestroysAWindowAndItsEndTakesTheWindowAlong) {
    std::string name = registerRecordingClass();
    std::promise<HWND> created;
    std::promise<void> tried;
    std::thread owner([&] {
        created.set_value(createWindow(name));
        // The owner is kept alive until the foreign DestroyWindow has been tried, so that the
        // refusal comes from the wrong thread and not from a window already gone.
        tried.get_future().wait();  // ends without a message loop
    });
    HWND window = created.get_future().get();
    ASSERT_NE(window, nullptr);
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    tried.set_value();
    owner.join();
    // A handled message would give 8. The 0 shows that the window ended with its thread, although
    // nobody destroyed it.
    EXPECT_EQ(SendMessageA(window, MSG_DOUBLE, 4, 0), 0);
    EXPECT_FALSE(PostMessageA(window, MSG_DOUBLE, 4, 0));
}

TEST_F(Windows, AWaitingSenderGetsZeroWhenTheOwnerEnds) {
    std::string name = registerRecordingClass();
    std::promise<HWND> created;
    std::thread owner([&] {
        created.set_value(createWindow(name));
        // The thread handles no messages. The pause gives the sender time to be waiting already
        // when the thread ends, and the wait must then finish with 0 and not with the 8 of a
        // handled message.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    HWND window = created.get_future().get();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SendMessageA(window, MSG_DOUBLE, 4, 0), 0);
    owner.join();
}

TEST_F(Windows, MessageBoxWritesTextAndCaptionAndReturnsAtOnce) {
    testing::internal::CaptureStderr();
    // The call must not wait for a user, or a test that provokes the error box would hang. The
    // bridge tests find the box by this output on stderr.
    EXPECT_EQ(MessageBoxA(nullptr, "Already registered!", "ReceivePacket", MB_ICONERROR), IDOK);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Already registered!"), std::string::npos);
    EXPECT_NE(out.find("ReceivePacket"), std::string::npos);
}

TEST_F(Windows, StockIconAndCursorAreThere) {
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

}  // namespace
