// SPDX-License-Identifier: MIT
// The system calls this test program puts in front of the C library's; each forwards to the next definition (the C
// library's, or a sanitizer's in front of it).
#include "interposedCalls.hpp"

#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>

namespace interposed {

std::atomic<bool> failThreadCreation{false};
std::atomic<int> pauseAfterAcceptMs{0};
std::atomic<int> acceptsReturned{0};

} // namespace interposed

namespace {

template <typename Function> Function next(const char* name) {
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

int afterAccept(int descriptor) {
    if (descriptor < 0) return descriptor;
    ++interposed::acceptsReturned;
    const int pause = interposed::pauseAfterAcceptMs.load();
    if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
    return descriptor;
}

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Create create = next<Create>("pthread_create");
    if (interposed::failThreadCreation.load()) return EAGAIN;
    return create(thread, attributes, start, argument);
}

extern "C" int accept(int listening, sockaddr* address, socklen_t* size) {
    using Accept = int (*)(int, sockaddr*, socklen_t*);
    static const Accept real = next<Accept>("accept");
    return afterAccept(real(listening, address, size));
}

extern "C" int accept4(int listening, sockaddr* address, socklen_t* size, int flags) {
    using Accept4 = int (*)(int, sockaddr*, socklen_t*, int);
    static const Accept4 real = next<Accept4>("accept4");
    return afterAccept(real(listening, address, size, flags));
}
